// Where Windows keeps the files that a legacy program writes into a protected folder.
//
// A 32-bit program without a manifest that asks for an execution level, run without
// administrative rights, is "virtualized" by User Account Control: a write into
// %ProgramFiles% (on 64-bit Windows also %ProgramFiles(x86)%), %ProgramData% or %SystemRoot%,
// which the user may not write to, is redirected to the same path below the user's own
// %LOCALAPPDATA%\VirtualStore, without the drive:
//
//   C:\Program Files (x86)\Tarvelonica\Tabelle\Clienti.dat
//   -> %LOCALAPPDATA%\VirtualStore\Program Files (x86)\Tarvelonica\Tabelle\Clienti.dat
//
// and from then on that program reads the redirected copy instead of the original. Other
// programs (64-bit ones, those with a manifest, those run as administrator, any access over a
// network share) are never redirected and see only the originals. Tarvelonica is such a legacy
// program, Quenipor is not: what Tarvelonica last wrote may be in the VirtualStore, where
// Quenipor would not look.
#pragma once

#include <vector>

#include "platform/FileSystem.h"

namespace qp {

// The folders that decide the redirection for the current user: the local application data
// folder (below which "VirtualStore" lies) and the folders that virtualization covers.
struct VirtualStoreLayout {
  Path local_app_data;
  std::vector<Path> virtualized_roots;
};

// The mirror that virtualization would use for `path`: "VirtualStore" below `local_app_data`,
// then `path` without its drive, when `path` is one of `virtualized_roots` or lies below one; empty
// otherwise (a path elsewhere, on another drive, on a network share). Names are compared as
// Windows compares them (letter case ignored); the mirror keeps `path`'s spelling and has no
// trailing separator. Touches no file. REQUIRES: `path` and the roots are absolute.
Path VirtualStoreMirror(const Path& path, const Path& local_app_data,
                        const std::vector<Path>& virtualized_roots);

// The layout in force: on Windows the current user's (the known folders LocalAppData, or
// %LOCALAPPDATA% when that call fails, and ProgramFiles, ProgramFilesX86, ProgramData and
// Windows); elsewhere none (no local folder, no roots), unless a test installed one.
VirtualStoreLayout CurrentVirtualStoreLayout();

// The VirtualStore mirror of a folder (say the installation folder) under the layout in force:
// empty when virtualization does not cover it, and always on systems other than Windows unless
// a test installed a layout. `folder` is made absolute first (AbsolutePath); a verbatim prefix
// (\\?\) is dropped. Whether the mirror exists is not looked at.
Path VirtualStoreFolder(const Path& folder);

// Installs `layout` in place of the system's for the lifetime of this object, so that tests
// lay out a "LocalAppData" and a "Program Files" in a folder of their own (tests only; not
// thread-safe).
class ScopedVirtualStoreLayout {
 public:
  explicit ScopedVirtualStoreLayout(VirtualStoreLayout layout);
  ~ScopedVirtualStoreLayout();
  ScopedVirtualStoreLayout(const ScopedVirtualStoreLayout&) = delete;
  ScopedVirtualStoreLayout& operator=(const ScopedVirtualStoreLayout&) = delete;

 private:
  VirtualStoreLayout layout_;
  const VirtualStoreLayout* previous_;
};

}  // namespace qp
