// A run stopped dead (the process killed, the power cut) at any point, followed by one new
// start, leaves the installation byte for byte either as it was before the run or completely
// converted with its marker: never a mix, and the start's box says which. The run is made in a
// child process whose file system ends it, without any clean-up, just before the chosen write,
// rename, removal or sync; the parent then starts the program as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ArchivioDemo.h"
#include "engine/Collation.h"
#include "migration/driver/Conversione.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/Startup.h"
#include "support/ConversioneProva.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using Vista = test::VistaRegistrata;

// The real file system, counting every operation that changes something on the disk (an
// open that creates or may write, a write, a truncation, a sync, a rename, a removal, a folder
// made or synced). With `fine` set, the process ends at once in front of that operation, as a
// killed process would: no destructor, no clean-up, no flush of anything.
class DiscoCheSiSpegne : public test::ForwardingFileSystem {
 public:
  static constexpr int kUscitaSpento = 77;
  std::atomic<int64_t> operazioni{0};
  int64_t fine = 0;  // 0: never

  class Handle : public test::ForwardingFileHandle {
   public:
    Handle(DiscoCheSiSpegne& disco, std::unique_ptr<FileHandle> interno)
        : ForwardingFileHandle(std::move(interno)), disco_(disco) {}
    int64_t Write(const void* buffer, int64_t count) override {
      disco_.Operazione();
      return ForwardingFileHandle::Write(buffer, count);
    }
    bool Truncate(int64_t size) override {
      disco_.Operazione();
      return ForwardingFileHandle::Truncate(size);
    }
    bool Sync() override {
      disco_.Operazione();
      return ForwardingFileHandle::Sync();
    }

   private:
    DiscoCheSiSpegne& disco_;
  };

  std::unique_ptr<FileHandle> Open(const Path& p, FileMode m) override {
    if (m == FileMode::OpenRead) return target().Open(p, m);
    Operazione();
    std::unique_ptr<FileHandle> h = target().Open(p, m);
    return h ? std::make_unique<Handle>(*this, std::move(h)) : nullptr;
  }
  bool RenameNoReplace(const Path& a, const Path& b) override {
    Operazione();
    return target().RenameNoReplace(a, b);
  }
  bool RenameReplace(const Path& a, const Path& b) override {
    Operazione();
    return target().RenameReplace(a, b);
  }
  bool RemoveFile(const Path& p) override {
    Operazione();
    return target().RemoveFile(p);
  }
  bool RemoveDirectory(const Path& p) override {
    Operazione();
    return target().RemoveDirectory(p);
  }
  bool CreateDirectories(const Path& p) override {
    Operazione();
    return target().CreateDirectories(p);
  }
  bool SyncDirectory(const Path& p) override {
    Operazione();
    return target().SyncDirectory(p);
  }

  void Operazione() {
    const int64_t n = ++operazioni;
#ifndef _WIN32
    if (n == fine) _exit(kUscitaSpento);
#else
    static_cast<void>(n);  // the test that ends the process is Linux's
#endif
  }
};

// The driver noting where in the count of operations its commit begins.
class ConversioneContata : public TConversione {
 public:
  ConversioneContata(TApplication& app, const Path& cartella, TVistaConversione& vista,
                     DiscoCheSiSpegne& disco)
      : TConversione(app, cartella, vista), disco_(disco) {}
  int64_t inizio_commit = 0;
  bool ApplicaModifiche() override {
    inizio_commit = disco_.operazioni;
    return TConversione::ApplicaModifiche();
  }

 private:
  DiscoCheSiSpegne& disco_;
};

using test::IstantaneaInstallazione;

class InterruzioneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUserDefaultLocale("it_IT"); }

  // The installation as an older release left it, always the same bytes.
  static void Genera(const fs::path& cartella) {
    demo::TParametriArchivio parametri;
    parametri.cartella = cartella;
    parametri.clienti = 30;
    parametri.dichiarazioni = 60;
    parametri.righe_documento = 8;
    parametri.seme = 11;
    demo::GeneraArchivio(parametri);
  }

  // A whole run over `installazione` through `disco`, as "Converti" makes it; the operation
  // count where the commit began.
  static int64_t Converti(const fs::path& installazione, const fs::path& backup,
                          DiscoCheSiSpegne& disco) {
    test::RecordingErrorDisplay display;
    TApplication app(display);
    app.SetTitle("Quenipor");
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    Vista vista;
    vista.backup = TextFromPath(backup);
    ConversioneContata conversione(app, installazione / "", vista, disco);
    conversione.FormCreate();
    const ScopedFileSystem scope(disco);
    conversione.BtnConvertiClick();
    return conversione.inizio_commit;
  }

  // A new start of the program over the installation; the boxes it showed.
  static std::vector<test::RecordedBox> Avvia(const fs::path& installazione) {
    test::RecordingErrorDisplay display;
    TApplication app(display);
    AvviaTarvelonica(
        app, installazione / "", [](TApplication&, const Path&) {}, [](TApplication&) {});
    return display.boxes;
  }
};

TEST_F(InterruzioneTest, ACrashAnywhereInARunIsCompletedOrUndoneByTheNextStart) {
#ifdef _WIN32
  GTEST_SKIP() << "a child process that dies mid-run is made with fork";
#else
  const test::TempDir cartella;
  const fs::path riferimento = cartella.path() / "riferimento";
  const fs::path installazione = cartella.path() / "Tarvelonica";
  const fs::path backup = cartella.path() / "Backup";
  Genera(riferimento);
  const std::map<std::string, std::string> prima = IstantaneaInstallazione(riferimento);

  // The run without a crash: what a completed run leaves, and how many operations it makes.
  fs::create_directories(backup);
  DiscoCheSiSpegne conteggio;
  const int64_t inizio_commit = Converti(riferimento, backup, conteggio);
  const int64_t totale = conteggio.operazioni;
  const std::map<std::string, std::string> dopo = IstantaneaInstallazione(riferimento);
  ASSERT_TRUE(dopo.contains(kFileVersione)) << "the reference run must complete";
  ASSERT_GT(inizio_commit, 0);
  ASSERT_GT(totale, inizio_commit);

  // Every operation of the commit, where a crash could mix the two states, and points spread
  // over the rest of the run.
  // Under ThreadSanitizer, which is here for the races of the run and makes each run several
  // times slower, every third operation of the commit and fewer points before it: the other
  // builds crash before every one.
#if defined(__SANITIZE_THREAD__)
  constexpr int64_t kPassoCommit = 3;
  constexpr int64_t kPuntiPrima = 10;
#else
  constexpr int64_t kPassoCommit = 1;
  constexpr int64_t kPuntiPrima = 40;
#endif
  std::set<int64_t> punti;
  for (int64_t n = inizio_commit + 1; n <= totale; n += kPassoCommit) punti.insert(n);
  punti.insert(totale);
  for (int64_t i = 1; i <= kPuntiPrima; ++i) punti.insert(i * inizio_commit / (kPuntiPrima + 1));
  punti.erase(0);

  int completate = 0;
  int annullate = 0;
  for (const int64_t punto : punti) {
    SCOPED_TRACE("crash before operation " + std::to_string(punto) + " of " +
                 std::to_string(totale));
    fs::remove_all(installazione);
    fs::remove_all(backup);
    fs::create_directories(backup);
    Genera(installazione);
    ASSERT_EQ(IstantaneaInstallazione(installazione), prima);

    const pid_t figlio = fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
      DiscoCheSiSpegne disco;
      disco.fine = punto;
      Converti(installazione, backup, disco);
      _exit(0);
    }
    int stato = 0;
    ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFEXITED(stato));
    ASSERT_EQ(WEXITSTATUS(stato), DiscoCheSiSpegne::kUscitaSpento) << "the run was not stopped";

    const bool lasciato = fs::exists(installazione / kCartellaTransito);
    const std::vector<test::RecordedBox> box = Avvia(installazione);
    EXPECT_FALSE(fs::exists(installazione / kCartellaTransito)) << "the start cleans up";
    const std::map<std::string, std::string> ora = IstantaneaInstallazione(installazione);
    if (ora == dopo) {
      ++completate;
      // Either this start completed the commit, or it had ended but for its clean-up.
      ASSERT_FALSE(box.empty());
      if (box.front().caption == kCaptionRecupero) {
        EXPECT_THAT(box.front().text,
                    ::testing::AnyOf(HasSubstr("completata"), HasSubstr("rimossi")));
        ASSERT_EQ(box.size(), 2u);
      }
      EXPECT_EQ(box.back().text, kTestoGiaConvertito) << "the marker blocks a new run";
    } else {
      ++annullate;
      EXPECT_TRUE(ora == prima) << "the installation is neither as before nor converted";
      // A crash in the commit is undone and said so; before it, only the staged files go (a
      // crash before anything was staged leaves nothing in the installation to speak of).
      if (lasciato) {
        ASSERT_FALSE(box.empty()) << "the start says what it found";
        EXPECT_EQ(box.front().caption, kCaptionRecupero);
        EXPECT_THAT(box.front().text,
                    ::testing::AnyOf(HasSubstr("annullata"), HasSubstr("rimossi")));
      }
      EXPECT_TRUE(box.empty() || box.front().caption == kCaptionRecupero);
    }
  }
  // Both outcomes happen: the crash points reach into the commit and past its journal.
  EXPECT_GT(completate, 0);
  EXPECT_GT(annullate, 0);
#endif
}

}  // namespace
}  // namespace qp

#if defined(__SANITIZE_THREAD__)
// The child's run ends in the middle, as a killed process does, with its threads (the backup's
// compressing threads among them) still running and never joined: under ThreadSanitizer that
// would end the child with a thread leak report and its own exit code instead of the crash's.
// Every other check stays on.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif
