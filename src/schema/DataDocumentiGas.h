// The document data module: the target layout of every document table (declaration forms,
// attachments, appliance and check tables, mandatory attachments, lists and presets).
#pragma once

#include "platform/Component.h"

namespace qp {

class TDcDocumentiGas : public TComponent {
 public:
  // Creates every component in its declared order and opens every table, empty.
  explicit TDcDocumentiGas(TComponent* owner);
  ~TDcDocumentiGas() override;
};

}  // namespace qp
