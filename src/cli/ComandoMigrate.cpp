// quenipor-cli migrate INSTALLATION --backup DIR: the migration the dialog runs when the user
// presses "Converti", without a window. The same start-up checks, the same data modules and
// the same driver; boxes and status lines go to standard error.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/Console.h"
#include "platform/ErrorDisplay.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/FormConsole.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {

// Every box on standard error as one "caption: text" line.
class DisplayConsole : public ErrorDisplay {
 public:
  // The icon is dropped, so an error and a plain notice look alike here. The flush makes the line
  // visible at once, even during a long step.
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon) override {
    ScriviErrore(caption + ": " + text + "\n");
    FlushStandard(StandardStream::kError);
  }
};

// A progress line on standard error for each table's load and save reports.
void CollegaAvanzamento(TComponent& modulo) {
  // Looks only at the components modulo lists itself, not at those nested deeper; whatever is not
  // a TmtMemTable is skipped.
  for (int i = 0; i < modulo.ComponentCount(); ++i) {
    auto* tabella = dynamic_cast<TmtMemTable*>(modulo.Components(i));
    if (tabella == nullptr) continue;
    // Copied into the handler, which is called long after this function has returned.
    const std::string nome = tabella->Name();
    tabella->OnProgress = [nome](TDataSet*, int percento, TmtProgressCode codice) {
      // Any code other than load and save is reported as "copia".
      const char* cosa = codice == mtpcLoad   ? "lettura"
                         : codice == mtpcSave ? "scrittura"
                                              : "copia";
      ScriviErrore("  " + nome + ": " + cosa + " " + std::to_string(percento) + "%\n");
    };
  }
}

struct OpzioniMigrate {
  std::string installazione;
  std::string backup;
  bool avanzamento = false;
};

// Runs the start-up with two callbacks: the first builds the form, the second presses its button.
// Failure shows up in two ways afterwards, a form that was never made or one that did not
// complete, and each becomes an ECliErrore; only a completed run returns kEsitoOk.
int EseguiMigrate(const OpzioniMigrate& opzioni) {
  const Path installazione = AbsolutePath(PercorsoDaArgomento(opzioni.installazione));
  // Declared before app, which is given a reference to it, so that it is destroyed after app.
  DisplayConsole display;
  TApplication app(display);
  TFormConsole* form = nullptr;
  // Appending "" ends the path with a separator: "C:\X" is passed on as "C:\X\".
  AvviaTarvelonica(
      app, installazione / "",
      [&](TApplication& a, const Path& cartella) {
        // The handlers are attached before the form exists, and so before the conversion starts,
        // or the first loads would go unreported. A module that is not found is skipped silently.
        if (opzioni.avanzamento) {
          for (const char* nome : {"DcArchivi", "DcDocumentiGas"}) {
            if (TComponent* modulo = a.FindComponent(nome)) CollegaAvanzamento(*modulo);
          }
        }
        form = new TFormConsole(a, cartella, PercorsoDaArgomento(opzioni.backup),
                                StandardStream::kError);
      },
      [&](TApplication&) { form->conversione.BtnConvertiClick(); });
  // Still null when the start-up ended without calling the first callback, that is, before any
  // conversion could begin.
  if (form == nullptr) {
    throw ECliErrore("migrazione rifiutata: la cartella '" + TestoPercorso(installazione) +
                     "' non \xE8 un'installazione da convertire.");
  }
  // The click returns no result, so success is asked of the form. The last status, when there is
  // one, goes into the message to tell where the run stopped.
  if (!form->Completata()) {
    throw ECliErrore("migrazione non completata" +
                     (form->vista.UltimoStato().empty()
                          ? std::string(".")
                          : " (stato: " + form->vista.UltimoStato() + ")."));
  }
  return kEsitoOk;
}

}  // namespace

// The options are shared because CLI11 writes into them during parsing and the stored action reads
// them later, after this function has returned.
void RegistraMigrate(CLI::App& principale, TAzioneComando& azione) {
  auto opzioni = std::make_shared<OpzioniMigrate>();
  CLI::App* comando = principale.add_subcommand(
      "migrate",
      Utf8("Converte un'installazione come fa il pulsante \"Converti\" del programma: stessi "
           "controlli di avvio, backup, rinomine, importazione, salvataggi, caricamento e "
           "marcatore di versione. Messaggi e stato su standard error; esce con 0 solo quando "
           "lo stato finale \xE8 \"Conversione terminata.\"."));
  comando
      ->add_option("INSTALLAZIONE", opzioni->installazione,
                   Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando
      ->add_option("-b,--backup", opzioni->backup,
                   Utf8("Cartella esistente in cui scrivere il backup"))
      ->required();
  comando->add_flag("-p,--progress", opzioni->avanzamento,
                    Utf8("Mostra l'avanzamento di lettura e scrittura di ogni tabella"));
  // The result of EseguiMigrate becomes the action's own; an ECliErrore passes through to whoever
  // runs the action.
  comando->callback([opzioni, &azione] { azione = [opzioni] { return EseguiMigrate(*opzioni); }; });
}

}  // namespace qp::cli
