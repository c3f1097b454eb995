// The verification, after the last save: every file the run wrote holds what it must.
#include <string>
#include <vector>

#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "migration/plan/VerificaConversione.h"

namespace qp {

using fasi::ElencoProblemi;

bool TConversione::VerificaTabelle() {
  return EseguiFase([this] {
    TPianoConversione& piano = Piano();
    std::vector<std::string> problemi;
    for (TFilePiano& file : piano.file) {
      if (!file.Scritto()) continue;
      // In a staged run the originals are still on the disk underneath, for the details.
      VerificaFile(file, disco_);
      if (!file.verifica.riuscita) {
        problemi.push_back(NomeRelativo(piano, file.percorso) + ": " + file.verifica.differenza);
      }
    }
    if (!problemi.empty()) {
      throw EErroreFile(
          "La verifica dei file convertiti ha trovato differenze rispetto agli "
          "originali:\n" +
          ElencoProblemi(problemi));
    }
  });
}

}  // namespace qp
