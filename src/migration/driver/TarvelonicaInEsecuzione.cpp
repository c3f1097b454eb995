/*
 * Applies the running-program test to the Tarvelonica executable of the given installation.
 */
#include "migration/driver/TarvelonicaInEsecuzione.h"

#include "platform/RunningProgram.h"

namespace qp {

bool TarvelonicaInEsecuzione(const Path& cartella_installazione) {
  return ProgramRunning(cartella_installazione / kFileTarvelonica);
}

}  // namespace qp
