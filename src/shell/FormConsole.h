// The dialog's stand-in for headless runs (the demo, the command-line tool): a component named
// like the dialog, owned by the application, that holds the driver and a view printing each
// status line to a stream. Making it runs the dialog's creation handler, which reads the
// document register.
#pragma once

#include <string>
#include <utility>

#include "migration/driver/Conversione.h"
#include "platform/Component.h"
#include "platform/Console.h"

namespace qp {

// The status line of the dialog, one line on `uscita` per status the driver sets.
class TVistaConsole : public TVistaConversione {
 public:
  TVistaConsole(Path cartella_backup, StandardStream uscita)
      : cartella_backup_(std::move(cartella_backup)), uscita_(uscita) {}

  std::string TestoBackup() const override { return TextFromPath(cartella_backup_); }
  Path CartellaBackup() const override { return cartella_backup_; }
  void ImpostaStato(const std::string& testo) override;
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}
  const std::string& UltimoStato() const { return ultimo_stato_; }

 private:
  Path cartella_backup_;
  StandardStream uscita_;
  std::string ultimo_stato_;
};

class TFormConsole : public TComponent {
 public:
  // `backup` is the backup folder as the user would type it.
  TFormConsole(TApplication& app, const Path& cartella, const Path& backup, StandardStream uscita);
  ~TFormConsole() override;

  // True once the run has ended with "Conversione terminata.".
  bool Completata() const;

  TVistaConsole vista;
  TConversione conversione;
};

}  // namespace qp
