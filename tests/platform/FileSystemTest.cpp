#include <gtest/gtest.h>

#include "platform/FileSystem.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(FileSystemTest, AFolderIsNoFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Tarvelonica.exe");
  EXPECT_FALSE(FileExists(dir / "Tarvelonica.exe"));
  EXPECT_TRUE(DirectoryExists(dir / "Tarvelonica.exe"));
  WriteFile(dir / "Versione1.1.0.ver", "");
  EXPECT_TRUE(FileExists(dir / "Versione1.1.0.ver"));
  EXPECT_FALSE(DirectoryExists(dir / "Versione1.1.0.ver"));
}

TEST(FileSystemTest, NamesResolveIgnoringLetterCaseAsOnWindows) {
  TempDir dir;
  WriteFile(dir / "TABELLE" / "clienti.DAT", "x");
  EXPECT_TRUE(FileExists(dir / "Tabelle" / "Clienti.dat"));
  TFileStream in(dir / "tabelle" / "CLIENTI.dat", FileMode::OpenRead);
  EXPECT_EQ(in.Size(), 1);
  // A new file goes into the existing folder, whatever case the caller wrote it in.
  ASSERT_TRUE(CreateOrTruncate(dir / "Tabelle" / "Nuovo.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir / "TABELLE" / "Nuovo.dat"));
}

TEST(FileSystemTest, RenameNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "old.dat", "old");
  WriteFile(dir / "NEW.dat", "new");
  EXPECT_FALSE(RenameFile(dir / "old.dat", dir / "new.dat"));
  EXPECT_EQ(ReadFile(dir / "old.dat"), "old");
  EXPECT_EQ(ReadFile(dir / "NEW.dat"), "new");
  EXPECT_TRUE(RenameFile(dir / "old.dat", dir / "other.dat"));
  EXPECT_EQ(ReadFile(dir / "other.dat"), "old");
  EXPECT_FALSE(RenameFile(dir / "missing.dat", dir / "x.dat"));
}

TEST(FileSystemTest, CreateOrTruncateEmptiesAndForceDirectoriesMakesParents) {
  TempDir dir;
  WriteFile(dir / "m.ver", "something");
  ASSERT_TRUE(CreateOrTruncate(dir / "m.ver"));
  EXPECT_EQ(std::filesystem::file_size(dir / "m.ver"), 0u);
  ASSERT_TRUE(ForceDirectories(dir / "a" / "b" / "Debug"));
  EXPECT_TRUE(DirectoryExists(dir / "a" / "b" / "Debug"));
  EXPECT_FALSE(CreateOrTruncate(dir / "missing" / "m.ver"));
}

// What a commit asks before it moves files: a missing file has a reason, a file of our own in
// a folder of our own has none; the free space is known and a folder's entries can be synced.
TEST(FileSystemTest, ACommitCanAskBeforeItMoves) {
  TempDir dir;
  FileSystem& fs = CurrentFileSystem();
  WriteFile(dir / "Clienti.dat", "dati");
  EXPECT_EQ(fs.WhyNotReplaceable(dir / "Clienti.dat"), "");
  EXPECT_EQ(fs.WhyNotReplaceable(dir / "clienti.DAT"), "");
  EXPECT_EQ(fs.WhyNotReplaceable(dir / "Manca.dat"), "il file non esiste");
  int64_t libero = -1;
  EXPECT_TRUE(fs.FreeSpace(dir.path(), libero));
  EXPECT_GT(libero, 0);
  EXPECT_TRUE(fs.SyncDirectory(dir.path()));
}

#ifndef _WIN32
// A rename writes the folder, not the file: a folder we may not write keeps its files in place.
TEST(FileSystemTest, AFolderWeMayNotWriteKeepsItsFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  TempDir dir;
  std::filesystem::create_directory(dir / "Tabelle");
  WriteFile(dir / "Tabelle" / "Clienti.dat", "dati");
  ::chmod((dir / "Tabelle").c_str(), 0555);
  EXPECT_EQ(CurrentFileSystem().WhyNotReplaceable(dir / "Tabelle" / "Clienti.dat"),
            "la cartella non \xE8 scrivibile");
  ::chmod((dir / "Tabelle").c_str(), 0755);
}
#endif

TEST(FileSystemTest, MasksFollowWindowsWildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"Materiali1.dat", "Materiali*.dat", true},
      {"materiali.DAT", "Materiali*.dat", true},
      {"Materiali1.dat.bak", "Materiali*.dat", false},
      {"A.tpa", "*.tpa", true},
      {"A.tpm", "*.tpa", false},
      {"AB.dat", "A?.dat", true},
      {"A.dat", "A?.dat", false},
      {"Clienti.dat", "Clienti.dat", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
  }
}

#ifndef _WIN32
// Only regular files are opened: a named pipe in a data folder would otherwise block the run
// forever waiting for a writer, and a device would be read as if it were a table.
TEST(FileSystemTest, OnlyRegularFilesOpenAndAPipeNeverBlocks) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Clienti.dat").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "Cartella.dat");
  FileSystem& fs = CurrentFileSystem();
  for (const char* name : {"Clienti.dat", "Cartella.dat"}) {
    SCOPED_TRACE(name);
    for (FileMode mode : {FileMode::OpenRead, FileMode::OpenReadWrite, FileMode::Create}) {
      EXPECT_EQ(fs.Open(dir / name, mode), nullptr);
    }
  }
  EXPECT_EQ(fs.Kind(dir / "Clienti.dat"), FileKind::Other);
  EXPECT_EQ(fs.Open(PathFromText("/dev/zero"), FileMode::OpenRead), nullptr);
  const auto entries = fs.ListDirectory(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  for (const DirEntry& e : entries) {
    EXPECT_EQ(e.kind, e.name == "Clienti.dat" ? FileKind::Other : FileKind::Directory) << e.name;
  }
}

// A link where a file is to be written is refused, so nothing is created where it leads; links
// are read through, and removing one removes the link alone.
TEST(FileSystemTest, WritesNeverFollowALinkAndRemovalTakesTheLinkOnly) {
  TempDir dir;
  std::filesystem::create_directory(dir / "fuori");
  std::filesystem::create_symlink(dir / "fuori" / "creato.ver", dir / "Versione1.1.0.ver");
  FileSystem& fs = CurrentFileSystem();
  EXPECT_EQ(fs.Kind(dir / "Versione1.1.0.ver"), FileKind::Missing);
  EXPECT_EQ(fs.Kind(dir / "versione1.1.0.VER", /*follow_links=*/false), FileKind::Link);
  EXPECT_FALSE(CreateOrTruncate(dir / "Versione1.1.0.ver"));
  EXPECT_FALSE(std::filesystem::exists(dir / "fuori" / "creato.ver"));

  WriteFile(dir / "fuori" / "dati.dat", "dati");
  std::filesystem::create_symlink(dir / "fuori" / "dati.dat", dir / "collegato.dat");
  EXPECT_EQ(fs.Open(dir / "collegato.dat", FileMode::OpenReadWrite), nullptr);
  EXPECT_NE(fs.Open(dir / "collegato.dat", FileMode::OpenRead), nullptr);
  EXPECT_TRUE(fs.RemoveFile(dir / "collegato.dat"));
  EXPECT_EQ(ReadFile(dir / "fuori" / "dati.dat"), "dati");
}

TEST(FileSystemTest, RemoveFolderTreeRemovesLinksWithoutFollowingThem) {
  TempDir dir;
  WriteFile(dir / "tenere" / "a.dat", "a");
  WriteFile(dir / "Tabelle" / "Sotto" / "b.dat", "b");
  std::filesystem::create_directory_symlink(dir / "tenere", dir / "Tabelle" / "link");
  EXPECT_TRUE(RemoveFolderTree(dir / "tabelle"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Tabelle"));
  EXPECT_EQ(ReadFile(dir / "tenere" / "a.dat"), "a");
  EXPECT_TRUE(RemoveFolderTree(dir / "mai-esistita"));
}

TEST(FileSystemTest, CanonicalGivesOneSpellingForOnePlace) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Tarvelonica" / "Tabelle");
  std::filesystem::create_directory_symlink(dir / "Tarvelonica", dir / "collegamento");
  FileSystem& fs = CurrentFileSystem();
  const Path canonical = fs.Canonical(dir / "Tarvelonica");
  EXPECT_EQ(fs.Canonical(dir / "collegamento"), canonical);
  EXPECT_EQ(fs.Canonical(dir / "TARVELONICA" / ""), canonical);
  EXPECT_EQ(fs.Canonical(dir / "Tarvelonica" / "Tabelle" / ".."), canonical);
  EXPECT_NE(fs.Canonical(dir / "Tarvelonica" / "Tabelle"), canonical);
}

#endif

TEST(FileSystemTest, ModifiedTimeAndSizeAreTheFilesOwn) {
  TempDir dir;
  WriteFile(dir / "a.dat", "abc");
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
  std::filesystem::last_write_time(dir / "a.dat", when);
  std::time_t t = 0;
  ASSERT_TRUE(CurrentFileSystem().ModifiedTime(dir / "A.DAT", t));
  EXPECT_NEAR(static_cast<double>(std::time(nullptr) - t), 50 * 3600.0, 5.0);
  EXPECT_FALSE(CurrentFileSystem().ModifiedTime(dir / "none.dat", t));
  int64_t size = 0;
  ASSERT_TRUE(CurrentFileSystem().FileSize(dir / "A.DAT", size));
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(CurrentFileSystem().FileSize(dir / "none.dat", size));
}

TEST(StreamTest, MissingFileIsAnOpenErrorNamingTheFile) {
  TempDir dir;
  try {
    TFileStream in(dir / "none.dat", FileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file "), std::string::npos);
    EXPECT_NE(e.Message().find("none.dat"), std::string::npos);
  }
}

TEST(StreamTest, ShortReadIsAStreamReadError) {
  TMemoryStream s;
  s.Assign("abc");
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

}  // namespace
}  // namespace qp
