// quenipor-cli: the companion tool for those who support Tarvelonica users. It looks inside
// table files (info, export), tells before a migration whether it would go through (check),
// runs the migration without a window (migrate) and puts an archive back from its backup
// (restore) and settles what an interrupted run left (recover). Built from the same libraries
// as the dialog; the dialog itself reads no command line.
//
// Exit code 0 on success; 1 with a one-line reason on standard error when the command fails;
// 2 when the command line is wrong.
#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "platform/Console.h"
#include "platform/Text.h"

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace {

// The command line's own mistakes, said in Italian from what the parser found (the command
// chosen, the options it knows, what was left over) rather than from CLI11's English texts.

// The command the line chose, or null when it named none the tool knows.
const CLI::App* ComandoScelto(const CLI::App* app) {
  const std::vector<CLI::App*> scelti = app->get_subcommands();
  return scelti.empty() ? nullptr : scelti.front();
}

// What the parser could not place, in the order given.
std::string Avanzi(const std::vector<std::string>& avanzi, bool come_opzioni) {
  std::string testo;
  size_t quanti = 0;
  for (const std::string& a : avanzi) {
    if ((!a.empty() && a.front() == '-') != come_opzioni) continue;
    testo += (quanti++ == 0 ? "" : " ") + a;
  }
  if (quanti == 0) return {};
  if (come_opzioni)
    return (quanti == 1 ? "opzione sconosciuta: " : "opzioni sconosciute: ") + testo;
  return (quanti == 1 ? "argomento non previsto: " : "argomenti non previsti: ") + testo;
}

// Unknown options first: one mistyped may be why the rest did not fit.
std::string MotivoAvanzi(const std::vector<std::string>& avanzi) {
  const std::string opzioni = Avanzi(avanzi, true);
  return opzioni.empty() ? Avanzi(avanzi, false) : opzioni;
}

// The option or argument of the chosen command (or of the tool) that CLI11's message names; the
// longest name that occurs in it, since one name may hold another. Null when none does.
const CLI::Option* OpzioneNominata(const CLI::App* app, const std::string& messaggio) {
  const CLI::Option* trovata = nullptr;
  for (const CLI::App* livello : {app, ComandoScelto(app)}) {
    if (livello == nullptr) continue;
    for (const CLI::Option* opzione : livello->get_options()) {
      const std::string nome = opzione->get_name();
      if (!nome.empty() && messaggio.find(nome) != std::string::npos &&
          (trovata == nullptr || nome.size() > trovata->get_name().size())) {
        trovata = opzione;
      }
    }
  }
  return trovata;
}

std::string MotivoObbligatorio(const CLI::App* app) {
  const CLI::App* comando = ComandoScelto(app);
  if (comando == nullptr) {
    for (const std::string& a : app->remaining()) {
      if (!a.empty() && a.front() == '-') return "opzione sconosciuta: " + a;
      return "comando sconosciuto: " + a;
    }
    std::string comandi;
    for (const CLI::App* c : app->get_subcommands([](const CLI::App*) { return true; })) {
      comandi += (comandi.empty() ? "" : ", ") + c->get_name();
    }
    return "manca il comando (uno fra " + comandi + ")";
  }
  if (std::string avanzi = MotivoAvanzi(comando->remaining()); !avanzi.empty()) return avanzi;
  for (const CLI::Option* opzione : comando->get_options()) {
    if (!opzione->get_required() || opzione->count() > 0) continue;
    if (opzione->get_positional()) return "manca l'argomento obbligatorio " + opzione->get_name();
    return "manca l'opzione obbligatoria " + opzione->get_name();
  }
  return "manca un argomento obbligatorio";
}

template <typename Tipo>
bool E(const CLI::Error& errore) {
  return dynamic_cast<const Tipo*>(&errore) != nullptr;
}

// By the error's class: its name is not always the class's (an extra argument's error carries
// the command's name).
std::string Motivo(const CLI::App* app, const CLI::Error& errore) {
  const std::string messaggio = errore.what();
  if (E<CLI::RequiredError>(errore)) return MotivoObbligatorio(app);
  if (E<CLI::ExtrasError>(errore)) {
    if (std::string avanzi = MotivoAvanzi(app->remaining(true)); !avanzi.empty()) return avanzi;
    return "argomenti non previsti";
  }
  const CLI::Option* opzione = OpzioneNominata(app, messaggio);
  const std::string nome = opzione != nullptr ? " " + opzione->get_name() : "";
  const std::string valore =
      opzione != nullptr && !opzione->results().empty() ? ": " + opzione->results().back() : "";
  if (E<CLI::ArgumentMismatch>(errore)) {
    if (opzione != nullptr &&
        static_cast<int>(opzione->count()) < opzione->get_items_expected_min()) {
      return (opzione->get_positional() ? "l'argomento" : "l'opzione") + nome +
             " richiede un valore";
    }
    return "numero di valori errato per" + (nome.empty() ? std::string(" un'opzione") : nome);
  }
  if (E<CLI::ValidationError>(errore)) return "valore non ammesso per" + nome + valore;
  if (E<CLI::ConversionError>(errore)) return "valore non valido per" + nome + valore;
  // Mistakes this tool's options cannot lead to (exclusions, requirements, malformed setup):
  // CLI11's own words are then the only ones that say what happened.
  return "riga di comando non valida: " + messaggio;
}

std::string MessaggioUso(const CLI::App* app, const CLI::Error& errore) {
  using qp::cli::Utf8;
  return "quenipor-cli: " + Utf8(Motivo(app, errore)) + ". " + Utf8("Usare --help per l'aiuto.") +
         "\n";
}

// The tool itself: arguments in UTF-8, output in UTF-8.
int Esegui(int argc, char** argv) {
  using namespace qp::cli;
  CLI::App app{Utf8("Strumento di assistenza per gli archivi di Tarvelonica: esamina, esporta, "
                    "verifica, converte e ripristina."),
               "quenipor-cli"};
  app.option_defaults()->group("Opzioni");
  app.set_help_flag("-h,--help", Utf8("Mostra questo aiuto ed esce"));
  app.require_subcommand(1);
  app.failure_message(MessaggioUso);
  auto formato = std::make_shared<CLI::Formatter>();
  formato->label("Usage", "Uso");
  formato->label("OPTIONS", "OPZIONI");
  formato->label("SUBCOMMAND", "COMANDO");
  formato->label("SUBCOMMANDS", "COMANDI");
  formato->label("REQUIRED", "OBBLIGATORIO");
  formato->label("Positionals", "Argomenti");
  formato->label("Options", "Opzioni");
  formato->label("Subcommands", "Comandi");
  formato->label("TEXT", "TESTO");
  app.formatter(formato);

  TAzioneComando azione;
  RegistraInfo(app, azione);
  RegistraExport(app, azione);
  RegistraCheck(app, azione);
  RegistraMigrate(app, azione);
  RegistraRestore(app, azione);
  RegistraRecover(app, azione);
  for (CLI::App* comando : app.get_subcommands([](CLI::App*) { return true; })) {
    comando->set_help_flag("-h,--help", Utf8("Mostra questo aiuto ed esce"));
    comando->formatter(formato);
    comando->failure_message(MessaggioUso);
    comando->group("Comandi");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& errore) {
    // CLI11 writes the help and its messages (UTF-8) to streams; they go out as every other
    // text of the tool does.
    std::ostringstream output;
    std::ostringstream errori;
    const int codice = app.exit(errore, output, errori);
    qp::WriteStandard(qp::StandardStream::kOutput, output.str());
    qp::WriteStandard(qp::StandardStream::kError, errori.str());
    return codice == 0 ? kEsitoOk : kEsitoUso;
  }

  try {
    return azione ? azione() : kEsitoUso;
  } catch (const qp::Exception& errore) {
    ScriviErrore("quenipor-cli: " + errore.Message() + "\n");
  } catch (const std::exception& errore) {
    qp::WriteStandard(qp::StandardStream::kError,
                      std::string("quenipor-cli: errore imprevisto: ") + errore.what() + "\n");
  }
  return kEsitoErrore;
}

// Esegui for main and wmain. Esegui tells the tool's own errors; what still escapes it (a
// fault in setting up the options, memory running out) ends the tool with the error status
// and a line that says so, written without allocating, instead of in std::terminate.
int EseguiFinoInFondo(int argc, char** argv) {
  try {
    return Esegui(argc, argv);
  } catch (const std::exception& errore) {
    std::fprintf(stderr, "quenipor-cli: errore imprevisto: %s\n", errore.what());
  } catch (...) {
    std::fputs("quenipor-cli: errore imprevisto\n", stderr);
  }
  return qp::cli::kEsitoErrore;
}

}  // namespace

#ifdef _WIN32
namespace {

std::string Utf8DaUtf16(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

}  // namespace

// The command line arrives in UTF-16, whatever the console's code page, and goes on in UTF-8
// as on every other platform. The console's code page is left as the user has it: text for a
// console goes out in UTF-16 (platform/Console.h).
int wmain(int argc, wchar_t** wargv) {
  // Bytes go out as written: lines end in "\n" as on Linux, and what is redirected to a file
  // (an export, say) is the same file on both.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> argomenti;
  for (int i = 0; i < argc; ++i) argomenti.push_back(Utf8DaUtf16(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : argomenti) argv.push_back(a.data());
  argv.push_back(nullptr);
  return EseguiFinoInFondo(argc, argv.data());
}
#else
int main(int argc, char** argv) { return EseguiFinoInFondo(argc, argv); }
#endif
