// The fix-up: the one table the new release reads differently, patched in memory.
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/tables/Supporto.h"
#include "migration/tables/SupportoTabelle.h"
#include "schema/DataDocumentiGas.h"

namespace qp {

bool TConversione::ConvertiTabelle() {
  return EseguiFase([this] {
    TmtMemTable& tabella =
        *CercaModulo<TDcDocumentiGas>(applicazione_, "DcDocumentiGas").TabellaAllegatiObbligatori;
    memoria_.DimenticaTabella(tabella);
    tabella.First();
    while (!tabella.Eof()) {
      // Tested for every record, as a file's own layout decides whether the field exists.
      if (CampoDefinito(tabella, "DataCompilazione")) {
        // Both fields are looked up first, so a layout without "Data" fails before the
        // record is put in edit mode.
        TField* compilazione = tabella.FieldByName("DataCompilazione");
        TField* data = tabella.FieldByName("Data");
        tabella.Edit();
        if (compilazione->IsNull()) {
          data->Clear();
        } else {
          data->SetAsDateTime(compilazione->AsDateTime());
        }
        tabella.Post();
      }
      tabella.Next();
    }
  });
}

}  // namespace qp
