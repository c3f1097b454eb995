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

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "migration/plan/PianoConversione.h"
#include "migration/tables/DescrizioneErrore.h"
#include "migration/tables/Supporto.h"
#include "platform/Exceptions.h"
#include "platform/Tasks.h"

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

// The indices of the plan's files, the largest first by the size of the file at `dove` of each
// (one that cannot be measured counts as empty; equal sizes keep the plan's order): the order
// in which to begin them on several threads, so that the last file begun is a small one and
// no thread waits long at the end for another's large file.
std::vector<size_t> DalPiuGrande(const TPianoConversione& piano, Path TFilePiano::*dove);

// `lavoro(file)` for every file of the plan, on `lavoratori` threads, the largest files (by the
// file at `dove`) begun first; the results in the plan's order, as one thread would give them.
// A failure of `lavoro` is thrown as RunInOrder throws it.
template <typename Risultato, typename Lavoro>
std::vector<Risultato> PerOgniFile(TPianoConversione& piano, Path TFilePiano::*dove, int lavoratori,
                                   Lavoro lavoro) {
  const std::vector<size_t> ordine = DalPiuGrande(piano, dove);
  std::vector<Risultato> risultati(piano.file.size());
  RunInOrder<Risultato>(
      ordine.size(), lavoratori, [&](size_t k) { return lavoro(piano.file[ordine[k]]); },
      [&](size_t k, Risultato& r) { risultati[ordine[k]] = std::move(r); });
  return risultati;
}

// The problems that stop a run, one per line, each ended as the standard error display ends
// a message; a long list is cut short.
std::string ElencoProblemi(const std::vector<std::string>& problemi);

}  // namespace qp::fasi
