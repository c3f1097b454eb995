/*
 * Gives the document module its component name and destroys its owned components.
 */
#include "schema/DataDocumentiGas.h"

namespace qp {

TDcDocumentiGas::TDcDocumentiGas(TComponent* owner) : TComponent(owner) {
  SetName("DcDocumentiGas");
}

TDcDocumentiGas::~TDcDocumentiGas() {
  MarkDestroying();
  DestroyComponents();
}

}  // namespace qp
