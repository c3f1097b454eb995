// The document register reader at sizes far beyond any installation's: the ini reader alone
// (many sections; one section with many keys) and CaricaRegistro against the real data modules
// (many documents; one document with many elements; a count of 2147483647 whose only element
// is the last). Each family runs at growing sizes; items_per_second is sections, keys or
// elements read per second. The work per item is constant (the instruction count grows in
// proportion, as callgrind shows), so a rate that falls by a factor near the growth in size
// would mean lookups that walk the file. The rate still drops somewhat at the largest sizes:
// the hashed lookups then miss the caches more often. A 20,000-section register, and a section
// of 100,000 keys, are meant to read in well under a second.
//
// The registers are written once per size into a temporary folder (not timed); each iteration
// reads one from disk into a fresh ini reader or registry.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "migration/register/RegistrazioneDocumenti.h"
#include "platform/Application.h"
#include "platform/ErrorDisplay.h"
#include "platform/IniFile.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace {

namespace fs = std::filesystem;

// The installations of this process's registers, in a folder removed when the process ends.
class CartellaDiLavoro {
 public:
  // An installation folder whose register holds `testo`, written on first use.
  const fs::path& Installazione(const std::string& nome, const std::string& testo) {
    auto [it, nuova] = installazioni_.try_emplace(nome, cartella_.Radice() / nome);
    if (nuova) {
      fs::create_directories(it->second / "Presets");
      std::ofstream(it->second / "Presets" / "DocRegister.ini", std::ios::binary) << testo;
    }
    return it->second;
  }

 private:
  qp::bench::CartellaDiLavoro cartella_{"registry-bench"};
  std::map<std::string, fs::path> installazioni_;
};

CartellaDiLavoro& Lavoro() {
  static CartellaDiLavoro lavoro;
  return lavoro;
}

// `sezioni` documents of one element each.
std::string MoltiDocumenti(int64_t sezioni) {
  std::string t;
  for (int64_t i = 1; i <= sezioni; ++i) {
    const std::string n = std::to_string(i);
    t += "[Documento" + n + "]\r\nNumeroElementi=1\r\nId=Doc" + n + "\r\nDescrizione=Documento " +
         n + "\r\nModulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoA\r\nFileTabella1=A" + n +
         ".dat\r\nSimilitudini1=Principale.AllegatoC\r\n";
  }
  return t;
}

// One document of `elementi` elements (five keys each).
std::string UnDocumentoGrande(int64_t elementi) {
  std::string t = "[Grande]\r\nNumeroElementi=" + std::to_string(elementi) + "\r\nId=Grande\r\n";
  for (int64_t n = 1; n <= elementi; ++n) {
    const std::string s = std::to_string(n);
    t += "Modulo" + s + "=DcDocumentiGas\r\nTabella" + s + "=TabellaAllegatoB\r\nFileTabella" + s +
         "=B" + s + ".dat\r\nForm" + s + "=FormB\r\nSimilitudini" + s + "=\r\n";
  }
  return t;
}

// `sezioni` documents, each stating the largest count and holding only its last element.
std::string NumeriMassimi(int64_t sezioni) {
  std::string t;
  for (int64_t i = 1; i <= sezioni; ++i) {
    t += "[Massimo" + std::to_string(i) +
         "]\r\nNumeroElementi=2147483647\r\nModulo2147483647=DcDocumentiGas\r\n"
         "Tabella2147483647=TabellaAllegatoC\r\nFileTabella2147483647=C.dat\r\n";
  }
  return t;
}

void IniMoltiSezioni(benchmark::State& state) {
  const fs::path& inst = Lavoro().Installazione("ini-sezioni-" + std::to_string(state.range(0)),
                                                MoltiDocumenti(state.range(0)));
  for (auto _ : state) {
    const qp::TIniFile ini(inst / "Presets" / "DocRegister.ini");
    size_t letti = 0;
    for (const std::string& sezione : ini.ReadSections()) {
      letti += ini.ReadString(sezione, "Tabella1", "").size();
    }
    benchmark::DoNotOptimize(letti);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(IniMoltiSezioni)->RangeMultiplier(4)->Range(1250, 20'000)->Unit(benchmark::kMillisecond);

void IniUnaSezioneMoltiChiavi(benchmark::State& state) {
  // Five keys per element: 20,000 elements make the section of 100,000 keys.
  const fs::path& inst = Lavoro().Installazione("ini-chiavi-" + std::to_string(state.range(0)),
                                                UnDocumentoGrande(state.range(0) / 5));
  for (auto _ : state) {
    const qp::TIniFile ini(inst / "Presets" / "DocRegister.ini");
    size_t letti = 0;
    for (const std::string& chiave : ini.ReadSection("Grande")) {
      letti += ini.ReadString("Grande", chiave, "").size();
    }
    benchmark::DoNotOptimize(letti);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(IniUnaSezioneMoltiChiavi)
    ->RangeMultiplier(4)
    ->Range(6250, 100'000)
    ->Unit(benchmark::kMillisecond);

// CaricaRegistro of the register `testo(n)` against the real data modules.
template <std::string (*testo)(int64_t)>
void CaricaRegistro(benchmark::State& state, const char* famiglia) {
  const fs::path& inst =
      Lavoro().Installazione(famiglia + std::to_string(state.range(0)), testo(state.range(0)));
  qp::StderrErrorDisplay display;
  qp::TApplication app(display);
  new qp::TDcArchivi(&app);
  new qp::TDcDocumentiGas(&app);
  size_t documenti = 0;
  for (auto _ : state) {
    qp::TDocumenti registro;
    registro.CaricaRegistro(app, inst);
    documenti = registro.Elenco().size();
  }
  state.counters["documenti"] = static_cast<double>(documenti);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void CaricaMoltiDocumenti(benchmark::State& state) {
  CaricaRegistro<MoltiDocumenti>(state, "documenti-");
}
BENCHMARK(CaricaMoltiDocumenti)
    ->RangeMultiplier(4)
    ->Range(1250, 20'000)
    ->Unit(benchmark::kMillisecond);

void CaricaUnDocumentoGrande(benchmark::State& state) {
  CaricaRegistro<UnDocumentoGrande>(state, "elementi-");
}
BENCHMARK(CaricaUnDocumentoGrande)
    ->RangeMultiplier(4)
    ->Range(1250, 20'000)
    ->Unit(benchmark::kMillisecond);

void CaricaNumeriMassimi(benchmark::State& state) {
  CaricaRegistro<NumeriMassimi>(state, "massimi-");
}
BENCHMARK(CaricaNumeriMassimi)->RangeMultiplier(4)->Range(1, 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
