#include "migration/driver/Conversione.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "backup/NomiBackup.h"
#include "engine/MemTable.h"
#include "migration/driver/DatiVirtualStore.h"
#include "migration/driver/TarvelonicaInEsecuzione.h"
#include "migration/plan/TabelleMigrazione.h"
#include "migration/tables/ImmagineTabella.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Exceptions.h"
#include "platform/Processors.h"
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

// After the phases: nothing is committed unless it succeeds.
constexpr TPassoConversione kVerifica = {
    "Verifica delle tabelle convertite in corso...", &TConversione::VerificaTabelle,
    "Si \xE8 verificato un errore in fase di verifica delle tabelle convertite: la conversione "
    "non \xE8 stata completata."};

// The commit of everything the run staged, the marker last.
constexpr TPassoConversione kApplicazione = {
    "Applicazione delle modifiche in corso...", &TConversione::ApplicaModifiche,
    "Si \xE8 verificato un errore in fase di applicazione delle modifiche: la conversione non "
    "\xE8 stata completata."};

// The share of a run done when `passo` starts: the check, the seven phases, the verification
// and the commit count as one step each.
double AvanzamentoAllInizio(const TPassoConversione& passo) {
  constexpr double kNumeroPassi = kPassi.size() + 3;
  if (&passo == &kControllo) return 0;
  if (&passo == &kVerifica) return (kNumeroPassi - 2) / kNumeroPassi;
  if (&passo == &kApplicazione) return (kNumeroPassi - 1) / kNumeroPassi;
  return static_cast<double>(&passo - kPassi.data() + 1) / kNumeroPassi;
}

// Sets the step's status and runs it; when it fails, the status says so (the driver's box
// comes once what was staged has been dropped).
bool EseguiPasso(TConversione& conversione, const TPassoConversione& passo) {
  conversione.Vista().ImpostaStato(passo.stato);
  conversione.Vista().ImpostaAvanzamento(AvanzamentoAllInizio(passo));
  if ((conversione.*passo.fase)()) return true;
  conversione.Vista().ImpostaStato("Errore nella conversione.");
  return false;
}

// The data folders, which a run changes only in its commit.
std::vector<Path> CartelleProtette(FileSystem& disco, const Path& installazione) {
  std::vector<Path> cartelle;
  cartelle.reserve(kCartelleDati.size());
  for (const char* nome : kCartelleDati) cartelle.push_back(disco.Resolve(installazione / nome));
  return cartelle;
}

// Every step of a run in order; the one that failed, or null.
// A trial (`prova`) skips the backup: it changes nothing, so it has nothing to keep.
const TPassoConversione* EseguiPassi(TConversione& conversione, bool prova = false) {
  if (!EseguiPasso(conversione, kControllo)) return &kControllo;
  for (const TPassoConversione& passo : kPassi) {
    if (prova && passo.fase == &TConversione::CreaBackup) continue;
    if (!EseguiPasso(conversione, passo)) return &passo;
  }
  if (!EseguiPasso(conversione, kVerifica)) return &kVerifica;
  if (!EseguiPasso(conversione, kApplicazione)) return &kApplicazione;
  return nullptr;
}

}  // namespace

bool MarcatorePresente(const Path& cartella_installazione) {
  const Path marcatore = cartella_installazione / kFileVersione;
  FileSystem& fs = CurrentFileSystem();
  return fs.FileExists(marcatore) || fs.Kind(marcatore, /*follow_links=*/false) == FileKind::Link;
}

TConversione::TConversione(TApplication& applicazione, Path cartella_installazione,
                           TVistaConversione& vista)
    : applicazione_(applicazione),
      cartella_installazione_(std::move(cartella_installazione)),
      vista_(vista) {}

TConversione::~TConversione() = default;

int TConversione::Lavoratori() const { return lavoratori_ > 0 ? lavoratori_ : ProcessorCount(); }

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
  if (TarvelonicaInEsecuzione(cartella_installazione_)) {
    applicazione_.MessageBox(kTestoTarvelonicaInEsecuzioneConverti,
                             kCaptionTarvelonicaInEsecuzione);
    return false;
  }
  if (const std::string testo = DatiInVirtualStore(cartella_installazione_); !testo.empty()) {
    applicazione_.MessageBox(testo, kCaptionDatiInVirtualStore);
    return false;
  }
  if (MarcatorePresente(cartella_installazione_)) {
    applicazione_.MessageBox(kTestoGiaConvertito, kCaptionGiaConvertito);
    return false;
  }
  // The folder as the field holds it: the box can only quote it in Windows-1252, but the
  // check must find a name that has no such form.
  const Path cartella_backup = vista_.CartellaBackup();
  if (!DirectoryExists(cartella_backup)) {
    applicazione_.MessageBox("La directory '" + TextFromPath(cartella_backup) + "' non esiste.",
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
  FileSystem& disco = CurrentFileSystem();
  const Path area = cartella_installazione_ / kCartellaTransito;
  const TPassoConversione* fallito = nullptr;
  // What an interrupted run left (a commit begun, a staging folder) is settled before anything
  // reads the archive; the start-up has done so already unless the run crashed since.
  const TRecupero recupero = Recupera(disco, cartella_installazione_, area);
  if (recupero.esito != TRecupero::Esito::Niente) {
    riepilogo_.avvisi.push_back(recupero.messaggio);
    applicazione_.MessageBox(recupero.messaggio, kCaptionRecupero);
  }
  if (recupero.esito == TRecupero::Esito::NonRiuscita ||
      recupero.esito == TRecupero::Esito::Completata) {
    // Nothing more to do: the archive needs a technician, or is converted already.
    vista_.ImpostaStato(recupero.esito == TRecupero::Esito::Completata
                            ? "Conversione terminata."
                            : "Errore nella conversione.");
    if (recupero.esito == TRecupero::Esito::Completata) {
      vista_.ImpostaColoreStato(TColoreStato::Verde);
      vista_.AbilitaConverti(false);
    }
    riepilogo_.esito = recupero.messaggio;
    ScriviRiepilogo(cartella_installazione_, riepilogo_);
    return;
  }
  disco_ = &disco;
  transito_ = std::make_unique<TFileSystemTransito>(
      disco, cartella_installazione_, CartelleProtette(disco, cartella_installazione_), area);
  {
    const ScopedFileSystem in_transito(*transito_);
    fallito = EseguiPassi(*this);
    // Waits for a save still running on its own thread before the staging file system goes.
    memoria_.Azzera();
  }
  // A step that failed because another program changed an original meanwhile (a file that no
  // longer reads, a verification that no longer matches) is told for what it is.
  std::vector<TOriginaleCambiato> cambiati;
  if (fallito != nullptr && fallito != &kApplicazione) cambiati = transito_->OriginaliCambiati();
  transito_->ChiudiOriginali();
  if (fallito != nullptr && ArchivioIntatto()) {
    // Nothing of the archive was changed: what the run staged goes with it.
    RemoveFolderTree(area);
  }
  const bool intatto = fallito == nullptr || ArchivioIntatto();
  transito_.reset();
  disco_ = nullptr;
  if (fallito == nullptr) {
    vista_.ImpostaColoreStato(TColoreStato::Verde);
    vista_.ImpostaStato("Conversione terminata.");
    vista_.AbilitaConverti(false);
  } else {
    std::string testo = fallito->errore;
    // The check's own text says already that nothing was changed.
    if (!cambiati.empty()) {
      testo += "\n\n" + TestoOriginaliCambiati(cartella_installazione_, cambiati);
    } else if (intatto && fallito != &kControllo) {
      testo += "\n\nNessun file dell'archivio \xE8 stato modificato.";
      if (!riepilogo_.archivio_backup.empty()) {
        testo += " Il backup '" + TextFromPath(riepilogo_.archivio_backup) +
                 "' contiene l'archivio com'era prima della conversione.";
      }
    }
    applicazione_.MessageBox(testo, "Errore conversione");
  }
  riepilogo_.esito = fallito == nullptr
                         ? std::string("Conversione terminata.")
                         : std::string("Errore nella conversione. ") + fallito->errore +
                               (intatto ? " Nessun file dell'archivio \xE8 stato modificato." : "");
  riepilogo_.piano = piano_ ? &*piano_ : nullptr;
  // Kept for support only: a summary that cannot be written changes nothing of the outcome.
  ScriviRiepilogo(cartella_installazione_, riepilogo_);
}

std::optional<std::string> TConversione::ProvaConversione(const Path& area) {
  riepilogo_ = TRiepilogoConversione{};
  FileSystem& disco = CurrentFileSystem();
  disco_ = &disco;
  prova_ = true;
  transito_ = std::make_unique<TFileSystemTransito>(
      disco, cartella_installazione_, CartelleProtette(disco, cartella_installazione_), area);
  transito_->SenzaSync();
  const TPassoConversione* fallito = nullptr;
  {
    const ScopedFileSystem in_transito(*transito_);
    fallito = EseguiPassi(*this, /*prova=*/true);
    memoria_.Azzera();
  }
  transito_->ChiudiOriginali();
  transito_.reset();
  RemoveFolderTree(area);
  prova_ = false;
  disco_ = nullptr;
  if (fallito == nullptr) return std::nullopt;
  return std::string(fallito->errore);
}

bool TConversione::ArchivioIntatto() const {
  // A commit that could not undo itself keeps its journal for the next start.
  return disco_ == nullptr ||
         !disco_->FileExists(cartella_installazione_ / kCartellaTransito / kNomeGiornale);
}

void TConversione::MostraErrore(const std::exception& errore) {
  riepilogo_.errori.push_back(errore.what());
  applicazione_.ShowException(errore);
}

void TConversione::ScriviVersione(const std::string& versione) {
  // Nothing to report when it fails: the archive is migrated either way, only unmarked.
  CreateOrTruncate(cartella_installazione_ / PathFromText("Versione" + versione + ".ver"));
}

bool TConversione::FileUgualeATabella(TmtMemTable& tabella, TmtCustomStreamFormat& formato,
                                      const Path& file) {
  if (memoria_.ImmagineNota(tabella, file)) return true;
  if (!ImmagineUguale(tabella, formato, file)) return false;
  memoria_.RicordaImmagine(tabella, file);
  return true;
}

TPianoConversione& TConversione::Piano() {
  if (!piano_) piano_ = PreparaPiano(applicazione_, cartella_installazione_, registro_);
  return *piano_;
}

}  // namespace qp
