// The driver's run on a thread of its own, so that the window goes on painting and answering
// while the backup and the saves take their time. Whatever the worker asks of the window
// (the status line, its colour, "Converti", the progress) and every box it shows through the
// application is done on the GUI thread while the worker waits for it: the widgets and the
// toolkit's boxes are only ever touched by the thread that made them, and a box stays modal,
// the run going on once the user has pressed OK.
//
// The toolkit supplies TThreadGui: whether the caller is the GUI thread, and how to have a
// function run there and wait for it (Win32: a message sent to the window; Qt: a blocking
// queued call). The rest is the same for both dialogs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/ErrorDisplay.h"

namespace qp {

// The thread that owns the window, as the toolkit reaches it.
class TThreadGui {
 public:
  virtual ~TThreadGui() = default;
  // True when called on the GUI thread.
  virtual bool Corrente() const = 0;
  // Runs `azione` on the GUI thread and returns once it has run. Called off the GUI thread
  // only, while the GUI thread processes messages (it runs `azione` from its message loop or
  // from any modal loop it is in). `azione` does not throw.
  virtual void Invia(const std::function<void()>& azione) = 0;
};

// Runs `azione` on the GUI thread: at once when the caller is that thread, otherwise through
// `gui`, waiting for it. An error that `azione` raises reaches the caller.
void SulThreadGui(TThreadGui& gui, const std::function<void()>& azione);

// The window's view as the driver sees it from any thread: every call is made on the GUI
// thread, on `vista`. Both `vista` and `gui` must outlive it.
class TVistaSulThreadGui final : public TVistaConversione {
 public:
  TVistaSulThreadGui(TVistaConversione& vista, TThreadGui& gui) : vista_(vista), thread_gui_(gui) {}

  std::string TestoBackup() const override;
  Path CartellaBackup() const override;
  void ImpostaStato(const std::string& testo) override;
  void ImpostaColoreStato(TColoreStato colore) override;
  void AbilitaConverti(bool abilitato) override;
  void ImpostaAvanzamento(double frazione) override;

 private:
  TVistaConversione& vista_;
  TThreadGui& thread_gui_;
};

// Boxes shown on the GUI thread, by `display`, whichever thread asks for them; the caller
// waits until the user has closed the box. Both must outlive it.
class TDisplaySulThreadGui final : public ErrorDisplay {
 public:
  TDisplaySulThreadGui(ErrorDisplay& display, TThreadGui& gui)
      : display_(display), thread_gui_(gui) {}
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;

 private:
  ErrorDisplay& display_;
  TThreadGui& thread_gui_;
};

// One press of "Converti": the driver's BtnConvertiClick on a worker thread, started at once.
// Made and ended on the GUI thread. While it lives, the application's boxes (those of any
// thread: the driver's, the phases', the save threads') go through the GUI thread; the
// application's display is put back once the worker has been joined.
//
// `driver` and `applicazione` must outlive it; the driver's view must be one that marshals
// (TVistaSulThreadGui), and nothing else may use the driver until the run has ended.
class TEsecuzioneConversione {
 public:
  // `alla_fine` runs on the worker as its last act, whatever the run's outcome: the toolkit
  // posts from there the news of the end to the GUI thread, without waiting. It must not
  // throw.
  TEsecuzioneConversione(TApplication& applicazione, TConversione& driver, TThreadGui& gui,
                         std::function<void()> alla_fine);
  // Joins the worker if Concludi did not. REQUIRES: the worker is not waiting for the GUI
  // thread (the run has ended, or the caller is not the GUI thread).
  ~TEsecuzioneConversione();
  TEsecuzioneConversione(const TEsecuzioneConversione&) = delete;
  TEsecuzioneConversione& operator=(const TEsecuzioneConversione&) = delete;

  // Waits for the worker and raises the error that escaped the driver, if any. Called on the
  // GUI thread once `alla_fine` has run. The application's display is put back on
  // destruction.
  void Concludi();

 private:
  // Sends the application's boxes through the GUI thread while it lives.
  class Deviazione {
   public:
    Deviazione(TApplication& applicazione, TThreadGui& gui);
    ~Deviazione();
    Deviazione(const Deviazione&) = delete;
    Deviazione& operator=(const Deviazione&) = delete;

   private:
    TApplication& applicazione_;
    ErrorDisplay& display_originale_;
    TDisplaySulThreadGui sul_thread_gui_;
  };

  void Attendi();

  Deviazione deviazione_;  // first: it goes back only after the worker has been joined
  std::exception_ptr errore_;
  std::thread lavoratore_;  // last: it starts once everything it uses is made
};

}  // namespace qp
