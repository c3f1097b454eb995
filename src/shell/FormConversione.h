// The migrator's only window, "Convertitore Tarvelonica": the explanation, the backup folder
// field, the status line and the buttons "Converti" and "Chiudi". The widgets only map to and
// from the driver (TConversione), which does the work headlessly.
//
// A component owned by the application, named "FormConversione"; it owns its Qt window,
// which lives as long as the component. Closing the window ends the message loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "migration/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/FileSystem.h"

class QWidget;

namespace qp {

class TFormConversione : public TComponent {
 public:
  // Builds the window (hidden) and runs its creation handler: the status line starts empty.
  // An error in the creation handler goes to the application's default handler and the
  // window is still built. `cartella_installazione` ends with a separator.
  TFormConversione(TApplication& applicazione, const Path& cartella_installazione);
  ~TFormConversione() override;

  // The Qt window; its controls carry the component names (findChild by object name).
  QWidget* Finestra() const { return finestra_.get(); }
  TConversione& Conversione() const { return *conversione_; }

  // Shows the window in the centre of its screen.
  void Mostra();

  // The explanatory text, one source line per item, with its markup (Windows-1252).
  static const std::vector<std::string>& RigheSuggerimento();

 private:
  class Vista;

  void BtnConvertiClick();
  void BtnAnnullaClick();

  TApplication& applicazione_;
  std::unique_ptr<QWidget> finestra_;
  std::unique_ptr<Vista> vista_;
  std::unique_ptr<TConversione> conversione_;
};

}  // namespace qp
