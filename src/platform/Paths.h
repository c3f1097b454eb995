// Absolute paths by the platform's own rules. A path typed by a user (on the command line, in
// a dialog) is made absolute here and nowhere else, so that every form Windows accepts keeps
// the meaning it has for every other program on the machine, a network share's \\server\share
// above all (the C++ library's std::filesystem::absolute of MinGW-w64 does not know that form
// and turns it into a folder of the current drive).
#pragma once

#include "platform/FileSystem.h"

namespace qp {

// `path` made absolute, "." and ".." resolved. On Windows by GetFullPathNameW: a relative
// path is joined to the current folder, a drive-relative one ("C:x") to that drive's current
// folder, one rooted without a drive ("\x") to the current drive; "/" becomes "\"; a UNC path
// stays \\server\share\...; a path with the verbatim prefix (\\?\) is returned as given, since
// that prefix means "take the path as it is". Elsewhere by std::filesystem::absolute, then
// lexically normalised. A trailing separator is kept. An empty path, or one the platform
// cannot make absolute, is returned as given.
Path AbsolutePath(const Path& path);

}  // namespace qp
