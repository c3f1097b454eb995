// The VirtualStore mirror of a path: which paths Windows' file virtualization covers and where
// it puts their copies; the layout in force and the tests' own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/VirtualStore.h"
#include "support/TestSupport.h"

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp {
namespace {

// Paths written with "/" whichever the platform: Path reads them on both.
Path P(const char* generic) { return Path(generic).make_preferred(); }

TEST(VirtualStoreTest, MirrorOfPathsBelowTheVirtualizedRootsOnly) {
  const std::vector<Path> radici = {P("/Program Files"), P("/Program Files (x86)"),
                                    P("/ProgramData"), P("/Windows")};
  const Path locale = P("/Users/Mario/AppData/Local");
  struct Caso {
    const char* percorso;
    const char* atteso;  // "" for no mirror
  };
  const Caso casi[] = {
      {"/Program Files (x86)/Tarvelonica",
       "/Users/Mario/AppData/Local/VirtualStore/Program Files (x86)/Tarvelonica"},
      {"/Program Files/Tarvelonica/",  // the trailing separator is not carried over
       "/Users/Mario/AppData/Local/VirtualStore/Program Files/Tarvelonica"},
      // Letter case ignored when matching; the mirror keeps the path's own spelling.
      {"/PROGRAM FILES (X86)/Belmoria/Tarvelonica",
       "/Users/Mario/AppData/Local/VirtualStore/PROGRAM FILES (X86)/Belmoria/Tarvelonica"},
      {"/ProgramData/Tarvelonica",
       "/Users/Mario/AppData/Local/VirtualStore/ProgramData/Tarvelonica"},
      {"/Program Files", "/Users/Mario/AppData/Local/VirtualStore/Program Files"},
      // A name that only begins like a root is not below it.
      {"/Program Files Belmoria/Tarvelonica", ""},
      {"/Tarvelonica", ""},
      {"/Users/Mario/Tarvelonica", ""},
      {"/Dati/Program Files/Tarvelonica", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(VirtualStoreMirror(P(c.percorso), locale, radici), P(c.atteso));
  }
  // Without a local application data folder there is nowhere to look.
  EXPECT_EQ(VirtualStoreMirror(P("/Program Files/Tarvelonica"), Path(), radici), Path());
  EXPECT_EQ(VirtualStoreMirror(P("/Program Files/Tarvelonica"), locale, {}), Path());
}

#ifdef _WIN32
// As the paths come on a user's PC: drives, a network share.
TEST(VirtualStoreTest, MirrorOfWindowsPaths) {
  const std::vector<Path> radici = {L"C:\\Program Files", L"C:\\Program Files (x86)",
                                    L"C:\\ProgramData", L"C:\\Windows"};
  const Path locale = L"C:\\Users\\Mario\\AppData\\Local";
  struct Caso {
    const wchar_t* percorso;
    const wchar_t* atteso;
  };
  const Caso casi[] = {
      {L"C:\\Program Files (x86)\\Tarvelonica\\",
       L"C:\\Users\\Mario\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Tarvelonica"},
      {L"C:\\Program Files\\Tarvelonica",
       L"C:\\Users\\Mario\\AppData\\Local\\VirtualStore\\Program Files\\Tarvelonica"},
      {L"c:\\program files (x86)\\tarvelonica",
       L"C:\\Users\\Mario\\AppData\\Local\\VirtualStore\\program files (x86)\\tarvelonica"},
      {L"C:/Program Files (x86)/Tarvelonica",
       L"C:\\Users\\Mario\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Tarvelonica"},
      {L"C:\\Windows\\Tarvelonica",
       L"C:\\Users\\Mario\\AppData\\Local\\VirtualStore\\Windows\\Tarvelonica"},
      // Another drive, the root of the system drive, a network share: never virtualized.
      {L"D:\\Program Files (x86)\\Tarvelonica", L""},
      {L"C:\\Tarvelonica", L""},
      {L"\\\\server\\share\\Program Files (x86)\\Tarvelonica", L""},
      {L"\\\\server\\Program Files (x86)\\Tarvelonica", L""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(Utf8FromPath(c.percorso));
    EXPECT_EQ(VirtualStoreMirror(c.percorso, locale, radici).native(), std::wstring(c.atteso));
  }
}

// The machine's own layout (Wine's, under the tests): the known folders.
TEST(VirtualStoreTest, FolderOfAnInstallationUnderTheSystemsProgramFiles) {
  const VirtualStoreLayout sistema = CurrentVirtualStoreLayout();
  ASSERT_FALSE(sistema.local_app_data.empty());
  const wchar_t* env = _wgetenv(L"LOCALAPPDATA");
  if (env != nullptr) {
    EXPECT_EQ(RealFileSystem().Canonical(sistema.local_app_data),
              RealFileSystem().Canonical(Path(env)));
  }
  wchar_t x86[MAX_PATH];
  ASSERT_TRUE(GetEnvironmentVariableW(L"ProgramFiles(x86)", x86, MAX_PATH) > 0);
  const Path installazione = Path(x86) / L"Tarvelonica" / L"";
  const Path atteso =
      sistema.local_app_data / L"VirtualStore" / Path(x86).relative_path() / L"Tarvelonica";
  EXPECT_EQ(VirtualStoreFolder(installazione), atteso);
  // The verbatim form names the same folder; a relative path is made absolute first.
  EXPECT_EQ(VirtualStoreFolder(L"\\\\?\\" + installazione.native()), atteso);
  EXPECT_EQ(VirtualStoreFolder(L"C:\\Tarvelonica\\"), Path());
}
#else
TEST(VirtualStoreTest, NoVirtualizationOutsideWindows) {
  EXPECT_EQ(CurrentVirtualStoreLayout().local_app_data, Path());
  EXPECT_EQ(VirtualStoreFolder("/Program Files (x86)/Tarvelonica/"), Path());
}
#endif

TEST(VirtualStoreTest, ATestLayoutHoldsWhileInstalled) {
  const test::TempDir radice;
  const Path installazione = radice / "Programmi" / "Tarvelonica" / "";
  const Path prima = VirtualStoreFolder(installazione);
  {
    ScopedVirtualStoreLayout layout({radice / "Locale", {radice / "Programmi"}});
    EXPECT_EQ(VirtualStoreFolder(installazione), radice / "Locale" / "VirtualStore" /
                                                     (radice / "Programmi").relative_path() /
                                                     "Tarvelonica");
    {
      ScopedVirtualStoreLayout interno({radice / "Altro", {}});
      EXPECT_EQ(VirtualStoreFolder(installazione), Path());
    }
    EXPECT_EQ(CurrentVirtualStoreLayout().local_app_data, radice / "Locale");
  }
  EXPECT_EQ(VirtualStoreFolder(installazione), prima);
}

}  // namespace
}  // namespace qp
