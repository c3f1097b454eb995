#include "shell/FormConversioneTesti.h"

namespace qp {

const std::vector<std::string>& RigheSuggerimentoConversione() {
  // One string a paragraph; a long paragraph is written over several literals.
  static const std::vector<std::string> righe = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "Questo processo converte l'archivio di Tarvelonica nel formato adottato dalla nuova "
      "versione. Il processo effettuer\xE0 un backup preventivo della cartella di "
      "installazione, prima di procedere all'effettiva conversione. Prima di convertire, "
      "seguire i seguenti passi:",
      "",
      "* Indicare una directory di destinazione del backup",
      "",
      "Premere <b>Converti</b> per avviare la conversione, <b>Chiudi</b> per uscire senza "
      "convertire.",
  };
  return righe;
}

}  // namespace qp
