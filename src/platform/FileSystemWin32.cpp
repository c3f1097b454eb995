// The real file system on Windows, through the wide-character API only (no narrow call, whose
// names would pass through the machine's ANSI code page).
//
// Every path is made absolute by Windows' own rules (GetFullPathNameW), so trailing dots and
// blanks, device names and "." / ".." mean what they mean to every other program on the
// machine, Tarvelonica included. Only a path too long for the classic API then gets the
// verbatim prefix (\\?\), which lifts the MAX_PATH limit but would also switch that
// normalisation off.
//
// Windows already resolves names ignoring letter case, so Resolve has nothing to do here.
//
// Programs that open each new or changed file for a moment (virus scanners, backup agents,
// indexers) make an open, a rename or a removal fail while they hold it. Those failures are
// tried again for a little over a second, by the rules SQLite's Windows layer follows for the
// same reason: a sharing or lock violation, or access denied on a file that exists and is not
// read-only, up to ten more tries, waiting 25 ms longer before each. A failure that remains
// is kept (per thread) for WhyFailed, which gives Windows' own words for it and the programs
// the Restart Manager finds holding the file.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/TransientRetry.h"
#include "platform/WindowsApi.h"
#include "platform/WindowsFileErrors.h"

// After <windows.h>, which it needs.
#include <restartmanager.h>

namespace qp {

namespace {

// The longest path the classic API takes for every operation: CreateDirectoryW stops 12
// characters short of MAX_PATH to leave room for an 8.3 name.
constexpr size_t kClassicPathLimit = MAX_PATH - 12;

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

// The absolute form of `path` by the rules of the Win32 layer; the path as given when Windows
// cannot form one.
std::wstring FullPath(const Path& path) {
  const std::wstring& in = path.native();
  if (in.empty() || StartsWith(in, L"\\\\?\\")) return in;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return in;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// The path as the wide API is given it.
std::wstring ApiPath(const Path& path) {
  std::wstring full = FullPath(path);
  if (full.size() < kClassicPathLimit || StartsWith(full, L"\\\\?\\") ||
      StartsWith(full, L"\\\\.\\")) {
    return full;
  }
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A path handed back by Windows without its \\?\ prefix, as the rest of the system writes paths.
std::wstring WithoutVerbatimPrefix(std::wstring path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (StartsWith(path, L"\\\\?\\")) return path.substr(4);
  return path;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Failures that pass by themselves, and why a failure remained.

// The attributes Windows lets a program set (SetFileAttributesW ignores or refuses others).
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;

bool SetAttributes(const std::wstring& path, DWORD attributes) {
  attributes &= kSettableAttributes;
  return SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) !=
         0;
}

// IsPassingFileError for paths as the wide API is given them.
bool Passing(DWORD error, const std::wstring& path, bool folder_ok,
             const std::wstring& target = {}) {
  return IsPassingFileError(error, Path(path), folder_ok, target.empty() ? Path() : Path(target));
}

void Wait(std::chrono::milliseconds delay) { Sleep(static_cast<DWORD>(delay.count())); }

// The last failure of each thread that remained after the retries, by thread. Not a
// thread_local: GCC 12 for 32-bit MinGW calls a thread_local's destructor with the wrong
// calling convention when its thread ends (GCC bug 83562), which crashed 32-bit runs at random
// as the threads of a save or of the backup ended.
struct Failure {
  DWORD error = 0;
  std::wstring path;
  std::wstring target;  // the new name of a rename
};
std::mutex g_failures_mutex;
std::map<DWORD, Failure> g_failures;

Failure LastFailure() {
  const std::lock_guard lock(g_failures_mutex);
  const auto it = g_failures.find(GetCurrentThreadId());
  return it != g_failures.end() ? it->second : Failure{};
}

void SetLastFailure(Failure failure) {
  const std::lock_guard lock(g_failures_mutex);
  if (failure.error == 0) {
    g_failures.erase(GetCurrentThreadId());
  } else {
    g_failures[GetCurrentThreadId()] = std::move(failure);
  }
}

// Runs `call` (true on success, GetLastError telling why not) under the retry policy, with
// `passing` judging each error; a failure that remains is recorded for WhyFailed, and leaves
// its error as the thread's last error.
template <typename Call, typename IsPassing>
bool Retried(Call&& call, IsPassing&& passing, const std::wstring& path,
             const std::wstring& target = {}) {
  const TryResult result = RetryTransient(
      [&] {
        const bool ok = call();
        return TryResult{ok, ok ? 0u : static_cast<uint32_t>(GetLastError())};
      },
      [&](uint32_t error) { return passing(static_cast<DWORD>(error)); }, Wait);
  if (!result.ok) {
    SetLastFailure(Failure{result.error, path, target});
    SetLastError(result.error);
  } else if (const Failure last = LastFailure(); last.path == path || last.target == path) {
    SetLastFailure(Failure{});  // that file's failure is over
  }
  return result.ok;
}

// Windows' own words for `error`, in the language of the user's Windows, without the full
// stop and line end it ends with.
std::string WindowsText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, buffer + n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                           text.back() == u'.')) {
    text.pop_back();
  }
  if (text.empty()) return "errore di Windows " + std::to_string(error);
  return Utf16ToCp1252(text);
}

// The programs other than this one that the Restart Manager finds holding `path` open, by the
// names Windows shows for them; empty when it finds none or cannot tell.
std::vector<std::string> Holders(const std::wstring& path) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
  struct EndSession {
    DWORD session;
    ~EndSession() { RmEndSession(session); }
  } end{session};
  const std::wstring plain = WithoutVerbatimPrefix(path);
  LPCWSTR files[] = {plain.c_str()};
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};
  std::vector<RM_PROCESS_INFO> found(4);
  for (int attempt = 0;; ++attempt) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD result = RmGetList(session, &needed, &count, found.data(), &reasons);
    if (result == ERROR_SUCCESS) {
      found.resize(std::min<size_t>(count, found.size()));
      break;
    }
    // More holders than room: once more with room for them (they may change meanwhile).
    if (result != ERROR_MORE_DATA || attempt == 2) return {};
    found.resize(needed + 4);
  }
  std::vector<std::string> names;
  for (const RM_PROCESS_INFO& p : found) {
    if (p.Process.dwProcessId == GetCurrentProcessId()) continue;
    const std::u16string name(reinterpret_cast<const char16_t*>(p.strAppName));
    const std::string text =
        name.empty() ? "processo " + std::to_string(p.Process.dwProcessId) : Utf16ToCp1252(name);
    if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
  }
  return names;
}

// "il file \xE8 aperto in un altro programma: A, B"; empty when no holder is known.
std::string HeldBy(const std::wstring& path) {
  const std::vector<std::string> names = Holders(path);
  if (names.empty()) return {};
  std::string text = "il file \xE8 aperto in un altro programma: ";
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (Valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Get() const { return h_; }
  HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE h) {
    if (Valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for looking at what `path` is (attributes, times, final path), following links
// unless `flags` says otherwise; folders included.
Handle OpenForAttributes(const std::wstring& path, DWORD flags = 0) {
  return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// Symbolic links and junctions: reparse points that stand for another name. Other reparse
// points (files kept in the cloud, deduplicated files) are files like any other.
bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag); }

// The reparse tag of `path` itself (0 when it is none, or cannot be read).
DWORD ReparseTag(const std::wstring& path) {
  Handle h = OpenForAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!h.Valid() ||
      !GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &info, sizeof info)) {
    return 0;
  }
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

bool IsLink(const std::wstring& path, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(ReparseTag(path));
}

// What an open handle leads to.
FileKind KindOfHandle(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return FileKind::Other;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return FileKind::Missing;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                 : FileKind::Regular;
}

class Win32File final : public FileHandle {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  ~Win32File() override { CloseHandle(h_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    int64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
      const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
      DWORD n = 0;
      if (!ReadFile(h_, out + total, chunk, &n, nullptr)) return total > 0 ? total : -1;
      if (n == 0) break;
      total += n;
    }
    return total;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t total = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (total < count) {
      const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count - total, 1 << 30));
      DWORD n = 0;
      if (!WriteFile(h_, in + total, chunk, &n, nullptr) || n == 0) break;
      total += n;
    }
    return total;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(h_, distance, &position, method)) return -1;
    return position.QuadPart;
  }
  int64_t Size() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(h_, &size) ? size.QuadPart : -1;
  }
  // Sets the end of the file without moving the position, as ftruncate does.
  bool Truncate(int64_t size) override {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info) != 0;
  }
  bool Sync() override { return FlushFileBuffers(h_) != 0; }

 private:
  HANDLE h_;
};

// The identity of the file behind a handle: volume and file index.
bool FileIdentity(HANDLE h, std::pair<DWORD, uint64_t>& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber,
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    const std::wstring p = ApiPath(path);
    const bool writing = mode != FileMode::OpenRead;
    const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Whoever reads or writes a table file lets others read it but not write it, as the table
    // files expect. A reader also lets the file be renamed or removed, so that a run that keeps
    // the originals it read open (to keep other programs from writing them) can still move them
    // aside when it commits; a writer lets nobody rename or remove the file meanwhile.
    const DWORD share = writing ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_DELETE;
    // An existing file is never truncated at the open: only once it is known to be a regular
    // file of its own, below.
    const DWORD disposition = mode == FileMode::Create ? OPEN_ALWAYS : OPEN_EXISTING;
    // A write never goes through a link: the link itself is opened and then refused.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writing ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Handle h(INVALID_HANDLE_VALUE);
    const auto open = [&] {
      h.Reset(CreateFileW(p.c_str(), access, share, nullptr, disposition, flags, nullptr));
      return h.Valid();
    };
    if (!Retried(
            open, [&](DWORD e) { return Passing(e, p, /*folder_ok=*/false); }, p)) {
      return nullptr;
    }
    // Devices and pipes are refused; so are folders, which CreateFileW opens only when asked
    // for backup semantics, checked here all the same.
    if (KindOfHandle(h.Get()) != FileKind::Regular) return nullptr;
    if (writing) {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (!GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return nullptr;
      }
      if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (IsLinkTag(tag.ReparseTag)) return nullptr;
        // Another kind of reparse point is a file that its driver serves (kept in the cloud,
        // deduplicated): it is opened again the normal way, and taken only when that reaches
        // the very same file, not something a link put in its place meanwhile.
        std::pair<DWORD, uint64_t> before, after;
        if (!FileIdentity(h.Get(), before)) return nullptr;
        h.Reset(INVALID_HANDLE_VALUE);
        Handle served(CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!served.Valid() || !FileIdentity(served.Get(), after) || after != before ||
            KindOfHandle(served.Get()) != FileKind::Regular) {
          return nullptr;
        }
        h.Reset(served.Release());
      }
    }
    auto file = std::make_unique<Win32File>(h.Release());
    if (mode == FileMode::Create && !file->Truncate(0)) return nullptr;
    return file;
  }

  FileKind Kind(const Path& path, bool follow_links) override {
    const std::wstring p = ApiPath(path);
    if (StartsWith(p, L"\\\\.\\")) {
      // A device by its Win32 name (NUL, CON, COM1): it exists when it opens.
      Handle h(CreateFileW(p.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      return h.Valid() ? FileKind::Other : FileKind::Missing;
    }
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    if (IsLink(p, attributes)) {
      if (!follow_links) return FileKind::Link;
      Handle h = OpenForAttributes(p);
      return h.Valid() ? KindOfHandle(h.Get()) : FileKind::Missing;  // Missing: leads nowhere
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
  }

  bool RenameNoReplace(const Path& from, const Path& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the new name; the
    // write-through flag returns only once the move is on the disk, as a commit needs.
    return Move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  bool RenameReplace(const Path& from, const Path& to) override {
    // One step; the write-through flag returns only once the move is on the disk. A read-only
    // file of the new name is not replaced (access denied, for good).
    return Move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  bool RemoveFile(const Path& path) override {
    const std::wstring p = ApiPath(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // A link to a folder (or a junction) is removed as a folder, which removes the link
      // alone; a real folder is never removed here.
      return IsLink(p, attributes) && RemoveDirectoryW(p.c_str()) != 0;
    }
    // A read-only file is not removed (access denied, for good): ClearReadOnly first.
    return Retried([&] { return DeleteFileW(p.c_str()) != 0; },
                   [&](DWORD e) { return Passing(e, p, /*folder_ok=*/false); }, p);
  }

  bool RemoveDirectory(const Path& path) override {
    const std::wstring p = ApiPath(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IsLink(p, attributes)) {
      return false;
    }
    return RemoveDirectoryW(p.c_str()) != 0;
  }

  bool CreateDirectories(const Path& path) override {
    if (Kind(path, true) == FileKind::Directory) return true;
    const Path parent = path.parent_path();
    if (!parent.empty() && parent != path && !CreateDirectories(parent)) return false;
    CreateDirectoryW(ApiPath(path).c_str(), nullptr);
    return Kind(path, true) == FileKind::Directory;
  }

  bool ReadDirectory(const Path& folder, std::vector<DirEntry>& out) override {
    out.clear();
    std::wstring pattern = ApiPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      // Nothing to read where nothing is, nor in an empty drive (no "." entry there either);
      // anything else that cannot be listed is a failure.
      const DWORD error = GetLastError();
      const FileKind kind = Kind(folder, false);
      return kind == FileKind::Missing ||
             (kind == FileKind::Directory && error == ERROR_FILE_NOT_FOUND);
    }
    bool ok = true;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      DirEntry entry;
      entry.name = Utf8FromWide(name.data(), name.size());
      entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      IsLinkTag(found.dwReserved0);
      if (entry.is_link) {
        entry.kind = Kind(folder / Path(name), true);
      } else {
        entry.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                              : FileKind::Regular;
      }
      out.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    FindClose(search);
    return ok;
  }

  bool ModifiedTime(const Path& path, std::time_t& modified) override {
    Handle h = OpenForAttributes(ApiPath(path));
    FILETIME written;
    if (!h.Valid() || !GetFileTime(h.Get(), nullptr, nullptr, &written)) return false;
    // 100-nanosecond steps since 1601 to seconds since 1970.
    const int64_t ticks =
        (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    constexpr int64_t kTicksPerSecond = 10'000'000;
    constexpr int64_t kEpochDifference = 11'644'473'600;  // seconds from 1601 to 1970
    int64_t seconds = ticks / kTicksPerSecond;
    modified = static_cast<std::time_t>(seconds - kEpochDifference);
    return true;
  }

  bool FileSize(const Path& path, int64_t& size) override {
    Handle h = OpenForAttributes(ApiPath(path));
    LARGE_INTEGER bytes;
    if (!h.Valid() || !GetFileSizeEx(h.Get(), &bytes)) return false;
    size = bytes.QuadPart;
    return true;
  }

  Path Resolve(const Path& path) override { return path; }

  std::string WhyNotReplaceable(const Path& path) override {
    const std::wstring p = ApiPath(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "il file non esiste";
    // A rename opens the file for DELETE access, which the read-only attribute allows: with
    // every kind of sharing granted, only a handle of another program that denies it (or a
    // byte-range lock) refuses the open, with a sharing or lock violation, which is waited for
    // as a rename would wait. Access denied is a permission the user lacks (on the file and its
    // folder): not waited for, since the check asks of every file the commit moves.
    Handle h(INVALID_HANDLE_VALUE);
    const TryResult opened = RetryTransient(
        [&] {
          h.Reset(CreateFileW(p.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
          return h.Valid() ? TryResult{true, 0} : TryResult{false, GetLastError()};
        },
        [](uint32_t e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION; }, Wait);
    if (opened.ok) return {};
    const bool held_open =
        opened.error == ERROR_SHARING_VIOLATION || opened.error == ERROR_LOCK_VIOLATION;
    if (held_open || opened.error == ERROR_ACCESS_DENIED) {
      if (const std::string held = HeldBy(p); !held.empty()) return held;
    }
    return held_open ? "il file \xE8 bloccato da un altro programma"
                     : "la cartella non \xE8 scrivibile";
  }

  std::string WhyFailed(const Path& path) override {
    const std::wstring p = ApiPath(path);
    const Failure last = LastFailure();
    if (last.error == 0 || (p != last.path && p != last.target)) return {};
    std::string text = "Windows: " + WindowsText(last.error);
    if (last.error == ERROR_SHARING_VIOLATION || last.error == ERROR_LOCK_VIOLATION ||
        last.error == ERROR_ACCESS_DENIED) {
      // Held now, or by whom it was held: the program may have let go since.
      for (const std::wstring* file : {&last.path, &last.target}) {
        if (file->empty()) continue;
        if (const std::string held = HeldBy(*file); !held.empty()) return text + "; " + held;
      }
    }
    return text;
  }

  bool IsReadOnly(const Path& path) override {
    const DWORD attributes = GetFileAttributesW(ApiPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
               FILE_ATTRIBUTE_READONLY;
  }

  bool ClearReadOnly(const Path& path) override {
    const std::wstring p = ApiPath(path);
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    return SetAttributes(p, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }

  bool CopyAttributes(const Path& from, const Path& to) override {
    constexpr DWORD kCopied = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const std::wstring target = ApiPath(to);
    const DWORD source = GetFileAttributesW(ApiPath(from).c_str());
    const DWORD current = GetFileAttributesW(target.c_str());
    if (source == INVALID_FILE_ATTRIBUTES || current == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD wanted = (current & ~kCopied) | (source & kCopied);
    return wanted == current || SetAttributes(target, wanted);
  }

  bool FreeSpace(const Path& folder, int64_t& bytes) override {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(ApiPath(folder).c_str(), &available, nullptr, nullptr)) return false;
    bytes = static_cast<int64_t>(available.QuadPart);
    return true;
  }

  // Renames are written through (MOVEFILE_WRITE_THROUGH): the folder has nothing left to push.
  bool SyncDirectory(const Path&) override { return true; }

  bool OpenReadDeniesWriters() override { return true; }

  Path Canonical(const Path& path) override {
    const std::wstring full = FullPath(path);
    Handle h = OpenForAttributes(ApiPath(Path(full)));
    if (h.Valid()) {
      std::wstring final_path(MAX_PATH, L'\0');
      for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h.Get(), final_path.data(),
                                                  static_cast<DWORD>(final_path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) break;
        if (n < final_path.size()) {
          final_path.resize(n);
          return WithoutTrailingSeparator(Path(WithoutVerbatimPrefix(final_path)));
        }
        final_path.resize(n);
      }
    }
    // What does not exist keeps its spelling below the canonical form of what does.
    const Path whole(full);
    const Path parent = whole.parent_path();
    if (parent.empty() || parent == whole) return WithoutTrailingSeparator(whole);
    const Path name = whole.filename();
    return WithoutTrailingSeparator(name.empty() ? Canonical(parent) : Canonical(parent) / name);
  }

 private:
  bool Move(const Path& from, const Path& to, DWORD flags) {
    const std::wstring a = ApiPath(from);
    const std::wstring b = ApiPath(to);
    return Retried([&] { return MoveFileExW(a.c_str(), b.c_str(), flags) != 0; },
                   [&](DWORD e) { return Passing(e, a, /*folder_ok=*/true, b); }, a, b);
  }

  // No trailing separator but the root's, so that "X\" and "X" compare equal.
  static Path WithoutTrailingSeparator(Path p) {
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
  }
};

}  // namespace

bool IsPassingFileError(uint32_t error, const Path& file, bool folder_ok, const Path& target) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(ApiPath(file).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  if (!folder_ok && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if (!target.empty()) {
    const DWORD at_target = GetFileAttributesW(ApiPath(target).c_str());
    if (at_target != INVALID_FILE_ATTRIBUTES && (at_target & FILE_ATTRIBUTE_READONLY) != 0) {
      return false;
    }
  }
  return true;
}

Path PathFromText(std::string_view cp1252) {
  const std::u16string utf16 = Cp1252ToUtf16(cp1252);
  return Path(std::wstring(utf16.begin(), utf16.end()));
}

std::string TextFromPath(const Path& path) {
  const std::wstring& wide = path.native();
  return Utf16ToCp1252(std::u16string(wide.begin(), wide.end()));
}

Path PathFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return Path();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return Path(std::move(wide));
}

std::string Utf8FromPath(const Path& path) {
  return Utf8FromWide(path.native().data(), path.native().size());
}

FileSystem& RealFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

Path ExecutableFolder() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) return Path();
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    module.resize(module.size() * 2);  // cut short: try again with room to spare
  }
  Path folder = Path(WithoutVerbatimPrefix(module)).parent_path();
  folder += Path::preferred_separator;
  return folder;
}

}  // namespace qp
