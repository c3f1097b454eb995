// Absolute paths by the platform's rules: a network share stays a network share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/TestSupport.h"

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp {
namespace {

namespace fs = std::filesystem;

// Moves into `folder` for the lifetime of this object.
class NellaCartella {
 public:
  explicit NellaCartella(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~NellaCartella() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

#ifdef _WIN32
TEST(PathsTest, WindowsFormsKeepTheirMeaning) {
  const test::TempDir dir;
  const NellaCartella qui(dir.path());
  const std::wstring cwd = fs::current_path().native();
  struct Caso {
    std::wstring in, atteso;
  };
  const Caso casi[] = {
      {L"\\\\server\\share\\Tarvelonica", L"\\\\server\\share\\Tarvelonica"},
      {L"\\\\server\\share\\Tarvelonica\\", L"\\\\server\\share\\Tarvelonica\\"},
      {L"//server/share/Tarvelonica", L"\\\\server\\share\\Tarvelonica"},
      {L"\\\\server\\share\\Belmoria\\..\\Tarvelonica", L"\\\\server\\share\\Tarvelonica"},
      {L"Tarvelonica", cwd + L"\\Tarvelonica"},
      {L".\\Tarvelonica\\.\\Tabelle\\..", cwd + L"\\Tarvelonica"},
      {L"C:\\Program Files (x86)\\Tarvelonica\\", L"C:\\Program Files (x86)\\Tarvelonica\\"},
      {L"C:\\Programmi\\..\\Tarvelonica", L"C:\\Tarvelonica"},
      // The verbatim prefix takes the path as it is.
      {L"\\\\?\\C:\\Tarvelonica\\..\\x", L"\\\\?\\C:\\Tarvelonica\\..\\x"},
      {L"\\\\?\\UNC\\server\\share\\Tarvelonica", L"\\\\?\\UNC\\server\\share\\Tarvelonica"},
      {L"", L""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(Utf8FromPath(c.in));
    EXPECT_EQ(AbsolutePath(c.in).native(), c.atteso);
  }
}

TEST(PathsTest, DriveRelativePathJoinsThatDrivesCurrentFolder) {
  // "C:x" is relative to the current folder of drive C:, not to C:'s root.
  const test::TempDir dir;
  const NellaCartella qui(dir.path() / "");
  const fs::path cartella = fs::current_path();
  const std::wstring drive = cartella.root_name().native();
  ASSERT_EQ(drive.size(), 2u) << Utf8FromPath(cartella);
  EXPECT_EQ(AbsolutePath(drive + L"Tarvelonica"), cartella / L"Tarvelonica");
  EXPECT_EQ(AbsolutePath(drive + L"..\\Tarvelonica"), cartella.parent_path() / L"Tarvelonica");
  // Rooted without a drive: the current drive's root.
  EXPECT_EQ(AbsolutePath(L"\\Tarvelonica"), fs::path(drive + L"\\Tarvelonica"));
}
#else
TEST(PathsTest, PosixPathsAreJoinedToTheCurrentFolder) {
  const test::TempDir dir;
  const NellaCartella qui(dir.path());
  const fs::path cwd = fs::current_path();
  struct Caso {
    fs::path in, atteso;
  };
  const Caso casi[] = {
      {"Tarvelonica", cwd / "Tarvelonica"},
      {"./Tarvelonica/./Tabelle/..", cwd / "Tarvelonica" / ""},
      {"/srv/Tarvelonica/", "/srv/Tarvelonica/"},
      {"/srv/Belmoria/../Tarvelonica", "/srv/Tarvelonica"},
      // A backslash is part of a name here, not a separator.
      {"\\\\server\\share", cwd / "\\\\server\\share"},
      {"", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.in.string());
    EXPECT_EQ(AbsolutePath(c.in), c.atteso);
  }
}
#endif

}  // namespace
}  // namespace qp
