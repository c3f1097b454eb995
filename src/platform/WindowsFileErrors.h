// Windows only (FileSystemWin32.cpp): which failures of a file operation pass by themselves,
// for the retries of the file layer (TransientRetry.h). The rules are SQLite's Windows layer's
// for the same programs (virus scanners, backup agents, indexers that open each new file for a
// moment), narrowed where Windows' answer is known to be final.
#pragma once

#include <cstdint>

#include "platform/FileSystem.h"

namespace qp {

// Whether the Windows error `error`, met by an operation on `file` (and `target`, the new name
// of a rename, when not empty), is one that a program holding the file for a moment causes: a
// sharing or lock violation always; access denied only on a file that exists and is not
// read-only (`folder_ok`: or a folder), with no read-only file at `target`, since access denied
// is also what a read-only file, a folder opened as a file, a missing permission or a missing
// name give for good. Looks at the files as they are now.
bool IsPassingFileError(uint32_t error, const Path& file, bool folder_ok, const Path& target = {});

}  // namespace qp
