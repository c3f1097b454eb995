// The summary of a run, kept for whoever later asks "what happened to my data": appended to
// "RiepilogoConversione.log" in the installation's "Debug" folder (the error log's folder), one
// block per run opened by a header with the date, the time and the outcome. Per table file it
// tells the records read and written, the fields added, dropped, retyped or resized, the values
// cut and the verdict of the final verification. Windows-1252 text, lines ended by CR LF, like
// the error log.
#pragma once

#include <string>
#include <vector>

#include "migration/plan/PianoConversione.h"
#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kFileRiepilogo[] = "RiepilogoConversione.log";

struct TRiepilogoConversione {
  std::string inizio;  // the date and time the run started
  std::string esito;   // "Conversione terminata." or what stopped the run
  // The archive that holds the run's backup, once the backup phase has succeeded (the usual
  // "TarvelonicaBackup1.1.0.qbz" or a numbered one beside it); empty before, after a failed
  // backup, or when there was nothing to back up.
  Path archivio_backup;
  std::vector<std::string> errori;  // the errors the steps showed, in order
  std::vector<std::string> avvisi;  // what the run noted that is no error, in order
  // The renames the plan counted on that the file system refused: old and new name, in
  // "Tabelle". The old file keeps its name (beside the new one, when the run writes that).
  struct TRinominaNonEseguita {
    std::string vecchio;
    std::string nuovo;
  };
  std::vector<TRinominaNonEseguita> rinomine_non_eseguite;
  // The read-only originals the commit replaced or removed (or, in a trial, would), as
  // messages name files ("Tabelle\Clienti.dat"). A replaced one is no longer read-only.
  struct TSolaLettura {
    std::string nome;
    bool rimosso = false;
  };
  std::vector<TSolaLettura> sola_lettura;
  const TPianoConversione* piano = nullptr;  // the run's plan, when it was made
};

// The block of text for one run.
std::string TestoRiepilogo(const TRiepilogoConversione& riepilogo);

// Appends the run's block to the summary file of `installazione` (making the folder when
// needed; written only into a real folder of the installation, see CartellaDebug.h). The file is
// rewritten beside itself and renamed into place, so a failed write leaves the earlier blocks as
// they were. Returns false when the block could not be written; raises nothing, since a summary
// that cannot be kept must not change the run's outcome.
bool ScriviRiepilogo(const Path& installazione, const TRiepilogoConversione& riepilogo);

}  // namespace qp
