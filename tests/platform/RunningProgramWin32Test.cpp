// Whether a program runs from an executable, on Windows: a stand-in started from a copy named
// Tarvelonica.exe, seen by the open without sharing and, where a read-only file refuses that
// open, by the process list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/RunningProgram.h"
#include "platform/WindowsApi.h"
#include "support/ProgrammaInEsecuzione.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

// Whether `condizione` holds within a bound that only a hang exceeds: a process's hold on its
// image and its release may come a moment after CreateProcessW and the wait return.
bool Entro(const std::function<bool()>& condizione) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condizione()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The error of the open for writing without sharing that the detector makes.
DWORD ErroreApertura(const Path& file) {
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return ERROR_SUCCESS;
}

TEST(RunningProgramWin32Test, AStandInIsRunningUntilItEnds) {
  const test::TempDir installazione;
  const Path exe = installazione / "Tarvelonica.exe";
  test::ProgrammaInEsecuzione programma(exe);
  EXPECT_TRUE(Entro([&] { return ProgramRunning(exe); }));
  EXPECT_EQ(ErroreApertura(exe), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Named as Windows would also find it.
  EXPECT_TRUE(ProgramRunning(installazione / "TARVELONICA.EXE"));
  EXPECT_TRUE(ProgramRunning(installazione / "." / "tarvelonica.exe"));
  // Another file of the same folder is not the program.
  test::WriteFile(installazione / "Tarvelonica.ini", "");
  EXPECT_FALSE(ProgramRunning(installazione / "Tarvelonica.ini"));

  programma.Termina();
  EXPECT_TRUE(Entro([&] { return !ProgramRunning(exe); }));
}

// Where the open is refused for another reason, this PC's processes tell.
TEST(RunningProgramWin32Test, TheProcessListNamesTheStandInWhileItRuns) {
  const test::TempDir installazione;
  const Path exe = installazione / "Tarvelonica.exe";
  test::WriteFile(exe, "MZ");
  EXPECT_FALSE(ProcessRunningFrom(exe));
  {
    // A program of that name in another folder is not this installation's.
    const test::TempDir altrove;
    test::ProgrammaInEsecuzione altro(altrove / "Tarvelonica.exe");
    ASSERT_TRUE(Entro([&] { return ProcessRunningFrom(altrove / "Tarvelonica.exe"); }));
    EXPECT_FALSE(ProcessRunningFrom(exe));
  }
  test::ProgrammaInEsecuzione programma(exe);
  EXPECT_TRUE(Entro([&] { return ProcessRunningFrom(exe); }));
  EXPECT_TRUE(ProcessRunningFrom(installazione / "." / "TARVELONICA.exe"));
  programma.Termina();
  EXPECT_TRUE(Entro([&] { return !ProcessRunningFrom(exe); }));
}

// A standard user under Program Files may not open it for writing at all; a read-only file
// refuses that open the same way, running or not, and the process list answers instead.
TEST(RunningProgramWin32Test, WhereTheOpenIsDeniedTheProcessListAnswers) {
  const test::TempDir installazione;
  const Path exe = installazione / "Tarvelonica.exe";
  test::ProgrammaInEsecuzione programma(exe);
  ASSERT_TRUE(SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD errore = ErroreApertura(exe);
  if (errore != ERROR_ACCESS_DENIED) {
    SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Wine checks the sharing first (32), and run by root opens a read-only file for writing.
    GTEST_SKIP() << "the open of the read-only running file was not denied access (error " << errore
                 << ")";
  }
  EXPECT_TRUE(Entro([&] { return ProgramRunning(exe); }));
  programma.Termina();
  EXPECT_TRUE(Entro([&] { return !ProgramRunning(exe); }));
  SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
}

// A virus scanner that holds Tarvelonica.exe for a moment is no Tarvelonica running; a hold
// that lasts (Tarvelonica run from this installation by another PC of a share) is one.
TEST(RunningProgramWin32Test, AMomentaryHoldOfTheExecutableIsNoProgramRunning) {
  const test::TempDir cartella;
  const Path exe = cartella.path() / "Tarvelonica.exe";
  test::WriteFile(exe, "MZ");
  for (const bool per_sempre : {false, true}) {
    SCOPED_TRACE(per_sempre ? "held for good" : "held for 100 ms");
    const HANDLE presa = CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(presa, INVALID_HANDLE_VALUE);
    std::thread rilascio([&] {
      if (!per_sempre) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(presa);
      }
    });
    const bool in_esecuzione = ProgramRunning(exe);
    rilascio.join();
    if (per_sempre) CloseHandle(presa);
    EXPECT_EQ(in_esecuzione, per_sempre);
  }
}

}  // namespace
}  // namespace qp
