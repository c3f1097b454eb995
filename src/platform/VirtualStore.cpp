#include "platform/VirtualStore.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "platform/WindowsNames.h"

#ifdef _WIN32
#include <shlobj.h>

#include "platform/WindowsApi.h"
#endif

namespace qp {

namespace {

const VirtualStoreLayout* installed_layout = nullptr;

// The elements of an absolute path, separators alike whichever way they lean, without the
// empty element a trailing separator leaves.
std::vector<Path> Elements(const Path& path) {
  // Not Path::make_preferred: MinGW-w64's library then still iterates the root as "/".
  Path::string_type text = path.native();
  std::replace(text.begin(), text.end(), Path::value_type('/'), Path::preferred_separator);
  const Path preferred(text);
  std::vector<Path> elements;
  for (const Path& e : preferred) {
    if (!e.empty()) elements.push_back(e);
  }
  return elements;
}

bool SameName(const Path& a, const Path& b) {
  return WindowsNameKey(Utf8FromPath(a)) == WindowsNameKey(Utf8FromPath(b));
}

bool IsBelow(const std::vector<Path>& path, const std::vector<Path>& root) {
  if (root.empty() || root.size() > path.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    if (!SameName(path[i], root[i])) return false;
  }
  return true;
}

#ifdef _WIN32

Path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  Path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);  // also when the call failed
  return result;
}

VirtualStoreLayout SystemLayout() {
  VirtualStoreLayout layout;
  layout.local_app_data = KnownFolder(FOLDERID_LocalAppData);
  if (layout.local_app_data.empty()) {
    if (const wchar_t* env = _wgetenv(L"LOCALAPPDATA")) layout.local_app_data = env;
  }
  // A 64-bit process is given the 64-bit Program Files here; the 32-bit one, where Tarvelonica
  // lives on 64-bit Windows, is the X86 folder (the same folder on 32-bit Windows).
  for (REFKNOWNFOLDERID id :
       {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_ProgramData, FOLDERID_Windows}) {
    Path root = KnownFolder(id);
    if (!root.empty()) layout.virtualized_roots.push_back(std::move(root));
  }
  return layout;
}

// Virtualization knows the paths of the classic API only.
Path WithoutVerbatimPrefix(const Path& path) {
  const std::wstring& p = path.native();
  if (p.starts_with(L"\\\\?\\UNC\\")) return Path(L"\\\\" + p.substr(8));
  if (p.starts_with(L"\\\\?\\")) return Path(p.substr(4));
  return path;
}

#else

VirtualStoreLayout SystemLayout() { return {}; }

Path WithoutVerbatimPrefix(const Path& path) { return path; }

#endif

}  // namespace

Path VirtualStoreMirror(const Path& path, const Path& local_app_data,
                        const std::vector<Path>& virtualized_roots) {
  if (local_app_data.empty()) return Path();
  const std::vector<Path> elements = Elements(path);
  for (const Path& root : virtualized_roots) {
    if (!IsBelow(elements, Elements(root))) continue;
    // The path without its drive (and without the root separator).
    Path mirror = local_app_data / "VirtualStore";
    for (const Path& e : Elements(path.relative_path())) mirror /= e;
    return mirror;
  }
  return Path();
}

VirtualStoreLayout CurrentVirtualStoreLayout() {
  return installed_layout != nullptr ? *installed_layout : SystemLayout();
}

Path VirtualStoreFolder(const Path& folder) {
  const VirtualStoreLayout layout = CurrentVirtualStoreLayout();
  return VirtualStoreMirror(WithoutVerbatimPrefix(AbsolutePath(folder)), layout.local_app_data,
                            layout.virtualized_roots);
}

ScopedVirtualStoreLayout::ScopedVirtualStoreLayout(VirtualStoreLayout layout)
    : layout_(std::move(layout)), previous_(installed_layout) {
  installed_layout = &layout_;
}

ScopedVirtualStoreLayout::~ScopedVirtualStoreLayout() { installed_layout = previous_; }

}  // namespace qp
