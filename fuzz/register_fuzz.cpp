// libFuzzer entry point: document registers from arbitrary bytes (see RegisterTarget.h).
#include <cstddef>
#include <cstdint>

#include "RegisterTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp::fuzz::ReadRegisterFromBytes(data, size);
  return 0;
}
