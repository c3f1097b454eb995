#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/Component.h"
#include "platform/Text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace qp {

namespace stdfs = std::filesystem;

Path PathFromText(std::string_view cp1252) {
#ifdef _WIN32
  // The narrow path constructor on Windows uses the ANSI code page, which is what the text is.
  return Path(std::string(cp1252));
#else
  const std::string utf8 = Cp1252ToUtf8(cp1252);
  return Path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::string TextFromPath(const Path& path) {
  const std::u8string u8 = path.u8string();
  return Utf8ToCp1252(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

namespace {

class PosixFile final : public FileHandle {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
#ifdef _WIN32
    _close(fd_);
#else
    ::close(fd_);
#endif
  }
  int64_t Read(void* buffer, int64_t count) override {
    int64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
#ifdef _WIN32
      const int n = _read(fd_, out + total, static_cast<unsigned>(std::min<int64_t>(count - total, 1 << 30)));
#else
      const ssize_t n = ::read(fd_, out + total, static_cast<size_t>(count - total));
#endif
      if (n < 0) {
        if (errno == EINTR) continue;
        return total > 0 ? total : -1;
      }
      if (n == 0) break;
      total += n;
    }
    return total;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t total = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (total < count) {
#ifdef _WIN32
      const int n = _write(fd_, in + total, static_cast<unsigned>(std::min<int64_t>(count - total, 1 << 30)));
#else
      const ssize_t n = ::write(fd_, in + total, static_cast<size_t>(count - total));
#endif
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) break;
      total += n;
    }
    return total;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
#ifdef _WIN32
    return _lseeki64(fd_, offset, whence);
#else
    return ::lseek(fd_, offset, whence);
#endif
  }
  int64_t Size() override {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(fd_, &st) != 0) return -1;
#else
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
#endif
    return st.st_size;
  }
  bool Truncate(int64_t size) override {
#ifdef _WIN32
    return _chsize_s(fd_, size) == 0;
#else
    return ::ftruncate(fd_, size) == 0;
#endif
  }
  bool Sync() override {
#ifdef _WIN32
    return _commit(fd_) == 0;
#else
    return ::fsync(fd_) == 0;
#endif
  }

 private:
  int fd_;
};

class RealFs final : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    const Path p = Resolve(path);
    int flags = 0;
    switch (mode) {
      case FileMode::Create: flags = O_RDWR | O_CREAT | O_TRUNC; break;
      case FileMode::OpenRead: flags = O_RDONLY; break;
      case FileMode::OpenReadWrite: flags = O_RDWR; break;
    }
#ifdef _WIN32
    const int fd = _wopen(p.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    if (DirectoryExists(p)) return nullptr;
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
#endif
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  bool FileExists(const Path& path) override {
    std::error_code ec;
    const auto st = stdfs::status(Resolve(path), ec);
    return !ec && stdfs::exists(st) && !stdfs::is_directory(st);
  }

  bool DirectoryExists(const Path& path) override {
    std::error_code ec;
    return stdfs::is_directory(Resolve(path), ec);
  }

  bool RenameNoReplace(const Path& from, const Path& to) override {
    const Path src = Resolve(from);
    const Path dst = Resolve(to);
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(src, ec))) return false;
    if (stdfs::exists(stdfs::symlink_status(dst, ec))) return false;
#ifdef _WIN32
    return MoveFileExW(src.c_str(), dst.c_str(), 0) != 0;
#else
    if (::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    // File systems without renameat2: a hard link fails when the target exists.
    if (::link(src.c_str(), dst.c_str()) != 0) return false;
    ::unlink(src.c_str());
    return true;
#endif
  }

  bool RenameReplace(const Path& from, const Path& to) override {
    std::error_code ec;
    stdfs::rename(Resolve(from), Resolve(to), ec);
    return !ec;
  }

  bool RemoveFile(const Path& path) override {
    std::error_code ec;
    const Path p = Resolve(path);
    if (stdfs::is_directory(p, ec)) return false;
    return stdfs::remove(p, ec) && !ec;
  }

  bool CreateDirectories(const Path& path) override {
    std::error_code ec;
    const Path p = Resolve(path);
    stdfs::create_directories(p, ec);
    return stdfs::is_directory(p, ec);
  }

  std::vector<DirEntry> ListDirectory(const Path& folder) override {
    std::vector<DirEntry> out;
    ReadDirectory(folder, out);
    return out;
  }

  bool ReadDirectory(const Path& folder, std::vector<DirEntry>& out) override {
    out.clear();
    std::error_code ec;
    const Path resolved = Resolve(folder);
    if (!stdfs::exists(stdfs::symlink_status(resolved, ec))) return true;  // nothing to read
    stdfs::directory_iterator it(resolved, ec);
    if (ec) return false;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) return false;
      std::error_code e2;
      DirEntry d;
      d.name = it->path().filename().string();
      d.is_directory = it->is_directory(e2);
      out.push_back(std::move(d));
    }
    return !ec;
  }

  Path Resolve(const Path& path) override {
#ifdef _WIN32
    return path;  // Windows itself ignores letter case.
#else
    std::error_code ec;
    if (path.empty() || stdfs::exists(stdfs::symlink_status(path, ec))) return path;
    Path result;
    bool matching = true;
    for (const auto& part : path) {
      if (result.empty()) {
        result = part;
        continue;
      }
      Path candidate = result / part;
      if (!matching || part == "." || part == ".." ||
          stdfs::exists(stdfs::symlink_status(candidate, ec))) {
        result = std::move(candidate);
        continue;
      }
      bool found = false;
      const std::string wanted = part.string();
      stdfs::directory_iterator it(result.empty() ? Path(".") : result, ec);
      if (!ec) {
        for (const auto& entry : it) {
          const std::string name = entry.path().filename().string();
          if (SameText(name, wanted)) {
            result /= name;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        result = std::move(candidate);
        matching = false;  // nothing below a missing component can exist
      }
    }
    // Keep a trailing separator as it was given.
    if (!path.empty() && path.native().back() == Path::preferred_separator &&
        (result.native().empty() || result.native().back() != Path::preferred_separator)) {
      result += Path::preferred_separator;
    }
    return result;
#endif
  }
};

FileSystem* g_current = nullptr;

}  // namespace

FileSystem& RealFileSystem() {
  static RealFs fs;
  return fs;
}

FileSystem& CurrentFileSystem() { return g_current != nullptr ? *g_current : RealFileSystem(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(g_current) { g_current = &fs; }
ScopedFileSystem::~ScopedFileSystem() { g_current = previous_; }

bool FileExists(const Path& path) { return CurrentFileSystem().FileExists(path); }
bool DirectoryExists(const Path& path) { return CurrentFileSystem().DirectoryExists(path); }
bool RenameFile(const Path& from, const Path& to) {
  return CurrentFileSystem().RenameNoReplace(from, to);
}
bool CreateOrTruncate(const Path& path) {
  return CurrentFileSystem().Open(path, FileMode::Create) != nullptr;
}
bool ForceDirectories(const Path& path) { return CurrentFileSystem().CreateDirectories(path); }

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative '*' backtracking; letters compared ignoring ASCII case.
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  auto eq = [](char a, char b) { return SameText(std::string_view(&a, 1), std::string_view(&b, 1)); };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || eq(mask[m], name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

Path ExecutableFolder() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  Path exe(std::wstring(buffer, n));
#else
  std::error_code ec;
  Path exe = stdfs::read_symlink("/proc/self/exe", ec);
#endif
  Path folder = exe.parent_path();
  folder += Path::preferred_separator;
  return folder;
}

}  // namespace qp
