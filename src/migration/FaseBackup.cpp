// The backup phase of the driver: the first of the seven, run before any table file is
// touched.
#include "migration/Backup.h"
#include "migration/Conversione.h"

namespace qp {

// The archive goes into the folder typed in EditBackup, as typed; VerificaPrerequisiti has
// made sure that it exists. A backup that is not complete and verified fails the phase, so
// the driver stops before the renames.
bool TConversione::CreaBackup() {
  return qp::CreaBackup(CartellaInstallazione(), Vista().TestoBackup(), Applicazione());
}

}  // namespace qp
