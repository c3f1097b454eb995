// quenipor-cli recover INSTALLATION: what a start of the program does first, and nothing else:
// an interrupted run's commit is completed or undone, its staging folder and the temporary
// files of earlier releases' runs removed.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "migration/driver/Conversione.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Console.h"
#include "platform/Text.h"

namespace qp::cli {

namespace {

int EseguiRecover(const std::string& argomento) {
  const Path cartella = CartellaInstallazione(argomento);
  const TRecupero recupero = Recupera(CurrentFileSystem(), cartella, cartella / kCartellaTransito);
  if (recupero.esito == TRecupero::Esito::NonRiuscita) throw ECliErrore(recupero.messaggio);
  const std::string testo = recupero.esito == TRecupero::Esito::Niente
                                ? std::string("Nessuna conversione interrotta da recuperare.")
                                : recupero.messaggio;
  WriteStandard(StandardStream::kError, Utf8(testo + "\n"));
  return kEsitoOk;
}

}  // namespace

void RegistraRecover(CLI::App& principale, TAzioneComando& azione) {
  auto installazione = std::make_shared<std::string>();
  CLI::App* comando = principale.add_subcommand(
      "recover",
      Utf8("Fa solo ci\xF2 che fa per primo l'avvio del programma: una conversione interrotta "
           "durante l'applicazione delle modifiche viene completata o annullata (l'archivio "
           "resta com'era prima oppure convertito per intero, con il marcatore), i file "
           "temporanei di una conversione interrotta vengono rimossi."));
  comando
      ->add_option("INSTALLAZIONE", *installazione,
                   Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando->callback([installazione, &azione] {
    azione = [installazione] { return EseguiRecover(*installazione); };
  });
}

}  // namespace qp::cli
