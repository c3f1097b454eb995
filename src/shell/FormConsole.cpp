/*
 * Drives the conversion without a window, printing its statuses and judging completion by the last
 * one set.
 */
#include "shell/FormConsole.h"

#include "platform/Text.h"

namespace qp {

void VistaConsole::ImpostaStato(const std::string& testo) {
  stato_ = testo;
  // An empty status is stored but prints no blank line.
  if (!testo.empty()) std::fprintf(uscita_, "%s\n", Cp1252ToUtf8(testo).c_str());
  std::fflush(uscita_);
}

TFormConsole::TFormConsole(TApplication& app, const Path& cartella, const std::string& backup,
                           std::FILE* uscita)
    : TComponent(&app), vista(backup, uscita), conversione(app, cartella, vista) {
  SetName("FormConversione");
  // An error here leaves the constructor; the windowed dialogs hand it to HandleException instead.
  conversione.FormCreate();
}

TFormConsole::~TFormConsole() {
  MarkDestroying();
  DestroyComponents();
}

bool TFormConsole::Completata() const { return vista.Stato() == "Conversione terminata."; }

}  // namespace qp
