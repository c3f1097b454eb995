// The backup's own error: what was written does not hold what was read. Apart from the other
// failures (a file that cannot be read, a full disk), which say what to put right, this one
// says that the backup cannot be trusted: the caller names the archive "non integro".
#pragma once

#include "platform/Exceptions.h"

namespace qp {

// A deflated piece that does not inflate to the bytes it was made of, or archive data on disk
// that differ from the bytes handed to the writer. The message names the file or the entry.
class EBackupNonIntegro : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* ClassName() const noexcept override { return "EBackupNonIntegro"; }
};

}  // namespace qp
