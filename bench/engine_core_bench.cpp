// The table engine core at archive scale:
//  (a) append+post of 1,000,000 records in the customer-table layout (20 fields, realistic
//      strings), then a full scan reading every field; records/s and heap bytes per record
//      next to the record size (header + data area);
//  (b) SortOn of 1,000,000 records on a 64-character Italian name column against std::sort of
//      the same strings with ICU sort keys computed up front, in the same run; and key searches
//      on an up-to-date sorted index.
//
// "first" runs touch fresh memory once (the operating system zeroes new pages on first touch,
// which is expensive here); "steady" runs repeat over memory the process already owns.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Collation.h"
#include "engine/MemTable.h"
#include "platform/Component.h"

namespace {

using namespace qp;

constexpr int kRecords = 1'000'000;

const char* const kSurnames[] = {
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci",
    "Marino", "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa",
    "Giordano", "Rizzo", "Lombardi", "Moretti", "Barbieri", "Fontana", "Santoro",
    "Mariani", "Rinaldi", "Caruso", "Ferrara", "Galli", "Martini", "Leone", "Longo",
    "Gentile", "Martinelli", "Vitale", "Lombardo", "Serra", "Coppola", "De Santis",
    "D'Angelo", "Marchetti", "Parisi", "Villa", "Conte", "Ferraro", "Ferri", "Fabbri",
    "Bianco", "Marini", "Grasso", "Valentini", "Messina", "Sala", "De Angelis", "Gatti",
    "Pellegrini", "Palumbo", "Sanna", "Farina", "Rizzi", "Monti", "Cattaneo", "Morelli",
    "Amato", "Silvestri", "Mazza", "Testa", "Grassi", "Pellegrino", "Carbone", "Giuliani",
    "Benedetti", "Barone", "Rossetti", "Caputo", "Montanari", "Guerra", "Palmieri",
    "Bernardi", "Martino", "Fiore", "De Rosa", "Ferretti", "Bellini", "Basile", "Riva",
    "Donati", "Piras", "Vitali", "Battaglia", "Sartori", "Neri", "Costantini", "Milani",
    "Pagano", "Ruggiero", "Sorrentino", "D'Amico", "Orlando", "Damico", "Negri",
    "Nicol\xF2", "Fo\xE0", "Mass\xE0", "Cant\xF9", "Zanett\xEC", "\xC0lvaro", "\xC9rcoli"};
const char* const kNames[] = {"Mario", "Giuseppe", "Anna", "Maria", "Luca", "Francesca",
                              "Giovanni", "Chiara", "Andrea", "Sara", "Marco", "Elena",
                              "Nicol\xF2", "Niccol\xF2", "Fabrizio", "Giulia", "Stefano",
                              "Paola", "Davide", "Laura", "Ditta", "Impianti", "Idraulica"};
const char* const kStreets[] = {"Via Roma", "Via Garibaldi", "Corso Italia", "Via Mazzini",
                                "Piazza Duomo", "Viale della Libert\xE0", "Via Dante Alighieri",
                                "Via XX Settembre", "Via Cavour", "Largo San Marco"};
const char* const kTowns[] = {"Milano", "Torino", "Bergamo", "Brescia", "Forl\xEC", "Cant\xF9",
                              "Canic\xE0tt\xEC", "Pavia", "Lecco", "Como", "Sondrio", "Lodi"};

struct Row {
  std::string s[16];
  int32_t i[4];
};

// Deterministic rows, prepared once so that generation is not timed.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(20261215);
    auto pick = [&](auto& arr) {
      return std::string(arr[rng() % (sizeof(arr) / sizeof(arr[0]))]);
    };
    auto digits = [&](int n) {
      std::string d;
      for (int k = 0; k < n; ++k) d += static_cast<char>('0' + rng() % 10);
      return d;
    };
    std::vector<Row> out(kRecords);
    for (int r = 0; r < kRecords; ++r) {
      Row& row = out[static_cast<size_t>(r)];
      row.s[0] = pick(kSurnames) + " " + pick(kNames);                  // Denominazione
      if (rng() % 4 == 0) row.s[0] += " di " + pick(kSurnames) + " & C. s.n.c.";
      row.s[1] = pick(kStreets);                                         // Via
      row.s[2] = std::to_string(1 + rng() % 200);                        // Civico
      row.s[3] = rng() % 5 == 0 ? "A" : "";                              // Scala
      row.s[4] = pick(kTowns);                                           // Comune
      row.s[5] = "2" + digits(4);                                        // CAP
      row.s[6] = "MI";                                                   // Provincia
      row.s[7] = "02 " + digits(8);                                      // Telefono
      row.s[8] = rng() % 3 == 0 ? "02 " + digits(8) : "";                // Fax
      row.s[9] = "RSSMRA" + digits(2) + "A01F205X";                     // CodiceFiscale
      row.s[10] = digits(11);                                            // PartitaIva
      row.s[11] = "Zona " + std::to_string(rng() % 30);                  // Zona
      row.s[12] = "cliente" + std::to_string(r) + "@posta.it";          // IndirizzoMail
      row.s[13] = "333 " + digits(7);                                    // Cellulare1
      row.s[14] = rng() % 2 ? "347 " + digits(7) : "";                   // Cellulare2
      row.s[15] = "02 " + digits(8);                                     // TelefonoUfficio
      row.i[0] = r + 1;                                                  // IdCliente
      row.i[1] = static_cast<int32_t>(rng() % 20);                      // Interno
      row.i[2] = static_cast<int32_t>(rng() % 10);                      // Piano
      row.i[3] = static_cast<int32_t>(rng() % 5);                       // DichiarazioniAperte
    }
    return out;
  }();
  return rows;
}

struct Clienti {
  TComponent root{nullptr};
  TmtMemTable* t = nullptr;
  TField* s[16] = {};
  TField* i[4] = {};
  Clienti() {
    SetUserDefaultLocale("it_IT");
    t = new TmtMemTable(&root);
    t->SetName("TabellaClienti");
    i[0] = CreateField(t, ftInteger, "IdCliente");
    s[0] = CreateField(t, ftString, "Denominazione", 64);
    s[1] = CreateField(t, ftString, "Via", 32);
    s[2] = CreateField(t, ftString, "Civico", 8);
    s[3] = CreateField(t, ftString, "Scala", 2);
    i[1] = CreateField(t, ftInteger, "Interno");
    i[2] = CreateField(t, ftInteger, "Piano");
    s[4] = CreateField(t, ftString, "Comune", 32);
    s[5] = CreateField(t, ftString, "CAP", 5);
    s[6] = CreateField(t, ftString, "Provincia", 2);
    s[7] = CreateField(t, ftString, "Telefono", 24);
    s[8] = CreateField(t, ftString, "Fax", 24);
    s[9] = CreateField(t, ftString, "CodiceFiscale", 16);
    s[10] = CreateField(t, ftString, "PartitaIva", 11);
    s[11] = CreateField(t, ftString, "Zona", 32);
    i[3] = CreateField(t, ftInteger, "DichiarazioniAperte");
    s[12] = CreateField(t, ftString, "IndirizzoMail", 32);
    s[13] = CreateField(t, ftString, "Cellulare1", 16);
    s[14] = CreateField(t, ftString, "Cellulare2", 16);
    s[15] = CreateField(t, ftString, "TelefonoUfficio", 16);
    t->IndexDefs().Add("IndiceClienti", "IdCliente", ixPrimary);
    t->Open();
  }
  void Fill(int count) {
    const auto& rows = Rows();
    for (int r = 0; r < count; ++r) {
      const Row& row = rows[static_cast<size_t>(r)];
      t->Append();
      for (int k = 0; k < 4; ++k) i[k]->SetAsInteger(row.i[k]);
      for (int k = 0; k < 16; ++k) {
        if (!row.s[k].empty()) s[k]->SetAsString(row.s[k]);
      }
      t->Post();
    }
  }
};

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void AppendPost(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<Clienti>();
    const size_t before = HeapInUse();
    state.ResumeTiming();
    c->Fill(kRecords);
    state.PauseTiming();
    const size_t after = HeapInUse();
    state.counters["heap_bytes_per_record"] =
        static_cast<double>(after - before) / kRecords;
    state.counters["record_bytes"] = c->t->Common().TotalRecordSize();
    c.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

Clienti& Filled() {
  static Clienti* c = [] {
    auto* x = new Clienti;
    x->Fill(kRecords);
    return x;
  }();
  return *c;
}

void FullScan(benchmark::State& state) {
  Clienti* c = &Filled();
  int64_t checksum = 0;
  for (auto _ : state) {
    c->t->First();
    while (!c->t->Eof()) {
      for (TField* f : c->s) checksum += static_cast<int64_t>(f->AsString().size());
      for (TField* f : c->i) checksum += f->AsInteger();
      c->t->Next();
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

Clienti& Sorted() { return Filled(); }

void SortOnDenominazione(benchmark::State& state) {
  Clienti& c = Sorted();
  for (auto _ : state) {
    c.t->SortOn("", 0);
    c.t->SortOn("Denominazione", 0);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The reference: the same strings, keys computed once with the same collator, std::sort.
void StdSortWithSortKeys(benchmark::State& state) {
  const auto& rows = Rows();
  SetUserDefaultLocale("it_IT");
  std::unique_ptr<Collator> coll = CreateLocaleCollator(1024, /*case_insensitive=*/false);
  for (auto _ : state) {
    std::string arena;
    std::vector<std::pair<uint32_t, uint32_t>> keys(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      const auto start = static_cast<uint32_t>(arena.size());
      coll->AppendSortKey(rows[r].s[0], arena);
      keys[r] = {start, static_cast<uint32_t>(arena.size()) - start};
    }
    std::vector<uint32_t> order(rows.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<uint32_t>(r);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const auto ka = keys[a];
      const auto kb = keys[b];
      const int c = std::memcmp(arena.data() + ka.first, arena.data() + kb.first,
                                std::min(ka.second, kb.second));
      return c != 0 ? c < 0 : (ka.second != kb.second ? ka.second < kb.second : a < b);
    });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}

void SearchSortedIndex(benchmark::State& state) {
  Clienti& c = Sorted();
  c.t->SortOn("Denominazione", 0);
  TmtIndex* index = c.t->CurrentIndex();
  TmtRecord* key = c.t->Common()._InternalAllocRecord();
  const auto& rows = Rows();
  std::mt19937 rng(7);
  int64_t found_count = 0;
  for (auto _ : state) {
    c.t->PopulateField(key, c.s[0], TVariant(rows[rng() % rows.size()].s[0]));
    bool found = false;
    index->Search(nullptr, key, false, false, found);
    found_count += found;
  }
  c.t->Common()._InternalFreeRecord(key, true, false);
  if (found_count != state.iterations()) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(AppendPost)->Name("AppendPost1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendPost)->Name("AppendPost1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan)->Name("FullScan1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan)->Name("FullScan1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SortOnDenominazione)->Name("SortOn1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SortOnDenominazione)->Name("SortOn1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortWithSortKeys)->Name("StdSortKeys1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortWithSortKeys)->Name("StdSortKeys1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchSortedIndex)->Name("SearchSortedIndex1M")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
