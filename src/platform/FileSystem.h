// The one thin layer through which the engine and the migration touch files. The real
// implementation matches names the way Windows does (ignoring letter case), so an archive
// copied from Windows to a case-sensitive file system still resolves. Tests install a
// replacement (ScopedFileSystem) to make writes, renames or folders fail on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

using Path = std::filesystem::path;

// A path from Windows-1252 text (names in registers, messages) and back.
Path PathFromText(std::string_view cp1252);
std::string TextFromPath(const Path& path);

enum class FileMode {
  Create,         // create, or truncate an existing file; read and write
  OpenRead,       // existing file, read only (other writers denied where the platform can)
  OpenReadWrite,  // existing file, read and write, positioned at the start
};

enum class SeekOrigin { Begin, Current, End };

// An open file. Every call reports failure through its result; nothing throws.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Bytes read, 0 at the end, -1 on failure.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes written; fewer than `count` means failure (a full disk, say).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // New position, or -1.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual bool Truncate(int64_t size) = 0;
  // Pushes written bytes to the storage device.
  virtual bool Sync() = 0;
};

struct DirEntry {
  std::string name;  // the entry's own name, as the file system spells it
  bool is_directory = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) = 0;
  // A regular file (or anything else that is not a folder) of that name exists.
  virtual bool FileExists(const Path& path) = 0;
  virtual bool DirectoryExists(const Path& path) = 0;
  // Renames `from` to `to`; fails, changing nothing, when `to` already exists.
  virtual bool RenameNoReplace(const Path& from, const Path& to) = 0;
  // Renames `from` over `to` in one step, replacing `to` when it exists.
  virtual bool RenameReplace(const Path& from, const Path& to) = 0;
  virtual bool RemoveFile(const Path& path) = 0;
  // Creates the folder with any missing parents; true when it exists afterwards.
  virtual bool CreateDirectories(const Path& path) = 0;
  // The entries of a folder in the order the file system returns them; empty when the folder
  // does not exist.
  virtual std::vector<DirEntry> ListDirectory(const Path& folder) = 0;
  // The same, telling an existing folder that cannot be read (false) apart from an empty one,
  // for callers that must not take the one for the other (a backup).
  virtual bool ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) {
    entries = ListDirectory(folder);
    return true;
  }
  // The path as it exists on disk: each component that does not exist as written is matched
  // ignoring letter case; components that match nothing are kept as written.
  virtual Path Resolve(const Path& path) = 0;
};

// The file system in force: the real one unless a test installed another.
FileSystem& CurrentFileSystem();
FileSystem& RealFileSystem();

// Installs `fs` for the lifetime of this object (tests only; not thread-safe).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Shorthands over CurrentFileSystem().
bool FileExists(const Path& path);
bool DirectoryExists(const Path& path);
bool RenameFile(const Path& from, const Path& to);  // never replaces
bool CreateOrTruncate(const Path& path);            // empty file; false when it cannot be made
bool ForceDirectories(const Path& path);

// Windows wildcard matching of one name: '*' any run, '?' any one character, letter case
// ignored.
bool MatchesMask(std::string_view name, std::string_view mask);

// The folder of the running executable, ending with a separator.
Path ExecutableFolder();

}  // namespace qp
