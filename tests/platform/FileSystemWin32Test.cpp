// The file layer on Windows: what the table files and the migration expect of it that only
// Windows does: share modes, a file that another program keeps open, the names Windows takes
// for one another, devices and pipes, paths past MAX_PATH, names outside the ANSI code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/CoreTestSupport.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WindowsApi.h"
#include "platform/WindowsFileErrors.h"
#include "platform/WindowsNames.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Ansi;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A handle another program holds on a file (Tarvelonica still running, an antivirus scan).
class OtherProgram {
 public:
  OtherProgram(const Path& path, DWORD access, DWORD share)
      : h_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)),
        error_(GetLastError()) {}
  ~OtherProgram() {
    if (Opened()) CloseHandle(h_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  bool Opened() const { return h_ != INVALID_HANDLE_VALUE; }
  DWORD Error() const { return error_; }

 private:
  HANDLE h_;
  DWORD error_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A table file is read while nobody writes it: a reader lets others read, never write, and
// a file someone is writing is not opened for reading at all.
TEST(Win32FileSystemTest, AReaderDeniesWriters) {
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  WriteFile(file, "dati");
  FileSystem& fs = CurrentFileSystem();
  {
    auto reader = fs.Open(file, FileMode::OpenRead);
    ASSERT_NE(reader, nullptr);
    OtherProgram writer(file, GENERIC_WRITE, kShareAll);
    EXPECT_FALSE(writer.Opened());
    EXPECT_EQ(writer.Error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(OtherProgram(file, GENERIC_READ, kShareAll).Opened());
    EXPECT_NE(fs.Open(file, FileMode::OpenRead), nullptr);
    EXPECT_EQ(fs.Open(file, FileMode::OpenReadWrite), nullptr);
    EXPECT_EQ(fs.Open(file, FileMode::Create), nullptr);
  }
  {
    OtherProgram writer(file, GENERIC_WRITE, kShareAll);
    ASSERT_TRUE(writer.Opened());
    EXPECT_EQ(fs.Open(file, FileMode::OpenRead), nullptr);
    EXPECT_THROW({ TFileStream in(file, FileMode::OpenRead); }, EFOpenError);
  }
  EXPECT_NE(fs.Open(file, FileMode::OpenReadWrite), nullptr);
  EXPECT_EQ(ReadFile(file), "dati");
}

TmtMemTable* Clienti(test::Module& m, const std::vector<std::string>& names) {
  TmtMemTable* t = m.OpenTable("Clienti", {{"Denominazione", ftString, 30}});
  for (const std::string& n : names) test::AppendRow(t, {n});
  return t;
}

std::vector<std::string> Files(const Path& folder) {
  std::vector<std::string> names;
  for (const DirEntry& e : CurrentFileSystem().ListDirectory(folder)) names.push_back(e.name);
  return names;
}

// A commit moves the originals the run read while it still holds them open (so that no other
// program writes them meanwhile): our reader lets the file be renamed. What the commit asks
// before it moves anything names the file another program holds; a read-only file is no
// obstacle, since renaming it is allowed.
TEST(Win32FileSystemTest, WhatKeepsAFileFromBeingReplaced) {
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  WriteFile(file, "dati");
  FileSystem& fs = CurrentFileSystem();
  EXPECT_EQ(fs.WhyNotReplaceable(file), "");
  {
    auto reader = fs.Open(file, FileMode::OpenRead);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(fs.WhyNotReplaceable(file), "");
    EXPECT_TRUE(fs.RenameNoReplace(file, dir / "Altrove.dat"));
    EXPECT_TRUE(fs.RenameNoReplace(dir / "Altrove.dat", file));
  }
  {
    OtherProgram holder(file, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Opened());
    EXPECT_EQ(fs.WhyNotReplaceable(file), "il file \xE8 bloccato da un altro programma");
  }
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fs.WhyNotReplaceable(file), "");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(fs.OpenReadDeniesWriters());
}

// A scanner's handle: the file opened with no sharing at all, closed by a thread of its own
// after `for_ms` milliseconds (never, when 0, until the object goes).
class Scanner {
 public:
  Scanner(const Path& path, int for_ms)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (for_ms > 0 && Holds()) {
      release_ = std::thread([this, for_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(for_ms));
        CloseHandle(h_);
      });
    }
  }
  ~Scanner() {
    if (release_.joinable()) {
      release_.join();
    } else if (Holds()) {
      CloseHandle(h_);
    }
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  bool Holds() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
  std::thread release_;
};

struct HeldOperation {
  const char* name;
  std::function<bool(FileSystem&, const Path& file)> run;
};

const HeldOperation kHeldOperations[] = {
    {"open to read",
     [](FileSystem& fs, const Path& f) { return !!fs.Open(f, FileMode::OpenRead); }},
    {"open to write",
     [](FileSystem& fs, const Path& f) { return !!fs.Open(f, FileMode::OpenReadWrite); }},
    {"create over it",
     [](FileSystem& fs, const Path& f) { return !!fs.Open(f, FileMode::Create); }},
    {"rename it",
     [](FileSystem& fs, const Path& f) {
       return fs.RenameNoReplace(f, f.parent_path() / "Altrove.dat");
     }},
    {"replace it",
     [](FileSystem& fs, const Path& f) {
       WriteFile(f.parent_path() / "Nuovo.dat", "nuovo");
       return fs.RenameReplace(f.parent_path() / "Nuovo.dat", f);
     }},
    {"remove it", [](FileSystem& fs, const Path& f) { return fs.RemoveFile(f); }},
};

// A virus scanner, a backup agent or an indexer opens each new file for a moment, denying
// everyone else: the operation that meets it waits until it lets go, and succeeds.
TEST(Win32FileSystemTest, AFileHeldForAMomentIsWaitedFor) {
  FileSystem& fs = CurrentFileSystem();
  for (const HeldOperation& op : kHeldOperations) {
    SCOPED_TRACE(op.name);
    TempDir dir;
    const Path file = dir / "Clienti.dat";
    WriteFile(file, "dati");
    Scanner scanner(file, /*for_ms=*/100);
    ASSERT_TRUE(scanner.Holds());
    EXPECT_TRUE(op.run(fs, file));
  }
}

// Held for good, the operation fails in the end, and the failure is told in Windows' words;
// once the file is free the same operation succeeds and nothing is left to tell.
TEST(Win32FileSystemTest, AFileHeldForGoodFailsWithWindowsReason) {
  FileSystem& fs = CurrentFileSystem();
  for (const HeldOperation& op : kHeldOperations) {
    SCOPED_TRACE(op.name);
    TempDir dir;
    const Path file = dir / "Clienti.dat";
    WriteFile(file, "dati");
    {
      Scanner scanner(file, /*for_ms=*/0);
      ASSERT_TRUE(scanner.Holds());
      EXPECT_FALSE(op.run(fs, file));
      const std::string why = fs.WhyFailed(file);
      EXPECT_EQ(why.rfind("Windows: ", 0), 0u) << why;
      EXPECT_GT(why.size(), std::string("Windows: ").size()) << why;
      EXPECT_EQ(fs.WhyFailed(dir / "Altro.dat"), "");
    }
    EXPECT_TRUE(op.run(fs, file));
    EXPECT_EQ(fs.WhyFailed(file), "");
  }
}

// Which failures pass by themselves: access denied is also Windows' final answer for a
// missing name, a read-only file, a folder opened as a file and a read-only file to be
// replaced, which are not waited for.
TEST(Win32FileSystemTest, OnlyFailuresThatPassAreTriedAgain) {
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  const Path read_only = dir / "DaCd.dat";
  const Path missing = dir / "Manca.dat";
  WriteFile(file, "dati");
  WriteFile(read_only, "dati");
  ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* what;
    DWORD error;
    Path file;
    bool folder_ok;
    Path target;
    bool passing;
  };
  const Case cases[] = {
      {"sharing violation", ERROR_SHARING_VIOLATION, file, false, {}, true},
      {"lock violation", ERROR_LOCK_VIOLATION, file, false, {}, true},
      {"sharing violation, name gone", ERROR_SHARING_VIOLATION, missing, false, {}, true},
      {"access denied, existing file", ERROR_ACCESS_DENIED, file, false, {}, true},
      {"access denied, missing file", ERROR_ACCESS_DENIED, missing, false, {}, false},
      {"access denied, read-only file", ERROR_ACCESS_DENIED, read_only, false, {}, false},
      {"access denied, folder opened as a file", ERROR_ACCESS_DENIED, dir.path(), false, {}, false},
      {"access denied, folder renamed", ERROR_ACCESS_DENIED, dir.path(), true, {}, true},
      {"access denied, read-only target", ERROR_ACCESS_DENIED, file, true, read_only, false},
      {"access denied, free target", ERROR_ACCESS_DENIED, file, true, missing, true},
      {"file not found", ERROR_FILE_NOT_FOUND, file, false, {}, false},
      {"disk full", ERROR_DISK_FULL, file, false, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPassingFileError(c.error, c.file, c.folder_ok, c.target), c.passing) << c.what;
  }
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Table files copied back from a CD are read-only: such a file may be renamed (the commit
// moves it aside so), is not replaced by a rename over it nor removed until it loses the
// attribute. A file put in the place of another takes its hidden and system attributes, never
// its read-only one.
TEST(Win32FileSystemTest, ReadOnlyHiddenAndSystemAttributes) {
  FileSystem& fs = CurrentFileSystem();
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  const Path aside = dir / "DaParte.dat";
  WriteFile(file, "dati");
  ASSERT_TRUE(SetFileAttributesW(
      file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_TRUE(fs.IsReadOnly(file));
  EXPECT_FALSE(fs.IsReadOnly(dir.path()));
  EXPECT_FALSE(fs.IsReadOnly(dir / "Manca.dat"));
  EXPECT_TRUE(fs.RenameNoReplace(file, aside));
  EXPECT_TRUE(fs.IsReadOnly(aside));

  const Path converted = dir / "Convertito.dat";
  WriteFile(converted, "convertito");
  EXPECT_TRUE(fs.CopyAttributes(aside, converted));
  const DWORD taken = GetFileAttributesW(converted.c_str());
  EXPECT_NE(taken & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(taken & FILE_ATTRIBUTE_SYSTEM, 0u);
  EXPECT_EQ(taken & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(fs.IsReadOnly(converted));
  // And back: from a plain file, the hidden and system attributes go.
  WriteFile(file, "semplice");
  EXPECT_TRUE(fs.CopyAttributes(file, converted));
  EXPECT_EQ(GetFileAttributesW(converted.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            0u);
  EXPECT_FALSE(fs.CopyAttributes(dir / "Manca.dat", converted));

  EXPECT_TRUE(fs.ClearReadOnly(aside));
  EXPECT_FALSE(fs.IsReadOnly(aside));
  EXPECT_NE(GetFileAttributesW(aside.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "only read-only goes";
  EXPECT_TRUE(fs.RemoveFile(aside));
  EXPECT_TRUE(fs.ClearReadOnly(file));  // nothing to clear
}

// Windows removes no read-only file (DeleteFileW: access denied) until the attribute is taken
// off; Wine does the same, unless run over a folder where it cannot keep the attribute.
// (Windows also refuses a rename over a read-only file, which Wine lets through: not tested.)
TEST(Win32FileSystemTest, AReadOnlyFileIsRemovedOnlyOnceItLosesTheAttribute) {
  FileSystem& fs = CurrentFileSystem();
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  WriteFile(file, "dati");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  if (fs.RemoveFile(file)) GTEST_SKIP() << "read-only files are removed here";
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(fs.WhyFailed(file).rfind("Windows: ", 0), 0u) << fs.WhyFailed(file);
  EXPECT_TRUE(fs.ClearReadOnly(file));
  EXPECT_TRUE(fs.RemoveFile(file));
  EXPECT_FALSE(FileExists(file));
}

// A table file another program keeps open cannot be replaced: the save fails, the file keeps
// its old content and no image of the new one is left beside it. Once the file is free, the
// same save goes through.
TEST(Win32FileSystemTest, ReplacingAFileInUseFailsAndKeepsTheOldOne) {
  TempDir dir;
  const Path file = dir / "Clienti.dat";
  test::Module m;
  TmtBinaryStreamFormat format(nullptr);
  Clienti(m, {"Rossi"})->SaveToFileViaFormat(file, &format);
  const std::string before = ReadFile(file);
  TmtMemTable* two = Clienti(m, {"Rossi", "Bianchi"});
  {
    OtherProgram holder(file, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Opened());
    try {
      two->SaveToFileViaFormat(file, &format);
      ADD_FAILURE() << "the save went through";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file " + TextFromPath(file));
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"Clienti.dat"});

    // The same at the file layer: nothing moves.
    WriteFile(dir / "nuovo.tmp", "nuovo");
    EXPECT_FALSE(CurrentFileSystem().RenameReplace(dir / "nuovo.tmp", file));
    EXPECT_EQ(ReadFile(dir / "nuovo.tmp"), "nuovo");
    EXPECT_EQ(ReadFile(file), before);
  }
  two->SaveToFileViaFormat(file, &format);
  TmtMemTable back(nullptr);
  back.LoadFromFileViaFormat(file, &format);
  EXPECT_EQ(back.RecordCount(), 2);
  EXPECT_TRUE(CurrentFileSystem().RenameReplace(dir / "nuovo.tmp", file));
  EXPECT_EQ(ReadFile(file), "nuovo");
}

// Windows finds one file under all these names, and WindowsNameKey, which judges register and
// archive names on every platform, must say so too; a rename never replaces any of them.
TEST(Win32FileSystemTest, NamesWindowsTakesForOneFileAreOneFileAndNeverReplaced) {
  struct Case {
    const char* on_disk;  // UTF-8
    const char* asked;
    bool same;
  } cases[] = {
      {"Clienti.dat", "CLIENTI.DAT", true},
      {"Clienti.dat", "Clienti.dat.", true},
      {"Clienti.dat", "Clienti.dat . .", true},
      {"Citt\xC3\xA0.dat", "CITT\xC3\x80.DAT", true},
      {"\xC5\x93uvre.dat", "\xC5\x92UVRE.dat", true},
      {"e.dat", "\xC3\xA9.dat", false},
      {"Clienti.dat", "Clienti.da", false},
  };
  FileSystem& fs = CurrentFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.on_disk) + " / " + c.asked);
    TempDir dir;
    const Path on_disk = dir.path() / PathFromUtf8(c.on_disk);
    const Path asked = dir.path() / PathFromUtf8(c.asked);
    WriteFile(on_disk, "vecchio");
    EXPECT_EQ(WindowsNameKey(c.on_disk) == WindowsNameKey(c.asked), c.same);
    EXPECT_EQ(fs.FileExists(asked), c.same);
    WriteFile(dir / "altro.dat", "altro");
    EXPECT_EQ(RenameFile(dir / "altro.dat", asked), !c.same);
    EXPECT_EQ(ReadFile(on_disk), "vecchio");
  }
}

// Devices, pipes and folders are never opened as files, and a pipe never makes the caller wait.
TEST(Win32FileSystemTest, OnlyRegularFilesOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Cartella.dat");
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\quenipor-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                       4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  FileSystem& fs = CurrentFileSystem();
  for (const Path& path : {dir / "Cartella.dat", dir / "NUL", Path(pipe_name)}) {
    SCOPED_TRACE(Utf8FromPath(path));
    for (FileMode mode : {FileMode::OpenRead, FileMode::OpenReadWrite, FileMode::Create}) {
      EXPECT_EQ(fs.Open(path, mode), nullptr);
    }
  }
  CloseHandle(pipe);
  EXPECT_EQ(fs.Kind(dir / "NUL"), FileKind::Other);
  EXPECT_EQ(fs.Kind(dir / "Cartella.dat"), FileKind::Directory);
  EXPECT_FALSE(fs.FileExists(dir / "Cartella.dat"));
}

// An installation deep in a user's folders can pass MAX_PATH (260 characters).
TEST(Win32FileSystemTest, PathsLongerThanMaxPathWork) {
  TempDir dir;
  Path deep = dir.path();
  for (int i = 0; i < 5; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  const Path file = deep / "Tabelle" / "Clienti.dat";
  ASSERT_GT(file.native().size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(ForceDirectories(file.parent_path()));
  {
    TFileStream out(file, FileMode::Create);
    out.WriteBuffer("dati", 4);
  }
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(Files(file.parent_path()), std::vector<std::string>{"Clienti.dat"});
  std::time_t when = 0;
  EXPECT_TRUE(CurrentFileSystem().ModifiedTime(file, when));
  ASSERT_TRUE(RenameFile(file, deep / "Tabelle" / "Clienti1.dat"));
  {
    TFileStream in(deep / "Tabelle" / "Clienti1.dat", FileMode::OpenRead);
    EXPECT_EQ(in.Size(), 4);
  }
  EXPECT_EQ(CurrentFileSystem().Canonical(deep / "Tabelle" / ".."),
            CurrentFileSystem().Canonical(deep));
  EXPECT_TRUE(RemoveFolderTree(dir / std::string(60, 'a')));
  EXPECT_FALSE(DirectoryExists(dir / std::string(60, 'a')));
}

// Names go to Windows in UTF-16, exactly: the euro sign and accented letters whatever the
// machine's ANSI code page, and names outside Windows-1252 are listed and opened all the same.
TEST(Win32FileSystemTest, NamesTravelInUtf16) {
  TempDir dir;
  const std::string text = Ansi("Città €\x81.dat");
  const Path path = dir.path() / PathFromText(text);
  EXPECT_EQ(path.filename().native(), std::wstring(L"Citt\u00e0 \u20ac\u0081.dat"));
  EXPECT_EQ(TextFromPath(path.filename()), text);
  WriteFile(path, "a");
  WriteFile(dir.path() / L"\u03a9mega.dat", "b");
  std::vector<std::string> names = Files(dir.path());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"Citt\xC3\xA0 \xE2\x82\xAC\xC2\x81.dat",
                                             "\xCE\xA9mega.dat"}));
  EXPECT_TRUE(FileExists(dir.path() / PathFromUtf8(names[1])));
  EXPECT_EQ(TextFromPath(PathFromUtf8(names[1])), "?mega.dat");
}

// Two spellings of one folder give one canonical path; what does not exist yet keeps its name
// below the canonical form of what does.
TEST(Win32FileSystemTest, CanonicalGivesOneSpellingForOnePlace) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Tarvelonica" / "Tabelle");
  FileSystem& fs = CurrentFileSystem();
  const Path canonical = fs.Canonical(dir / "Tarvelonica");
  EXPECT_EQ(fs.Canonical(dir / "TARVELONICA" / ""), canonical);
  EXPECT_EQ(fs.Canonical(dir / "Tarvelonica" / "Tabelle" / ".."), canonical);
  EXPECT_EQ(fs.Canonical(Path(dir.path().generic_wstring() + L"/tarvelonica")), canonical);
  EXPECT_NE(fs.Canonical(dir / "Tarvelonica" / "Tabelle"), canonical);
  EXPECT_EQ(fs.Canonical(dir / "tarvelonica" / "Nuovo"), canonical / "Nuovo");
}

TEST(Win32FileSystemTest, ExecutableFolderHoldsTheRunningProgram) {
  const Path folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.native().back(), L'\\');
  EXPECT_TRUE(FileExists(folder / "platform_win32_tests.exe"));
}

}  // namespace
}  // namespace qp
