#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "platform/Stream.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::TempDir;
using test::WriteFile;
using test::ReadFile;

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

TEST(FileSystemTest, MasksFollowWindowsWildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"Materiali1.dat", "Materiali*.dat", true},   {"materiali.DAT", "Materiali*.dat", true},
      {"Materiali1.dat.bak", "Materiali*.dat", false}, {"A.tpa", "*.tpa", true},
      {"A.tpm", "*.tpa", false},                    {"AB.dat", "A?.dat", true},
      {"A.dat", "A?.dat", false},                   {"Clienti.dat", "Clienti.dat", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
  }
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
