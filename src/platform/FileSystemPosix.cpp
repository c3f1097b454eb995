// The real file system on Linux and other POSIX systems. Names are matched ignoring letter
// case, as on Windows, so an archive copied from a Windows machine resolves as it did there.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Text.h"

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>  // FS_IOC_GETFLAGS: the immutable and append-only flags
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qp {

namespace stdfs = std::filesystem;

Path PathFromText(std::string_view cp1252) { return PathFromUtf8(Cp1252ToUtf8(cp1252)); }

std::string TextFromPath(const Path& path) { return Utf8ToCp1252(Utf8FromPath(path)); }

Path PathFromUtf8(std::string_view utf8) { return Path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8FromPath(const Path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

namespace {

class PosixFile final : public FileHandle {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    int64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
      const ssize_t n = ::read(fd_, out + total, static_cast<size_t>(count - total));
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
      const ssize_t n = ::write(fd_, in + total, static_cast<size_t>(count - total));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) break;
      total += n;
    }
    position_ += total;
    StartWriteback();
    return total;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const int64_t at = ::lseek(fd_, offset, whence);
    if (at >= 0) {
      position_ = at;
      written_from_ = std::min(written_from_, at);
    }
    return at;
  }
  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  bool Truncate(int64_t size) override { return ::ftruncate(fd_, size) == 0; }
  bool Sync() override { return ::fsync(fd_) == 0; }

 private:
  // A file written at length is pushed towards the disk while the rest is still being written,
  // so that the fsync a save ends with waits only for the last stretch. Only a hint: what makes
  // the file durable is still the fsync.
  void StartWriteback() {
    constexpr int64_t kStretch = 8 << 20;
    if (position_ - written_from_ < kStretch) return;
    ::sync_file_range(fd_, written_from_, position_ - written_from_, SYNC_FILE_RANGE_WRITE);
    written_from_ = position_;
  }

  int fd_;
  int64_t position_ = 0;
  int64_t written_from_ = 0;
};

FileKind KindOf(const stdfs::file_status& st) {
  switch (st.type()) {
    case stdfs::file_type::not_found:
    case stdfs::file_type::none:
      return FileKind::Missing;
    case stdfs::file_type::regular:
      return FileKind::Regular;
    case stdfs::file_type::directory:
      return FileKind::Directory;
    case stdfs::file_type::symlink:
      return FileKind::Link;
    default:
      return FileKind::Other;
  }
}

// The immutable and append-only flags of `p` (Linux's file attributes); 0 where the platform
// or the file system keeps none.
constexpr long kImmutable = 1;

long Flags(const Path& p) {
#ifdef FS_IOC_GETFLAGS
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  int flags = 0;
  const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ? kImmutable : 0;
#else
  (void)p;
  return 0;
#endif
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    const Path p = Resolve(path);
    // O_NONBLOCK: opening a named pipe must not wait for a writer; the kind is checked on the
    // open descriptor (no window between a check and the open), then blocking I/O is restored.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
      case FileMode::Create:
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
      case FileMode::OpenRead:
        flags |= O_RDONLY;
        break;
      case FileMode::OpenReadWrite:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    }
    const int fd = ::open(p.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<PosixFile>(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
    // Truncated only once it is known to be a regular file of our own.
    if (mode == FileMode::Create && ::ftruncate(fd, 0) != 0) return nullptr;
    return file;
  }

  std::unique_ptr<FileHandle> CreateNewFile(const Path& path) override {
    // No Resolve: matching the name ignoring case would read the whole folder for every file.
    // O_EXCL also refuses a link of that name, so the file is always a new one of our own.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  FileKind Kind(const Path& path, bool follow_links) override {
    std::error_code ec;
    const Path p = Resolve(path);
    return KindOf(follow_links ? stdfs::status(p, ec) : stdfs::symlink_status(p, ec));
  }

  bool RenameNoReplace(const Path& from, const Path& to) override {
    const Path src = Resolve(from);
    const Path dst = Resolve(to);
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(src, ec))) return false;
    if (stdfs::exists(stdfs::symlink_status(dst, ec))) return false;
    if (::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) ==
        0) {
      return true;
    }
    if (errno == EEXIST) return false;
    // File systems without renameat2: a hard link fails when the target exists.
    if (::link(src.c_str(), dst.c_str()) != 0) return false;
    ::unlink(src.c_str());
    return true;
  }

  bool RenameReplace(const Path& from, const Path& to) override {
    std::error_code ec;
    stdfs::rename(Resolve(from), Resolve(to), ec);
    return !ec;
  }

  bool RemoveFile(const Path& path) override {
    std::error_code ec;
    const Path p = Resolve(path);
    if (stdfs::is_directory(stdfs::symlink_status(p, ec))) return false;
    return stdfs::remove(p, ec) && !ec;
  }

  bool RemoveDirectory(const Path& path) override {
    std::error_code ec;
    const Path p = Resolve(path);
    if (!stdfs::is_directory(stdfs::symlink_status(p, ec))) return false;
    return ::rmdir(p.c_str()) == 0;
  }

  bool CreateDirectories(const Path& path) override {
    std::error_code ec;
    const Path p = Resolve(path);
    stdfs::create_directories(p, ec);
    return stdfs::is_directory(p, ec);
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
      d.is_link = it->is_symlink(e2);
      d.kind = KindOf(it->status(e2));
      out.push_back(std::move(d));
    }
    return !ec;
  }

  bool ModifiedTime(const Path& path, std::time_t& modified) override {
    std::error_code ec;
    const auto when = stdfs::last_write_time(Resolve(path), ec);
    if (ec) return false;
    modified = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(when));
    return true;
  }

  bool FileSize(const Path& path, int64_t& size) override {
    std::error_code ec;
    const auto bytes = stdfs::file_size(Resolve(path), ec);
    if (ec) return false;
    size = static_cast<int64_t>(bytes);
    return true;
  }

  Path Resolve(const Path& path) override {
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
  }

  std::string WhyNotReplaceable(const Path& path) override {
    const Path p = Resolve(path);
    struct stat file;
    if (::lstat(p.c_str(), &file) != 0) return "il file non esiste";
    Path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    struct stat parent;
    // A rename writes the folder's entries, never the file: the folder is what must let us.
    if (::stat(folder.c_str(), &parent) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
      return "la cartella non \xE8 scrivibile";
    }
    // In a folder with the sticky bit only the owner of a file (or of the folder) may move it.
    const uid_t me = ::geteuid();
    if ((parent.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && parent.st_uid != me) {
      return "la cartella non \xE8 scrivibile";
    }
    if (Flags(p) & kImmutable) return "il file \xE8 immutabile";
    if (Flags(folder) & kImmutable) return "la cartella non \xE8 scrivibile";
    return {};
  }

  bool FreeSpace(const Path& folder, int64_t& bytes) override {
    struct statvfs st;
    if (::statvfs(Resolve(folder).c_str(), &st) != 0) return false;
    bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    return true;
  }

  bool SyncDirectory(const Path& folder) override {
    const int fd = ::open(Resolve(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL: a file system that keeps no folder to push (some network ones); nothing to do.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
  }

  Path Canonical(const Path& path) override {
    std::error_code ec;
    const Path absolute = stdfs::absolute(Resolve(path), ec);
    if (ec) return path.lexically_normal();
    Path canonical = stdfs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    // No trailing separator, so that "X/" and "X" compare equal.
    if (canonical.has_relative_path() && !canonical.has_filename()) {
      canonical = canonical.parent_path();
    }
    return canonical;
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

Path ExecutableFolder() {
  std::error_code ec;
  Path folder = stdfs::read_symlink("/proc/self/exe", ec).parent_path();
  folder += Path::preferred_separator;
  return folder;
}

}  // namespace qp
