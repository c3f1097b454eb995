// Shared vocabulary of the command-line tool's tests: running quenipor-cli as a process,
// snapshots of folders, generated table files and an installation of an older release.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#else
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/Startup.h"
#include "support/TestSupport.h"

namespace qp::cli_test {

namespace fs = std::filesystem;
using test::Ansi;
using test::FileValue;
using test::kNull;
using test::StoredField;
using test::TableFileBuilder;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// ---------------------------------------------------------------------------------------------
// Running the tool.

struct Esito {
  int codice = -1;
  std::string out;
  std::string err;
};

#ifdef _WIN32
// One argument quoted as the C run-time's parser (CommandLineToArgvW's rules) reads it back.
inline std::wstring ArgomentoWindows(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  for (size_t i = 0;; ++i) {
    size_t barre = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++barre;
    }
    if (i == a.size()) {
      q.append(barre * 2, L'\\');  // doubled before the closing quote
      break;
    }
    if (a[i] == L'"') {
      q.append(barre * 2 + 1, L'\\');
    } else {
      q.append(barre, L'\\');
    }
    q.push_back(a[i]);
  }
  q.push_back(L'"');
  return q;
}

// A file the child process inherits as one of its standard handles.
inline HANDLE ApriPerFiglio(const fs::path& file, bool scrittura) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(file.c_str(), scrittura ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     scrittura ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
inline std::string Virgolette(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}
#endif

class Strumento {
 public:
  explicit Strumento(const fs::path& cartella) : cartella_(cartella) {}

  Esito Esegui(const std::vector<std::string>& argomenti, const std::string& input = "") const {
    const fs::path in = cartella_ / "stdin.txt";
    const fs::path out = cartella_ / "stdout.txt";
    const fs::path err = cartella_ / "stderr.txt";
    test::WriteFile(in, input);
    Esito esito;
    std::string mancato_avvio;
    esito.codice = Avvia(argomenti, in, out, err, mancato_avvio);
    esito.out = test::ReadFile(out);
    esito.err = mancato_avvio.empty() ? test::ReadFile(err) : mancato_avvio;
    return esito;
  }

 private:
#ifdef _WIN32
  // Arguments (UTF-8) go to the tool in UTF-16, as a Windows shell hands them on. Under Wine
  // on a loaded machine CreateProcessW has failed now and then before the tool ran at all:
  // such a start is tried again, and the last failure is what the test reports.
  static int Avvia(const std::vector<std::string>& argomenti, const fs::path& in,
                   const fs::path& out, const fs::path& err, std::string& mancato_avvio) {
    for (int prova = 1;; ++prova) {
      DWORD errore = 0;
      const int codice = AvviaUnaVolta(argomenti, in, out, err, errore);
      if (errore == 0) return codice;
      if (prova == 3) {
        mancato_avvio = "CreateProcessW non riuscita (errore " + std::to_string(errore) + ")";
        return -1;
      }
      Sleep(200);
    }
  }
  // The tool's exit code; `errore` is set when it could not be started.
  static int AvviaUnaVolta(const std::vector<std::string>& argomenti, const fs::path& in,
                           const fs::path& out, const fs::path& err, DWORD& errore) {
    const fs::path programma = fs::absolute(QUENIPOR_CLI);
    std::wstring riga = ArgomentoWindows(programma.native());
    for (const std::string& a : argomenti) {
      riga += L" " + ArgomentoWindows(fs::path(std::u8string(a.begin(), a.end())).native());
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ApriPerFiglio(in, false);
    si.hStdOutput = ApriPerFiglio(out, true);
    si.hStdError = ApriPerFiglio(err, true);
    PROCESS_INFORMATION pi{};
    const bool avviato = CreateProcessW(programma.c_str(), riga.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    if (!avviato) errore = std::max<DWORD>(GetLastError(), 1);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (!avviato) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD codice = 0;
    const bool letto = GetExitCodeProcess(pi.hProcess, &codice);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return letto ? static_cast<int>(codice) : -1;
  }
#else
  static int Avvia(const std::vector<std::string>& argomenti, const fs::path& in,
                   const fs::path& out, const fs::path& err, std::string&) {
    std::string comando = Virgolette(QUENIPOR_CLI);
    for (const std::string& a : argomenti) comando += " " + Virgolette(a);
    comando += " <" + Virgolette(in.string()) + " >" + Virgolette(out.string()) + " 2>" +
               Virgolette(err.string());
    const int stato = std::system(comando.c_str());
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
  }
#endif

  fs::path cartella_;
};

// The last line the tool wrote on standard error: its one-line reason.
inline std::string UltimaRiga(const std::string& testo) {
  std::string t = testo;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t a_capo = t.rfind('\n');
  return a_capo == std::string::npos ? t : t.substr(a_capo + 1);
}

// Every file and folder below `radice`, with the bytes of the regular files; anything else (a
// pipe) only by its kind, since reading it could wait for ever.
inline std::map<std::string, std::string> Istantanea(const fs::path& radice) {
  std::map<std::string, std::string> voci;
  if (!fs::exists(radice)) return voci;
  for (const auto& e : fs::recursive_directory_iterator(radice)) {
    const std::string nome = fs::relative(e.path(), radice).generic_string();
    if (e.is_directory()) {
      voci[nome] = "<cartella>";
    } else {
      voci[nome] = e.is_regular_file() ? test::ReadFile(e.path()) : std::string("<altro>");
    }
  }
  return voci;
}

inline std::map<std::string, std::string> CartelleDati(const fs::path& installazione) {
  std::map<std::string, std::string> voci;
  for (const char* c : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
    for (auto& [nome, byte] : Istantanea(installazione / c))
      voci[std::string(c) + "/" + nome] = byte;
  }
  return voci;
}

// ---------------------------------------------------------------------------------------------
// Generated table files.

// The stored form of a target table's fields, to write files in its layout or in an older one.
inline std::vector<StoredField> Specifiche(TmtMemTable& tabella) {
  std::vector<StoredField> specifiche;
  for (int i = 0; i < tabella.FieldCount(); ++i) {
    const TField& f = *tabella.Fields(i);
    specifiche.emplace_back(f.FieldName(), FieldTypeNames[f.DataType()], f.Size());
  }
  return specifiche;
}

// A plausible value of the stored type for record `n`.
inline FileValue ValoreEsempio(const StoredField& campo, int n) {
  const std::string& t = campo.type;
  if (t == "String" || t == "Memo") {
    std::string testo = Ansi("Città ") + std::to_string(7 - n) + " " + campo.name;
    if (t == "String")
      testo.resize(std::min<size_t>(testo.size(), static_cast<size_t>(campo.size)));
    return testo;
  }
  if (t == "SmallInt" || t == "Integer" || t == "Word" || t == "AutoInc") return n + 1;
  if (t == "Boolean") return n % 2 == 0;
  if (t == "Float" || t == "Currency") return 1.25 * n;
  if (t == "Date") return 39462.0 + n;
  if (t == "Time") return 0.5;
  if (t == "DateTime") return 39462.75 + n;
  return kNull;
}

inline void ScriviTabella(const fs::path& file, const std::vector<StoredField>& campi, int record) {
  TableFileBuilder builder(251);
  for (const StoredField& c : campi) builder.Field(c);
  for (int n = 0; n < record; ++n) {
    std::vector<FileValue> valori;
    for (const StoredField& c : campi) valori.push_back(ValoreEsempio(c, n));
    builder.Record(valori);
  }
  fs::create_directories(file.parent_path());
  builder.WriteTo(file);
}

inline std::vector<StoredField> Senza(std::vector<StoredField> campi, const std::string& nome) {
  std::erase_if(campi, [&](const StoredField& c) { return c.name == nome; });
  return campi;
}

inline StoredField& Campo(std::vector<StoredField>& campi, const std::string& nome) {
  for (StoredField& c : campi) {
    if (c.name == nome) return c;
  }
  throw std::logic_error("no field " + nome);
}

// The target layouts, as the data modules declare them.
class Moduli {
 public:
  Moduli() : app_(display_) {
    archivi = new TDcArchivi(&app_);
    documenti = new TDcDocumentiGas(&app_);
  }
  TDcArchivi* archivi;
  TDcDocumentiGas* documenti;

 private:
  test::RecordingErrorDisplay display_;
  TApplication app_;
};

// An installation made from an older release: some files in old layouts (a field missing, a
// field more, a text field narrower than today), one already in the new layout, a file to be
// renamed, presets, and a register with one good, one unresolved and one refused entry.
inline void CreaInstallazioneVecchia(const fs::path& inst) {
  Moduli m;
  fs::create_directories(inst / "Tabelle");
  fs::create_directories(inst / "AllegatiObbligatori");
  fs::create_directories(inst / "Presets");
  test::WriteFile(inst / "Tarvelonica.exe", "");

  std::vector<StoredField> clienti = Senza(Specifiche(*m.archivi->TabellaClienti), "Via");
  Campo(clienti, "Denominazione").size = 40;
  Campo(clienti, "Provincia").size = 10;
  clienti.emplace_back("FaxVecchio", "String", 20);
  ScriviTabella(inst / "Tabelle" / "Clienti.dat", clienti, 6);
  ScriviTabella(inst / "Tabelle" / "Caldaie.dat", Specifiche(*m.archivi->TabellaCaldaie), 3);
  std::vector<StoredField> allegato_h =
      Specifiche(*dynamic_cast<TmtMemTable*>(m.documenti->FindComponent("TabellaAllegatoH")));
  allegato_h.pop_back();
  ScriviTabella(inst / "Tabelle" / "AllegatoH_A.dat", allegato_h, 2);
  ScriviTabella(inst / "Presets" / "Caldaia.tpa",
                Senza(Specifiche(*m.documenti->TabellaApparecchiaturePresets), "Marca"), 2);
  ScriviTabella(inst / "AllegatiObbligatori" / "Materiali12.dat",
                Specifiche(*m.documenti->TabellaMateriali), 2);
  test::WriteFile(
      inst / "Presets" / "DocRegister.ini",
      "[AllH]\r\nNumeroElementi=3\r\nId=AllH\r\n"
      "Modulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoH\r\nFileTabella1=AllegatoH.dat\r\n"
      "Modulo2=DcDocumentiGas\r\nTabella2=TabellaInesistente\r\nFileTabella2=X.dat\r\n"
      "Modulo3=DcDocumentiGas\r\nTabella3=TabellaAllegatoA\r\nFileTabella3=..\\Fuori.dat\r\n");
}

class CliTest : public ::testing::Test {
 protected:
  TempDir dir;
  Strumento cli{dir.path()};
  fs::path inst = dir / "Tarvelonica";
};

}  // namespace qp::cli_test
