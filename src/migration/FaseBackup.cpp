// The backup phase of the driver: the first of the seven, run before any table file is
// touched.
#include "migration/Backup.h"
#include "migration/Conversione.h"

namespace qp {

// The archive goes into the folder typed in EditBackup, as typed; VerificaPrerequisiti has
// made sure that it exists. A backup that is not complete and verified fails the phase, so
// the driver stops before the renames. When an earlier archive in that folder differs from the
// current files, this run's backup has a numbered name the user does not expect: the status
// line names it once the phase is done (the next phase's text follows it).
bool TConversione::CreaBackup() {
  EsitoBackup esito;
  riepilogo_.archivio_backup.clear();
  if (!qp::CreaBackup(CartellaInstallazione(), Vista().TestoBackup(), Applicazione(), &esito)) {
    // Shown in the backup's own box; the summary keeps it like every other step's error.
    riepilogo_.errori.push_back(esito.errore);
    return false;
  }
  riepilogo_.archivio_backup = esito.archivio;
  if (esito.numerato) Vista().ImpostaStato("Backup creato in '" + esito.testo + "'.");
  return true;
}

}  // namespace qp
