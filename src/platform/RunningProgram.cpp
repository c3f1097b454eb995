#include "platform/RunningProgram.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/TransientRetry.h"
#include "platform/WindowsNames.h"

#ifdef _WIN32
// After windows.h, which it needs.
// clang-format off
#include "platform/WindowsApi.h"
#include <tlhelp32.h>
// clang-format on
#endif

namespace qp {

namespace {

const ScopedRunningProgramDetector::Detector* installed_detector = nullptr;

// The key under which Windows would find the file `path` names: one separator, no verbatim
// prefix, letters folded as file names are compared.
std::string PathKey(const Path& path) {
  std::string text = Utf8FromPath(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.starts_with("\\\\?\\UNC\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  return WindowsNameKey(text);
}

#ifdef _WIN32

// The path made absolute and, where Windows knows it, in its long form (no 8.3 names), so that
// two spellings of one file compare alike; the path as given when Windows cannot form one.
std::wstring FullLongPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminator when the buffer was too small
  }
  std::wstring long_form(full.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size()));
    if (n == 0) return full;
    if (n < long_form.size()) {
      long_form.resize(n);
      return long_form;
    }
    long_form.resize(n);
  }
}

// The open for writing without sharing, closed again at once: nothing is written.
ExecutableOpen OpenWithoutSharing(const std::wstring& full) {
  // Beyond the classic limit only the verbatim form reaches the file.
  std::wstring api = full;
  if (api.size() >= MAX_PATH - 12 && !api.starts_with(L"\\\\?\\")) {
    api = api.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + api.substr(2) : L"\\\\?\\" + api;
  }
  const HANDLE h = CreateFileW(api.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return ExecutableOpen::Opened;
  }
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
      return ExecutableOpen::SharingViolation;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ExecutableOpen::Opened;  // no file, no program running from it
    default:
      return ExecutableOpen::Refused;
  }
}

// The image of every process of this PC whose image can be queried (others' processes, of a
// higher integrity level or protected, are left out), in the form FullLongPath gives.
std::vector<Path> ProcessImages() {
  std::vector<Path> images;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return images;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  std::wstring image(32768, L'\0');  // the longest path Windows has
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
      images.emplace_back(FullLongPath(std::wstring(image.data(), size)));
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return images;
}

bool SystemProgramRunning(const Path& executable) {
  const std::wstring full = FullLongPath(executable.native());
  const ExecutableOpen open = OpenWithoutSharing(full);
  if (open == ExecutableOpen::Refused) return ProcessRunningFrom(executable);
  if (open == ExecutableOpen::Opened) return false;
  // Held: by Tarvelonica running here (its process says so at once), by Tarvelonica on another
  // PC of a share (for good), or by a virus scanner looking at the file (for a moment, which
  // the file layer's retries outlast too).
  if (ProcessRunningFrom(executable)) return true;
  const TryResult held = RetryTransient(
      [&] {
        return TryResult{OpenWithoutSharing(full) != ExecutableOpen::SharingViolation,
                         ERROR_SHARING_VIOLATION};
      },
      [](uint32_t) { return true; },
      [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
  return !held.ok;
}

#else

// No hold on a running executable to find, and no Tarvelonica to run.
bool SystemProgramRunning(const Path&) { return false; }

#endif

}  // namespace

bool ProcessRunningFrom(const Path& executable) {
#ifdef _WIN32
  return JudgeProgramRunning(ExecutableOpen::Refused, Path(FullLongPath(executable.native())),
                             ProcessImages());
#else
  static_cast<void>(executable);
  return false;
#endif
}

bool JudgeProgramRunning(ExecutableOpen open, const Path& executable,
                         const std::vector<Path>& process_images) {
  switch (open) {
    case ExecutableOpen::Opened:
      return false;
    case ExecutableOpen::SharingViolation:
      return true;
    case ExecutableOpen::Refused:
      break;
  }
  const std::string key = PathKey(executable);
  return std::any_of(process_images.begin(), process_images.end(),
                     [&](const Path& image) { return PathKey(image) == key; });
}

bool ProgramRunning(const Path& executable) {
  if (installed_detector != nullptr) return (*installed_detector)(executable);
  return SystemProgramRunning(executable);
}

ScopedRunningProgramDetector::ScopedRunningProgramDetector(Detector detector)
    : detector_(std::move(detector)), previous_(installed_detector) {
  installed_detector = &detector_;
}

ScopedRunningProgramDetector::~ScopedRunningProgramDetector() { installed_detector = previous_; }

}  // namespace qp
