#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "migration/driver/RiepilogoConversione.h"
#include "platform/SysUtils.h"
#include "shell/ErrorLog.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class ErrorLogTest : public ::testing::Test {
 protected:
  ErrorLogTest() : app(display) { app.SetTitle("Quenipor"); }

  // What start-up's top-level handler passes.
  void LogFromTopLevel(const std::string& prompted, const std::string& message, int8_t level = 0) {
    ScriviLog(app, installation(), prompted, message, "WinMain", 45, "Tarvelonica", nullptr,
              nullptr, "EMemTableError", "", 0, level);
  }

  // The installation folder as start-up forms it: ending with a separator.
  Path installation() const {
    Path p = dir.path();
    p += Path::preferred_separator;
    return p;
  }
  Path LogFile() const { return dir / "Debug" / "Quenipor.log"; }

  TempDir dir;
  test::RecordingErrorDisplay display;
  TApplication app;
};

std::string Entry(const std::string& date_time, const std::string& prompted,
                  const std::string& message) {
  return "Errore livello 0 in Quenipor\r\n" + date_time + ": '" + message + "'.\r\n" +
         "PromptedMessage: " + prompted + "\r\n" +
         "Exception (NONVTF): EMemTableError, modulo , riga 0\r\n" +
         "Exception: EMemTableError, modulo , riga 0.\r\n" +
         "Catch: Modulo Tarvelonica, riga 45, funzione WinMain.\r\n" + std::string(80, '-') +
         "\r\n";
}

// The date and time of line 2 come from the clock; the rest is fixed. Returns "date - time".
std::string DateTimeOfLine2(const std::string& log, size_t entry) {
  static const std::regex line2("\r\n([^\r\n]*) - ([^\r\n]*): '");
  auto it = std::sregex_iterator(log.begin(), log.end(), line2);
  std::advance(it, static_cast<long>(entry));
  if (it == std::sregex_iterator()) return "<no line 2>";
  return (*it)[1].str() + " - " + (*it)[2].str();
}

TEST_F(ErrorLogTest, TopLevelEntryIsWrittenWithoutBoxAndCreatesDebugFolder) {
  ASSERT_FALSE(std::filesystem::exists(dir / "Debug"));
  const std::string today = DateToStr(Date());
  LogFromTopLevel("", test::Ansi("Tabella non trovata: citt\xC3\xA0"));

  EXPECT_TRUE(display.boxes.empty());
  ASSERT_TRUE(std::filesystem::is_directory(dir / "Debug"));
  const std::string log = ReadFile(LogFile());
  const std::string when = DateTimeOfLine2(log, 0);
  EXPECT_EQ(log, Entry(when, "", test::Ansi("Tabella non trovata: citt\xC3\xA0")));
  EXPECT_EQ(when.substr(0, when.find(" - ")), today);
  EXPECT_TRUE(std::regex_match(when.substr(when.find(" - ") + 3), std::regex(R"(\d\d:\d\d:\d\d)")))
      << when;
}

TEST_F(ErrorLogTest, LevelAboveThresholdWritesNothingAndShowsNothing) {
  for (int8_t level : {int8_t{1}, int8_t{127}}) {
    LogFromTopLevel("Messaggio per l'utente", "boom", level);
  }
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "Debug"));
}

TEST_F(ErrorLogTest, PromptedMessageShowsBoxUnlessItIsZero) {
  LogFromTopLevel("0", "primo");
  EXPECT_TRUE(display.boxes.empty());

  LogFromTopLevel("Controllare il disco", "secondo");
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].text, "Controllare il disco");
  EXPECT_EQ(display.boxes[0].caption, "Errore nell'applicazione - (Tarvelonica,45)");
  EXPECT_EQ(display.boxes[0].icon, TMsgIcon::Error);

  // Both were written, one after the other, each with its own prompted message.
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(log, Entry(DateTimeOfLine2(log, 0), "0", "primo") +
                     Entry(DateTimeOfLine2(log, 1), "Controllare il disco", "secondo"));
}

TEST_F(ErrorLogTest, EntriesAreAppendedAfterWhatTheFileAlreadyHolds) {
  // An older log, written by hand with mixed line ends and no final one.
  WriteFile(LogFile(), "vecchia riga 1\r\nvecchia riga 2\nvecchia riga 3");
  LogFromTopLevel("", "nuovo");
  const std::string log = ReadFile(LogFile());
  EXPECT_EQ(log, "vecchia riga 1\r\nvecchia riga 2\r\nvecchia riga 3\r\n" +
                     Entry(DateTimeOfLine2(log, 0), "", "nuovo"));
}

TEST_F(ErrorLogTest, UnwritableLogLosesTheEntryQuietly) {
  // "Debug" is a file, so the folder cannot be made and nothing can be written below it.
  WriteFile(dir / "Debug", "not a folder");
  EXPECT_NO_THROW(LogFromTopLevel("", "perso"));
  EXPECT_EQ(ReadFile(dir / "Debug"), "not a folder");
  EXPECT_TRUE(display.boxes.empty());
}

#ifndef _WIN32  // Wine makes no symbolic links
// Every entry below `root` as it is, links not followed: a file's bytes, a link's target.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      entries[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    } else if (e.is_regular_file()) {
      entries[name] = ReadFile(e.path());
    } else {
      entries[name] = "<folder>";
    }
  }
  return entries;
}

// The error log and the run summary are written only into a real "Debug" folder of the
// installation: a link there, for the folder or for the file, leads outside it, and neither
// writer writes (or reads) through it.
TEST_F(ErrorLogTest, DebugWritersNeverWriteThroughALink) {
  namespace fs = std::filesystem;
  const fs::path fuori = dir / "Fuori";
  const struct {
    const char* what;
    std::function<void()> write;
    const char* file;
  } writers[] = {
      {"error log", [&] { LogFromTopLevel("", "perso"); }, "Quenipor.log"},
      {"run summary",
       [&] {
         TRiepilogoConversione riepilogo;
         riepilogo.esito = "Conversione terminata.";
         EXPECT_FALSE(ScriviRiepilogo(installation(), riepilogo));
       },
       "RiepilogoConversione.log"},
  };
  const struct {
    const char* what;
    std::function<void(const char* file)> arrange;
  } links[] = {
      {"Debug links to a folder elsewhere",
       [&](const char*) {
         fs::create_directories(fuori);
         fs::create_directory_symlink(fuori, dir / "Debug");
       }},
      {"Debug links to nothing yet",
       [&](const char*) { fs::create_directory_symlink(fuori, dir / "Debug"); }},
      {"the file links to a file elsewhere",
       [&](const char* file) {
         WriteFile(fuori / "altrui.txt", "someone else's");
         fs::create_directories(dir / "Debug");
         fs::create_symlink(fuori / "altrui.txt", dir / "Debug" / file);
       }},
  };
  for (const auto& w : writers) {
    for (const auto& l : links) {
      SCOPED_TRACE(std::string(w.what) + ", " + l.what);
      fs::remove_all(fuori);
      fs::remove_all(dir / "Debug");
      l.arrange(w.file);
      const auto before = Snapshot(dir.path());
      EXPECT_NO_THROW(w.write());
      EXPECT_EQ(Snapshot(dir.path()), before);
      EXPECT_TRUE(display.boxes.empty());
    }
    // Once "Debug" is a real folder again, the writer writes there.
    fs::remove_all(dir / "Debug");
    fs::create_directories(dir / "Debug");
    if (std::string(w.what) == "run summary") {
      TRiepilogoConversione riepilogo;
      riepilogo.esito = "Conversione terminata.";
      EXPECT_TRUE(ScriviRiepilogo(installation(), riepilogo));
    } else {
      w.write();
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Debug" / w.file))) << w.what;
  }
}
#endif

TEST(AggiungiRigaTest, CreatesTheFileAndAppendsLineByLine) {
  TempDir dir;
  const Path file = dir / "righe.txt";
  AggiungiRiga(file, "uno");
  AggiungiRiga(file, "");
  AggiungiRiga(file, test::Ansi("tre \xC3\xA8"));
  EXPECT_EQ(ReadFile(file), "uno\r\n\r\ntre \xE8\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "righe.txt.tmp"));
}

}  // namespace
}  // namespace qp
