// The table engine core at archive scale:
//  (a) append+post of 1,000,000 records in the customer-table layout (20 fields, realistic
//      strings), then a full scan reading every field; records/s and heap bytes per record
//      next to the record size (header + data area);
//  (b) SortOn of 1,000,000 records on a 64-character Italian name column against std::sort of
//      the same strings with ICU sort keys computed up front, in the same run; and key searches
//      on an up-to-date sorted index;
//  (c) the import of a declarations table as the record copy does it (append and post one
//      record at a time) into a table with two sorted indexes, at 150,000, 300,000 and 600,000
//      records: the records arrive in customer order, so the index by declaration takes them
//      at random places. Record by record the time per record grows with the table; in a
//      TmtBulkAppend scope (what the copy uses) it must stay flat;
//  (d) heap bytes per record of a table loaded from a file, for a standards-like table (three
//      long texts, one of 4096 characters, mostly short) and a customer-like table, with long
//      strings in place (mtpfFast) and stored apart (mtpfBalanced).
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

#include "ClientiRows.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/BulkAppend.h"
#include "engine/Collation.h"
#include "engine/MemTable.h"
#include "engine/ValueWriter.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace {

using namespace qp;

constexpr int kRecords = 1'000'000;

using bench::Row;

// Deterministic rows, prepared once so that generation is not timed.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    bench::ClientiGenerator generator;
    std::vector<Row> out;
    out.reserve(kRecords);
    for (int r = 0; r < kRecords; ++r) out.push_back(generator.Next());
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
    for (const bench::ClientiField& f : bench::kClientiFields) {
      TField* field = CreateField(t, f.type, f.name, f.size);
      (f.type == ftString ? s[f.value] : i[f.value]) = field;
    }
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

// Memory the engine keeps for reuse after a table is gone is not the table's: hand it back
// before measuring what is left without the table.
void ReleaseEngineMemory() { TmtChunkCache::Trim(); }

void AppendPost(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto c = std::make_unique<Clienti>();
    state.ResumeTiming();
    c->Fill(kRecords);
    state.PauseTiming();
    const size_t with_table = HeapInUse();
    state.counters["record_bytes"] = c->t->Common().TotalRecordSize();
    c.reset();
    ReleaseEngineMemory();
    state.counters["heap_bytes_per_record"] =
        static_cast<double>(with_table - HeapInUse()) / kRecords;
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

// ---- (c) import of a declarations table ----

constexpr int kMaxDeclarations = 600'000;

struct Declaration {
  int32_t id;
  int32_t customer;
  std::string reference, state, description, technician, plant;
  bool locked;
};

// Three declarations per customer, in customer order; declaration numbers a shuffled 1..n.
const std::vector<Declaration>& Declarations() {
  static const std::vector<Declaration> rows = [] {
    std::mt19937 rng(4690);
    std::vector<int32_t> ids(kMaxDeclarations);
    for (int k = 0; k < kMaxDeclarations; ++k) ids[static_cast<size_t>(k)] = k + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    const char* states[] = {"Aperta", "Chiusa", "In lavorazione", "Annullata"};
    std::vector<Declaration> out;
    out.reserve(kMaxDeclarations);
    for (int k = 0; k < kMaxDeclarations; ++k) {
      Declaration d;
      d.id = ids[static_cast<size_t>(k)];
      d.customer = k / 3 + 1;
      d.reference = "D" + std::to_string(d.id) + "/20" + std::to_string(10 + rng() % 15);
      d.state = states[rng() % 4];
      d.description = "Impianto a gas metano, caldaia " +
                      std::string(bench::kSurnames[rng() % 50]) + " " + std::to_string(rng() % 40) +
                      " kW, via " + bench::kStreets[rng() % 10];
      d.technician = "T" + std::to_string(rng() % 100);
      d.plant = "IMP-" + std::to_string(rng() % 1000000);
      d.locked = rng() % 7 == 0;
      out.push_back(std::move(d));
    }
    return out;
  }();
  return rows;
}

struct Dichiarazioni {
  TComponent root{nullptr};
  TmtMemTable* t = nullptr;
  TField* f[8] = {};
  Dichiarazioni() {
    SetUserDefaultLocale("it_IT");
    t = new TmtMemTable(&root);
    t->SetName("TabellaDichiarazioni");
    f[0] = CreateField(t, ftInteger, "IdDichiarazione");
    f[1] = CreateField(t, ftInteger, "IdCliente");
    f[2] = CreateField(t, ftString, "Riferimento", 16);
    f[3] = CreateField(t, ftString, "Stato", 18);
    f[4] = CreateField(t, ftString, "Descrizione", 160);
    f[5] = CreateField(t, ftString, "CodiceTecnico", 8);
    f[6] = CreateField(t, ftString, "CodiceImpianto", 32);
    f[7] = CreateField(t, ftBoolean, "Protetta");
    t->IndexDefs().Add("IndiceDichiarazione", "IdDichiarazione", ixPrimary);
    t->IndexDefs().Add("IndiceClienteDichiarazione", "IdCliente", 0);
    t->SetIndexFieldNames("IdCliente");
    t->Open();
  }
  void Append(const Declaration& d) {
    t->Append();
    f[0]->SetAsInteger(d.id);
    f[1]->SetAsInteger(d.customer);
    f[2]->SetAsString(d.reference);
    f[3]->SetAsString(d.state);
    f[4]->SetAsString(d.description);
    f[5]->SetAsString(d.technician);
    f[6]->SetAsString(d.plant);
    f[7]->SetAsBoolean(d.locked);
    t->Post();
  }
};

void ImportDeclarations(benchmark::State& state, bool bulk) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& rows = Declarations();
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<Dichiarazioni>();
    state.ResumeTiming();
    if (bulk) {
      TmtBulkAppend scope(*table->t);
      for (size_t k = 0; k < n; ++k) table->Append(rows[k]);
      scope.Finish();
    } else {
      for (size_t k = 0; k < n; ++k) table->Append(rows[k]);
    }
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ImportOneByOne(benchmark::State& state) { ImportDeclarations(state, false); }
void ImportBulk(benchmark::State& state) { ImportDeclarations(state, true); }

// ---- (d) heap bytes per record of loaded tables ----

// A standards-like table file: 50,000 records of three texts declared 128, 4096 and 128 long
// and mostly short, as the archive's "Norme.dat" holds them.
const std::string& NormeImage() {
  static const std::string image = [] {
    TMemoryStream stream;
    TValueWriter w(stream, 1 << 16);
    w.WriteSignature();
    w.WriteInteger(251);
    w.WriteListBegin();
    const std::pair<const char*, int> fields[] = {
        {"Norma", 128}, {"Descrizione", 4096}, {"Pubblicazione", 128}};
    for (const auto& [name, size] : fields) bench::WriteFieldDef(w, name, "String", size, size);
    w.WriteListEnd();
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteListBegin();
    std::mt19937 rng(1090);
    const std::string words[] = {
        "impianti", "gas", "combustibile", "installazione", "manutenzione", "apparecchi", "norma",
        "UNI",      "CIG", "sicurezza",    "ventilazione",  "aerazione",    "scarico",    "fumi"};
    auto text = [&](size_t length) {
      std::string t;
      while (t.size() < length) t += words[rng() % 14] + " ";
      t.resize(length);
      return t;
    };
    for (int k = 0; k < 50'000; ++k) {
      w.WriteListBegin();
      w.WriteInteger(0);
      w.WriteBoolean(false);
      w.WriteString("UNI " + std::to_string(7000 + rng() % 5000) + ":20" +
                    std::to_string(10 + rng() % 15));
      w.WriteBoolean(false);
      w.WriteString(text(20 + rng() % 250));
      w.WriteBoolean(false);
      w.WriteString(text(10 + rng() % 50));
      w.WriteListEnd();
    }
    w.WriteListEnd();
    w.FlushBuffer();
    return stream.ToString();
  }();
  return image;
}

// A customer-like table file of 200,000 records.
const std::string& ClientiImage() {
  static const std::string image = [] {
    TMemoryStream stream;
    TValueWriter w(stream, 1 << 16);
    bench::WriteClientiHead(w);
    const auto& rows = Rows();
    for (int r = 0; r < 200'000; ++r) bench::WriteClientiRecord(w, rows[static_cast<size_t>(r)]);
    bench::WriteClientiTail(w);
    return stream.ToString();
  }();
  return image;
}

void LoadMemory(benchmark::State& state, const std::string& image, TmtPerformance performance) {
  SetUserDefaultLocale("it_IT");
  TmtBinaryStreamFormat format(nullptr);
  int records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TMemoryStream stream;
    stream.Assign(image);
    auto table = std::make_unique<TmtMemTable>(nullptr);
    table->SetPerformance(performance);
    state.ResumeTiming();
    table->LoadFromStreamViaFormat(stream, &format);
    state.PauseTiming();
    records = table->RecordCount();
    const size_t with_table = HeapInUse();
    state.counters["record_bytes"] = table->Common().TotalRecordSize();
    table.reset();
    ReleaseEngineMemory();
    state.counters["heap_bytes_per_record"] =
        static_cast<double>(with_table - HeapInUse()) / records;
    state.counters["file_bytes_per_record"] = static_cast<double>(image.size()) / records;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void LoadNormeFast(benchmark::State& state) { LoadMemory(state, NormeImage(), mtpfFast); }
void LoadNormeBalanced(benchmark::State& state) { LoadMemory(state, NormeImage(), mtpfBalanced); }
void LoadClientiFast(benchmark::State& state) { LoadMemory(state, ClientiImage(), mtpfFast); }
void LoadClientiBalanced(benchmark::State& state) {
  LoadMemory(state, ClientiImage(), mtpfBalanced);
}

BENCHMARK(AppendPost)->Name("AppendPost1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendPost)->Name("AppendPost1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan)->Name("FullScan1M/first")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FullScan)->Name("FullScan1M/steady")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SortOnDenominazione)
    ->Name("SortOn1M/first")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SortOnDenominazione)
    ->Name("SortOn1M/steady")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortWithSortKeys)
    ->Name("StdSortKeys1M/first")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortWithSortKeys)
    ->Name("StdSortKeys1M/steady")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SearchSortedIndex)->Name("SearchSortedIndex1M")->Unit(benchmark::kMicrosecond);
BENCHMARK(ImportOneByOne)
    ->Name("ImportDeclarations/one_by_one")
    ->Arg(150'000)
    ->Arg(300'000)
    ->Arg(600'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportBulk)
    ->Name("ImportDeclarations/bulk")
    ->Arg(150'000)
    ->Arg(300'000)
    ->Arg(600'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadNormeFast)->Name("LoadNorme50k/fast")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadNormeBalanced)
    ->Name("LoadNorme50k/balanced")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadClientiFast)
    ->Name("LoadClienti200k/fast")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadClientiBalanced)
    ->Name("LoadClienti200k/balanced")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
