// The explanatory text of the migration dialog, as the hint box gets it: the widest real text
// the box has to fit, for the tests of the windows that draw it.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qp::test {

inline std::vector<std::string> RigheDialogo() {
  return {Ansi("Questo processo converte l'archivio di Tarvelonica nel formato adottato dalla "
               "nuova versione. Il processo effettuerà un backup preventivo della cartella "
               "di installazione, prima di procedere all'effettiva conversione. Prima di "
               "convertire, seguire i seguenti passi:"),
          "", "* Indicare una directory di destinazione del backup", "",
          "Premere <b>Converti</b> per avviare la conversione, <b>Chiudi</b> per uscire senza "
          "convertire."};
}

}  // namespace qp::test
