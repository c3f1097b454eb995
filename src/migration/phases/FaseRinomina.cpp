// The renames: the six table files whose names changed in the new release take their new names,
// never replacing a file; a rename the plan counted on and that did not happen is named in the
// run's summary, and stops the run when the first save would lose records for it.
#include <algorithm>
#include <string>
#include <vector>

#include "migration/driver/Conversione.h"
#include "migration/plan/PianoConversione.h"
#include "migration/plan/TabelleMigrazione.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace qp {

bool TConversione::RinominaTabelle() {
  try {
    const TPianoConversione& piano = Piano();
    const Path tabelle = CartellaTabelle(cartella_installazione_);
    std::vector<std::string> perdite;
    for (const auto& rinomina : kRinomine) {
      // Named, not bound: a lambda below takes it, which clang 14 refuses for a binding.
      const std::string vecchio = rinomina.first;
      const std::string nuovo = rinomina.second;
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
        perdite.push_back(std::string(kCartellaTabelle) + "\\" + vecchio +
                          ": impossibile rinominarlo in " + nuovo +
                          "; il primo salvataggio creerebbe " + nuovo +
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

}  // namespace qp
