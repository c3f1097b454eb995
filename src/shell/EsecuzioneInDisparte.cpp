/*
 * Runs the driver on a worker thread and carries its calls on the window, and the application's
 * boxes, back to the GUI thread. The forwarding methods wrap their call in SulThreadGui, which
 * blocks the caller until the call has run, so locals captured by reference stay alive. Errors
 * cross between threads as an exception_ptr, in SulThreadGui and again in Concludi.
 */
#include "shell/EsecuzioneInDisparte.h"

#include <utility>

namespace qp {

void SulThreadGui(TThreadGui& gui, const std::function<void()>& azione) {
  // Invia is for other threads only: here the GUI thread would wait for itself.
  if (gui.Corrente()) {
    azione();
    return;
  }
  std::exception_ptr errore;
  gui.Invia([&] {
    // Invia's action must not throw, so the error is kept and raised again on the caller's thread.
    try {
      azione();
    } catch (...) {
      errore = std::current_exception();
    }
  });
  if (errore) std::rethrow_exception(errore);
}

std::string TVistaSulThreadGui::TestoBackup() const {
  std::string testo;
  SulThreadGui(thread_gui_, [&] { testo = vista_.TestoBackup(); });
  return testo;
}

// Asked of the window itself: the default would go through TestoBackup and lose what
// Windows-1252 cannot say.
Path TVistaSulThreadGui::CartellaBackup() const {
  Path cartella;
  SulThreadGui(thread_gui_, [&] { cartella = vista_.CartellaBackup(); });
  return cartella;
}

void TVistaSulThreadGui::ImpostaStato(const std::string& testo) {
  SulThreadGui(thread_gui_, [&] { vista_.ImpostaStato(testo); });
}

void TVistaSulThreadGui::ImpostaColoreStato(TColoreStato colore) {
  SulThreadGui(thread_gui_, [&] { vista_.ImpostaColoreStato(colore); });
}

void TVistaSulThreadGui::AbilitaConverti(bool abilitato) {
  SulThreadGui(thread_gui_, [&] { vista_.AbilitaConverti(abilitato); });
}

void TVistaSulThreadGui::ImpostaAvanzamento(double frazione) {
  SulThreadGui(thread_gui_, [&] { vista_.ImpostaAvanzamento(frazione); });
}

void TDisplaySulThreadGui::ShowMessageBox(const std::string& text, const std::string& caption,
                                          TMsgIcon icon) {
  SulThreadGui(thread_gui_, [&] { display_.ShowMessageBox(text, caption, icon); });
}

TEsecuzioneConversione::Deviazione::Deviazione(TApplication& applicazione, TThreadGui& gui)
    : applicazione_(applicazione),
      display_originale_(applicazione.Display()),
      sul_thread_gui_(applicazione.Display(), gui) {
  // The wrapper took the original display above, before this replaces it; otherwise it would
  // forward to itself.
  applicazione_.SetDisplay(sul_thread_gui_);
}

TEsecuzioneConversione::Deviazione::~Deviazione() { applicazione_.SetDisplay(display_originale_); }

TEsecuzioneConversione::TEsecuzioneConversione(TApplication& applicazione, TConversione& driver,
                                               TThreadGui& gui, std::function<void()> alla_fine)
    : deviazione_(applicazione, gui),
      lavoratore_([this, &driver, alla_fine = std::move(alla_fine)] {
        try {
          driver.BtnConvertiClick();
        } catch (...) {
          // An exception leaving the thread's function would terminate the program.
          errore_ = std::current_exception();
        }
        // Runs after a failure too, with errore_ already set for Concludi to find.
        alla_fine();
      }) {}

TEsecuzioneConversione::~TEsecuzioneConversione() { Attendi(); }

void TEsecuzioneConversione::Attendi() {
  // False once joined, so the destructor may follow Concludi.
  if (lavoratore_.joinable()) lavoratore_.join();
}

void TEsecuzioneConversione::Concludi() {
  Attendi();
  // The exchange empties errore_, so a second call raises nothing.
  if (errore_) std::rethrow_exception(std::exchange(errore_, nullptr));
}

}  // namespace qp
