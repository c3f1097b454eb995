// <windows.h> for the Windows-only sources. Windows defines macros that rename its functions
// to their A or W variants (RemoveDirectory, MessageBox, FormatMessage, TextOut, ...); this
// system has members of those names (FileSystem::RemoveDirectory, TApplication::MessageBox, the
// FormatMessage of SysUtils, the hint box canvas's TextOut), which the macros would rename in
// one source and not in another. They are undefined here: Windows' functions are always called
// by their full W names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef FormatMessage
#undef MessageBox
#undef RemoveDirectory
#undef TextOut
