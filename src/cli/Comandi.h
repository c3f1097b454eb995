// The subcommands of quenipor-cli. Each adds itself to the command line; when the user picks
// it, parsing leaves in `azione` what to run (it returns the exit code, or raises ECliErrore
// to end with a one-line reason).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace qp::cli {

using Azione = std::function<int()>;

void RegistraInfo(CLI::App& principale, Azione& azione);
void RegistraExport(CLI::App& principale, Azione& azione);
void RegistraCheck(CLI::App& principale, Azione& azione);
void RegistraMigrate(CLI::App& principale, Azione& azione);
void RegistraRestore(CLI::App& principale, Azione& azione);
void RegistraRecover(CLI::App& principale, Azione& azione);

}  // namespace qp::cli
