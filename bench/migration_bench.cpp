// The whole migration of a large generated archive (about 100,000 customers, 300,000
// declarations and 50,000 rows in each document table: some 430 MB of table files) against the
// cost of copying the same three data folders with every file pushed to the disk (copy + fsync),
// measured in the same process, right before.
//
//   BM_CopiaConFsync        the reference: each file copied and fsync'ed, then its folder.
//   BM_Zip9                 the backup a user would make by hand (`zip -9 -r` of the same
//                           folders), against which the whole run is measured as well.
//   BM_Fasi*                the table phases as the driver runs them after the backup (renames,
//                           import, save, load, fix-up, save), staged as a run stages them, with
//                           the check before them, the verification after them and the
//                           transaction's steps (s_impronte: the originals hashed again before the
//                           commit; s_applica: the commit through its journal) timed apart (s_*
//                           counters); the iteration time is the table phases alone,
//                           rapporto_fasi their ratio to the reference, rapporto_con_controlli
//                           the same with check, verification and the transaction's steps.
//   BM_RunCompleta          what "Converti" does, backup and marker included (rapporto_run).
//   BM_ProcessoNuovo*       the same runs in a process of their own (this program started again
//                           with --processo-nuovo): no heap or page left over from another run.
//   BM_PavimentoDeflate7    the floor of a whole run: libdeflate at level 7 deflating the same
//                           bytes on as many threads as the process may use. BM_ProcessoNuovo-
//                           Completa measures it again right before each of its runs, and the
//                           goal takes the ratio of each such pair.
//   BM_Crescita             a fresh process making a whole run on archives of 0.25, 0.5, 1, 2 and
//                           4 times the size, in three rounds of one run at each size (up, down,
//                           up): time and peak memory per MB of archive.
//
// The summary ends with the goals, each a ratio measured side by side in this one run, as
// min/median/max over the runs: whole run against `zip -9 -r` and against the floor, check and
// verification against the table phases, peak memory against the archive at 0.25x and 1x, time
// per MB from 0.5x to 4x. Run it pinned to the cores of an office PC: `taskset -c 0,1`; every
// thread count of the run and of the floor follows the process's affinity.
//
// Memory: mem_picco_MB is the peak resident memory a run adds (in process: the high-water mark
// reset before the run, over what was resident after giving free heap back to the system; in a
// fresh process: its whole peak, as the kernel counts it), mem_per_archivio its ratio to the
// archive's size on disk. The process's own baseline (the program, its libraries, the
// collator's data) is part of a fresh process's figure.
//
// The first run of a process also pays for first use (allocator growth, the collator, fresh
// pages at about 12 us each): the *PrimoAvvio benchmarks run first and once, the *ARegime ones
// after them. Every run migrates a fresh copy of the archive; the copy and the creation of the
// data modules are not timed. At the end a summary gives each figure and ratio once more.
//
// QUENIPOR_BENCH_SCALA=n divides every size by n, for a quick look on a small machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ArchivioDemo.h"
#include "BenchSupport.h"
#include "engine/Collation.h"
#include "migration/driver/Conversione.h"
#include "migration/transaction/FileSystemTransito.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Application.h"
#include "platform/ErrorDisplay.h"
#include "platform/FileSystem.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

constexpr const char* kCartelleDati[] = {"Tabelle", "AllegatiObbligatori", "Presets"};
constexpr char kOpzioneFiglio[] = "--processo-nuovo";

double Secondi(Orologio::time_point da) {
  return std::chrono::duration<double>(Orologio::now() - da).count();
}

using qp::bench::Scala;

// ---------------------------------------------------------------------------------------------
// Files.

qp::bench::CartellaDiLavoro& Lavoro() {
  static qp::bench::CartellaDiLavoro lavoro("migration-bench");
  return lavoro;
}

struct TArchivioGenerato {
  fs::path cartella;
  int64_t byte = 0;  // the table files on disk
  double MB() const { return static_cast<double>(byte) / 1e6; }
};

std::map<int, TArchivioGenerato>& Archivi() {
  static std::map<int, TArchivioGenerato> archivi;
  return archivi;
}

// The untouched archive of `quarti`/4 times the base size, made once per process.
const TArchivioGenerato& Archivio(int quarti = 4) {
  std::map<int, TArchivioGenerato>& archivi = Archivi();
  if (auto it = archivi.find(quarti); it != archivi.end()) return it->second;
  TArchivioGenerato a;
  a.cartella = Lavoro().Radice() / ("originale-" + std::to_string(quarti));
  const auto misura = [&](int base) {
    return static_cast<int>(int64_t{base} * quarti / 4 / Scala());
  };
  qp::demo::TParametriArchivio p;
  p.cartella = a.cartella;
  p.clienti = misura(100'000);
  p.dichiarazioni = misura(300'000);
  p.righe_documento = misura(50'000);
  p.righe_elenco = misura(2'000);
  p.seme = 2026;
  p.con_record = false;
  const auto inizio = Orologio::now();
  a.byte = qp::demo::GeneraArchivio(p).byte_tabelle;
  std::fprintf(stderr, "archivio %.2fx generato: %.1f MB di tabelle in %.1f s\n", quarti / 4.0,
               a.MB(), Secondi(inizio));
  return archivi.emplace(quarti, std::move(a)).first->second;
}

void CopiaCartelleDati(const fs::path& da, const fs::path& a) {
  fs::create_directories(a);
  for (const char* cartella : kCartelleDati) {
    fs::copy(da / cartella, a / cartella, fs::copy_options::recursive);
  }
}

void Fsync(const fs::path& percorso) {
  const int fd = ::open(percorso.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The reference: every file copied and pushed to the disk, then the folders that name them.
void CopiaConFsync(const fs::path& da, const fs::path& a) {
  fs::create_directories(a);
  for (const char* nome : kCartelleDati) {
    const fs::path cartella = a / nome;
    fs::create_directories(cartella);
    for (const auto& voce : fs::directory_iterator(da / nome)) {
      const fs::path copia = cartella / voce.path().filename();
      fs::copy_file(voce.path(), copia);
      Fsync(copia);
    }
    Fsync(cartella);
  }
  Fsync(a);
}

// ---------------------------------------------------------------------------------------------
// Memory.

int64_t ValoreStatusKb(const char* chiave) {
  std::ifstream status("/proc/self/status");
  std::string riga;
  while (std::getline(status, riga)) {
    if (riga.rfind(chiave, 0) == 0) return std::atoll(riga.c_str() + std::strlen(chiave));
  }
  return 0;
}

// The peak resident memory added between its making and Mb(): the high-water mark is reset
// and measured from what stays resident once free heap has gone back to the system.
class PiccoMemoria {
 public:
  PiccoMemoria() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    base_kb_ = ValoreStatusKb("VmRSS:");
  }
  double Mb() const { return static_cast<double>(ValoreStatusKb("VmHWM:") - base_kb_) / 1e3; }

 private:
  int64_t base_kb_;
};

// ---------------------------------------------------------------------------------------------
// One migration.

using qp::bench::MessaggiRaccolti;

class VistaMuta : public qp::TVistaConversione {
 public:
  std::string backup;
  std::string stato;
  std::string TestoBackup() const override { return backup; }
  void ImpostaStato(const std::string& testo) override { stato = testo; }
  void ImpostaColoreStato(qp::TColoreStato) override {}
  void AbilitaConverti(bool) override {}
};

// What start-up makes before the user presses "Converti", over one installation.
struct TProgramma {
  TProgramma(const fs::path& installazione, const fs::path& backup) : app(display) {
    app.SetTitle("Quenipor");
    new qp::TDcArchivi(&app);
    new qp::TDcDocumentiGas(&app);
    vista.backup = backup.string();
    conversione = std::make_unique<qp::TConversione>(app, installazione / "", vista);
    conversione->FormCreate();
  }
  MessaggiRaccolti display;
  qp::TApplication app;
  VistaMuta vista;
  std::unique_ptr<qp::TConversione> conversione;
};

// Seconds per step of one run.
// The transaction's own steps: the originals hashed again before the commit, and the commit.
struct TTempi {
  double controllo = 0, tabelle = 0, verifica = 0, transazione = 0, completa = 0;
  double fase[10] = {};
  double ConControlli() const { return controllo + tabelle + verifica + transazione; }
};

constexpr const char* kNomiFasi[] = {"s_controllo", "s_rinomina", "s_importa", "s_salva1",
                                     "s_carica",    "s_converti", "s_salva2",  "s_verifica",
                                     "s_impronte",  "s_applica"};

// A fresh copy of `archivio` in `lavoro`, ready for a run.
fs::path PreparaCopia(const TArchivioGenerato& archivio, const fs::path& lavoro) {
  fs::remove_all(lavoro);
  const fs::path installazione = lavoro / "installazione";
  CopiaCartelleDati(archivio.cartella, installazione);
  std::ofstream(installazione / "Tarvelonica.exe").flush();
  fs::create_directories(lavoro / "backup");
  // The copy and the generated archive are still being written out; a timed run must not wait
  // behind writes it did not make (they grow with the archive's size, and would make the
  // larger archives look slower per MB).
  ::sync();
  return installazione;
}

// The steps the driver runs after the backup, each timed, with the check before them and the
// verification after them, staged as a run stages them; then the transaction's own steps: the
// originals hashed again, and the commit. Returns an empty text, or what stopped the run.
std::string MigraFasi(const fs::path& installazione, TTempi& tempi) {
  TProgramma programma(installazione, installazione.parent_path() / "backup");
  qp::TConversione& c = *programma.conversione;
  qp::FileSystem& disco = qp::CurrentFileSystem();
  std::vector<qp::Path> protette;
  for (const char* nome : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
    protette.push_back(installazione / nome);
  }
  qp::TFileSystemTransito transito(disco, installazione, protette,
                                   installazione / qp::kCartellaTransito);
  bool (qp::TConversione::*const fasi[])() = {
      &qp::TConversione::ControllaArchivi, &qp::TConversione::RinominaTabelle,
      &qp::TConversione::ImportaTabelle,   &qp::TConversione::SalvaTabelle,
      &qp::TConversione::CaricaTabelle,    &qp::TConversione::ConvertiTabelle,
      &qp::TConversione::SalvaTabelle,     &qp::TConversione::VerificaTabelle};
  {
    const qp::ScopedFileSystem in_transito(transito);
    for (size_t f = 0; f < std::size(fasi); ++f) {
      const auto inizio = Orologio::now();
      const bool riuscita = (c.*fasi[f])();
      tempi.fase[f] = Secondi(inizio);
      if (!riuscita) {
        return "fase " + std::string(kNomiFasi[f]) + ": " + programma.display.messaggi;
      }
    }
  }
  auto inizio = Orologio::now();
  if (!transito.OriginaliCambiati().empty()) return "originali cambiati durante la prova";
  tempi.fase[8] = Secondi(inizio);
  inizio = Orologio::now();
  try {
    const std::vector<qp::TModifica> modifiche = transito.Modifiche();
    if (!qp::VerificaCommit(disco, modifiche).empty()) return "file non sostituibili";
    transito.ChiudiOriginali();
    qp::Commit(disco, installazione, transito.Transito(), modifiche,
               installazione / qp::kFileVersione);
  } catch (const std::exception& errore) {
    return errore.what();
  }
  tempi.fase[9] = Secondi(inizio);
  tempi.controllo = tempi.fase[0];
  tempi.verifica = tempi.fase[7];
  tempi.transazione = tempi.fase[8] + tempi.fase[9];
  for (size_t f = 1; f < 7; ++f) tempi.tabelle += tempi.fase[f];
  return {};
}

// "Converti" as the user presses it: backup, phases, verification, marker.
std::string MigraCompleta(const fs::path& installazione, TTempi& tempi) {
  TProgramma programma(installazione, installazione.parent_path() / "backup");
  const auto inizio = Orologio::now();
  programma.conversione->BtnConvertiClick();
  tempi.completa = Secondi(inizio);
  if (programma.vista.stato != "Conversione terminata.") return programma.display.messaggi;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Figures kept for the summary.

struct TMedia {
  double totale = 0;
  int volte = 0;
  void Aggiungi(double v) {
    totale += v;
    ++volte;
  }
  double Valore() const { return volte > 0 ? totale / volte : 0; }
};

TMedia g_copia;
std::map<std::string, TMedia> g_cifre;  // summary lines, by name

double Copia() { return g_copia.Valore(); }

void Rapporto(benchmark::State& state, const char* nome, double secondi) {
  if (Copia() > 0) state.counters[nome] = secondi / Copia();
}

// ---------------------------------------------------------------------------------------------
// In process.

void BM_CopiaConFsync(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path copia = Lavoro().Radice() / "copia";
  for (auto _ : state) {
    fs::remove_all(copia);
    ::sync();  // as before every timed run
    const auto inizio = Orologio::now();
    CopiaConFsync(archivio.cartella, copia);
    const double secondi = Secondi(inizio);
    state.SetIterationTime(secondi);
    g_copia.Aggiungi(secondi);
  }
  fs::remove_all(copia);
  state.SetBytesProcessed(state.iterations() * archivio.byte);
}

// The backup a user would make by hand, of the same folders: the whole run is measured against
// it too.
TMedia g_zip9;
qp::bench::TMisure g_zip9_misure;

void BM_Zip9(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path archivio_zip = Lavoro().Radice() / "manuale.zip";
  for (auto _ : state) {
    fs::remove(archivio_zip);
    ::sync();  // as before every timed run
    const double secondi = qp::bench::ZipMassimo(archivio.cartella, archivio_zip);
    state.SetIterationTime(std::max(secondi, 0.0));
    if (secondi < 0) {
      state.SkipWithError("zip -9 -r non riuscito (il pacchetto zip manca?)");
      return;
    }
    g_zip9.Aggiungi(secondi);
    g_zip9_misure.Aggiungi(secondi);
  }
  fs::remove(archivio_zip);
  state.SetBytesProcessed(state.iterations() * archivio.byte);
}

// The floor of a whole run: what its backup's compression alone costs, libdeflate at level 7
// deflating the same bytes on as many threads as the process may use (the run's own count).
qp::bench::TMisure g_pavimento;

void BM_PavimentoDeflate7(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const int thread = qp::bench::ProcessoriDelProcesso();
  for (auto _ : state) {
    const double secondi = qp::bench::PavimentoDeflate(archivio.cartella, thread);
    state.SetIterationTime(std::max(secondi, 0.0));
    if (secondi < 0) {
      state.SkipWithError("file dell'archivio non leggibili");
      return;
    }
    g_pavimento.Aggiungi(secondi);
  }
  state.counters["thread"] = thread;
  state.SetBytesProcessed(state.iterations() * archivio.byte);
}

void Fasi(benchmark::State& state, const std::string& nome) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path lavoro = Lavoro().Radice() / "fasi";
  TTempi somma;
  double memoria = 0;
  int volte = 0;
  for (auto _ : state) {
    const fs::path installazione = PreparaCopia(archivio, lavoro);
    TTempi tempi;
    std::string errore;
    {
      PiccoMemoria picco;
      errore = MigraFasi(installazione, tempi);
      memoria = std::max(memoria, picco.Mb());
    }
    state.SetIterationTime(tempi.tabelle);
    if (!errore.empty()) {
      state.SkipWithError(("migrazione fallita: " + errore).c_str());
      break;
    }
    for (size_t f = 0; f < std::size(kNomiFasi); ++f) somma.fase[f] += tempi.fase[f];
    somma.controllo += tempi.controllo;
    somma.tabelle += tempi.tabelle;
    somma.verifica += tempi.verifica;
    somma.transazione += tempi.transazione;
    ++volte;
  }
  fs::remove_all(lavoro);
  state.SetBytesProcessed(state.iterations() * archivio.byte);
  if (volte == 0) return;
  for (size_t f = 0; f < std::size(kNomiFasi); ++f)
    state.counters[kNomiFasi[f]] = somma.fase[f] / volte;
  Rapporto(state, "rapporto_fasi", somma.tabelle / volte);
  Rapporto(state, "rapporto_con_controlli", somma.ConControlli() / volte);
  state.counters["mem_picco_MB"] = memoria;
  state.counters["mem_per_archivio"] = memoria / archivio.MB();
  g_cifre[nome + ", fasi delle tabelle"].Aggiungi(somma.tabelle / volte);
  g_cifre[nome + ", con controllo e verifica"].Aggiungi(somma.ConControlli() / volte);
  g_cifre[nome + ", memoria di picco (MB)"].Aggiungi(memoria);
}

void BM_FasiPrimoAvvio(benchmark::State& state) { Fasi(state, "in processo, primo avvio"); }
void BM_FasiARegime(benchmark::State& state) { Fasi(state, "in processo, a regime"); }

void BM_RunCompleta(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path lavoro = Lavoro().Radice() / "completa";
  TMedia completa;
  double memoria = 0;
  for (auto _ : state) {
    const fs::path installazione = PreparaCopia(archivio, lavoro);
    TTempi tempi;
    std::string errore;
    {
      PiccoMemoria picco;
      errore = MigraCompleta(installazione, tempi);
      memoria = std::max(memoria, picco.Mb());
    }
    state.SetIterationTime(tempi.completa);
    if (!errore.empty()) {
      state.SkipWithError(("migrazione fallita: " + errore).c_str());
      break;
    }
    completa.Aggiungi(tempi.completa);
  }
  fs::remove_all(lavoro);
  state.SetBytesProcessed(state.iterations() * archivio.byte);
  if (completa.volte == 0) return;
  Rapporto(state, "rapporto_run", completa.Valore());
  state.counters["mem_picco_MB"] = memoria;
  state.counters["mem_per_archivio"] = memoria / archivio.MB();
  g_cifre["in processo, run completa con backup"].Aggiungi(completa.Valore());
  g_cifre["in processo, run completa, memoria di picco (MB)"].Aggiungi(memoria);
}

// ---------------------------------------------------------------------------------------------
// In a process of its own: this program started again with
//   --processo-nuovo fasi|completa ORIGINALE LAVORO
// which migrates a fresh copy of ORIGINALE and prints its times on standard output.

struct TEsitoFiglio {
  bool riuscito = false;
  TTempi tempi;
  double memoria_mb = 0;  // the child's whole peak resident memory
};

int EseguiFiglio(const std::string& modo, const fs::path& originale, const fs::path& lavoro) {
  TArchivioGenerato archivio;
  archivio.cartella = originale;
  const fs::path installazione = PreparaCopia(archivio, lavoro);
  TTempi tempi;
  const std::string errore =
      modo == "completa" ? MigraCompleta(installazione, tempi) : MigraFasi(installazione, tempi);
  if (!errore.empty()) {
    std::fprintf(stderr, "migrazione fallita: %s\n", errore.c_str());
    return 1;
  }
  // The peak of this process alone: a child started by posix_spawn may be charged for its
  // parent's memory until it runs its own program, so the kernel's figure for it can mislead.
  // Each step's time on the error stream, for a look at where a change took or gave time.
  for (size_t f = 0; f < std::size(tempi.fase); ++f) {
    std::fprintf(stderr, "%s %.6f\n", kNomiFasi[f], tempi.fase[f]);
  }
  std::printf("%.6f %.6f %.6f %.6f %.6f %lld\n", tempi.controllo, tempi.tabelle, tempi.verifica,
              tempi.transazione, tempi.completa, static_cast<long long>(ValoreStatusKb("VmHWM:")));
  return 0;
}

TEsitoFiglio ProcessoNuovo(const char* modo, const TArchivioGenerato& archivio) {
  const fs::path lavoro = Lavoro().Radice() / "figlio";
  const fs::path uscita = Lavoro().Radice() / "figlio.txt";
  const std::string programma = fs::read_symlink("/proc/self/exe").string();
  const std::string originale = archivio.cartella.string();
  const std::string cartella = lavoro.string();
  std::vector<char*> argomenti = {const_cast<char*>(programma.c_str()),
                                  const_cast<char*>(kOpzioneFiglio),
                                  const_cast<char*>(modo),
                                  const_cast<char*>(originale.c_str()),
                                  const_cast<char*>(cartella.c_str()),
                                  nullptr};
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_addopen(&azioni, STDOUT_FILENO, uscita.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  TEsitoFiglio esito;
  pid_t pid = 0;
  if (posix_spawn(&pid, programma.c_str(), &azioni, nullptr, argomenti.data(), environ) == 0) {
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    std::ifstream risultato(uscita);
    int64_t picco_kb = 0;
    esito.riuscito = WIFEXITED(stato) && WEXITSTATUS(stato) == 0 &&
                     static_cast<bool>(risultato >> esito.tempi.controllo >> esito.tempi.tabelle >>
                                       esito.tempi.verifica >> esito.tempi.transazione >>
                                       esito.tempi.completa >> picco_kb);
    esito.memoria_mb = static_cast<double>(picco_kb) / 1e3;
  }
  posix_spawn_file_actions_destroy(&azioni);
  fs::remove_all(lavoro);
  return esito;
}

// Each fresh run's check and verification over its table phases, for the goals.
qp::bench::TMisure g_controlli_su_fasi;

void BM_ProcessoNuovoFasi(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  TEsitoFiglio esito;
  for (auto _ : state) {
    esito = ProcessoNuovo("fasi", archivio);
    if (!esito.riuscito) {
      state.SkipWithError("la migrazione nel processo nuovo non \xC3\xA8 riuscita");
      return;
    }
    state.SetIterationTime(esito.tempi.tabelle);
    g_controlli_su_fasi.Aggiungi((esito.tempi.controllo + esito.tempi.verifica) /
                                 esito.tempi.tabelle);
  }
  state.SetBytesProcessed(state.iterations() * archivio.byte);
  state.counters["s_controllo"] = esito.tempi.controllo;
  state.counters["s_verifica"] = esito.tempi.verifica;
  state.counters["s_transazione"] = esito.tempi.transazione;
  Rapporto(state, "rapporto_fasi", esito.tempi.tabelle);
  Rapporto(state, "rapporto_con_controlli", esito.tempi.ConControlli());
  state.counters["mem_picco_MB"] = esito.memoria_mb;
  state.counters["mem_per_archivio"] = esito.memoria_mb / archivio.MB();
  g_cifre["processo nuovo, fasi delle tabelle"].Aggiungi(esito.tempi.tabelle);
  g_cifre["processo nuovo, con controllo e verifica"].Aggiungi(esito.tempi.ConControlli());
  g_cifre["processo nuovo, memoria di picco (MB)"].Aggiungi(esito.memoria_mb);
}

// Each fresh whole run, for the goals.
qp::bench::TMisure g_completa;

// Each whole run over its floor measured right before it: a pair side by side in time, so that
// a machine slower for a while slows both.
qp::bench::TMisure g_completa_su_pavimento;

void BM_ProcessoNuovoCompleta(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const int thread = qp::bench::ProcessoriDelProcesso();
  TEsitoFiglio esito;
  for (auto _ : state) {
    const double pavimento = qp::bench::PavimentoDeflate(archivio.cartella, thread);
    esito = ProcessoNuovo("completa", archivio);
    if (!esito.riuscito) {
      state.SkipWithError("la migrazione nel processo nuovo non \xC3\xA8 riuscita");
      return;
    }
    state.SetIterationTime(esito.tempi.completa);
    g_completa.Aggiungi(esito.tempi.completa);
    if (pavimento > 0) g_completa_su_pavimento.Aggiungi(esito.tempi.completa / pavimento);
  }
  state.SetBytesProcessed(state.iterations() * archivio.byte);
  Rapporto(state, "rapporto_run", esito.tempi.completa);
  state.counters["mem_picco_MB"] = esito.memoria_mb;
  state.counters["mem_per_archivio"] = esito.memoria_mb / archivio.MB();
  g_cifre["processo nuovo, run completa con backup"].Aggiungi(esito.tempi.completa);
  g_cifre["processo nuovo, run completa, memoria di picco (MB)"].Aggiungi(esito.memoria_mb);
}

// One row of the growth table: fresh processes making whole runs, backup included, on an
// archive of a size; each run's seconds and peak memory per MB of archive.
struct TRigaCrescita {
  double mb = 0;
  qp::bench::TMisure s_per_mb, memoria_per_mb;
};
std::map<int, TRigaCrescita> g_crescita;

// The sizes of the growth table, in quarters of the base archive.
constexpr int kQuartiCrescita[] = {1, 2, 4, 8, 16};

// Each iteration is one round of a whole run at every size, the sizes taken up and down in
// turn: a machine that is slower for a while then slows every size alike, instead of the sizes
// that happened to run in that while, and time per MB compares sizes rather than moments.
void BM_Crescita(benchmark::State& state) {
  std::vector<std::pair<int, const TArchivioGenerato*>> archivi;
  for (const int quarti : kQuartiCrescita) {
    const TArchivioGenerato& archivio = Archivio(quarti);
    g_crescita[quarti].mb = archivio.MB();
    archivi.emplace_back(quarti, &archivio);
  }
  int64_t byte = 0;
  bool in_salita = true;
  for (auto _ : state) {
    double secondi = 0;
    for (size_t k = 0; k < archivi.size(); ++k) {
      const auto& [quarti, archivio] = archivi[in_salita ? k : archivi.size() - 1 - k];
      const TEsitoFiglio esito = ProcessoNuovo("completa", *archivio);
      if (!esito.riuscito) {
        state.SkipWithError("la migrazione nel processo nuovo non \xC3\xA8 riuscita");
        return;
      }
      TRigaCrescita& riga = g_crescita[quarti];
      riga.s_per_mb.Aggiungi(esito.tempi.completa / archivio->MB());
      riga.memoria_per_mb.Aggiungi(esito.memoria_mb / archivio->MB());
      secondi += esito.tempi.completa;
      byte += archivio->byte;
    }
    state.SetIterationTime(secondi);
    in_salita = !in_salita;
  }
  state.SetBytesProcessed(byte);
  // The larger archives need the disk space: only the base one is kept for later, unless the
  // working folder is kept (QUENIPOR_BENCH_TIENI).
  if (!qp::bench::CartellaDiLavoro::Tenuta()) {
    for (const auto& [quarti, archivio] : archivi) {
      if (quarti == 4) continue;
      fs::remove_all(archivio->cartella);
      Archivi().erase(quarti);
    }
  }
}

// The reference first, so that every run can give its ratio to it.
BENCHMARK(BM_CopiaConFsync)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip9)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PavimentoDeflate7)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FasiPrimoAvvio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FasiARegime)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCompleta)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessoNuovoFasi)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessoNuovoCompleta)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crescita)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void StampaCrescita();
void StampaObiettivi();

void StampaRiepilogo() {
  if (Copia() <= 0) return;
  const double mb = Archivio().MB();
  std::printf("\narchivio: %.1f MB di tabelle\n", mb);
  std::printf("copia + fsync delle cartelle dati:                    %8.3f s\n", Copia());
  for (const auto& [nome, media] : g_cifre) {
    if (nome.find("memoria") != std::string::npos) {
      std::printf("%-53s %8.1f MB  (%.2f volte l'archivio)\n", nome.c_str(), media.Valore(),
                  media.Valore() / mb);
    } else {
      std::printf("%-53s %8.3f s   (%.2f volte copia + fsync)\n", nome.c_str(), media.Valore(),
                  media.Valore() / Copia());
    }
  }
  if (g_zip9.Valore() > 0) {
    std::printf("zip -9 -r delle cartelle dati:                        %8.3f s\n", g_zip9.Valore());
    for (const auto& [nome, media] : g_cifre) {
      if (nome.find("run completa con backup") == std::string::npos) continue;
      std::printf("%-53s %8.3f s   (%.2f volte zip -9 -r)\n", nome.c_str(), media.Valore(),
                  media.Valore() / g_zip9.Valore());
    }
  }
  StampaCrescita();
  StampaObiettivi();
}

void StampaCrescita() {
  if (g_crescita.empty()) return;
  std::printf(
      "\ncrescita (processo nuovo, run completa con backup; minimo/mediana/massimo di 3):\n");
  std::printf(
      "  volte l'archivio      MB   ms per MB (min/med/max)   memoria per MB (min/med/max)\n");
  for (const auto& [quarti, riga] : g_crescita) {
    std::printf("  %16.2f %7.1f   %6.2f %6.2f %6.2f          %5.2f %5.2f %5.2f\n", quarti / 4.0,
                riga.mb, riga.s_per_mb.Minimo() * 1e3, riga.s_per_mb.Mediana() * 1e3,
                riga.s_per_mb.Massimo() * 1e3, riga.memoria_per_mb.Minimo(),
                riga.memoria_per_mb.Mediana(), riga.memoria_per_mb.Massimo());
  }
}

// One goal: a ratio's min/median/max over the runs, against its bound.
void Obiettivo(const char* nome, const qp::bench::TMisure& rapporti, double limite) {
  if (rapporti.Vuote()) return;
  std::printf("  %-58s %5.2f %5.2f %5.2f  (<= %.2f: %s)\n", nome, rapporti.Minimo(),
              rapporti.Mediana(), rapporti.Massimo(), limite,
              rapporti.Massimo() <= limite   ? "raggiunto"
              : rapporti.Mediana() <= limite ? "raggiunto in mediana"
                                             : "NON raggiunto");
}

qp::bench::TMisure Rapporti(const qp::bench::TMisure& misure, double riferimento) {
  qp::bench::TMisure r;
  if (riferimento > 0) {
    for (const double v : misure.valori) r.Aggiungi(v / riferimento);
  }
  return r;
}

void StampaObiettivi() {
  std::printf("\nobiettivi, misurati in questo processo su %d processori (min/med/max):\n",
              qp::bench::ProcessoriDelProcesso());
  if (!g_pavimento.Vuote()) {
    std::printf("  deflate livello 7 (libdeflate) degli stessi byte: %.3f %.3f %.3f s\n",
                g_pavimento.Minimo(), g_pavimento.Mediana(), g_pavimento.Massimo());
  }
  if (!g_zip9_misure.Vuote()) {
    std::printf("  zip -9 -r delle cartelle dati: %.3f %.3f %.3f s\n", g_zip9_misure.Minimo(),
                g_zip9_misure.Mediana(), g_zip9_misure.Massimo());
  }
  if (!g_completa.Vuote()) {
    std::printf("  run completa con backup (processo nuovo): %.3f %.3f %.3f s\n",
                g_completa.Minimo(), g_completa.Mediana(), g_completa.Massimo());
  }
  Obiettivo("run completa / zip -9 -r (mediana)", Rapporti(g_completa, g_zip9_misure.Mediana()),
            0.25);
  Obiettivo("run completa / deflate livello 7 misurato subito prima", g_completa_su_pavimento, 1.4);
  Obiettivo("(controllo + verifica) / fasi delle tabelle", g_controlli_su_fasi, 1.0);
  for (const int quarti : {1, 4}) {
    if (g_crescita.count(quarti) == 0) continue;
    const std::string nome =
        "memoria di picco / archivio a " + std::string(quarti == 1 ? "0.25x" : "1x");
    Obiettivo(nome.c_str(), g_crescita[quarti].memoria_per_mb, 1.5);
  }
  if (g_crescita.count(2) != 0 && g_crescita.count(16) != 0) {
    const double da = g_crescita[2].s_per_mb.Mediana();
    const double a = g_crescita[16].s_per_mb.Mediana();
    std::printf("  %-58s %+5.1f%%  (<= +10%%: %s)\n", "tempo per MB da 0.5x a 4x (mediane)",
                (a / da - 1) * 100, a <= da * 1.1 ? "raggiunto" : "NON raggiunto");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qp::SetUserDefaultLocale("it_IT");
  if (argc == 5 && std::strcmp(argv[1], kOpzioneFiglio) == 0) {
    return EseguiFiglio(argv[2], argv[3], argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StampaRiepilogo();
  return 0;
}
