// The installation's "Debug" folder, where the error log and the runs' summaries are kept for
// support. They are written only into a real folder of the installation: a "Debug" that is a
// symbolic link (or another redirection) could lead anywhere, and what is written there would
// land outside the installation. Both writers ask this one rule.
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kCartellaDebug[] = "Debug";

// The path of the file `nome` in the "Debug" folder of `installazione` (the installation
// folder), making the folder when it is missing (with any missing parents). Empty when nothing
// may be written there: "Debug" is a link, a file or anything but a real folder, or cannot be
// made; or `nome` inside it stands for anything but a regular file (a link, a folder, a pipe).
// The caller then writes nothing; what it writes is for support only, so nothing is reported.
Path FileDiDebug(const Path& installazione, const std::string& nome);

}  // namespace qp
