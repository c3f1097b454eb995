// libFuzzer entry point: table files from arbitrary bytes (see LoadTableTarget.h).
#include <cstddef>
#include <cstdint>

#include "LoadTableTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp::fuzz::LoadTableFromBytes(data, size);
  return 0;
}
