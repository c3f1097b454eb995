// The backup phase of the driver: the first of the seven, run before any table file is
// touched.
#include "backup/Backup.h"
#include "migration/driver/Conversione.h"
#include "migration/plan/PianoConversione.h"
#include "platform/Text.h"

namespace qp {

// The archive goes into the folder typed or picked in EditBackup, as the field holds it (a name
// Windows-1252 cannot spell included); VerificaPrerequisiti has made sure that it exists. A backup
// that is not complete and verified fails the phase, so the driver stops before the renames. When
// an earlier archive in that folder differs from the current files, this run's backup has a
// numbered name the user does not expect: the status line names it once the phase is done (the next
// phase's text follows it).
bool TConversione::CreaBackup() {
  TEsitoBackup esito;
  riepilogo_.archivio_backup.clear();
  const Path cartella_backup = Vista().CartellaBackup();
  if (!qp::CreaBackup(CartellaInstallazione(), cartella_backup, Applicazione(), &esito)) {
    // Shown in the backup's own box; the summary keeps it like every other step's error.
    riepilogo_.errori.push_back(esito.errore);
    return false;
  }
  // The backup must hold what the check read: a file another program changed in between
  // would be archived in a state the run never saw.
  if (transito_ != nullptr) {
    if (const std::vector<TOriginaleCambiato> cambiati = transito_->OriginaliCambiati();
        !cambiati.empty()) {
      MostraErrore(EErroreFile(TestoOriginaliCambiati(CartellaInstallazione(), cambiati)));
      return false;
    }
  }
  riepilogo_.archivio_backup = esito.archivio;
  if (esito.numerato) {
    // The usual archive beside it stays as it was: it holds the archive as an earlier run
    // found it.
    Vista().ImpostaStato("Backup creato in '" + esito.testo + "'.");
    riepilogo_.avvisi.push_back(
        "Backup creato in '" + esito.testo + "': il backup '" +
        TextFromPath(PercorsoArchivioBackup(cartella_backup)) +
        "' gi\xE0 presente non corrisponde ai file attuali e resta com'era (contiene "
        "l'archivio come lo trov\xF2 una conversione precedente).");
  }
  return true;
}

}  // namespace qp
