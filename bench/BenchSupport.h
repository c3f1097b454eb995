// What the benchmarks share: the scale they run at and a folder of their own for their files.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/ErrorDisplay.h"

namespace qp::bench {

// QUENIPOR_BENCH_SCALA=n divides every size by n, for a quick look on a small machine.
inline int Scala() {
  const char* testo = std::getenv("QUENIPOR_BENCH_SCALA");
  const int n = testo != nullptr ? std::atoi(testo) : 1;
  return n > 0 ? n : 1;
}

// A folder of this process's files in the system's temporary folder, removed with everything
// in it when the object goes. The name carries the process id and a random number, so runs
// side by side never share one.
class CartellaDiLavoro {
 public:
  explicit CartellaDiLavoro(const std::string& nome)
      : radice_(std::filesystem::temp_directory_path() /
                ("quenipor-" + nome + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(radice_);
  }
  ~CartellaDiLavoro() {
    std::error_code ec;
    std::filesystem::remove_all(radice_, ec);
  }
  CartellaDiLavoro(const CartellaDiLavoro&) = delete;
  CartellaDiLavoro& operator=(const CartellaDiLavoro&) = delete;

  const std::filesystem::path& Radice() const { return radice_; }

 private:
  std::filesystem::path radice_;
};

// The message boxes of a run, collected instead of shown: what a failed run said.
class MessaggiRaccolti : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon) override {
    if (!messaggi.empty()) messaggi += " / ";
    messaggi += caption + ": " + text;
  }
  std::string messaggi;
};

// The backup a user would make by hand: Info-ZIP's `zip -9 -r` (Debian's zip) of the three data
// folders of `installazione` into `archivio`, in a process of its own. Returns the seconds it
// took, or a negative number when zip failed (or is missing).
inline double ZipMassimo(const std::filesystem::path& installazione,
                         const std::filesystem::path& archivio) {
  const std::string comando = "cd '" + installazione.string() + "' && zip -9 -r -q '" +
                              archivio.string() + "' Tabelle AllegatiObbligatori Presets";
  const auto inizio = std::chrono::steady_clock::now();
  const int esito = std::system(comando.c_str());
  const double secondi =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
  return esito == 0 ? secondi : -1;
}

}  // namespace qp::bench
