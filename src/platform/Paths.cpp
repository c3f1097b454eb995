#include "platform/Paths.h"

#include <string>
#include <system_error>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp {

#ifdef _WIN32

Path AbsolutePath(const Path& path) {
  const std::wstring& in = path.native();
  if (in.empty() || in.starts_with(L"\\\\?\\")) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return Path(full);
    }
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
}

#else

Path AbsolutePath(const Path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  Path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

#endif

}  // namespace qp
