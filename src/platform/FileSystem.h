// The one thin layer through which the engine and the migration touch files. The real
// implementation matches names the way Windows does (ignoring letter case), so an archive
// copied from Windows to a case-sensitive file system still resolves. Tests install a
// replacement (ScopedFileSystem) to make writes, renames or folders fail on purpose.
//
// Threads. Every operation of the real file systems (RealFileSystem) may be called from several
// threads at once: they keep no state between calls but the last failure of each thread, kept
// per thread under a lock (WhyFailed answers for the calling thread only, so it is asked on
// the thread whose call failed). The run's file system (TFileSystemTransito) allows the same
// for different files. A FileHandle is used by one thread at a time: it may pass from one
// thread to another, but two calls on the same handle must not overlap (they share its
// position). CurrentFileSystem may be asked from any thread; installing a replacement is not
// (ScopedFileSystem). A test's replacement allows what it forwards to, unless it says less.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

using Path = std::filesystem::path;

// A path from Windows-1252 text (names in registers, messages) and back, exact for every
// character Windows-1252 has (on Windows not through the machine's ANSI code page).
Path PathFromText(std::string_view cp1252);
std::string TextFromPath(const Path& path);

// A path from UTF-8 text (names of DirEntry, command-line arguments, ZIP entry names) and back.
// On POSIX the bytes pass unchanged either way, whatever they are.
Path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const Path& path);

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

// What a name stands for on disk.
enum class FileKind {
  Missing,  // nothing of that name (a link that leads nowhere, when links are followed)
  Regular,  // a regular file: the only kind the system ever opens
  Directory,
  Link,   // a symbolic link (or another redirection); reported only when links are not followed
  Other,  // a named pipe, a device, a socket: never opened, read or archived
};

struct DirEntry {
  std::string name;                   // the entry's own name as the file system spells it, in
                                      // UTF-8 (PathFromUtf8 makes a path of it)
  FileKind kind = FileKind::Regular;  // what the entry is, following a link
  bool is_link = false;               // the entry itself is a symbolic link
  bool is_directory() const { return kind == FileKind::Directory; }
};

// Every operation reports failure through its result; nothing throws. Names are resolved as
// Windows resolves them (letter case ignored) before the operation.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a regular file and nothing else: a folder, a pipe or a device is refused (without
  // waiting for a writer at the other end of a pipe). Create and OpenReadWrite never follow a
  // symbolic link in the last component: a link where a file is to be written is refused, so a
  // write never lands outside the folder it names. Null on failure.
  virtual std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) = 0;
  // What is at `path`; with `follow_links` off a symbolic link is reported as Link.
  virtual FileKind Kind(const Path& path, bool follow_links = true) = 0;
  // Renames `from` to `to`; fails, changing nothing, when `to` already exists (a link included).
  virtual bool RenameNoReplace(const Path& from, const Path& to) = 0;
  // Renames `from` over `to` in one step, replacing `to` when it exists.
  virtual bool RenameReplace(const Path& from, const Path& to) = 0;
  // Removes a file, or a symbolic link itself (never what it leads to); never a folder.
  virtual bool RemoveFile(const Path& path) = 0;
  // Removes an empty folder.
  virtual bool RemoveDirectory(const Path& path) = 0;
  // Creates the folder with any missing parents; true when it exists afterwards.
  virtual bool CreateDirectories(const Path& path) = 0;
  // The entries of a folder in the order the file system returns them. True with no entries
  // when the folder does not exist; false for an existing folder that cannot be read, which a
  // caller that must not take it for an empty one (a backup) tells apart.
  virtual bool ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) = 0;
  // The last modification of a file as seconds since 1970 (UTC).
  virtual bool ModifiedTime(const Path& path, std::time_t& modified) = 0;
  // The size of a file in bytes, without opening it for reading.
  virtual bool FileSize(const Path& path, int64_t& size) = 0;
  // The path as it exists on disk: each component that does not exist as written is matched
  // ignoring letter case; components that match nothing are kept as written.
  virtual Path Resolve(const Path& path) = 0;
  // One spelling for one place: absolute, symbolic links resolved, "." and ".." gone, letter
  // case as on disk. Two paths that reach the same existing folder give the same result.
  virtual Path Canonical(const Path& path) = 0;
  // Creates a new regular file at `path` exactly as spelled, for a folder that the caller made
  // and fills by itself (a restore unpacking an archive): the name is not matched against other
  // spellings already in the folder, so each file costs the same however many the folder holds.
  // Fails when something of that exact name exists. REQUIRES: no other spelling of the name
  // (letter case, trailing dots and blanks) exists in the folder. This default checks the name
  // and opens through Open(Create), so a test file system's faults apply to it too.
  virtual std::unique_ptr<FileHandle> CreateNewFile(const Path& path);

  // What a commit that moves many files needs to know before it moves the first one.
  // Why the file at `path` could not be renamed now, as the reason a message gives in Italian
  // ("la cartella non \xE8 scrivibile", "il file \xE8 bloccato da un altro programma", "il file
  // \xE8 aperto in un altro programma: <nome>", "il file \xE8 immutabile", "il file non
  // esiste"); empty when nothing is known to stand in the way. The read-only attribute is no
  // reason: renaming a read-only file is allowed (IsReadOnly tells it). A check, not a promise:
  // the rename itself may still fail. This default knows of nothing.
  virtual std::string WhyNotReplaceable(const Path& path);
  // Why the last Open, rename or RemoveFile of this thread that named `path` (as either name
  // of a rename) failed, in Italian: the platform's own words for the error and, where the
  // platform can tell, the programs that hold the file open ("il file \xE8 aperto in un altro
  // programma: <nome>"). Empty when that is not known, or the last failure named another path
  // (this default).
  virtual std::string WhyFailed(const Path& path);
  // Whether the file at `path` carries the read-only attribute, which keeps it from being
  // written, replaced by a rename or removed (not from being renamed). False where the
  // platform has no such attribute (this default) and for a folder.
  virtual bool IsReadOnly(const Path& path);
  // Takes the read-only attribute off the file at `path`; true when it no longer has it (this
  // default: there is none).
  virtual bool ClearReadOnly(const Path& path);
  // Gives the file `to` the hidden and system attributes of the file `from`, as they are there
  // (set or not), and no other: never the read-only one. True where the platform has no such
  // attributes (this default).
  virtual bool CopyAttributes(const Path& from, const Path& to);
  // The bytes this process may still write on the volume of `folder`; false when unknown
  // (this default).
  virtual bool FreeSpace(const Path& folder, int64_t& bytes);
  // Pushes the folder's entries (names made, renamed, removed in it) to the storage device, so
  // that a rename done before it survives a power cut. True where the platform keeps them on
  // the device with each rename already (this default).
  virtual bool SyncDirectory(const Path& folder);
  // Whether a file opened with OpenRead keeps other programs from writing it while the handle
  // is open (Windows: yes; POSIX: no lock, this default).
  virtual bool OpenReadDeniesWriters();

  // Shorthands over the operations above.
  // A file (anything that exists and is not a folder) of that name, following links.
  bool FileExists(const Path& path);
  bool DirectoryExists(const Path& path);
  // The entries of a folder; empty when it does not exist or cannot be read.
  std::vector<DirEntry> ListDirectory(const Path& folder);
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
// Removes `folder` with everything below it, through the file system in force. True when
// nothing of it is left afterwards (also when it did not exist); false when something could
// not be removed, which is left in place. A symbolic link below it is removed, never followed.
bool RemoveFolderTree(const Path& folder);

// Windows wildcard matching of one name: '*' any run, '?' any one character, letter case
// ignored.
bool MatchesMask(std::string_view name, std::string_view mask);

// The folder of the running executable, ending with a separator.
Path ExecutableFolder();

}  // namespace qp
