// The document data module (component name "DcDocumentiGas"): the target layout of every
// document table: declaration forms and attachments, the paired appliance and check tables,
// the mandatory attachments, the equipment and material lists with their presets, and the
// legend. It has no stream format of its own: its tables load and save through DcArchivi's
// SaveFormat. Owned by the application; owns its components. It holds no report dataset
// adapters: nothing here prints.
#pragma once

#include "platform/Component.h"

namespace qp {

class TmtMemTable;

class TDcDocumentiGas : public TComponent {
 public:
  // Creates every component in its declared order and opens every table, empty.
  explicit TDcDocumentiGas(TComponent* owner);
  ~TDcDocumentiGas() override;

  // The tables the migration phases name directly; the others are reached by component name
  // through the document register.
  TmtMemTable* TabellaAllegatiObbligatori = nullptr;
  TmtMemTable* TabellaApparecchiature = nullptr;
  TmtMemTable* TabellaMateriali = nullptr;
  TmtMemTable* TabellaMaterialiPresets = nullptr;
  TmtMemTable* TabellaApparecchiaturePresets = nullptr;
  TmtMemTable* TabellaLegenda = nullptr;
};

}  // namespace qp
