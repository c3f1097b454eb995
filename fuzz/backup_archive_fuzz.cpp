// libFuzzer entry point: backup archives from arbitrary bytes (see BackupArchiveTarget.h).
#include <cstddef>
#include <cstdint>

#include "BackupArchiveTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qp::fuzz::ReadBackupArchive(data, size);
  return 0;
}
