#include "backup/Backup.h"

#include <algorithm>
#include <map>
#include <vector>

#include "backup/ErroriBackup.h"
#include "backup/LettoreArchivio.h"
#include "backup/ScrittoreArchivio.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

namespace {

constexpr char kDidascaliaErrore[] = "Errore backup";
// Deeper than any real installation; stops a folder link that points at its own parent.
constexpr int kProfonditaMassima = 64;
// Numbered archives one folder may hold before the backup gives up looking for a free name.
constexpr int kArchiviMassimi = 999;

// One thing to archive: a folder (name ending in "/") or a file.
struct TVoceBackup {
  std::string nome;  // relative to the installation folder, "/"-separated, UTF-8
  Path percorso;     // where it is on disk
  bool cartella = false;
  TImprontaBackup impronta;  // of a file, as read before the archive is written
};

bool FinisceCon(std::string_view nome, std::string_view fine) {
  return nome.size() >= fine.size() && SameText(nome.substr(nome.size() - fine.size()), fine);
}

// The image of a table save that a killed run left beside its table: "<name>.~<n>.tmp" (the
// engine's safe save never leaves one otherwise). Not data: the table itself is beside it.
bool ImmagineDiSalvataggio(std::string_view nome) {
  if (!FinisceCon(nome, ".tmp")) return false;
  const std::string_view resto = nome.substr(0, nome.size() - 4);
  const size_t tilde = resto.rfind(".~");
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 2 == resto.size()) return false;
  const std::string_view cifre = resto.substr(tilde + 2);
  return std::all_of(cifre.begin(), cifre.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A backup archive or its temporary ("<archive>.tmp"), by the names the backup gives them.
bool ArchivioDiBackup(std::string_view nome) {
  if (FinisceCon(nome, ".tmp")) nome.remove_suffix(4);
  return NumeroArchivioBackup(nome) > 0;
}

// Everything below the data folders, each folder before its content, in name order.
class Elenco {
 public:
  Elenco(FileSystem& fs, Path cartella_backup)
      : fs_(fs), cartella_backup_(std::move(cartella_backup)) {}

  // The folders themselves are named as the system spells them ("Tabelle/"), whatever letter
  // case they have on disk; names below them are kept as the file system spells them.
  std::vector<TVoceBackup> Elenca(const Path& cartella_installazione) {
    for (const char* cartella : kCartelleDati) {
      const Path percorso = fs_.Resolve(cartella_installazione / cartella);
      if (!fs_.DirectoryExists(percorso)) continue;  // an installation without "Presets" is fine
      const std::string nome = std::string(cartella) + "/";
      voci_.push_back({nome, percorso, true, {}});
      Cartella(percorso, nome, 1);
    }
    return std::move(voci_);
  }

 private:
  void Cartella(const Path& percorso_cartella, const std::string& prefisso, int profondita);

  FileSystem& fs_;
  Path cartella_backup_;  // canonical
  std::vector<TVoceBackup> voci_;
};

void Elenco::Cartella(const Path& percorso_cartella, const std::string& prefisso, int profondita) {
  if (profondita > kProfonditaMassima) {
    throw EInOutError("La cartella " + Virgolettato(TextFromPath(percorso_cartella)) +
                      " contiene troppi livelli di sottocartelle.");
  }
  std::vector<DirEntry> elementi;
  if (!fs_.ReadDirectory(percorso_cartella, elementi)) {
    throw EInOutError("Impossibile leggere la cartella " +
                      Virgolettato(TextFromPath(percorso_cartella)) + ".");
  }
  std::sort(elementi.begin(), elementi.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // A backup folder chosen inside a data folder must not archive the archives themselves.
  const bool cartella_backup = fs_.Canonical(percorso_cartella) == cartella_backup_;
  for (const auto& elemento : elementi) {
    const Path percorso = percorso_cartella / PathFromUtf8(elemento.name);
    const std::string nome = prefisso + elemento.name;  // ZIP entry names are UTF-8 too
    if (elemento.kind == FileKind::Other) {
      // A pipe would block the backup, a device would feed it endless bytes.
      throw EInOutError("Il backup non pu\xF2 copiare " + Virgolettato(TextFromPath(percorso)) +
                        ": non \xE8 n\xE9 un file n\xE9 una cartella (una pipe o un "
                        "dispositivo?). Toglierlo dalla cartella dei dati e riprovare.");
    }
    if (elemento.is_directory()) {
      voci_.push_back({nome + "/", percorso, true, {}});
      Cartella(percorso, nome + "/", profondita + 1);
      continue;
    }
    if (ImmagineDiSalvataggio(elemento.name)) continue;
    if (cartella_backup && ArchivioDiBackup(elemento.name)) continue;
    voci_.push_back({nome, percorso, false, {}});
  }
}

void LeggiImpronte(FileSystem& fs, std::vector<TVoceBackup>& voci) {
  for (TVoceBackup& voce : voci) {
    if (voce.cartella) continue;
    if (!ImprontaFile(fs, voce.percorso, voce.impronta)) {
      throw EInOutError("Impossibile leggere il file " + Virgolettato(TextFromPath(voce.percorso)) +
                        ".");
    }
  }
}

// How an archive differs from the backup of `voci` taken from the installation `origine`
// (canonical); empty when it holds exactly those entries with those contents.
class Confronto {
 public:
  Confronto(FileSystem& fs, const std::vector<TVoceBackup>& voci, Path origine,
            std::string commento)
      : fs_(fs), voci_(voci), origine_(std::move(origine)), commento_(std::move(commento)) {}

  std::string Differenza(const TLettoreArchivio& archivio);

 private:
  bool Origine(const std::string& commento_voce) {
    const auto [it, nuovo] = origini_.try_emplace(commento_voce, false);
    if (nuovo) it->second = StessaOrigine(fs_, commento_voce, origine_);
    return it->second;
  }

  FileSystem& fs_;
  const std::vector<TVoceBackup>& voci_;
  Path origine_;
  std::string commento_;
  std::map<std::string, bool> origini_;  // entry comments already judged
};

std::string Confronto::Differenza(const TLettoreArchivio& archivio) {
  if (archivio.Commento() != commento_) return "il commento dell'archivio non \xE8 quello atteso";
  std::map<std::string, const TVoceArchivio*> presenti;
  for (const TVoceArchivio& voce : archivio.Voci()) {
    if (!presenti.emplace(voce.nome, &voce).second) {
      return "la voce " + Virgolettato(Utf8ToCp1252(voce.nome)) + " compare due volte";
    }
    if (!Origine(voce.commento)) {
      return "la voce " + Virgolettato(Utf8ToCp1252(voce.nome)) +
             " viene da un'altra installazione";
    }
  }
  for (const TVoceBackup& voce : voci_) {
    const auto it = presenti.find(voce.nome);
    if (it == presenti.end()) return "manca la voce " + Virgolettato(Utf8ToCp1252(voce.nome));
    if (it->second->cartella != voce.cartella ||
        (!voce.cartella && it->second->impronta != voce.impronta)) {
      return "la voce " + Virgolettato(Utf8ToCp1252(voce.nome)) +
             " non corrisponde al file su disco";
    }
  }
  if (presenti.size() != voci_.size()) return "l'archivio contiene voci in pi\xF9";
  return {};
}

// The archive's path: the folder as typed, a separator, the name, joined as text (a folder
// typed with its separator gets a second one, which the file system takes).
Path PercorsoArchivio(const Path& cartella_backup, const std::string& nome) {
  Path percorso = cartella_backup;
  percorso += Path::preferred_separator;
  percorso += PathFromText(nome);
  return percorso;
}

// Everything one run of the backup needs to know.
struct Backup {
  FileSystem& fs;
  Path cartella_backup;
  std::string commento;
  std::vector<TVoceBackup> voci;
  Path origine;  // the installation's canonical folder

  bool EQuestoBackup(const Path& archivio, const std::string& testo);
  void Scrivi(const Path& archivio, const std::string& testo);
  TEsitoBackup Esegui();
};

// An archive already there is this run's backup when it holds exactly the current files; it
// must then also read back whole. Any other archive is left alone.
bool Backup::EQuestoBackup(const Path& archivio, const std::string& testo) {
  const auto lettore = TLettoreArchivio::ApriFile(archivio, testo);
  if (!Confronto(fs, voci, origine, commento).Differenza(*lettore).empty()) return false;
  try {
    lettore->VerificaDati();
  } catch (const EInOutError& e) {
    throw EInOutError("Il backup " + Virgolettato(testo) + " non risulta integro: " + e.Message());
  }
  return true;
}

// What stands where the archive is to be written under its temporary name, when it is not a
// file that the writer may truncate (a leftover of a killed run): nothing there to write over,
// and nothing the backup may remove, since it is not the backup's own.
std::string IngombroTemporaneo(FileSystem& fs, const Path& temporaneo) {
  switch (fs.Kind(temporaneo, /*follow_links=*/false)) {
    case FileKind::Missing:
    case FileKind::Regular:
      return {};
    case FileKind::Directory:
      return "\xE8 una cartella; rimuoverla";
    case FileKind::Link:
      return "\xE8 un collegamento; rimuoverlo";
    case FileKind::Other:
      return "\xE8 una pipe o un dispositivo; rimuoverlo";
  }
  return {};
}

void Backup::Scrivi(const Path& archivio, const std::string& testo) {
  Path temporaneo = archivio;
  temporaneo += ".tmp";
  if (const std::string ingombro = IngombroTemporaneo(fs, temporaneo); !ingombro.empty()) {
    throw EInOutError("Impossibile scrivere l'archivio di backup " + Virgolettato(testo) + ": " +
                      Virgolettato(testo + ".tmp") + " esiste gi\xE0 ed " + ingombro +
                      " e riprovare.");
  }
  const std::string origine_voci = CommentoOrigine(origine);
  const auto non_integro = [&](const EInOutError& e) {
    return EInOutError("Il backup " + Virgolettato(testo) + " non risulta integro: " + e.Message());
  };
  // What the writer handed over, and every deflated piece inflated once as it was made: the
  // archive is then proven by one reading of its data, never unpacked again.
  std::vector<TDatiScritti> scritti;
  {
    TScrittoreArchivio scrittore(temporaneo, testo);
    for (const TVoceBackup& voce : voci) {
      if (voce.cartella) {
        scrittore.AggiungiCartella(voce.nome, origine_voci);
      } else {
        scrittore.AggiungiFile(voce.nome, voce.percorso, origine_voci);
      }
    }
    scrittore.ImpostaCommento(commento);
    try {
      scrittore.Chiudi();  // a failed Chiudi leaves no file behind
    } catch (const EBackupNonIntegro& e) {
      throw non_integro(e);
    }
    scritti = scrittore.Scritti();
  }
  try {
    const auto lettore = TLettoreArchivio::ApriFile(temporaneo, testo);
    std::string differenza = Confronto(fs, voci, origine, commento).Differenza(*lettore);
    if (differenza.empty()) lettore->VerificaScritti(scritti);
    if (!differenza.empty()) throw EInOutError(differenza + ".");
  } catch (const EInOutError& e) {
    fs.RemoveFile(temporaneo);
    throw non_integro(e);
  }
  if (!fs.RenameNoReplace(temporaneo, archivio)) {
    const std::string windows = fs.WhyFailed(temporaneo);  // before anything else can fail
    fs.RemoveFile(temporaneo);
    throw EInOutError("Impossibile salvare l'archivio di backup " + Virgolettato(testo) +
                      ": il nome non \xE8 disponibile o la cartella non \xE8 scrivibile" +
                      (windows.empty() ? "" : " (" + windows + ")") + ".");
  }
}

TEsitoBackup Backup::Esegui() {
  if (voci.empty()) return {};  // nothing to back up, and no archive to keep
  LeggiImpronte(fs, voci);
  for (int numero = 1; numero <= kArchiviMassimi; ++numero) {
    TEsitoBackup esito;
    const Path percorso = PercorsoArchivio(cartella_backup, NomeArchivioBackup(numero));
    esito.testo = TextFromPath(percorso);
    esito.archivio = fs.Resolve(percorso);
    esito.numerato = numero > 1;
    if (fs.Kind(esito.archivio, /*follow_links=*/false) == FileKind::Missing) {
      Scrivi(esito.archivio, esito.testo);
      return esito;
    }
    if (EQuestoBackup(esito.archivio, esito.testo)) {
      esito.riusato = true;
      return esito;
    }
  }
  throw EInOutError("La cartella " + Virgolettato(TextFromPath(cartella_backup)) +
                    " contiene troppi archivi di backup: sceglierne un'altra.");
}

TEsitoBackup EseguiBackup(const Path& cartella_installazione, const Path& cartella_backup,
                          const TApplication& app) {
  FileSystem& fs = CurrentFileSystem();
  Backup backup{fs, cartella_backup, CommentoBackup(app), {}, fs.Canonical(cartella_installazione)};
  Elenco elenco(fs, fs.Canonical(cartella_backup));
  backup.voci = elenco.Elenca(cartella_installazione);
  return backup.Esegui();
}

}  // namespace

Path PercorsoArchivioBackup(const Path& cartella_backup) {
  return PercorsoArchivio(cartella_backup, kNomeArchivioBackup);
}

std::string CommentoBackup(const TApplication& app) { return CommentoBackup(app.Title()); }

bool CreaBackup(const Path& cartella_installazione, const Path& cartella_backup, TApplication& app,
                TEsitoBackup* esito) {
  std::string errore;
  try {
    TEsitoBackup fatto = EseguiBackup(cartella_installazione, cartella_backup, app);
    if (esito != nullptr) *esito = std::move(fatto);
    return true;
  } catch (const Exception& e) {
    errore = e.Message();
  } catch (const std::exception& e) {
    errore = "Errore imprevisto durante il backup: " + std::string(e.what());
  }
  app.MessageBox(errore, kDidascaliaErrore);
  if (esito != nullptr) {
    *esito = TEsitoBackup{};
    esito->errore = std::move(errore);
  }
  return false;
}

bool CreaBackup(const Path& cartella_installazione, const std::string& testo_cartella_backup,
                TApplication& app, TEsitoBackup* esito) {
  return CreaBackup(cartella_installazione, PathFromText(testo_cartella_backup), app, esito);
}

}  // namespace qp
