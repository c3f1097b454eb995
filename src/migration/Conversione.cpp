#include "migration/Conversione.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/MemTable.h"
#include "migration/TabelleMigrazione.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace qp {

namespace {

// One step of a run: what the status line says while it runs, the phase, and what the
// driver's box says when the phase fails.
struct TPassoConversione {
  const char* stato;
  bool (TConversione::*fase)();
  const char* errore;
};

constexpr std::array<TPassoConversione, 7> kPassi = {{
    {"Creazione backup in corso...", &TConversione::CreaBackup,
     "Si \xE8 verificato un errore in fase di creazione del backup."},
    {"Rinominazione tabelle in corso...", &TConversione::RinominaTabelle,
     "Si \xE8 verificato un errore in fase di rinomina delle tabelle."},
    {"Importazione tabelle in corso...", &TConversione::ImportaTabelle,
     "Si \xE8 verificato un errore in fase di importazione delle tabelle."},
    {"Salvataggio tabelle in corso (fase 1)...", &TConversione::SalvaTabelle,
     "Si \xE8 verificato un errore in fase di salvataggio delle tabelle (fase 1)."},
    {"Caricamento tabelle in corso...", &TConversione::CaricaTabelle,
     "Si \xE8 verificato un errore in fase di caricamento delle tabelle."},
    {"Conversione tabelle in corso...", &TConversione::ConvertiTabelle,
     "Si \xE8 verificato un errore in fase di conversione delle tabelle."},
    {"Salvataggio tabelle in corso (fase 2)...", &TConversione::SalvaTabelle,
     "Si \xE8 verificato un errore in fase di salvataggio delle tabelle (fase 2)."},
}};

// Before the phases: nothing has been changed when it fails.
constexpr TPassoConversione kControllo = {
    "Controllo archivi in corso...", &TConversione::ControllaArchivi,
    "Si \xE8 verificato un errore in fase di controllo degli archivi: la conversione non \xE8 "
    "iniziata e nessun file \xE8 stato modificato."};

// After the phases: the marker is written only when it succeeds.
constexpr TPassoConversione kVerifica = {
    "Verifica delle tabelle convertite in corso...", &TConversione::VerificaTabelle,
    "Si \xE8 verificato un errore in fase di verifica delle tabelle convertite: la conversione "
    "non \xE8 stata completata e l'archivio va ripristinato dal backup."};

// The share of a run done when `passo` starts: the check, the seven phases and the
// verification count as one step each.
double AvanzamentoAllInizio(const TPassoConversione& passo) {
  constexpr double kNumeroPassi = kPassi.size() + 2;
  if (&passo == &kControllo) return 0;
  if (&passo == &kVerifica) return (kNumeroPassi - 1) / kNumeroPassi;
  return static_cast<double>(&passo - kPassi.data() + 1) / kNumeroPassi;
}

// Sets the step's status and runs it; when it fails, the status and the driver's box say so.
bool EseguiPasso(TConversione& conversione, const TPassoConversione& passo) {
  conversione.Vista().ImpostaStato(passo.stato);
  conversione.Vista().ImpostaAvanzamento(AvanzamentoAllInizio(passo));
  if ((conversione.*passo.fase)()) return true;
  conversione.Vista().ImpostaStato("Errore nella conversione.");
  conversione.Applicazione().MessageBox(passo.errore, "Errore conversione");
  return false;
}

// Every step of a run in order; the one that failed, or null.
const TPassoConversione* EseguiPassi(TConversione& conversione) {
  if (!EseguiPasso(conversione, kControllo)) return &kControllo;
  for (const TPassoConversione& passo : kPassi) {
    if (!EseguiPasso(conversione, passo)) return &passo;
  }
  if (!EseguiPasso(conversione, kVerifica)) return &kVerifica;
  return nullptr;
}

}  // namespace

bool MarcatorePresente(const Path& cartella_installazione) {
  const Path marcatore = cartella_installazione / kFileVersione;
  FileSystem& fs = CurrentFileSystem();
  return fs.FileExists(marcatore) || fs.Kind(marcatore, /*follow_links=*/false) == FileKind::Link;
}

TConversione::TConversione(TApplication& applicazione, Path cartella_installazione,
                           ConversioneView& vista)
    : applicazione_(applicazione),
      cartella_installazione_(std::move(cartella_installazione)),
      vista_(vista) {}

TConversione::~TConversione() = default;

void TConversione::FormCreate() {
  vista_.ImpostaStato("");
  errore_registro_.clear();
  // An error while reading the register is shown by the application's default handler and
  // the window still opens, with the documents registered before the error.
  try {
    registro_.CaricaRegistro(applicazione_, cartella_installazione_);
  } catch (const std::exception& errore) {
    // A run stops on it before changing anything: the documents after the error would not be
    // converted, and the marker would keep them so for good.
    errore_registro_ = errore.what();
    applicazione_.HandleException(errore);
  }
  for (const TElementoConflitto& c :
       ElementiInConflitto(applicazione_, cartella_installazione_, registro_)) {
    applicazione_.MessageBox("Documento '" + c.documento + "': il file '" +
                                 c.elemento->FileTabella + "' della tabella " + c.tabella +
                                 " appartiene gi\xE0 alla tabella " + c.proprietaria +
                                 "; l'elemento viene ignorato e il file resta a quella tabella.",
                             "Registro documenti");
  }
}

bool TConversione::VerificaPrerequisiti() {
  if (MarcatorePresente(cartella_installazione_)) {
    applicazione_.MessageBox(kTestoGiaConvertito, kCaptionGiaConvertito);
    return false;
  }
  const std::string cartella_backup = vista_.TestoBackup();
  if (!DirectoryExists(PathFromText(cartella_backup))) {
    applicazione_.MessageBox("La directory '" + cartella_backup + "' non esiste.",
                             "Directory inesistente");
    return false;
  }
  return true;
}

void TConversione::BtnConvertiClick() {
  if (!VerificaPrerequisiti()) return;
  vista_.ImpostaColoreStato(TColoreStato::Rosso);
  riepilogo_ = TRiepilogoConversione{};
  riepilogo_.inizio = DateToStr(Date()) + " " + TimeToStr(Time());
  const TPassoConversione* fallito = EseguiPassi(*this);
  memoria_.Azzera();
  if (fallito == nullptr) {
    ScriviVersione(kVersioneConversione);
    vista_.ImpostaColoreStato(TColoreStato::Verde);
    vista_.ImpostaStato("Conversione terminata.");
    vista_.AbilitaConverti(false);
  }
  riepilogo_.esito = fallito == nullptr
                         ? std::string("Conversione terminata.")
                         : std::string("Errore nella conversione. ") + fallito->errore;
  riepilogo_.piano = piano_ ? &*piano_ : nullptr;
  // Kept for support only: a summary that cannot be written changes nothing of the outcome.
  ScriviRiepilogo(cartella_installazione_, riepilogo_);
}

void TConversione::MostraErrore(const std::exception& errore) {
  riepilogo_.errori.push_back(errore.what());
  applicazione_.ShowException(errore);
}

bool TConversione::RinominaTabelle() {
  try {
    const TPianoConversione& piano = Piano();
    const Path tabelle = cartella_installazione_ / "Tabelle";
    std::vector<std::string> perdite;
    for (const auto& [vecchio, nuovo] : kRinomine) {
      // A missing old file, or a new name that is already taken, leaves both as they are:
      // the rename never replaces, and that outcome is expected.
      if (RenameFile(tabelle / vecchio, tabelle / nuovo)) continue;
      const auto previsto =
          std::find_if(piano.rinomine.begin(), piano.rinomine.end(), [&](const TRinominaPiano& r) {
            return r.vecchio == vecchio && r.esito == TRinominaPiano::TEsito::Rinominata;
          });
      if (previsto == piano.rinomine.end()) continue;
      // The plan counted on it: the summary says it did not happen.
      riepilogo_.rinomine_non_eseguite.push_back({vecchio, nuovo});
      // The import rewrites a file it converts under the new name, from the check's reading;
      // a file already in its table's layout is not rewritten, and the first save would then
      // create the new name empty while the records stay under the old one.
      const TFilePiano* file = piano.Trova(piano.tabelle / nuovo);
      if (file != nullptr && file->salvato && !(file->importato && file->esame.da_convertire)) {
        perdite.push_back(std::string("Tabelle\\") + vecchio + ": impossibile rinominarlo in " +
                          nuovo + "; il primo salvataggio creerebbe " + nuovo +
                          " vuoto e i record resterebbero sotto il vecchio nome");
      }
    }
    if (!perdite.empty()) {
      std::string testo;
      for (const std::string& p : perdite) testo += (testo.empty() ? "" : ".\n") + p;
      throw EErroreFile(testo + ". La conversione si ferma prima di modificare le tabelle.");
    }
    return true;
  } catch (const Exception& e) {
    MostraErrore(e);
    return false;
  }
}

void TConversione::ScriviVersione(const std::string& versione) {
  // Nothing to report when it fails: the archive is migrated either way, only unmarked.
  CreateOrTruncate(cartella_installazione_ / PathFromText("Versione" + versione + ".ver"));
}

}  // namespace qp
