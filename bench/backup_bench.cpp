// The backup (CreaBackup) of a large generated installation, the archive of migration_bench
// (about 100,000 customers, 300,000 declarations and 50,000 rows in each document table),
// against the backups a user could make otherwise, in the same process:
//   - Info-ZIP's `zip -9 -r` of the same three folders (Debian's zip), the backup a user would
//     make by hand;
//   - the archive libzip makes of the same entries (names, times, comments) deflating each one
//     itself with zlib at level 9 on one core, as the backup did before it compressed on every
//     core: its size is the reference the backup's archive must stay within 1% of.
//   - the floor: libdeflate at level 7 deflating the same bytes on as many threads as the
//     process may use (`taskset -c 0,1` for an office PC's two cores).
// The goal is a backup far faster than `zip -9 -r`, so that a whole run with the backup stays
// under half the time of `zip -9 -r` alone.
//
// The installation is generated once per process, outside any timing, and stays in the page
// cache for every contender. Each backup goes to an empty folder. The first backup of the
// process is reported apart from the later ones (first use of the threads, the allocator, the
// libraries). For each backup: seconds, CPU seconds (all threads), the archive's size and its
// ratio to the level-9 reference, and the peak memory it added to the process (Linux's peak
// resident set, reset before the backup).
//
// QUENIPOR_BENCH_SCALA=n divides every size by n, for a quick look on a small machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "ArchivioDemo.h"
#include "BenchSupport.h"
#include "backup/Backup.h"
#include "backup/LettoreArchivio.h"
#include "engine/Collation.h"
#include "platform/Application.h"
#include "platform/ErrorDisplay.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

using qp::bench::Scala;

qp::bench::CartellaDiLavoro& Lavoro() {
  static qp::bench::CartellaDiLavoro lavoro("backup-bench");
  return lavoro;
}

// The installation every contender archives.
const fs::path& Installazione() {
  static const fs::path cartella = [] {
    const fs::path c = Lavoro().Radice() / "Tarvelonica";
    qp::demo::TParametriArchivio p;
    p.cartella = c;
    p.clienti = 100'000 / Scala();
    p.dichiarazioni = 300'000 / Scala();
    p.righe_documento = 50'000 / Scala();
    p.righe_elenco = 2'000 / Scala();
    p.seme = 2026;
    p.con_record = false;
    const auto inizio = Orologio::now();
    const qp::demo::TManifesto manifesto = qp::demo::GeneraArchivio(p);
    std::fprintf(stderr, "installazione generata: %.1f MB di tabelle in %.1f s\n",
                 static_cast<double>(manifesto.byte_tabelle) / 1e6,
                 std::chrono::duration<double>(Orologio::now() - inizio).count());
    return c;
  }();
  return cartella;
}

// A fresh, empty folder for one archive.
fs::path CartellaVuota(const std::string& nome) {
  const fs::path cartella = Lavoro().Radice() / nome;
  fs::remove_all(cartella);
  fs::create_directories(cartella);
  return cartella;
}

// Kilobytes of a "Vm...:" line of /proc/self/status; -1 where there is none.
long StatoKb(const std::string& chiave) {
  std::ifstream status("/proc/self/status");
  std::string riga;
  while (std::getline(status, riga)) {
    if (riga.rfind(chiave, 0) == 0) return std::atol(riga.c_str() + chiave.size());
  }
  return -1;
}

// The peak resident set from now on: Linux starts it again at the current one.
void AzzeraPicco() { std::ofstream("/proc/self/clear_refs") << "5"; }

double SecondiCpu(int chi) {
  rusage uso{};
  getrusage(chi, &uso);
  return static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
         static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

using qp::bench::MessaggiRaccolti;

// What one contender made, averaged over its runs.
struct TEsito {
  double secondi = 0;
  double cpu = 0;
  double byte = 0;
  double picco_mb = 0;
  int volte = 0;
  void Aggiungi(double s, double c, double b, double p) {
    secondi += s;
    cpu += c;
    byte += b;
    picco_mb += p;
    ++volte;
  }
  double Secondi() const { return volte > 0 ? secondi / volte : 0; }
  double Cpu() const { return volte > 0 ? cpu / volte : 0; }
  double Byte() const { return volte > 0 ? byte / volte : 0; }
  double Picco() const { return volte > 0 ? picco_mb / volte : 0; }
};
TEsito g_primo_avvio, g_regime, g_livello9, g_zip9;
fs::path g_archivio_backup;  // the last backup made, whose entries the reference copies

void Contatori(benchmark::State& state, const TEsito& esito) {
  state.counters["s"] = esito.Secondi();
  state.counters["s_cpu"] = esito.Cpu();
  state.counters["MB_archivio"] = esito.Byte() / 1e6;
  if (g_livello9.volte > 0) state.counters["rapporto_livello9"] = esito.Byte() / g_livello9.Byte();
  if (esito.picco_mb > 0) state.counters["MB_picco"] = esito.Picco();
}

void Backup(benchmark::State& state, TEsito& esito) {
  const fs::path& installazione = Installazione();
  for (auto _ : state) {
    const fs::path uscita = CartellaVuota("Backup");
    MessaggiRaccolti display;
    qp::TApplication app(display);
    app.SetTitle("Quenipor");
    qp::TEsitoBackup fatto;
    AzzeraPicco();
    const long base_kb = StatoKb("VmRSS:");
    const double cpu = SecondiCpu(RUSAGE_SELF);
    const auto inizio = Orologio::now();
    const bool riuscito = qp::CreaBackup(installazione / "", qp::TextFromPath(uscita), app, &fatto);
    const double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
    const double secondi_cpu = SecondiCpu(RUSAGE_SELF) - cpu;
    const long picco_kb = StatoKb("VmHWM:");
    state.SetIterationTime(secondi);
    if (!riuscito) {
      state.SkipWithError(("backup fallito: " + display.messaggi).c_str());
      return;
    }
    g_archivio_backup = Lavoro().Radice() / "UltimoBackup.qbz";
    fs::remove(g_archivio_backup);
    fs::rename(fatto.archivio, g_archivio_backup);
    esito.Aggiungi(
        secondi, secondi_cpu, static_cast<double>(fs::file_size(g_archivio_backup)),
        base_kb >= 0 && picco_kb >= 0 ? static_cast<double>(picco_kb - base_kb) / 1024.0 : 0);
  }
  Contatori(state, esito);
}

void BM_BackupPrimoAvvio(benchmark::State& state) { Backup(state, g_primo_avvio); }
void BM_BackupARegime(benchmark::State& state) { Backup(state, g_regime); }

// The reference: libzip deflating every entry of the backup itself, zlib at level 9, one core.
void BM_Livello9Libzip(benchmark::State& state) {
  const fs::path& installazione = Installazione();
  if (g_archivio_backup.empty()) {
    state.SkipWithError("nessun backup di cui copiare le voci");
    return;
  }
  const auto backup = qp::TLettoreArchivio::ApriFile(g_archivio_backup, "backup");
  for (auto _ : state) {
    const fs::path archivio = CartellaVuota("Livello9") / "riferimento.zip";
    const double cpu = SecondiCpu(RUSAGE_SELF);
    const auto inizio = Orologio::now();
    int errore = 0;
    zip_t* za = zip_open(archivio.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
    bool riuscito = za != nullptr;
    for (const qp::TVoceArchivio& voce : backup->Voci()) {
      if (!riuscito) break;
      zip_int64_t i = -1;
      if (voce.cartella) {
        i = zip_dir_add(za, voce.nome.c_str(), ZIP_FL_ENC_UTF_8);
      } else {
        zip_source_t* sorgente = zip_source_file(za, (installazione / voce.nome).c_str(), 0, -1);
        i = sorgente != nullptr ? zip_file_add(za, voce.nome.c_str(), sorgente, ZIP_FL_ENC_UTF_8)
                                : -1;
        const bool memorizza = qp::DaMemorizzare(voce.nome);
        riuscito = i >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                                                      memorizza ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                                      memorizza ? 0 : 9) == 0;
      }
      riuscito = riuscito && i >= 0 &&
                 zip_file_set_comment(za, static_cast<zip_uint64_t>(i), voce.commento.data(),
                                      static_cast<zip_uint16_t>(voce.commento.size()),
                                      ZIP_FL_ENC_UTF_8) == 0;
    }
    const std::string& commento = backup->Commento();
    riuscito = riuscito &&
               zip_set_archive_comment(za, commento.data(),
                                       static_cast<zip_uint16_t>(commento.size())) == 0 &&
               zip_close(za) == 0;
    const double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
    state.SetIterationTime(secondi);
    if (!riuscito) {
      if (za != nullptr) zip_discard(za);
      state.SkipWithError("archivio di riferimento non scritto");
      return;
    }
    g_livello9.Aggiungi(secondi, SecondiCpu(RUSAGE_SELF) - cpu,
                        static_cast<double>(fs::file_size(archivio)), 0);
  }
  Contatori(state, g_livello9);
}

// The floor: libdeflate at level 7 deflating the same bytes on as many threads as the process
// may use, which is what the backup's compression alone costs at the least.
TEsito g_pavimento;

void BM_PavimentoDeflate7(benchmark::State& state) {
  const fs::path& installazione = Installazione();
  const int thread = qp::bench::ProcessoriDelProcesso();
  for (auto _ : state) {
    const double secondi = qp::bench::PavimentoDeflate(installazione, thread);
    state.SetIterationTime(std::max(secondi, 0.0));
    if (secondi < 0) {
      state.SkipWithError("file dell'installazione non leggibili");
      return;
    }
    g_pavimento.Aggiungi(secondi, 0, 0, 0);
  }
  state.counters["thread"] = thread;
}

// What a user would do by hand: Info-ZIP's zip at its highest level, in its own process.
void BM_Zip9(benchmark::State& state) {
  const fs::path& installazione = Installazione();
  for (auto _ : state) {
    const fs::path archivio = CartellaVuota("Zip9") / "manuale.zip";
    const double cpu = SecondiCpu(RUSAGE_CHILDREN);
    const double secondi = qp::bench::ZipMassimo(installazione, archivio);
    state.SetIterationTime(std::max(secondi, 0.0));
    if (secondi < 0) {
      state.SkipWithError("zip -9 -r non riuscito (il pacchetto zip manca?)");
      return;
    }
    g_zip9.Aggiungi(secondi, SecondiCpu(RUSAGE_CHILDREN) - cpu,
                    static_cast<double>(fs::file_size(archivio)), 0);
  }
  Contatori(state, g_zip9);
}

// The first backup of the process comes first of all; the reference copies its entries.
BENCHMARK(BM_BackupPrimoAvvio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Livello9Libzip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupARegime)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip9)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PavimentoDeflate7)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void Riga(const char* nome, const TEsito& esito) {
  if (esito.volte == 0) return;
  std::printf("%-28s %8.2f s  %8.2f s CPU  %10.0f byte", nome, esito.Secondi(), esito.Cpu(),
              esito.Byte());
  if (g_livello9.volte > 0) {
    std::printf("  %+6.2f%% sul livello 9", 100.0 * (esito.Byte() / g_livello9.Byte() - 1));
  }
  if (g_zip9.volte > 0) std::printf("  %.2f x zip -9", esito.Secondi() / g_zip9.Secondi());
  if (g_pavimento.volte > 0 && &esito != &g_pavimento) {
    std::printf("  %.2f x deflate livello 7", esito.Secondi() / g_pavimento.Secondi());
  }
  if (esito.picco_mb > 0) std::printf("  picco +%.0f MB", esito.Picco());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  qp::SetUserDefaultLocale("it_IT");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  Riga("zip -9 -r:", g_zip9);
  Riga("libzip livello 9, un core:", g_livello9);
  Riga("backup, primo avvio:", g_primo_avvio);
  Riga("backup, a regime:", g_regime);
  if (g_pavimento.volte > 0) {
    std::printf("deflate livello 7 (libdeflate) degli stessi byte su %d processori: %.2f s\n",
                qp::bench::ProcessoriDelProcesso(), g_pavimento.Secondi());
  }
  std::printf("(obiettivo: archivio entro +1%% sul livello 9; backup molto sotto zip -9)\n");
  return 0;
}
