// The verification, after the last save: every file the run wrote holds what it must.
#include <string>
#include <utility>
#include <vector>

#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "migration/plan/VerificaConversione.h"
#include "platform/Tasks.h"

namespace qp {

using fasi::ElencoProblemi;
using fasi::PerOgniFile;

bool TConversione::VerificaTabelle() {
  return EseguiFase([this] {
    TPianoConversione& piano = Piano();
    // Each file is read back on whichever thread is free, the largest first; the differences
    // are then taken in the plan's order, as one thread would find them.
    std::vector<std::string> trovati =
        PerOgniFile<std::string>(piano, &TFilePiano::percorso, Lavoratori(), [&](TFilePiano& file) {
          if (!file.Scritto()) return std::string();
          // In a staged run the originals are still on the disk underneath, for the details.
          VerificaFile(file, disco_);
          if (file.verifica.riuscita) return std::string();
          return NomeRelativo(piano, file.percorso) + ": " + file.verifica.differenza;
        });
    std::vector<std::string> problemi;
    for (std::string& problema : trovati) {
      if (!problema.empty()) problemi.push_back(std::move(problema));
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
