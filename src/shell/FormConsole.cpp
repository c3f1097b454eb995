/*
 * Prints the driver's statuses to a stream and judges the run's success by the last one.
 */
#include "shell/FormConsole.h"

#include "platform/Text.h"

namespace qp {

void TVistaConsole::ImpostaStato(const std::string& testo) {
  ultimo_stato_ = testo;
  // An empty status prints nothing, yet it has replaced the last one, so Completata then returns
  // false.
  if (!testo.empty()) WriteStandard(uscita_, Cp1252ToUtf8(testo) + "\n");
  FlushStandard(uscita_);
}

TFormConsole::TFormConsole(TApplication& app, const Path& cartella, const Path& backup,
                           StandardStream uscita)
    : TComponent(&app), vista(backup, uscita), conversione(app, cartella, vista) {
  SetName("FormConversione");
  conversione.FormCreate();
}

TFormConsole::~TFormConsole() {
  MarkDestroying();
  DestroyComponents();
}

bool TFormConsole::Completata() const { return vista.UltimoStato() == "Conversione terminata."; }

}  // namespace qp
