// libFuzzer entry point: document registers taken through to the run's plan (see PlanTarget.h).
#include <cstddef>
#include <cstdint>

#include "PlanTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp::fuzz::PlanFromBytes(data, size);
  return 0;
}
