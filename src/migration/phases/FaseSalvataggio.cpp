// The saves (phases 1 and 2): every table of the save list written to its file.
#include <utility>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "schema/DataArchivi.h"

namespace qp {

using fasi::EseguiNominandoIlFile;

void TConversione::SalvaTabella(TmtMemTable& tabella, const Path& percorso) {
  TmtBinaryStreamFormat& formato = *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
  if (memoria_.ContieneRecordDi(tabella, percorso)) {
    // A file that holds this very image already keeps it: nothing to write or to flush.
    if (FileUgualeATabella(tabella, formato, percorso)) return;
    memoria_.DimenticaFile(percorso);
    tabella.SaveToFileViaFormat(percorso, &formato);
    memoria_.RicordaImmagine(tabella, percorso);
    return;
  }
  if (FileExists(percorso)) return;  // the file keeps its own records
  memoria_.DimenticaFile(percorso);
  // Only the layout: the records the table holds belong to another file, if any.
  TmtSaveRecordEvent precedente =
      std::exchange(tabella.OnSaveRecord, [](TDataSet*, bool& accetta) { accetta = false; });
  struct Ripristina {
    TmtMemTable& tabella;
    TmtSaveRecordEvent& precedente;
    ~Ripristina() { tabella.OnSaveRecord = std::move(precedente); }
  } ripristina{tabella, precedente};
  tabella.SaveToFileViaFormat(percorso, &formato);
}

bool TConversione::SalvaTabelle() {
  return EseguiFase([this] {
    const TPianoConversione& piano = Piano();
    for (const TPassoTabella& passo : piano.salvataggi) {
      const Path percorso = piano.tabelle / PathFromText(passo.nome);
      EseguiNominandoIlFile(piano, percorso, [&] { SalvaTabella(*passo.tabella, percorso); });
    }
  });
}

}  // namespace qp
