// The last-modified time of a file, for archives that keep it with each entry. Kept apart
// from FileSystem because only the backup needs it; it resolves the name through the current
// FileSystem, so letter case is ignored as everywhere else.
#pragma once

#include <ctime>

#include "platform/FileSystem.h"

namespace qp {

// The file's last modification as seconds since 1970 (UTC); false when it cannot be read.
bool FileModifiedTime(const Path& path, std::time_t& modified);

}  // namespace qp
