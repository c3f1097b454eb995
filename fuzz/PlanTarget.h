// What the register-to-plan fuzzer does with one input, shared with the test that replays its
// seed corpus and regression inputs in the normal build.
//
// The input is the register "Presets\DocRegister.ini" of a small installation that exists only
// in memory: the program, the register and a few table files in "Tabelle" (one of them under an
// old name that the renames change). The register is read into a fresh registry with every
// check of RegisterTarget.h; then the elements in conflict are found and the run's plan is made,
// as the dialog and the check step do. Neither may raise an error. Whatever the register says,
// these must hold:
// - the plan lists every registered entry, in registration order, with its document, file and
//   table, and names it as the register wrote it (number, module and table name);
// - every element in conflict is a registered entry with a table and a file, and the plan
//   leaves it out;
// - every file the plan reads or writes is found under its own name, and is read and written
//   through one table only: an import, a save or a load of another table on it is a finding;
// - every element the plan keeps is saved into its file in "Tabelle".
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RegisterTarget.h"
#include "engine/MemTable.h"
#include "migration/plan/PianoConversione.h"

namespace qp::fuzz {

// The installation: names are matched ignoring ASCII letter case, as the real file system
// matches them; only the register can be opened, and nothing can be written or renamed.
class PlanInstallationFileSystem : public FileSystem {
 public:
  PlanInstallationFileSystem(Path installazione, std::string_view registro)
      : installazione_(std::move(installazione)), registro_(registro) {
    for (const char* cartella : {"", "Presets", "Tabelle"}) {
      cartelle_.emplace(Chiave(installazione_ / cartella), installazione_ / cartella);
    }
    for (const char* file :
         {"Tarvelonica.exe", "Presets/DocRegister.ini", "Tabelle/Clienti.dat",
          "Tabelle/AllegatoA.dat", "Tabelle/AllegatoH_A.dat", "Tabelle/Moduli.DAT"}) {
      file_.emplace(Chiave(installazione_ / file), installazione_ / file);
    }
    registro_path_ = Chiave(installazione_ / "Presets" / "DocRegister.ini");
  }

  const Path& Installazione() const { return installazione_; }

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (mode != FileMode::OpenRead || Chiave(path) != registro_path_) return nullptr;
    return std::make_unique<MemoryFileHandle>(registro_);
  }
  FileKind Kind(const Path& path, bool) override {
    const std::string chiave = Chiave(path);
    if (file_.count(chiave) != 0) return FileKind::Regular;
    if (cartelle_.count(chiave) != 0) return FileKind::Directory;
    return FileKind::Missing;
  }
  bool RenameNoReplace(const Path&, const Path&) override { return false; }
  bool RenameReplace(const Path&, const Path&) override { return false; }
  bool RemoveFile(const Path&) override { return false; }
  bool RemoveDirectory(const Path&) override { return false; }
  bool CreateDirectories(const Path&) override { return false; }
  bool ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) override {
    entries.clear();
    const std::string cartella = Chiave(folder);
    for (const auto& [chiave, percorso] : file_) {
      if (Chiave(percorso.parent_path()) == cartella) {
        entries.push_back({Utf8FromPath(percorso.filename()), FileKind::Regular, false});
      }
    }
    return true;
  }
  bool ModifiedTime(const Path&, std::time_t&) override { return false; }
  bool FileSize(const Path&, int64_t&) override { return false; }
  Path Resolve(const Path& path) override {
    const std::string chiave = Chiave(path);
    if (const auto it = file_.find(chiave); it != file_.end()) return it->second;
    if (const auto it = cartelle_.find(chiave); it != cartelle_.end()) return it->second;
    return path;
  }
  Path Canonical(const Path& path) override { return Resolve(path); }

 private:
  static std::string Chiave(const Path& path) {
    std::string testo = UpperCaseAscii(path.lexically_normal().generic_string());
    while (testo.size() > 1 && testo.back() == '/') testo.pop_back();
    return testo;
  }

  Path installazione_;
  std::string_view registro_;
  std::string registro_path_;
  std::map<std::string, Path> cartelle_;
  std::map<std::string, Path> file_;
};

inline void CheckPlanElements(const TDocumenti& registro, const TPianoConversione& piano,
                              std::map<const TDocReg*, const TElementoRegistro*>& per_voce) {
  size_t k = 0;
  for (const TDocumenti::TVoce& voce : registro.Elenco()) {
    for (const TDocReg& e : voce.Documento->Elementi) {
      const std::string at = "plan element " + std::to_string(k);
      Check(k < piano.elementi.size(), at + ": missing");
      const TElementoRegistro& r = piano.elementi[k++];
      per_voce[&e] = &r;
      Check(r.documento == voce.Id && r.file == e.FileTabella, at + ": other document or file");
      Check(r.tabella == dynamic_cast<TmtMemTable*>(e.Tabella), at + ": other table");
      Check(e.Nomi.Numero > 0, at + ": an entry read from the register has no element number");
      Check(r.numero == e.Nomi.Numero && r.modulo == e.Nomi.Modulo &&
                r.nome_tabella == e.Nomi.Tabella,
            at + ": named otherwise than the register writes it");
      Check(!r.esclusione.empty() || (r.tabella != nullptr && !r.file.empty()),
            at + ": kept without a table or a file");
    }
  }
  Check(k == piano.elementi.size(), "the plan lists elements the registry does not hold");
}

inline void CheckPlanFiles(const TPianoConversione& piano) {
  Check(piano.indice_file.size() == piano.file.size(), "the file index is out of step");
  for (const TFilePiano& f : piano.file) {
    Check(piano.Trova(f.percorso) == &f, "a file of the plan is not found under its own name");
  }
  auto una_tabella = [&](size_t indice, const TmtMemTable* tabella, const std::string& cosa) {
    Check(indice < piano.file.size(), cosa + ": no such file");
    const TFilePiano& f = piano.file[indice];
    Check(f.tabella == tabella, cosa + " of " + (tabella ? tabella->Name() : "?") + " on " +
                                    TextFromPath(f.percorso) + ", a file of " +
                                    (f.tabella ? f.tabella->Name() : "?"));
  };
  for (const TRigaImportazione& riga : piano.importazioni) {
    for (const TRigaImportazione::TFileRiga& f : riga.file) {
      una_tabella(f.indice, riga.tabella, "an import");
    }
  }
  for (const TPassoTabella& s : piano.salvataggi) una_tabella(s.file, s.tabella, "a save");
  for (const TPassoTabella& c : piano.caricamenti) una_tabella(c.file, c.tabella, "a load");
}

// Returns the number of elements the plan keeps.
inline size_t PlanFromBytes(const uint8_t* data, size_t size) {
  PlanInstallationFileSystem fs("/Tarvelonica/",
                                std::string_view(reinterpret_cast<const char*>(data), size));
  ScopedFileSystem scoped(fs);
  Installazione& inst = InstallazioneDelProcesso();
  TDocumenti registro;
  ReadAndCheckRegister(inst, fs.Installazione(), registro);

  std::vector<TElementoConflitto> conflitti;
  TPianoConversione piano;
  try {
    conflitti = ElementiInConflitto(inst.app, fs.Installazione(), registro);
    piano = PreparaPiano(inst.app, fs.Installazione(), registro);
  } catch (const Exception& e) {
    Finding("the plan raised: " + e.Message());
  }

  std::map<const TDocReg*, const TElementoRegistro*> per_voce;
  CheckPlanElements(registro, piano, per_voce);
  for (const TElementoConflitto& c : conflitti) {
    const auto it = per_voce.find(c.elemento);
    Check(it != per_voce.end(), "an element in conflict is no registered entry");
    Check(c.elemento->Tabella != nullptr && !c.elemento->FileTabella.empty(),
          "an element in conflict has no table or no file");
    Check(!it->second->esclusione.empty(),
          "the plan keeps the element in conflict on '" + c.elemento->FileTabella + "'");
  }
  CheckPlanFiles(piano);

  std::set<std::pair<const TmtMemTable*, std::string>> salvati;  // in "Tabelle"
  for (const TPassoTabella& s : piano.salvataggi) {
    if (piano.file[s.file].percorso.parent_path() == piano.tabelle) {
      salvati.emplace(s.tabella, s.nome);
    }
  }
  size_t tenuti = 0;
  for (const TElementoRegistro& r : piano.elementi) {
    if (!r.esclusione.empty()) continue;
    ++tenuti;
    Check(salvati.count({r.tabella, r.file}) != 0,
          "the element on '" + r.file + "' is kept but never saved");
  }
  return tenuti;
}

}  // namespace qp::fuzz
