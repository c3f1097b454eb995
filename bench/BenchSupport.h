// What the benchmarks share: the scale they run at and a folder of their own for their files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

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

}  // namespace qp::bench
