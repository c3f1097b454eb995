// The whole migration of a large archive (about 100,000 customers, 300,000 declarations and
// 50,000 rows in each document table) against a plain copy of the same files: the check of the
// archive that comes before any change, the renames and the table phases (import, save, load,
// fix-up, save) as the driver runs them after the backup, and the final verification that reads
// back every file written; and std::filesystem::copy of the installation's three data folders.
// The goal is a migration that costs less than ten copies; the counters s_controlla and
// s_verifica show what the check and the verification add.
//
// The archive is generated once per process, outside any timing. Every iteration migrates a
// fresh copy of it (the copy and the creation of the data modules are not timed). The first
// migration of the process is reported apart from the later ones, since it also pays for
// first-use costs (allocator growth, the collator, page faults on fresh memory).
//
// QUENIPOR_BENCH_SCALA=n divides every size by n, for a quick look on a small machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "ArchivioDemo.h"
#include "engine/Collation.h"
#include "migration/Conversione.h"
#include "platform/Application.h"
#include "platform/ErrorDisplay.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace {

namespace fs = std::filesystem;
using Orologio = std::chrono::steady_clock;

constexpr const char* kCartelleDati[] = {"Tabelle", "AllegatiObbligatori", "Presets"};

int Scala() {
  const char* testo = std::getenv("QUENIPOR_BENCH_SCALA");
  const int n = testo != nullptr ? std::atoi(testo) : 1;
  return n > 0 ? n : 1;
}

// The folder of this process's files; removed when the process ends.
class CartellaDiLavoro {
 public:
  CartellaDiLavoro()
      : radice_(fs::temp_directory_path() /
                ("quenipor-migration-bench-" + std::to_string(std::random_device()()))) {
    fs::create_directories(radice_);
  }
  ~CartellaDiLavoro() {
    std::error_code ec;
    fs::remove_all(radice_, ec);
  }
  const fs::path& Radice() const { return radice_; }

 private:
  fs::path radice_;
};

CartellaDiLavoro& Lavoro() {
  static CartellaDiLavoro lavoro;
  return lavoro;
}

struct TArchivioGenerato {
  fs::path cartella;
  qp::demo::TManifesto manifesto;
};

// The untouched archive every iteration starts from.
const TArchivioGenerato& Archivio() {
  static const TArchivioGenerato archivio = [] {
    TArchivioGenerato a;
    a.cartella = Lavoro().Radice() / "originale";
    qp::demo::TParametriArchivio p;
    p.cartella = a.cartella;
    p.clienti = 100'000 / Scala();
    p.dichiarazioni = 300'000 / Scala();
    p.righe_documento = 50'000 / Scala();
    p.righe_elenco = 2'000 / Scala();
    p.seme = 2026;
    p.con_record = false;
    const auto inizio = Orologio::now();
    a.manifesto = qp::demo::GeneraArchivio(p);
    std::fprintf(stderr, "archivio generato: %.1f MB di tabelle in %.1f s\n",
                 static_cast<double>(a.manifesto.byte_tabelle) / 1e6,
                 std::chrono::duration<double>(Orologio::now() - inizio).count());
    return a;
  }();
  return archivio;
}

void CopiaCartelleDati(const fs::path& da, const fs::path& a) {
  fs::create_directories(a);
  for (const char* cartella : kCartelleDati) {
    fs::copy(da / cartella, a / cartella, fs::copy_options::recursive);
  }
}

// Average seconds per iteration of the runs so far, for the ratio.
struct TMedia {
  double totale = 0;
  int volte = 0;
  double Valore() const { return volte > 0 ? totale / volte : 0; }
};
TMedia g_copia, g_primo_avvio, g_regime;

class MessaggiRaccolti : public qp::ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, qp::TMsgIcon) override {
    if (!messaggi.empty()) messaggi += " / ";
    messaggi += caption + ": " + text;
  }
  std::string messaggi;
};

class VistaMuta : public qp::ConversioneView {
 public:
  std::string TestoBackup() const override { return ""; }
  void ImpostaStato(const std::string&) override {}
  void ImpostaColoreStato(qp::TColoreStato) override {}
  void AbilitaConverti(bool) override {}
};

// What start-up makes before the user presses "Converti", over one installation.
struct TProgramma {
  explicit TProgramma(const fs::path& installazione) : app(display) {
    app.SetTitle("Quenipor");
    new qp::TDcArchivi(&app);
    new qp::TDcDocumentiGas(&app);
    conversione = std::make_unique<qp::TConversione>(app, installazione / "", vista);
    conversione->FormCreate();
  }
  MessaggiRaccolti display;
  qp::TApplication app;
  VistaMuta vista;
  std::unique_ptr<qp::TConversione> conversione;
};

void BM_CopiaInstallazione(benchmark::State& state) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path copia = Lavoro().Radice() / "copia";
  for (auto _ : state) {
    fs::remove_all(copia);
    const auto inizio = Orologio::now();
    CopiaCartelleDati(archivio.cartella, copia);
    const double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
    state.SetIterationTime(secondi);
    g_copia.totale += secondi;
    ++g_copia.volte;
  }
  fs::remove_all(copia);
  state.SetBytesProcessed(state.iterations() * archivio.manifesto.byte_tabelle);
}

void Migra(benchmark::State& state, TMedia& media) {
  const TArchivioGenerato& archivio = Archivio();
  const fs::path installazione = Lavoro().Radice() / "installazione";
  double per_fase[8] = {};
  for (auto _ : state) {
    fs::remove_all(installazione);
    CopiaCartelleDati(archivio.cartella, installazione);
    auto programma = std::make_unique<TProgramma>(installazione);
    qp::TConversione& c = *programma->conversione;

    // The steps in the driver's order, each timed on its own as well: the check that reads
    // every file and works out what it must hold, the table phases, and the verification that
    // reads back every file the phases wrote.
    bool (qp::TConversione::*const fasi[])() = {
        &qp::TConversione::ControllaArchivi, &qp::TConversione::RinominaTabelle,
        &qp::TConversione::ImportaTabelle,
        &qp::TConversione::SalvaTabelle,     &qp::TConversione::CaricaTabelle,
        &qp::TConversione::ConvertiTabelle,  &qp::TConversione::SalvaTabelle,
        &qp::TConversione::VerificaTabelle};
    bool riuscita = true;
    double secondi = 0;
    for (size_t f = 0; f < std::size(fasi) && riuscita; ++f) {
      const auto inizio = Orologio::now();
      riuscita = (c.*fasi[f])();
      const double durata = std::chrono::duration<double>(Orologio::now() - inizio).count();
      per_fase[f] += durata;
      secondi += durata;
    }
    state.SetIterationTime(secondi);
    if (!riuscita) {
      state.SkipWithError(("migrazione fallita: " + programma->display.messaggi).c_str());
      break;
    }
    media.totale += secondi;
    ++media.volte;
    programma.reset();
  }
  fs::remove_all(installazione);
  state.SetBytesProcessed(state.iterations() * archivio.manifesto.byte_tabelle);
  constexpr const char* kNomiFasi[] = {"s_controlla", "s_rinomina", "s_importa", "s_salva1",
                                       "s_carica",    "s_converti", "s_salva2",  "s_verifica"};
  for (size_t f = 0; f < std::size(kNomiFasi) && media.volte > 0; ++f) {
    state.counters[kNomiFasi[f]] = per_fase[f] / media.volte;
  }
  if (g_copia.volte > 0 && media.volte > 0) {
    state.counters["rapporto_copia"] = media.Valore() / g_copia.Valore();
  }
}

void BM_MigrazionePrimoAvvio(benchmark::State& state) { Migra(state, g_primo_avvio); }
void BM_MigrazioneARegime(benchmark::State& state) { Migra(state, g_regime); }

// Copy first, so the migrations can report their ratio to it.
BENCHMARK(BM_CopiaInstallazione)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MigrazionePrimoAvvio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MigrazioneARegime)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qp::SetUserDefaultLocale("it_IT");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copia.volte > 0) {
    std::printf("\ncopia delle cartelle dati:   %8.3f s\n", g_copia.Valore());
    if (g_primo_avvio.volte > 0) {
      std::printf("migrazione, primo avvio:     %8.3f s  (%.2f copie)\n", g_primo_avvio.Valore(),
                  g_primo_avvio.Valore() / g_copia.Valore());
    }
    if (g_regime.volte > 0) {
      std::printf("migrazione, a regime:        %8.3f s  (%.2f copie; obiettivo sotto 10)\n",
                  g_regime.Valore(), g_regime.Valore() / g_copia.Valore());
    }
  }
  return 0;
}
