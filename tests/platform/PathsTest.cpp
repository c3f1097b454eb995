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
  // Windows remembers the current folder of each drive; "C:x" is relative to C:'s.
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const fs::path cartella_c(windows);
  { const NellaCartella su_c(cartella_c); }
  const test::TempDir dir;
  const NellaCartella altrove(dir.path());
  const std::wstring drive = cartella_c.root_name().native();
  const fs::path atteso = cartella_c / L"Tarvelonica";
  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW((drive + L"Tarvelonica").c_str(), MAX_PATH, full, nullptr), 0u);
  EXPECT_EQ(AbsolutePath(drive + L"Tarvelonica").native(), std::wstring(full));
  EXPECT_EQ(AbsolutePath(drive + L"Tarvelonica").root_name(), cartella_c.root_name());
  EXPECT_TRUE(AbsolutePath(drive + L"Tarvelonica").is_absolute());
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
