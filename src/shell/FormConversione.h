// The migrator's only window, "Convertitore Tarvelonica": the explanation, the backup folder
// field, the status line and the buttons "Converti" and "Chiudi". The widgets only map to and
// from the driver (TConversione), which does the work headlessly.
//
// A component owned by the application, named "FormConversione"; it owns its Qt window,
// which lives as long as the component. Closing the window ends the message loop.
//
// "Converti" runs the driver on a thread of its own (EsecuzioneInDisparte.h) while the window
// goes on painting and answering: everything the driver does to the window and every box it
// shows happen on the GUI thread. During the run the buttons, the backup field and its browse
// button take no input, the close box does nothing, the cursor shows work over the window and
// a thin bar above the status line shows how far the run has got.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/FileSystem.h"
#include "shell/EsecuzioneInDisparte.h"

class QObject;
class QWidget;

namespace qp {

class TFormConversione : public TComponent {
 public:
  // Makes the driver the window runs, bound to the view it is given; tests pass one whose
  // phases they control. By default, TConversione itself.
  using CreaDriver = std::function<std::unique_ptr<TConversione>(
      TApplication& applicazione, const Path& cartella_installazione, TVistaConversione& vista)>;

  // Builds the window (hidden) and runs its creation handler: the status line starts empty.
  // An error in the creation handler goes to the application's default handler and the
  // window is still built. `cartella_installazione` ends with a separator.
  TFormConversione(TApplication& applicazione, const Path& cartella_installazione,
                   const CreaDriver& crea_driver = nullptr);
  // Waits for a run in progress to end, processing events meanwhile.
  ~TFormConversione() override;

  // The Qt window; its controls carry the component names (findChild by object name).
  QWidget* Finestra() const { return finestra_.get(); }
  // REQUIRES: no run in progress (the worker uses it).
  TConversione& Conversione() const { return *conversione_; }

  // True from the press of "Converti" until the window has taken back the run's end.
  bool InEsecuzione() const { return esecuzione_ != nullptr; }
  // Processes events until the run in progress, if any, has ended and the window is usable
  // again. Called on the GUI thread.
  void AttendiConversione();

  // Shows the window in the centre of its screen.
  void Mostra();

  // The explanatory text, one source line per item, with its markup (Windows-1252).
  static const std::vector<std::string>& RigheSuggerimento();

 private:
  class VistaFinestra;
  class ThreadGui;

  void BtnConvertiClick();
  void BtnAnnullaClick();
  // Takes the worker's end: shows an error that escaped the driver, gives the window back.
  void FineConversione();

  TApplication& applicazione_;
  std::unique_ptr<QWidget> finestra_;
  std::unique_ptr<VistaFinestra> vista_finestra_;  // the controls, on the GUI thread only
  std::unique_ptr<QObject> filtro_chiusura_;       // refuses to close the window during a run
  std::unique_ptr<ThreadGui> thread_gui_;
  std::unique_ptr<TVistaSulThreadGui> vista_driver_;  // what the driver sees, from any thread
  std::unique_ptr<TConversione> conversione_;
  std::unique_ptr<TEsecuzioneConversione> esecuzione_;  // the run in progress, if any
};

}  // namespace qp
