#include "migration/plan/PianoConversione.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "backup/Installazione.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/plan/TabelleMigrazione.h"
#include "migration/register/RegistrazioneDocumenti.h"
#include "migration/tables/Supporto.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace qp {

namespace {

// The keys under which the plan knows names: two names with one key are one file on Windows,
// where the users' archives live (letter case, trailing dots and blanks do not tell them
// apart).
std::string ChiaveNome(const Path& nome) {
  const std::u8string u8 = nome.u8string();
  return WindowsNameKey(std::string(u8.begin(), u8.end()));
}
std::string ChiaveTesto(std::string_view cp1252) { return WindowsNameKey(Cp1252ToUtf8(cp1252)); }
std::string Chiave(const Path& percorso) {
  return TextFromPath(percorso.parent_path()) + '/' + ChiaveNome(percorso.filename());
}

#ifndef _WIN32
// True when `testo` is well-formed UTF-8. Written out here because the platform's conversion
// takes malformed bytes as Latin-1 without saying so, which is the very case to find.
bool Utf8Valido(std::string_view testo) {
  for (size_t i = 0; i < testo.size();) {
    const auto b = static_cast<unsigned char>(testo[i]);
    size_t seguito = 0;
    if (b < 0x80) {
      seguito = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      seguito = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      seguito = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      seguito = 3;
    } else {
      return false;
    }
    if (testo.size() - i <= seguito) return false;
    for (size_t k = 1; k <= seguito; ++k) {
      if ((static_cast<unsigned char>(testo[i + k]) & 0xC0) != 0x80) return false;
    }
    i += seguito + 1;
  }
  return true;
}
#endif

// A name as the file system holds it is fit when the platform's encoding can say it: on POSIX
// systems names are bytes, and the system reads them as UTF-8.
bool NomeSuDiscoValido(const Path& nome) {
#ifdef _WIN32
  (void)nome;
  return true;  // names are UTF-16 there, every one of them representable
#else
  return Utf8Valido(nome.native());
#endif
}

// What a file's kind makes of it, when the phases cannot read or write it as a table file.
std::string ProblemaGenere(FileKind genere) {
  switch (genere) {
    case FileKind::Directory:
      return "non \xE8 un file di tabella ma una cartella";
    case FileKind::Other:
      return "non \xE8 un file di tabella ma una pipe o un dispositivo";
    default:
      return {};
  }
}

// The register entries in the order the phases walk them: documents by their ids in
// registration order, and for each id the entries of the first document with that id.
template <typename Azione>
void PerOgniVoce(const TDocumenti& registro, Azione azione) {
  for (const std::string& id : registro.ElencoDocumenti()) {
    for (const TDocReg& elemento : registro.ElementiDocumento(id)) azione(id, elemento);
  }
}

// ---------------------------------------------------------------------------------------------
// Building the plan.

class TCostruttore {
 public:
  TCostruttore(const TApplication& applicazione, const Path& installazione,
               const TDocumenti& registro)
      : applicazione_(applicazione),
        registro_(registro),
        archivi_(CercaModulo<TDcArchivi>(applicazione, "DcArchivi")),
        documenti_(CercaModulo<TDcDocumentiGas>(applicazione, "DcDocumentiGas")) {
    piano_.installazione = installazione;
    piano_.tabelle = CartellaTabelle(installazione);
  }

  TPianoConversione Costruisci();

 private:
  void Rinomine();
  void Elementi();
  void Importazioni();
  void SalvataggiECaricamenti();
  // The files an import row reaches once the renames are done.
  std::vector<Path> FileDaImportare(const Path& schema) const;
  // The plan's entry for `percorso` (after the renames), made on first use.
  size_t IndiceFile(const Path& percorso, TmtMemTable* tabella);
  // A missing file of "Tabelle" whose name a file on disk holds in another encoding.
  void CercaNomiInAltraCodifica();
  std::string Nome(const Path& percorso) const { return NomeRelativo(piano_, percorso); }
  void PassoTabella(std::vector<TPassoTabella>& passi, TmtMemTable* tabella,
                    const std::string& nome, bool salvato, std::string ordinamento = {},
                    std::string chiave = {}, bool ordina = false);

  const TApplication& applicazione_;
  const TDocumenti& registro_;
  TDcArchivi& archivi_;
  TDcDocumentiGas& documenti_;
  TPianoConversione piano_;
  // The walked entries the phases handle, with their tables.
  std::vector<std::pair<TmtMemTable*, std::string>> voci_;
  // After the renames: new name (key) -> where that file is now; old names (keys) gone.
  std::map<std::string, Path> rinominati_;
  std::set<std::string> spariti_;
};

TPianoConversione TCostruttore::Costruisci() {
  Rinomine();
  Elementi();
  Importazioni();
  SalvataggiECaricamenti();
  CercaNomiInAltraCodifica();
  for (const TFileFisso& f : FileFissi(archivi_, documenti_)) {
    if (f.corretto) piano_.tabella_conversione = f.tabella;
  }
  return std::move(piano_);
}

void TCostruttore::Rinomine() {
  FileSystem& fs = CurrentFileSystem();
  for (const auto& [vecchio, nuovo] : kRinomine) {
    const Path da = piano_.tabelle / vecchio;
    const Path a = piano_.tabelle / nuovo;
    TRinominaPiano r{vecchio, nuovo};
    // What the rename itself looks at: names, not where a link leads.
    if (fs.Kind(da, /*follow_links=*/false) == FileKind::Missing) {
      r.esito = TRinominaPiano::TEsito::NessunFile;
    } else if (fs.Kind(a, /*follow_links=*/false) != FileKind::Missing) {
      r.esito = TRinominaPiano::TEsito::Saltata;
    } else {
      r.esito = TRinominaPiano::TEsito::Rinominata;
      rinominati_[ChiaveTesto(nuovo)] = fs.Resolve(da);
      spariti_.insert(ChiaveTesto(vecchio));
    }
    piano_.rinomine.push_back(std::move(r));
  }
}

void TCostruttore::Elementi() {
  std::set<const TDocReg*> in_conflitto;
  std::map<const TDocReg*, std::string> proprietarie;
  for (const TElementoConflitto& c :
       ElementiInConflitto(applicazione_, piano_.installazione, registro_)) {
    in_conflitto.insert(c.elemento);
    proprietarie[c.elemento] = c.proprietaria;
  }
  PerOgniVoce(registro_, [&](const std::string&, const TDocReg& e) {
    auto* tabella = dynamic_cast<TmtMemTable*>(e.Tabella);
    if (tabella == nullptr || e.FileTabella.empty() || in_conflitto.count(&e) != 0) return;
    voci_.emplace_back(tabella, e.FileTabella);
  });

  // Every element of every registered document, for the report, named as the register wrote
  // it (the registry kept those names when it read the register).
  std::set<std::string> ids_visti;
  for (const TDocumenti::TVoce& documento : registro_.Elenco()) {
    const bool ripetuto = !ids_visti.insert(UpperCaseAscii(documento.Id)).second;
    for (const TDocReg& e : documento.Documento->Elementi) {
      TElementoRegistro r;
      r.documento = documento.Id;
      r.file = e.FileTabella;
      r.tabella = dynamic_cast<TmtMemTable*>(e.Tabella);
      r.modulo = r.nome_tabella = "?";
      if (e.Nomi.Numero > 0) {
        r.numero = e.Nomi.Numero;
        r.modulo = e.Nomi.Modulo;
        r.nome_tabella = e.Nomi.Tabella;
      }
      if (const std::string motivo = MotivoFileTabellaRifiutato(e.FileTabella); !motivo.empty()) {
        r.esclusione = "file '" + e.FileTabella + "' rifiutato (" + motivo + ")";
      } else if (r.tabella == nullptr) {
        r.esclusione = "tabella '" + r.modulo + "." + r.nome_tabella + "' non risolta";
      } else if (e.FileTabella.empty()) {
        r.esclusione = "nessun file indicato";
      } else if (ripetuto) {
        r.esclusione = "il documento ripete l'Id '" + r.documento +
                       "' di uno precedente, di cui si convertono invece le tabelle";
      } else if (in_conflitto.count(&e) != 0) {
        r.esclusione =
            "il file '" + e.FileTabella + "' appartiene gi\xE0 alla tabella " + proprietarie[&e];
      }
      piano_.elementi.push_back(std::move(r));
    }
  }
}

std::vector<Path> TCostruttore::FileDaImportare(const Path& schema) const {
  const bool in_tabelle = schema.parent_path() == piano_.tabelle;
  if (in_tabelle && rinominati_.count(ChiaveNome(schema.filename())) != 0) {
    return {schema};  // the renamed file, under the name the row gives
  }
  std::vector<Path> file;
  for (const Path& trovato : ElencaFile(schema)) {
    if (in_tabelle && spariti_.count(ChiaveNome(trovato.filename())) != 0) continue;
    file.push_back(trovato);
  }
  return file;
}

size_t TCostruttore::IndiceFile(const Path& percorso, TmtMemTable* tabella) {
  const std::string chiave = Chiave(percorso);
  if (const auto it = piano_.indice_file.find(chiave); it != piano_.indice_file.end()) {
    return it->second;
  }
  TFilePiano f;
  f.percorso = percorso;
  f.attuale = percorso;
  f.tabella = tabella;
  FileSystem& fs = CurrentFileSystem();
  const bool in_tabelle = percorso.parent_path() == piano_.tabelle;
  const std::string nome = ChiaveNome(percorso.filename());
  if (in_tabelle && rinominati_.count(nome) != 0) {
    f.attuale = rinominati_.at(nome);
    f.genere = fs.Kind(f.attuale);
  } else if (!(in_tabelle && spariti_.count(nome) != 0)) {
    f.genere = fs.Kind(percorso);
  }
  f.esiste = f.genere != FileKind::Missing;
  if (const std::string genere = ProblemaGenere(f.genere); !genere.empty()) {
    f.problema = Nome(f.attuale) + ": " + genere + ".";
  } else if (f.esiste && !NomeSuDiscoValido(f.attuale.filename())) {
    f.problema = Nome(f.attuale) +
                 ": il nome del file non \xE8 valido in questo sistema (non \xE8 "
                 "testo UTF-8); rinominarlo prima della conversione.";
  }
  piano_.file.push_back(std::move(f));
  piano_.indice_file[chiave] = piano_.file.size() - 1;
  return piano_.file.size() - 1;
}

void TCostruttore::Importazioni() {
  auto riga = [&](TmtMemTable* tabella, const Path& schema) {
    TRigaImportazione r{tabella, schema, {}};
    for (const Path& p : FileDaImportare(schema)) {
      const size_t i = IndiceFile(p, tabella);
      piano_.file[i].importato = true;
      r.file.push_back({p, i});
    }
    piano_.importazioni.push_back(std::move(r));
  };
  for (const TRigaImportazioneFissa& fissa :
       RigheImportazioneFisse(archivi_, documenti_, piano_.installazione)) {
    riga(fissa.tabella, fissa.schema);
  }
  for (const auto& [tabella, file] : voci_) riga(tabella, piano_.tabelle / PathFromText(file));
}

void TCostruttore::CercaNomiInAltraCodifica() {
  for (const DirEntry& voce : CurrentFileSystem().ListDirectory(piano_.tabelle)) {
    const Path nome(voce.name);
    if (NomeSuDiscoValido(nome)) continue;
    // How the name reads as text: its bytes taken one by one, as Windows-1252.
    const std::string chiave = ChiaveTesto(TextFromPath(nome));
    for (TFilePiano& f : piano_.file) {
      if (f.esiste || !f.problema.empty() || f.percorso.parent_path() != piano_.tabelle ||
          ChiaveNome(f.percorso.filename()) != chiave) {
        continue;
      }
      f.problema = Nome(f.percorso) +
                   ": sul disco questo file ha un nome scritto in un'altra "
                   "codifica (non UTF-8), che la conversione non troverebbe; rinominarlo prima "
                   "della conversione.";
    }
  }
}

void TCostruttore::PassoTabella(std::vector<TPassoTabella>& passi, TmtMemTable* tabella,
                                const std::string& nome, bool salvato, std::string ordinamento,
                                std::string chiave, bool ordina) {
  const size_t i = IndiceFile(piano_.tabelle / PathFromText(nome), tabella);
  if (TextFromPath(PathFromText(nome)) != nome && piano_.file[i].problema.empty()) {
    piano_.file[i].problema = "Il nome di file '" + nome +
                              "' del registro documenti non si pu\xF2 "
                              "rappresentare in questo sistema.";
  }
  (salvato ? piano_.file[i].salvato : piano_.file[i].caricato) = true;
  passi.push_back({tabella, nome, i, std::move(ordinamento), std::move(chiave), ordina});
}

void TCostruttore::SalvataggiECaricamenti() {
  const std::vector<TFileFisso> fissi = FileFissi(archivi_, documenti_);
  auto passi = [&](std::vector<TPassoTabella>& lista, bool salvato, bool prima) {
    for (const TFileFisso& f : fissi) {
      if (f.prima_del_registro != prima || !(salvato ? f.salvato : f.caricato)) continue;
      if (salvato) {
        PassoTabella(lista, f.tabella, f.nome, true);
      } else {
        PassoTabella(lista, f.tabella, f.nome, false, f.campi_ordinamento, f.campo_chiave,
                     f.ordina);
      }
    }
  };
  for (bool salvato : {true, false}) {
    auto& lista = salvato ? piano_.salvataggi : piano_.caricamenti;
    passi(lista, salvato, true);
    for (const auto& [tabella, file] : voci_) PassoTabella(lista, tabella, file, salvato);
    passi(lista, salvato, false);
  }
}

}  // namespace

std::vector<TFileFisso> FileFissi(const TDcArchivi& archivi, const TDcDocumentiGas& documenti) {
  const char* const tabelle = kCartellaTabelle;
  // clang-format off
  return {
      // table, folder, file, import, saved, loaded, before the register, sort, key, CaricaOrdina,
      // fix-up. The sort makes the second save write the customers in name order.
      {archivi.TabellaClienti, tabelle, "Clienti.dat", 1, true, true, true, "Denominazione", "IdCliente", true, false},
      {archivi.TabellaDichiarazioni, tabelle, "Dichiarazioni.dat", 2, true, true, true, "", "IdDichiarazione", true, false},
      // The models are saved and loaded like the others, so they too are brought into the
      // target layout first.
      {archivi.TabellaModelli, tabelle, "Modelli.dat", 7, true, true, false, "", "", false, false},
      {archivi.TabellaImpresa, tabelle, "ElencoTecnici.dat", 6, true, true, false, "", "", false, false},
      {archivi.TabellaDistributori, tabelle, "Distributori.dat", 3, true, true, false, "", "", false, false},
      {archivi.TabellaCaldaie, tabelle, "Caldaie.dat", 4, true, true, false, "", "", false, false},
      {documenti.TabellaAllegatiObbligatori, tabelle, "AllegatiObbligatori.dat", 0, false, true, false, "", "", false, true},
      {archivi.TabellaNorme, tabelle, "Norme.dat", 5, true, true, false, "", "", false, false},
      {documenti.TabellaApparecchiaturePresets, kCartellaPresets, "*.tpa", 8, false, false, false, "", "", false, false},
      {documenti.TabellaMaterialiPresets, kCartellaPresets, "*.tpm", 9, false, false, false, "", "", false, false},
      {documenti.TabellaApparecchiature, kCartellaAllegati, "Apparecchiature*.dat", 10, false, false, false, "", "", false, false},
      {documenti.TabellaMateriali, kCartellaAllegati, "Materiali*.dat", 11, false, false, false, "", "", false, false},
  };
  // clang-format on
}

std::vector<TRigaImportazioneFissa> RigheImportazioneFisse(const TDcArchivi& archivi,
                                                           const TDcDocumentiGas& documenti,
                                                           const Path& cartella_installazione) {
  std::vector<TFileFisso> fissi = FileFissi(archivi, documenti);
  std::erase_if(fissi, [](const TFileFisso& f) { return f.importazione == 0; });
  std::sort(fissi.begin(), fissi.end(), [](const TFileFisso& a, const TFileFisso& b) {
    return a.importazione < b.importazione;
  });
  std::vector<TRigaImportazioneFissa> righe;
  righe.reserve(fissi.size());
  for (const TFileFisso& f : fissi) {
    righe.push_back({f.tabella, cartella_installazione / f.cartella / f.nome});
  }
  return righe;
}

const TFilePiano* TPianoConversione::Trova(const Path& percorso) const {
  const auto it = indice_file.find(Chiave(percorso));
  return it != indice_file.end() ? &file[it->second] : nullptr;
}

const TFilePiano* TPianoConversione::FileConversione() const {
  const TFilePiano* trovato = nullptr;
  for (const TPassoTabella& c : caricamenti) {
    const TFilePiano& f = file[c.file];
    // The first save creates a missing file of its list, so the load finds it.
    if (c.tabella == tabella_conversione && (f.esiste || f.salvato)) trovato = &f;
  }
  return trovato;
}

TPianoConversione PreparaPiano(const TApplication& applicazione, const Path& installazione,
                               const TDocumenti& registro) {
  return TCostruttore(applicazione, installazione, registro).Costruisci();
}

std::vector<TElementoConflitto> ElementiInConflitto(const TApplication& applicazione,
                                                    const Path& installazione,
                                                    const TDocumenti& registro) {
  // File name (as Windows tells names apart) -> the table that owns it.
  std::map<std::string, const TComponent*> proprietari;
  auto* archivi = dynamic_cast<TDcArchivi*>(applicazione.FindComponent("DcArchivi"));
  auto* documenti = dynamic_cast<TDcDocumentiGas*>(applicazione.FindComponent("DcDocumentiGas"));
  if (archivi != nullptr && documenti != nullptr) {
    // Every fixed file a save or load phase reads or writes.
    for (const TFileFisso& f : FileFissi(*archivi, *documenti)) {
      if (f.salvato || f.caricato) proprietari[ChiaveTesto(f.nome)] = f.tabella;
    }
  }
  std::vector<TElementoConflitto> conflitti;
  std::set<const TDocReg*> visti;
  PerOgniVoce(registro, [&](const std::string& id, const TDocReg& e) {
    if (e.Tabella == nullptr || e.FileTabella.empty()) return;
    const auto [it, nuovo] = proprietari.emplace(ChiaveTesto(e.FileTabella), e.Tabella);
    if (nuovo || it->second == e.Tabella || !visti.insert(&e).second) return;
    conflitti.push_back({id, &e, e.Tabella->Name(), it->second->Name()});
  });
  return conflitti;
}

void EsaminaLayout(TFilePiano& file, TmtMemTable& letta, int32_t versione) {
  TEsameFile& esame = file.esame;
  esame = TEsameFile{};
  esame.versione = versione;
  TFieldDefs& definizioni = letta.FieldDefs();
  for (int i = 0; i < definizioni.Count(); ++i) {
    const TFieldDef& d = *definizioni.Items(i);
    esame.campi.push_back({d.Name(), d.DataType(), d.Size()});
  }
  esame.differenze = DifferenzeLayout(*file.tabella, letta);
  esame.da_convertire = file.importato && LayoutDiverso(esame.differenze);
  esame.esaminato = true;
}

std::string NomeRelativo(const TPianoConversione& piano, const Path& percorso) {
  std::string testo = TextFromPath(percorso.lexically_relative(piano.installazione));
  std::replace(testo.begin(), testo.end(), '/', '\\');
  return testo;
}

}  // namespace qp
