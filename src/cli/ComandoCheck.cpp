// quenipor-cli check INSTALLATION [--backup DIR]: a dry run of the migration. It reads what a
// run would read and tells what the run would do and where it would fail, changing nothing:
// files are only read, and every value a run would carry into another type or size is tried
// in memory, as the run itself tries it before it changes anything.
//
// What the run would do comes from the run's own plan (PianoConversione): the renames, the
// register elements left out, the files each table is imported from, the save set and the file
// the fix-up walks. This command only prints it and tries the values.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/driver/DatiVirtualStore.h"
#include "migration/driver/TarvelonicaInEsecuzione.h"
#include "migration/plan/PianoConversione.h"
#include "migration/plan/VerificaConversione.h"
#include "migration/register/RegistrazioneDocumenti.h"
#include "migration/tables/DescrizioneErrore.h"
#include "migration/tables/SupportoTabelle.h"
#include "migration/transaction/FileSystemTransito.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/ErrorDisplay.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/VirtualStore.h"
#include "schema/ModuliDati.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {

// Boxes the registry reader shows, kept for the report instead of printed.
class DisplayRegistrato : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon) override {
    messaggi.push_back(caption + ": " + text);
  }
  std::vector<std::string> messaggi;
};

std::string DescriviCampo(const std::string& nome, TFieldType tipo, int dimensione) {
  std::string testo = nome + " (" + NomeTipo(tipo);
  if (dimensione != 0) testo += " " + std::to_string(dimensione);
  return testo + ")";
}

class Verifica {
 public:
  Verifica(const Path& installazione, TUscita& uscita)
      : installazione_(installazione), uscita_(uscita) {}

  // The whole report; returns the reasons a real run would fail (empty when it would go
  // through).
  // `backup` is the folder given with --backup, empty when none was.
  std::vector<std::string> Esegui(const Path& backup);

 private:
  void Riga(const std::string& testo) { uscita_.ScriviAnsi(testo + "\n"); }
  void Blocca(const std::string& motivo, const std::string& rientro = "  ") {
    Riga(rientro + "ERRORE: " + motivo);
    bloccanti_.push_back(motivo);
  }
  std::string Relativo(const Path& percorso) const {
    return TestoPercorso(percorso.lexically_relative(installazione_).generic_string());
  }

  bool ControllaAvvio(const Path& backup);
  void LeggiRegistro();
  void ControllaRegistro();
  void ControllaRinomine();
  void ControllaImportazione(const TRigaImportazione& riga);
  void ControllaFile(TFilePiano& file, const Path& nome_dopo);
  void ProvaCopia(const TFilePiano& file, const Path& nome);
  void ControllaConversione();
  // The run itself, staged in a temporary folder and dropped.
  void ProvaLaConversione(const Path& backup);

  Path installazione_;
  TUscita& uscita_;
  std::vector<std::string> bloccanti_;
  DisplayRegistrato display_;
  std::unique_ptr<TApplication> app_;
  TDocumenti registro_;
  TPianoConversione piano_;
};

std::vector<std::string> Verifica::Esegui(const Path& backup) {
  if (!ControllaAvvio(backup)) return bloccanti_;
  app_ = std::make_unique<TApplication>(display_);
  app_->SetTitle(kTitoloApplicazione);
  CreaModuliDati(*app_);

  LeggiRegistro();
  piano_ = PreparaPiano(*app_, installazione_, registro_);
  ControllaRegistro();
  ControllaRinomine();
  Riga("Importazione (file confrontati con il formato di destinazione):");
  for (const TRigaImportazione& riga : piano_.importazioni) ControllaImportazione(riga);
  for (const TFilePiano& file : piano_.file) {
    if (!file.importato && !file.problema.empty()) Blocca(file.problema);
  }
  ControllaConversione();
  // What the report could foresee stops here; the rest only a run can tell, so the run itself
  // is made, as a trial.
  if (bloccanti_.empty()) ProvaLaConversione(backup);
  return bloccanti_;
}

namespace {

// The view a trial run writes to: nothing is shown.
class VistaProva : public TVistaConversione {
 public:
  explicit VistaProva(Path backup) : backup_(std::move(backup)) {}
  std::string TestoBackup() const override { return TestoPercorso(backup_); }
  Path CartellaBackup() const override { return backup_; }
  void ImpostaStato(const std::string&) override {}
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}

 private:
  Path backup_;
};

// A new folder of the system's temporary folder, outside the installation, for a trial's
// staged files.
Path CartellaProva() {
  std::error_code errore;
  const Path temporanea = std::filesystem::temp_directory_path(errore);
  if (errore) throw ECliErrore("nessuna cartella temporanea per la prova della conversione.");
  const auto seme = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int tentativo = 0; tentativo < 100; ++tentativo) {
    Path cartella =
        temporanea / ("quenipor-prova-" + std::to_string(seme) + "-" + std::to_string(tentativo));
    if (CurrentFileSystem().Kind(cartella, false) == FileKind::Missing &&
        CurrentFileSystem().CreateDirectories(cartella)) {
      return cartella;
    }
  }
  throw ECliErrore("impossibile creare una cartella temporanea per la prova della conversione.");
}

}  // namespace

void Verifica::ProvaLaConversione(const Path& backup) {
  Riga("Prova della conversione (in una cartella temporanea; l'installazione non cambia):");
  VistaProva vista(backup);
  TConversione conversione(*app_, installazione_ / "", vista);
  conversione.FormCreate();
  // Only what the trial itself shows: the register's boxes were reported above.
  const size_t gia_visti = display_.messaggi.size();
  const std::optional<std::string> fallito = conversione.ProvaConversione(CartellaProva());
  if (!fallito) {
    Riga(
        "  superata: controllo, rinomine, importazione, salvataggi, caricamento, conversione, "
        "verifica e controlli prima dell'applicazione delle modifiche.");
    for (const auto& f : conversione.Riepilogo().sola_lettura) {
      Riga("  nota: " + f.nome + " \xE8 di sola lettura: la conversione " +
           (f.rimosso ? std::string("lo rimuover\xE0.")
                      : std::string("lo sostituir\xE0 con un file che non lo \xE8.")));
    }
    return;
  }
  Riga("  non superata: " + *fallito);
  for (size_t i = gia_visti; i < display_.messaggi.size(); ++i) {
    Blocca(display_.messaggi[i], "    ");
  }
  if (display_.messaggi.size() == gia_visti) Blocca(*fallito, "    ");
}

bool Verifica::ControllaAvvio(const Path& backup) {
  Riga("Installazione: " + TestoPercorso(installazione_));
  Riga("Controlli di avvio:");
  if (!FileExists(installazione_ / kFileTarvelonica)) {
    Blocca("la cartella non \xE8 un'installazione di Tarvelonica (manca " +
           std::string(kFileTarvelonica) + "): il programma si rifiuterebbe di partire.");
    return false;
  }
  Riga("  " + std::string(kFileTarvelonica) + " presente.");
  // What a start would settle first, said and not done: the check changes nothing.
  const TRecupero recupero =
      EsaminaRecupero(CurrentFileSystem(), installazione_, installazione_ / kCartellaTransito);
  switch (recupero.esito) {
    case TRecupero::Esito::Niente:
      Riga("  Nessuna conversione interrotta.");
      break;
    case TRecupero::Esito::NonRiuscita:
      Blocca(std::string(kCaptionRecupero) + ": " + recupero.messaggio);
      break;
    default:
      Riga("  nota: " + recupero.messaggio);
      break;
  }
  if (TarvelonicaInEsecuzione(installazione_)) {
    Blocca(std::string(kCaptionTarvelonicaInEsecuzione) +
           ", su questo PC o su un altro PC della rete che usa questa installazione: il programma "
           "si rifiuterebbe di partire. Chiudere Tarvelonica su tutti i PC.");
  } else {
    Riga("  Tarvelonica non in esecuzione.");
  }
  if (const std::optional<TDatiVirtualStore> dati = CercaDatiInVirtualStore(installazione_)) {
    Blocca(RigaDatiInVirtualStore(*dati) + " Il programma si rifiuterebbe di partire.");
  } else if (const Path mirror = VirtualStoreFolder(installazione_); !mirror.empty()) {
    Riga("  Nessun archivio nella VirtualStore di Windows (" + TestoPercorso(mirror) + ").");
  }
  if (MarcatorePresente(installazione_)) {
    Blocca(std::string("conversione gi\xE0 effettuata (") + kFileVersione +
           " presente): il programma si rifiuterebbe di partire.");
  } else {
    Riga(std::string("  ") + kFileVersione + " assente.");
  }
  if (!backup.empty()) {
    // Looked for by its path, as the run does: a name Windows-1252 cannot spell is only
    // quoted with '?'.
    const std::string testo = TestoPercorso(backup);
    if (DirectoryExists(backup)) {
      Riga("  Cartella di backup '" + testo + "' presente.");
    } else {
      Blocca("la directory di backup '" + testo + "' non esiste.");
    }
  }
  return true;
}

void Verifica::LeggiRegistro() {
  const Path percorso = PercorsoRegistroDocumenti(installazione_);
  Riga("Registro documenti (" + Relativo(percorso) + "):");
  if (!FileExists(percorso)) {
    Riga("  assente: si convertono solo le tabelle fisse.");
    return;
  }
  try {
    registro_.CaricaRegistro(*app_, installazione_);
  } catch (const std::exception& errore) {
    // The dialog shows this and opens anyway, but a run stops on it before changing anything.
    Blocca(std::string("il registro si interrompe (") + errore.what() +
           "): la conversione si fermerebbe prima di modificare qualsiasi file.");
  }
}

void Verifica::ControllaRegistro() {
  for (const TElementoRegistro& e : piano_.elementi) {
    if (e.esclusione.empty()) continue;
    Riga("  Documento '" + e.documento + "', elemento " +
         (e.numero > 0 ? std::to_string(e.numero) : std::string("?")) + ": " + e.esclusione +
         ", elemento ignorato.");
  }
  if (!FileExists(PercorsoRegistroDocumenti(installazione_))) return;
  Riga("  " + std::to_string(registro_.ElencoDocumenti().size()) + " documenti, " +
       std::to_string(piano_.elementi.size()) + " elementi.");
  for (const auto& legame : registro_.FilePerTabella()) {
    if (legame.File.size() < 2) continue;
    std::string file;
    for (const std::string& f : legame.File) file += (file.empty() ? "" : ", ") + f;
    Riga("  attenzione: la tabella '" + legame.Tabella->Name() + "' \xE8 legata a pi\xF9 file (" +
         file + "): ognuno terr\xE0 solo i propri record.");
  }
  for (const auto& legame : registro_.TabellePerFile()) {
    if (legame.Tabelle.size() < 2) continue;
    std::string tabelle;
    for (const TComponent* t : legame.Tabelle) tabelle += (tabelle.empty() ? "" : ", ") + t->Name();
    Riga("  attenzione: il file '" + legame.File + "' \xE8 legato a pi\xF9 tabelle (" + tabelle +
         ").");
  }
}

void Verifica::ControllaRinomine() {
  using TEsito = TRinominaPiano::TEsito;
  Riga("Rinomine in " + Relativo(piano_.tabelle) + ":");
  for (const TRinominaPiano& r : piano_.rinomine) {
    const std::string coppia = "  " + r.vecchio + " -> " + r.nuovo + ": ";
    switch (r.esito) {
      case TEsito::NessunFile:
        Riga(coppia + "nessun file da rinominare.");
        break;
      case TEsito::Saltata:
        Riga(coppia + "saltata, " + r.nuovo + " esiste gi\xE0 (restano entrambi).");
        break;
      case TEsito::Rinominata:
        Riga(coppia + "verr\xE0 rinominato.");
        break;
    }
  }
}

void Verifica::ControllaImportazione(const TRigaImportazione& riga) {
  if (riga.file.empty()) {
    const TFilePiano* salvato = piano_.Trova(riga.schema);
    if (salvato != nullptr && salvato->salvato) {
      Riga("  " + Relativo(riga.schema) + " (" + riga.tabella->Name() +
           "): assente, sar\xE0 creato vuoto nel formato di destinazione.");
    } else {
      Riga("  " + Relativo(riga.schema) + " (" + riga.tabella->Name() + "): nessun file.");
    }
    return;
  }
  const bool schema = riga.schema.filename().string().find_first_of("*?") != std::string::npos;
  for (const TRigaImportazione::TFileRiga& f : riga.file) {
    // A file is named as the import will find it: after the renames.
    ControllaFile(piano_.file[f.indice], schema ? f.percorso : riga.schema);
  }
}

void Verifica::ControllaFile(TFilePiano& file, const Path& nome_dopo) {
  std::string intestazione = "  " + Relativo(nome_dopo);
  if (nome_dopo.filename() != file.attuale.filename()) {
    intestazione += " (ora " + Relativo(file.attuale) + ")";
  }
  intestazione += " (" + file.tabella->Name() + "): ";
  if (!file.problema.empty()) {
    Riga(intestazione + "non utilizzabile.");
    Blocca(file.problema, "    ");
    return;
  }
  try {
    LeggiFile(file, TProva::Tutti, piano_.ConversioneScrittaIn(file));
  } catch (const std::exception& errore) {
    Riga(intestazione + "illeggibile.");
    Blocca("il file '" + TestoPercorso(file.attuale) +
               "' non \xE8 una tabella leggibile: " + DescriviErrore(errore),
           "    ");
    return;
  }
  const TEsameFile& esame = file.esame;
  const bool diverso = esame.da_convertire;
  std::vector<std::string> differenze;
  for (const TDifferenzaLayout& d : esame.differenze) {
    using TGenere = TDifferenzaLayout::TGenere;
    switch (d.genere) {
      case TGenere::Mancante:
        differenze.push_back("campo mancante (sar\xE0 vuoto): " +
                             DescriviCampo(d.campo, d.tipo_dichiarato, d.dimensione_dichiarata));
        break;
      case TGenere::TipoDiverso:
        differenze.push_back("campo con tipo diverso: " + d.campo + " " + NomeTipo(d.tipo_file) +
                             " -> " + NomeTipo(d.tipo_dichiarato));
        break;
      case TGenere::DimensioneDiversa:
        differenze.push_back("campo ridimensionato: " + d.campo + " " +
                             std::to_string(d.dimensione_file) + " -> " +
                             std::to_string(d.dimensione_dichiarata));
        break;
      case TGenere::InPiu:
        differenze.push_back((diverso ? "campo in pi\xF9 (sar\xE0 eliminato): "
                                      : "campo in pi\xF9 (resta nel file): ") +
                             DescriviCampo(d.campo, d.tipo_file, d.dimensione_file));
        break;
    }
  }
  const std::string versione = "versione " + std::to_string(esame.versione) + ", " +
                               std::to_string(esame.record) + " record";
  Riga(intestazione + (diverso ? "da convertire" : "gi\xE0 nel formato di destinazione") + " (" +
       versione + ").");
  for (const std::string& d : differenze) Riga("    " + d);
  ProvaCopia(file, nome_dopo);
}

// What trying every value found (the run's own trial, made before it changes anything): the
// first values that would be cut or could not be converted, and how many.
void Verifica::ProvaCopia(const TFilePiano& file, const Path& nome) {
  const TEsameFile& esame = file.esame;
  for (const TEsameFile::TSegnalazione& s : esame.segnalazioni) {
    Riga((s.errore ? "    ERRORE: " : "    ") + s.testo);
  }
  if (esame.segnalazioni_omesse > 0) {
    Riga("    ... e altri " + std::to_string(esame.segnalazioni_omesse) + " valori segnalati.");
  }
  if (esame.valori_troncati > 0) {
    Riga("    " + std::to_string(esame.valori_troncati) + " valori sarebbero troncati.");
  }
  if (!esame.chiave_duplicata.empty()) {
    Blocca(Relativo(nome) + ": " + esame.chiave_duplicata +
               "; il caricamento si fermerebbe dopo aver modificato i file.",
           "    ");
  }
  if (esame.valori_non_convertibili > 0) {
    bloccanti_.push_back(Relativo(nome) + ": " + std::to_string(esame.valori_non_convertibili) +
                         " valori non convertibili; la conversione si fermerebbe prima di "
                         "modificare qualsiasi file.");
  }
}

// The fix-up phase walks the file its table was last loaded from, as the load phase leaves it:
// in the file's own layout, unless the import rewrites it.
void Verifica::ControllaConversione() {
  const TFilePiano* file = piano_.FileConversione();
  const Path nome = file != nullptr ? file->percorso : piano_.tabelle / "AllegatiObbligatori.dat";
  Riga("Conversione di " + Relativo(nome) + " (" + piano_.tabella_conversione->Name() + "):");
  if (file == nullptr || !file->esiste) {
    Riga("  assente: nulla da convertire.");
    return;
  }
  if (!file->problema.empty()) return;  // told above
  TFilePiano esaminato = *file;
  if (!esaminato.esame.esaminato) {
    try {
      LeggiFile(esaminato, TProva::Nessuna, false);
    } catch (const std::exception& errore) {
      Blocca("il file '" + TestoPercorso(esaminato.attuale) + "' non \xE8 una tabella leggibile: " +
             DescriviErrore(errore) + " (il caricamento si fermerebbe).");
      return;
    }
  }
  const TEsameFile& esame = esaminato.esame;
  auto ha = [&](std::string_view campo) {
    return std::any_of(esame.campi.begin(), esame.campi.end(),
                       [&](const TCampoFile& c) { return SameText(c.nome, campo); });
  };
  if (esame.da_convertire) {
    Riga("  riscritto dall'importazione nel formato di destinazione: nulla da convertire.");
  } else if (!ha("DataCompilazione")) {
    Riga("  nessun campo DataCompilazione: nulla da convertire.");
  } else if (esame.record == 0) {
    Riga("  nessun record: nulla da convertire.");
  } else if (!ha("Data")) {
    Blocca(Relativo(nome) +
           " ha il campo DataCompilazione ma non il campo Data: la fase di "
           "conversione si fermerebbe.");
  } else {
    Riga("  DataCompilazione sar\xE0 copiata in Data in " + std::to_string(esame.record) +
         " record.");
  }
}

struct OpzioniCheck {
  std::string installazione;
  std::string backup;
};

int EseguiCheck(const OpzioniCheck& opzioni) {
  const Path installazione = AbsolutePath(PercorsoDaArgomento(opzioni.installazione));
  const Path cartella = installazione.has_filename() ? installazione : installazione.parent_path();
  TUscita uscita{Path()};
  Verifica verifica(cartella, uscita);
  const std::vector<std::string> bloccanti = verifica.Esegui(PercorsoDaArgomento(opzioni.backup));
  if (bloccanti.empty()) {
    uscita.ScriviAnsi("Esito: la conversione andrebbe a buon fine.\n");
    uscita.Chiudi();
    return kEsitoOk;
  }
  uscita.ScriviAnsi("Esito: la conversione non andrebbe a buon fine (" +
                    std::to_string(bloccanti.size()) +
                    (bloccanti.size() == 1 ? " problema" : " problemi") + ").\n");
  uscita.Chiudi();
  throw ECliErrore("la conversione non andrebbe a buon fine: " + bloccanti.front());
}

}  // namespace

void RegistraCheck(CLI::App& principale, TAzioneComando& azione) {
  auto opzioni = std::make_shared<OpzioniCheck>();
  CLI::App* comando = principale.add_subcommand(
      "check",
      Utf8("Prova a vuoto della conversione, senza modificare nulla: controlli di avvio, "
           "elementi del registro documenti non risolti o rifiutati, rinomine che avverrebbero "
           "o sarebbero saltate, ogni file di tabella il cui formato differisce da quello di "
           "destinazione (campi mancanti, in pi\xF9, ridimensionati, con tipo diverso), valori "
           "che sarebbero troncati o non convertibili. Esce con 1 quando una conversione vera "
           "fallirebbe o sarebbe rifiutata."));
  comando
      ->add_option("INSTALLAZIONE", opzioni->installazione,
                   Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando->add_option("-b,--backup", opzioni->backup,
                      Utf8("Cartella del backup da controllare (facoltativa)"));
  comando->callback([opzioni, &azione] { azione = [opzioni] { return EseguiCheck(*opzioni); }; });
}

}  // namespace qp::cli
