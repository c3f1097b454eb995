// The subcommands of quenipor-cli. Each adds itself to the command line; when the user picks
// it, parsing leaves in `azione` what to run (it returns the exit code, or raises ECliErrore
// to end with a one-line reason).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace qp::cli {

using TAzioneComando = std::function<int()>;

void RegistraInfo(CLI::App& principale, TAzioneComando& azione);
void RegistraExport(CLI::App& principale, TAzioneComando& azione);
void RegistraCheck(CLI::App& principale, TAzioneComando& azione);
void RegistraMigrate(CLI::App& principale, TAzioneComando& azione);
void RegistraRestore(CLI::App& principale, TAzioneComando& azione);
void RegistraRecover(CLI::App& principale, TAzioneComando& azione);

}  // namespace qp::cli
