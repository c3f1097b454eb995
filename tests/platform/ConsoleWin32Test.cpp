// The standard streams on Windows: to a console, text shows right whatever the console's code
// page, which stays as it was; to a pipe, the UTF-8 bytes go out unchanged. Runs on a display
// (a console of its own needs one under Wine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/WindowsApi.h"

namespace qp {
namespace {

// A console of this process's own, standard output on it for the test's length.
class ConsoleWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();  // whatever console the test runner gave
    ASSERT_TRUE(AllocConsole()) << "error " << GetLastError();
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE);
    // Room for the longest text of the tests without scrolling.
    ASSERT_TRUE(SetConsoleScreenBufferSize(console_, COORD{80, 200}));
    precedente_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, console_);
  }
  void TearDown() override {
    SetStdHandle(STD_OUTPUT_HANDLE, precedente_);
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
    FreeConsole();
  }

  COORD Cursore() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console_, &info);
    return info.dwCursorPosition;
  }
  // `n` characters of the screen from `da` on, row after row.
  std::u16string Schermo(COORD da, size_t n) const {
    std::wstring letti(n, L'\0');
    DWORD quanti = 0;
    ReadConsoleOutputCharacterW(console_, letti.data(), static_cast<DWORD>(n), da, &quanti);
    letti.resize(quanti);
    return std::u16string(letti.begin(), letti.end());
  }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  HANDLE precedente_ = nullptr;
};

TEST_F(ConsoleWin32Test, AccentedTextShowsRightAndTheCodePageStays) {
  // The code pages of Italian consoles, and Windows' own ANSI one.
  for (UINT pagina : {850u, 437u, 1252u}) {
    ASSERT_TRUE(SetConsoleOutputCP(pagina)) << pagina;
    const COORD inizio = Cursore();
    // "già €": the buffer of the tool may end between the two bytes of "à".
    ASSERT_TRUE(WriteStandard(StandardStream::kOutput, "gi\xC3"));
    ASSERT_TRUE(WriteStandard(StandardStream::kOutput, "\xA0 \xE2\x82\xAC fine"));
    EXPECT_EQ(Schermo(inizio, 10), u"gi\u00E0 \u20AC fine") << "code page " << pagina;
    EXPECT_EQ(GetConsoleOutputCP(), pagina);
    ASSERT_TRUE(WriteStandard(StandardStream::kOutput, "\n"));
  }
}

TEST_F(ConsoleWin32Test, TextLongerThanOneConsoleWriteComesOutWhole) {
  std::string testo;
  for (int i = 0; i < 10'000; ++i) testo += "\xC3\xA8";  // è
  const COORD inizio = Cursore();
  ASSERT_TRUE(WriteStandard(StandardStream::kOutput, testo));
  EXPECT_EQ(Schermo(inizio, 10'001), std::u16string(10'000, u'\u00E8') + u' ');
}

// What a pipe receives (the tool's output piped into another program, or read by a test).
TEST(ConsoleWin32PipeTest, APipeGetsTheUtf8BytesUnchanged) {
  HANDLE lettura = nullptr;
  HANDLE scrittura = nullptr;
  ASSERT_TRUE(CreatePipe(&lettura, &scrittura, nullptr, 1 << 16));
  std::fflush(stdout);
  const int originale = _dup(_fileno(stdout));
  ASSERT_GE(originale, 0);
  // Standard output becomes the pipe, for the C library and for Windows alike.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(scrittura), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(_dup2(fd, _fileno(stdout)), 0);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));

  const std::string testo = "gi\xC3\xA0 \xE2\x82\xAC\n";
  const bool scritto = WriteStandard(StandardStream::kOutput, "gi\xC3") &&
                       WriteStandard(StandardStream::kOutput, "\xA0 \xE2\x82\xAC\n") &&
                       FlushStandard(StandardStream::kOutput);

  _dup2(originale, _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  _close(originale);
  _close(fd);  // closes `scrittura`: the pipe's end
  ASSERT_TRUE(scritto);

  std::string letti(64, '\0');
  DWORD quanti = 0;
  ASSERT_TRUE(ReadFile(lettura, letti.data(), static_cast<DWORD>(letti.size()), &quanti, nullptr));
  letti.resize(quanti);
  CloseHandle(lettura);
  EXPECT_EQ(letti, testo);
}

}  // namespace
}  // namespace qp
