// What the phases of the driver share: a file's error named by the file, and the list of
// problems that stops a run.
//
// Two rules keep every stored record safe through the saves. A table is written to a file only
// while it holds that very file's records (it was filled from it by the import or loaded from
// it), so a table the import left alone (its file already had the target layout) never replaces
// that file with an empty table, and a table that the register binds to several files never
// gives one file another file's records. A file that does not exist yet is created holding no
// record, in the table's layout.
//
// Internal to the phases.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "migration/plan/PianoConversione.h"
#include "migration/tables/DescrizioneErrore.h"
#include "migration/tables/Supporto.h"
#include "platform/Exceptions.h"

namespace qp::fasi {

// Runs what a phase does to one file; an error is raised again naming the file.
template <typename Azione>
void EseguiNominandoIlFile(const TPianoConversione& piano, const Path& percorso, Azione azione) {
  try {
    azione();
  } catch (const std::exception& errore) {
    throw EErroreFile(NomeRelativo(piano, percorso) + ": " + DescriviErrore(errore));
  }
}

// The problems that stop a run, one per line, each ended as the standard error display ends
// a message; a long list is cut short.
std::string ElencoProblemi(const std::vector<std::string>& problemi);

}  // namespace qp::fasi
