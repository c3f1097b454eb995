/*
 * Gets a file's last write time from the standard library and converts it from the file clock to a
 * time_t.
 */
#include "platform/FileTimes.h"

#include <chrono>
#include <system_error>

namespace qp {

bool FileModifiedTime(const Path& path, std::time_t& modified) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(CurrentFileSystem().Resolve(path), ec);
  // A failed query returns before `modified` is written.
  if (ec) return false;
#ifdef _MSC_VER
  const auto system = std::chrono::clock_cast<std::chrono::system_clock>(when);
#else
  // libstdc++ and libc++ convert directly; their clock_cast arrived later.
  const auto system = std::chrono::file_clock::to_sys(when);
#endif
  modified = std::chrono::system_clock::to_time_t(system);
  return true;
}

}  // namespace qp
