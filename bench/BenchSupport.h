// What the benchmarks share: the scale they run at and a folder of their own for their files.
#pragma once

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
  // Whether the folder stays when the program ends: QUENIPOR_BENCH_TIENI=1.
  static bool Tenuta() {
    const char* tieni = std::getenv("QUENIPOR_BENCH_TIENI");
    return tieni != nullptr && *tieni == '1';
  }
  explicit CartellaDiLavoro(const std::string& nome)
      : radice_(std::filesystem::temp_directory_path() /
                ("quenipor-" + nome + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(radice_);
  }
  // QUENIPOR_BENCH_TIENI=1 keeps the folder (its generated archives), for a profiler to run
  // one child (--processo-nuovo) on them afterwards.
  ~CartellaDiLavoro() {
    if (Tenuta()) {
      std::fprintf(stderr, "cartella di lavoro tenuta: %s\n", radice_.c_str());
      return;
    }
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

// The processors this process may run on (its affinity), as the run itself counts them.
inline int ProcessoriDelProcesso() {
  cpu_set_t insieme;
  CPU_ZERO(&insieme);
  if (sched_getaffinity(0, sizeof(insieme), &insieme) != 0) return 1;
  return std::max(1, CPU_COUNT(&insieme));
}

// The floor of a backup: libdeflate at level 7 deflating the bytes of every file below the
// three data folders of `installazione`, in pieces of 1 MiB that `thread` threads take in turn,
// as a pigz would. The files are mapped and paged in first, untimed, so only the deflate is
// measured. Returns the seconds it took, or a negative number when a file cannot be mapped.
inline double PavimentoDeflate(const std::filesystem::path& installazione, int thread) {
  struct TMappa {
    const unsigned char* byte = nullptr;
    size_t dimensione = 0;
  };
  std::vector<TMappa> mappe;
  std::vector<std::pair<size_t, size_t>> pezzi;  // (file, offset)
  constexpr size_t kPezzo = 1 << 20;
  bool riuscito = true;
  for (const char* cartella : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
    std::error_code ec;
    for (const auto& voce : std::filesystem::recursive_directory_iterator(
             installazione / cartella, std::filesystem::directory_options::none, ec)) {
      if (!voce.is_regular_file() || voce.file_size() == 0) continue;
      const int fd = ::open(voce.path().c_str(), O_RDONLY);
      if (fd < 0) {
        riuscito = false;
        continue;
      }
      const size_t n = voce.file_size();
      void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      ::close(fd);
      if (p == MAP_FAILED) {
        riuscito = false;
        continue;
      }
      mappe.push_back({static_cast<const unsigned char*>(p), n});
      for (size_t da = 0; da < n; da += kPezzo) pezzi.emplace_back(mappe.size() - 1, da);
    }
  }
  std::atomic<size_t> prossimo{0};
  std::atomic<uint64_t> uscita{0};
  auto lavora = [&] {
    libdeflate_compressor* c = libdeflate_alloc_compressor(7);
    std::vector<unsigned char> buffer(libdeflate_deflate_compress_bound(c, kPezzo));
    uint64_t scritti = 0;
    for (size_t i = prossimo++; i < pezzi.size(); i = prossimo++) {
      const TMappa& m = mappe[pezzi[i].first];
      const size_t n = std::min(kPezzo, m.dimensione - pezzi[i].second);
      scritti +=
          libdeflate_deflate_compress(c, m.byte + pezzi[i].second, n, buffer.data(), buffer.size());
    }
    uscita += scritti;
    libdeflate_free_compressor(c);
  };
  const auto inizio = std::chrono::steady_clock::now();
  std::vector<std::thread> lavoratori;
  for (int i = 1; i < thread; ++i) lavoratori.emplace_back(lavora);
  lavora();
  for (std::thread& t : lavoratori) t.join();
  const double secondi =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
  for (const TMappa& m : mappe) ::munmap(const_cast<unsigned char*>(m.byte), m.dimensione);
  return riuscito && uscita > 0 ? secondi : -1;
}

// min, median and max of a few measures, for the summaries: one run on a shared machine can be
// a tenth slower than the next.
struct TMisure {
  std::vector<double> valori;
  void Aggiungi(double v) { valori.push_back(v); }
  bool Vuote() const { return valori.empty(); }
  double Minimo() const {
    return valori.empty() ? 0 : *std::min_element(valori.begin(), valori.end());
  }
  double Massimo() const {
    return valori.empty() ? 0 : *std::max_element(valori.begin(), valori.end());
  }
  double Mediana() const {
    if (valori.empty()) return 0;
    std::vector<double> v = valori;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

}  // namespace qp::bench
