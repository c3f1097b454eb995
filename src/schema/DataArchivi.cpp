#include "schema/DataArchivi.h"

namespace qp {

TDcArchivi::TDcArchivi(TComponent* owner) : TComponent(owner) { SetName("DcArchivi"); }

TDcArchivi::~TDcArchivi() {
  MarkDestroying();
  DestroyComponents();
}

}  // namespace qp
