#include "platform/Processors.h"

#include <algorithm>
#include <thread>

namespace qp {

int ProcessorCount() {
  // 0 when the machine does not say.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace qp
