// Stands in for a virus scanner, a backup agent or an indexer: a program that opens files of
// other programs without sharing them (share mode 0, so that nobody else may open, rename or
// remove the file meanwhile) and lets go of each a moment later. Used by
// scripts/try-held-files-under-wine.sh.
//
//   file_holder.exe random MIN_MS MAX_MS SECONDS SEED FOLDER... [--match TEXT] [--pounce]
//                   [--stop-file F]
//     Until SECONDS have passed (or the file F exists): picks a random regular file below the
//     folders (listed again for every pick, sub-folders included, so files made meanwhile are
//     candidates too; with --match only those whose name contains TEXT, letter case ignored),
//     holds it for a random time in [MIN_MS, MAX_MS], closes it, waits a random 0-50 ms.
//     With --pounce, as a scanner that looks at each new or changed file once its writer is done
//     with it: a file that another program has open is not passed over but tried again every
//     millisecond and taken the moment that program closes it (the only moment a file that its
//     writer keeps open until it renames it, such as a temporary file, can be held at all); and
//     a file already held is not held again until its size or last-write time changes.
//     Prints one line per hold that ended ("held AT MS PATH", AT in milliseconds since 1970)
//     and a summary line at the end.
//   file_holder.exe hold FILE SECONDS
//     Holds FILE for SECONDS; prints "holding FILE" once the file is held (exit code 2 when it
//     cannot be opened).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::wstring Lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
  return s;
}

// Every regular file below the folders whose name contains `match` (lowered); files and
// folders that vanish while they are listed are passed over.
std::vector<fs::path> Candidates(const std::vector<fs::path>& folders, const std::wstring& match) {
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code kind_ec;
      if (!it->is_regular_file(kind_ec)) continue;
      if (!match.empty() &&
          Lower(it->path().filename().wstring()).find(match) == std::wstring::npos) {
        continue;
      }
      found.push_back(it->path());
    }
  }
  return found;
}

// What tells a changed file from the same file: size and last-write time.
struct Version {
  uintmax_t size = 0;
  fs::file_time_type written;
  bool operator==(const Version&) const = default;
};

bool VersionOf(const fs::path& file, Version& version) {
  std::error_code size_ec, time_ec;
  version.size = fs::file_size(file, size_ec);
  version.written = fs::last_write_time(file, time_ec);
  return !size_ec && !time_ec;
}

HANDLE OpenUnshared(const fs::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Milliseconds since 1970, to set the holds beside the times of the run.
long long NowMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks / 10'000 - 11'644'473'600'000LL;
}

int Usage() {
  std::fprintf(stderr,
               "usage: file_holder random MIN_MS MAX_MS SECONDS SEED FOLDER... [--match TEXT] "
               "[--pounce] [--stop-file FILE]\n"
               "       file_holder hold FILE SECONDS\n");
  return 2;
}

int HoldOne(const fs::path& file, int seconds) {
  HANDLE h = OpenUnshared(file);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %ls: error %lu\n", file.c_str(), GetLastError());
    return 2;
  }
  std::printf("holding %ls\n", file.c_str());
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  CloseHandle(h);
  std::printf("released %ls\n", file.c_str());
  return 0;
}

int HoldRandom(int min_ms, int max_ms, int seconds, unsigned seed,
               const std::vector<fs::path>& folders, const std::wstring& match, bool pounce,
               const fs::path& stop_file) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> hold_ms(min_ms, max_ms);
  std::uniform_int_distribution<int> pause_ms(0, 50);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  int held = 0, missed = 0;
  std::map<fs::path, Version> seen;  // with --pounce: the version of each file last held
  std::printf("started\n");
  std::fflush(stdout);
  while (Clock::now() < end) {
    std::error_code ec;
    if (!stop_file.empty() && fs::exists(stop_file, ec)) break;
    std::vector<fs::path> files = Candidates(folders, match);
    if (pounce) {
      std::erase_if(files, [&](const fs::path& file) {
        Version now;
        const auto last = seen.find(file);
        return last != seen.end() && VersionOf(file, now) && now == last->second;
      });
    }
    if (!files.empty()) {
      const fs::path& file =
          files[std::uniform_int_distribution<size_t>(0, files.size() - 1)(random)];
      const int ms = hold_ms(random);
      HANDLE h = OpenUnshared(file);
      while (pounce && h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
             Clock::now() < end) {
        Sleep(1);
        h = OpenUnshared(file);
      }
      if (h != INVALID_HANDLE_VALUE) {
        if (Version now; pounce && VersionOf(file, now)) seen[file] = now;
        const long long at = NowMs();
        Sleep(static_cast<DWORD>(ms));
        CloseHandle(h);
        ++held;
        std::printf("held %lld %d %ls\n", at, ms, file.c_str());
      } else {
        ++missed;  // gone, or open in the run without sharing: as a scanner, try another
      }
      std::fflush(stdout);
    }
    Sleep(static_cast<DWORD>(pause_ms(random)));
  }
  std::printf("holds %d, files that could not be opened %d\n", held, missed);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring mode = argv[1];
  if (mode == L"hold") {
    if (argc != 4) return Usage();
    return HoldOne(argv[2], _wtoi(argv[3]));
  }
  if (mode != L"random" || argc < 7) return Usage();
  const int min_ms = _wtoi(argv[2]);
  const int max_ms = _wtoi(argv[3]);
  const int seconds = _wtoi(argv[4]);
  const unsigned seed = static_cast<unsigned>(_wtoi(argv[5]));
  if (min_ms < 0 || max_ms < min_ms || seconds <= 0) return Usage();
  std::vector<fs::path> folders;
  std::wstring match;
  fs::path stop_file;
  bool pounce = false;
  for (int i = 6; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--match" && i + 1 < argc) {
      match = Lower(argv[++i]);
    } else if (arg == L"--pounce") {
      pounce = true;
    } else if (arg == L"--stop-file" && i + 1 < argc) {
      stop_file = argv[++i];
    } else {
      folders.emplace_back(arg);
    }
  }
  if (folders.empty()) return Usage();
  return HoldRandom(min_ms, max_ms, seconds, seed, folders, match, pounce, stop_file);
}
