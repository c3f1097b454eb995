// The archive data module: the target layout of the archive's general tables and the one
// stream format (SaveFormat) through which every load and save of the migration goes.
#pragma once

#include "platform/Component.h"

namespace qp {

class TDcArchivi : public TComponent {
 public:
  // Creates every component in its declared order and opens every table, empty.
  explicit TDcArchivi(TComponent* owner);
  ~TDcArchivi() override;
};

}  // namespace qp
