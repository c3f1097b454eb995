// Whether a program runs from an executable: the judgement on the open and the process list,
// and the detector a test installs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/RunningProgram.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

TEST(RunningProgramTest, JudgesTheOpenAndAfterARefusalThisPcsProcesses) {
  const Path exe = PathFromUtf8("C:\\Programmi\\Tarvelonica\\Tarvelonica.exe");
  const std::vector<Path> nessuno;
  const std::vector<Path> altri = {PathFromUtf8("C:\\Windows\\explorer.exe"),
                                   PathFromUtf8("D:\\Programmi\\Tarvelonica\\Tarvelonica.exe"),
                                   PathFromUtf8("C:\\Programmi\\Tarvelonica\\Tarvelonica.exe.bak")};
  struct Case {
    const char* what;
    ExecutableOpen open;
    std::vector<Path> images;
    bool running;
  };
  const Case cases[] = {
      {"opened: no process holds it", ExecutableOpen::Opened, {exe}, false},
      {"a sharing violation, whatever this PC runs", ExecutableOpen::SharingViolation, nessuno,
       true},
      {"refused, not among the processes", ExecutableOpen::Refused, altri, false},
      {"refused, no process could be queried", ExecutableOpen::Refused, nessuno, false},
      {"refused, the same path", ExecutableOpen::Refused, {altri[0], exe}, true},
      {"refused, another letter case",
       ExecutableOpen::Refused,
       {PathFromUtf8("c:\\PROGRAMMI\\tarvelonica\\TARVELONICA.EXE")},
       true},
      {"refused, the verbatim form with '/'",
       ExecutableOpen::Refused,
       {PathFromUtf8("\\\\?\\C:/Programmi/Tarvelonica/Tarvelonica.exe")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JudgeProgramRunning(c.open, exe, c.images), c.running);
  }
  // Letters beyond ASCII fold as Windows folds them.
  EXPECT_TRUE(JudgeProgramRunning(ExecutableOpen::Refused,
                                  PathFromUtf8("\\\\server\\Ditta Città\\Tarvelonica.exe"),
                                  {PathFromUtf8("\\\\SERVER\\DITTA CITTÀ\\tarvelonica.exe")}));
  EXPECT_TRUE(JudgeProgramRunning(ExecutableOpen::Refused,
                                  PathFromUtf8("\\\\?\\UNC\\server\\share\\Tarvelonica.exe"),
                                  {PathFromUtf8("\\\\server\\share\\Tarvelonica.exe")}));
}

TEST(RunningProgramTest, AFileNoProgramRunsFromOrNoFileIsNotRunningUnlessADetectorSaysSo) {
  const test::TempDir cartella;
  test::WriteFile(cartella / "Tarvelonica.exe", "MZ");
  EXPECT_FALSE(ProgramRunning(cartella / "Tarvelonica.exe"));
  EXPECT_FALSE(ProgramRunning(cartella / "Manca.exe"));
  std::vector<Path> chiesti;
  {
    const ScopedRunningProgramDetector esterno([&](const Path& p) {
      chiesti.push_back(p);
      return true;
    });
    EXPECT_TRUE(ProgramRunning(cartella / "Tarvelonica.exe"));
    {
      const ScopedRunningProgramDetector interno([](const Path&) { return false; });
      EXPECT_FALSE(ProgramRunning(cartella / "Tarvelonica.exe"));
    }
    EXPECT_TRUE(ProgramRunning(cartella / "Manca.exe"));  // the outer one again
  }
  EXPECT_FALSE(ProgramRunning(cartella / "Tarvelonica.exe"));
  const std::vector<Path> attesi = {cartella / "Tarvelonica.exe", cartella / "Manca.exe"};
  EXPECT_EQ(chiesti, attesi);
}

}  // namespace
}  // namespace qp
