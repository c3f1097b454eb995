// The migrator's only window on Windows, "Convertitore Tarvelonica", made of native controls:
// the explanation in a hint box, the backup folder field with its browse button, the status
// line and the buttons "Converti" and "Chiudi". The controls only map to and from the driver
// (TConversione), which does the work headlessly; the Qt window on Linux is its twin, control
// for control.
//
// A component owned by the application, named "FormConversione". It owns its top-level window,
// the hint box inside it and the fonts its controls draw with. Closing the window ("Chiudi" or
// the close box) destroys it and posts WM_QUIT, which ends the message loop; destroying the
// component takes the window along without posting anything.
//
// Geometry is laid down at 96 dpi and scaled to the dpi of the monitor the window is on, again
// whenever it moves to a monitor of another dpi. Everything runs on the thread that made it,
// but for the driver's run.
//
// "Converti" runs the driver on a thread of its own (EsecuzioneInDisparte.h) while the window
// goes on painting and answering: what the driver does to the window and every box it shows
// are sent to the window's thread, the worker waiting for them. During the run the buttons, the
// backup field and its browse button are disabled (clicks on them are dropped), the close box
// and Alt+F4 do nothing, a shutdown or log-off is refused (with the reason, for Windows to
// show), the cursor over the window shows work, and the run's progress is shown on the taskbar
// button and by a thin bar above the status line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/FileSystem.h"
#include "platform/WindowsApi.h"
#include "shell/EsecuzioneInDisparte.h"

namespace qp {

class THintBoxGdi;

class TFormConversione : public TComponent {
 public:
  // Makes the driver the window runs, bound to the view it is given; tests pass one whose
  // phases they control. By default, TConversione itself.
  using CreaDriver = std::function<std::unique_ptr<TConversione>(
      TApplication& applicazione, const Path& cartella_installazione, TVistaConversione& vista)>;

  // Builds the window (hidden, centred) and runs its creation handler: the status line starts
  // empty. An error in the creation handler goes to the application's default handler and the
  // window is still built. `cartella_installazione` ends with a separator.
  TFormConversione(TApplication& applicazione, const Path& cartella_installazione,
                   const CreaDriver& crea_driver = nullptr);
  // Waits for a run in progress to end, dispatching messages meanwhile.
  ~TFormConversione() override;

  // The top-level window; null once it has been destroyed.
  HWND Finestra() const { return finestra_; }
  // The window of a control by its component name, ignoring letter case ("Panel3",
  // "EditBackup", "BtnConverti", ...; "SfogliaBackup" is the browse button inside EditBackup,
  // "FormConversione" the window itself); null for any other name or once destroyed.
  HWND Controllo(std::string_view nome) const;
  THintBoxGdi& HintBox1() const { return *hint_box_; }
  // REQUIRES: no run in progress (the worker uses it).
  TConversione& Conversione() const { return *conversione_; }
  // The dpi the geometry is scaled to (96 at 100 %).
  int Dpi() const { return dpi_; }

  // Shows the window in the centre of its monitor's work area, activates it and puts the
  // focus on "Converti".
  void Mostra();

  // The dialog's keyboard, for a message fetched from the queue before it is dispatched: Tab
  // and Shift+Tab walk Converti, Chiudi, EditBackup; Enter presses the focused button and
  // nothing else; Esc does nothing. True when the message was consumed.
  bool ElaboraTasto(MSG& messaggio);

  // Fetches and dispatches messages until WM_QUIT (the window was closed).
  void EseguiCicloMessaggi();

  // True from the press of "Converti" until the window has taken back the run's end.
  bool InEsecuzione() const { return esecuzione_ != nullptr; }
  // Dispatches messages, as the message loop does, until the run in progress, if any, has
  // ended and the window is usable again. A WM_QUIT met meanwhile is posted again on return.
  void AttendiConversione();

  // The explanatory text, one source line per item, with its markup (Windows-1252).
  static const std::vector<std::string>& RigheSuggerimento();

 private:
  class VistaFinestra;
  class ThreadGui;
  class BarraApplicazione;

  static LRESULT CALLBACK ProceduraFinestra(HWND hwnd, UINT messaggio, WPARAM wparam,
                                            LPARAM lparam);
  static LRESULT CALLBACK ProceduraEdit(HWND hwnd, UINT messaggio, WPARAM wparam, LPARAM lparam);
  LRESULT Gestisci(UINT messaggio, WPARAM wparam, LPARAM lparam);

  // Destroys the window and frees the fonts and the glyph; no WM_QUIT is posted.
  void Rilascia();
  void CreaControlli();
  void CreaFont();
  void Disponi();
  void DimensionaFinestra(int x, int y);
  HWND Crea(const char* nome, const wchar_t* classe, const std::string& testo, DWORD stile,
            DWORD stile_esteso, HWND genitore, int id, void* parametro = nullptr);
  int Scala(int valore) const;

  void Comando(int id, int notifica, HWND controllo);
  void BtnConvertiClick();
  void BtnAnnullaClick();
  // The window as a run leaves it to the user, and back.
  void Blocca();
  void Sblocca();
  // Takes the worker's end: shows an error that escaped the driver, gives the window back.
  void FineConversione();
  void ScegliCartella();
  void DisegnaSfoglia(const DRAWITEMSTRUCT& disegno) const;
  void Centra();

  TApplication& applicazione_;
  HWND finestra_ = nullptr;
  int dpi_ = 96;
  HFONT font_normale_ = nullptr;
  HFONT font_grassetto_ = nullptr;
  HICON icona_cartella_ = nullptr;  // the glyph of the browse button
  std::vector<std::pair<std::string, HWND>> controlli_;
  std::unique_ptr<THintBoxGdi> hint_box_;
  HWND focus_salvato_ = nullptr;     // the control that had the focus when the window lost it
  HWND focus_esecuzione_ = nullptr;  // the control that had the focus when the run started
  bool in_distruzione_ = false;      // the component is going: no WM_QUIT
  std::unique_ptr<VistaFinestra> vista_finestra_;  // the controls, on the GUI thread only
  std::unique_ptr<ThreadGui> thread_gui_;
  std::unique_ptr<TVistaSulThreadGui> vista_driver_;  // what the driver sees, from any thread
  std::unique_ptr<TConversione> conversione_;
  std::unique_ptr<BarraApplicazione> barra_applicazione_;  // during a run
  std::unique_ptr<TEsecuzioneConversione> esecuzione_;     // the run in progress, if any
};

}  // namespace qp
