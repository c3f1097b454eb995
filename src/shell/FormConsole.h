// The dialog's stand-in for headless runs (the demo, the command-line tool): a component named
// like the dialog, owned by the application, that holds the driver and a view printing each
// status line to a stream. Making it runs the dialog's creation handler, which reads the
// document register.
#pragma once

#include <cstdio>
#include <string>

#include "migration/Conversione.h"
#include "platform/Component.h"

namespace qp {

// The status line of the dialog, one UTF-8 line on `uscita` per status the driver sets.
class VistaConsole : public ConversioneView {
 public:
  VistaConsole(std::string cartella_backup, std::FILE* uscita)
      : cartella_backup_(std::move(cartella_backup)), uscita_(uscita) {}

  std::string TestoBackup() const override { return cartella_backup_; }
  void ImpostaStato(const std::string& testo) override;
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}
  const std::string& Stato() const { return stato_; }

 private:
  std::string cartella_backup_;
  std::FILE* uscita_;
  std::string stato_;
};

class TFormConsole : public TComponent {
 public:
  // `backup` is the backup folder as the user would type it (Windows-1252).
  TFormConsole(TApplication& app, const Path& cartella, const std::string& backup,
               std::FILE* uscita);
  ~TFormConsole() override;

  // True once the run has ended with "Conversione terminata.".
  bool Completata() const;

  VistaConsole vista;
  TConversione conversione;
};

}  // namespace qp
