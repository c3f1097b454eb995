// The load: every table of the load list read back from its file, sorted where the list says.
#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "migration/tables/ImmagineTabella.h"
#include "migration/tables/Supporto.h"
#include "migration/tables/SupportoTabelle.h"
#include "schema/DataArchivi.h"

namespace qp {

using fasi::EseguiNominandoIlFile;

bool TConversione::CaricaTabelle() {
  return EseguiFase([this] {
    const TPianoConversione& piano = Piano();
    TmtBinaryStreamFormat& formato =
        *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
    // The tables this step has read a file into, unsorted, with the file's size and time
    // then. The step changes a table's records only by loading into it (or into a table on
    // its store), so reading the same unchanged file into it again would give it the records
    // it holds.
    TNoteImmagini caricate_in_questa_fase;
    for (const TPassoTabella& passo : piano.caricamenti) {
      const Path percorso = piano.tabelle / PathFromText(passo.nome);
      if (!FileExists(percorso)) continue;
      // A table that holds the file's records exactly as the file stores them (the run wrote
      // the file from it, or this step read it) would get them back unchanged: it is not read
      // again. A table to be sorted is: where the sort puts records of equal keys depends on
      // how the table came by its records, and the customers' file must come out as it always
      // has.
      const bool gia_letta = passo.campi_ordinamento.empty() &&
                             memoria_.ContieneRecordDi(*passo.tabella, percorso) &&
                             (caricate_in_questa_fase.ImmagineInvariata(*passo.tabella, percorso) ||
                              FileUgualeATabella(*passo.tabella, formato, percorso));
      // A load that fails part-way leaves the table with part of a file: it then holds no
      // file's records, and no save may write it.
      if (!gia_letta) {
        memoria_.DimenticaOrigine(*passo.tabella);
        memoria_.DimenticaTabella(*passo.tabella);
      }
      EseguiNominandoIlFile(piano, percorso, [&] {
        if (gia_letta) {
          if (passo.ordina) ValoreMassimo(*passo.tabella, passo.campo_chiave);
          return;
        }
        // What this load changes: the records of every table on the table's store.
        caricate_in_questa_fase.DimenticaSe(
            [&](const TmtMemTable& letta) { return &letta.Common() == &passo.tabella->Common(); });
        if (passo.ordina) {
          CaricaOrdina(*passo.tabella, cartella_installazione_, passo.nome, passo.campi_ordinamento,
                       passo.campo_chiave, true, formato);
        } else {
          CaricaSeEsiste(*passo.tabella, cartella_installazione_, passo.nome, true, formato);
        }
        if (passo.campi_ordinamento.empty())
          caricate_in_questa_fase.AnnotaImmagine(*passo.tabella, percorso);
      });
      memoria_.RicordaOrigine(*passo.tabella, percorso);
    }
  });
}

}  // namespace qp
