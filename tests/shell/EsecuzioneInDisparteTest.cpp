// The driver's run on a worker thread, without a toolkit: the test's own thread plays the GUI
// thread, running what the worker sends it from a queue, as a message loop would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "shell/EsecuzioneInDisparte.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using ::testing::ElementsAre;

// The test's thread as the GUI thread: Invia queues the call and waits until Pompa has run it.
class ThreadGuiDiProva : public TThreadGui {
 public:
  bool Corrente() const override { return std::this_thread::get_id() == gui_; }
  void Invia(const std::function<void()>& azione) override {
    std::unique_lock<std::mutex> lock(mutex_);
    bool fatto = false;
    coda_.push_back([&] {
      azione();
      const std::lock_guard<std::mutex> l(mutex_);
      fatto = true;
    });
    cambiato_.notify_all();
    cambiato_.wait(lock, [&] { return fatto; });
  }
  // What the worker calls last: the news of the end.
  void Fine() {
    const std::lock_guard<std::mutex> lock(mutex_);
    finito_ = true;
    cambiato_.notify_all();
  }
  // Runs what the worker sends until it reports its end.
  void Pompa() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cambiato_.wait(lock, [&] { return finito_ || !coda_.empty(); });
      if (coda_.empty()) return;
      const std::function<void()> azione = std::move(coda_.front());
      coda_.pop_front();
      lock.unlock();
      azione();
      cambiato_.notify_all();
      lock.lock();
    }
  }

 private:
  const std::thread::id gui_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cambiato_;
  std::deque<std::function<void()>> coda_;
  bool finito_ = false;
};

// Every call with the thread it came on.
class VistaRegistrata : public TVistaConversione {
 public:
  explicit VistaRegistrata(std::string backup) : backup_(std::move(backup)) {}
  std::string TestoBackup() const override {
    Nota("TestoBackup");
    return backup_;
  }
  void ImpostaStato(const std::string& testo) override { Nota("ImpostaStato " + testo); }
  void ImpostaColoreStato(TColoreStato) override { Nota("ImpostaColoreStato"); }
  void AbilitaConverti(bool) override { Nota("AbilitaConverti"); }
  void ImpostaAvanzamento(double) override { Nota("ImpostaAvanzamento"); }

  mutable std::vector<std::string> chiamate;
  mutable bool tutte_sul_thread_gui = true;

 private:
  void Nota(const std::string& chiamata) const {
    chiamate.push_back(chiamata);
    tutte_sul_thread_gui = tutte_sul_thread_gui && std::this_thread::get_id() == gui_;
  }
  const std::thread::id gui_ = std::this_thread::get_id();
  std::string backup_;
};

// A run whose check of the archive shows a box from the worker and then fails with an error no
// step catches.
class ConversioneGuasta : public TConversione {
 public:
  using TConversione::TConversione;
  bool ControllaArchivi() override {
    Applicazione().MessageBox("dal lavoratore", "Prova");
    throw std::runtime_error("guasto nel controllo");
  }
};

class BoxSulThread : public test::RecordingErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override {
    sul_thread_gui.push_back(std::this_thread::get_id() == gui_);
    RecordingErrorDisplay::ShowMessageBox(text, caption, icon);
  }
  std::vector<bool> sul_thread_gui;

 private:
  const std::thread::id gui_ = std::this_thread::get_id();
};

TEST(EsecuzioneConversioneTest, WorkerReachesViewAndBoxesOnTheGuiThreadAndItsErrorComesBack) {
  test::TempDir installazione;
  test::TempDir backup;
  BoxSulThread display;
  TApplication app(display);
  ThreadGuiDiProva gui;
  VistaRegistrata vista(TextFromPath(backup.path()));
  TVistaSulThreadGui vista_driver(vista, gui);
  ConversioneGuasta driver(app, installazione.path() / "", vista_driver);

  TEsecuzioneConversione esecuzione(app, driver, gui, [&gui] { gui.Fine(); });
  EXPECT_NE(&app.Display(), &display);  // boxes go through the GUI thread meanwhile
  gui.Pompa();
  try {
    esecuzione.Concludi();
    ADD_FAILURE() << "the driver's error was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "guasto nel controllo");
  }

  EXPECT_THAT(vista.chiamate,
              ElementsAre("TestoBackup", "ImpostaColoreStato",
                          "ImpostaStato Controllo archivi in corso...", "ImpostaAvanzamento"));
  EXPECT_TRUE(vista.tutte_sul_thread_gui);
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].text, "dal lavoratore");
  EXPECT_THAT(display.sul_thread_gui, ElementsAre(true));
}

// The backup folder is asked of the window itself, on the GUI thread, and comes back as the
// window holds it: through TestoBackup a name Windows-1252 cannot spell would be lost.
TEST(EsecuzioneConversioneTest, BackupFolderComesFromTheWindowOnTheGuiThreadAsItIs) {
  class VistaConCartella final : public TVistaConversione {
   public:
    std::string TestoBackup() const override { return "?tefan"; }
    Path CartellaBackup() const override {
      sul_thread_gui = std::this_thread::get_id() == gui_;
      return Path(u8"Ștefan");
    }
    void ImpostaStato(const std::string&) override {}
    void ImpostaColoreStato(TColoreStato) override {}
    void AbilitaConverti(bool) override {}
    mutable bool sul_thread_gui = false;

   private:
    const std::thread::id gui_ = std::this_thread::get_id();
  };
  ThreadGuiDiProva gui;
  VistaConCartella vista;
  TVistaSulThreadGui vista_driver(vista, gui);
  Path vista_dal_lavoratore;
  std::thread lavoratore([&] {
    vista_dal_lavoratore = vista_driver.CartellaBackup();
    gui.Fine();
  });
  gui.Pompa();
  lavoratore.join();
  EXPECT_EQ(vista_dal_lavoratore, Path(u8"Ștefan"));
  EXPECT_TRUE(vista.sul_thread_gui);
}

TEST(EsecuzioneConversioneTest, ApplicationDisplayIsPutBackOnceTheRunIsOver) {
  test::TempDir installazione;
  test::RecordingErrorDisplay display;
  TApplication app(display);
  ThreadGuiDiProva gui;
  VistaRegistrata vista("");  // no backup folder: the run stops at the preconditions
  TVistaSulThreadGui vista_driver(vista, gui);
  TConversione driver(app, installazione.path() / "", vista_driver);
  {
    TEsecuzioneConversione esecuzione(app, driver, gui, [&gui] { gui.Fine(); });
    gui.Pompa();
    esecuzione.Concludi();
  }
  EXPECT_EQ(&app.Display(), &display);
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Directory inesistente");
  app.ShowException("dopo");  // straight to the display, on this thread
  EXPECT_EQ(display.boxes.size(), 2u);
}

}  // namespace
}  // namespace qp
