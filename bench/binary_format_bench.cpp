// Save and load of a binary table file of about 100 MB in a customer-table layout (20 fields,
// integers and strings), measured in the same run as two reference loops over the same tagged
// bytes: one that only walks the values (reads each tag, decodes integers, copies string bytes
// to a scratch buffer) and one that only copies them out again value by value. Their speeds are
// the ceiling a loader and a saver could reach; the table operations add the records, fields
// and checks on top.
//
// Every measurement is reported twice: "first" is a single run that touches fresh memory (the
// operating system hands out and zeroes pages on first touch, which is expensive here), the
// other is the steady state over repeated runs that reuse memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "platform/Component.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

namespace {

using namespace qp;

constexpr int kRecords = 420000;

struct Shared {
  TComponent root{nullptr};
  TmtMemTable* table = nullptr;
  TmtBinaryStreamFormat* format = nullptr;
  std::string image;  // the table saved once
};

Shared& Data() {
  static Shared* shared = [] {
    auto* s = new Shared;
    s->table = new TmtMemTable(&s->root);
    s->table->SetName("TabellaClienti");
    TmtMemTable* t = s->table;
    CreateField(t, ftInteger, "IdCliente");
    CreateField(t, ftSmallint, "Tipo");
    CreateField(t, ftString, "Denominazione", 64);
    CreateField(t, ftString, "Indirizzo", 64);
    CreateField(t, ftString, "Civico", 10);
    CreateField(t, ftString, "Cap", 5);
    CreateField(t, ftString, "Comune", 40);
    CreateField(t, ftString, "Provincia", 2);
    CreateField(t, ftString, "Telefono", 20);
    CreateField(t, ftString, "Cellulare", 20);
    CreateField(t, ftString, "Fax", 20);
    CreateField(t, ftString, "Email", 60);
    CreateField(t, ftString, "PartitaIva", 11);
    CreateField(t, ftString, "CodiceFiscale", 16);
    CreateField(t, ftString, "Referente", 40);
    CreateField(t, ftString, "Note", 512);
    CreateField(t, ftInteger, "IdAmministratore");
    CreateField(t, ftInteger, "Sconto");
    CreateField(t, ftSmallint, "Categoria");
    CreateField(t, ftInteger, "IdZona");
    t->Open();
    const char* surnames[] = {"Rossi",  "Bianchi", "Esposito", "Ferrari", "Colombo", "Ricci",
                              "Marino", "Greco",   "Bruno",    "Gallo",   "Conti",   "De Luca"};
    const char* towns[] = {"Milano",  "Roma",   "Napoli", "Torino",   "Bergamo",
                           "Brescia", "Verona", "Padova", "Cant\xF9", "Forl\xEC"};
    for (int i = 0; i < kRecords; ++i) {
      t->Append();
      const std::string n = std::to_string(i);
      t->Fields(0)->SetAsInteger(i + 1);
      t->Fields(1)->SetAsInteger(i % 3);
      t->Fields(2)->SetAsString(std::string(surnames[i % 12]) + " Impianti S.r.l. " + n);
      t->Fields(3)->SetAsString("Via Giuseppe Garibaldi " + std::to_string(i % 200));
      t->Fields(4)->SetAsString(std::to_string(i % 150) + "/B");
      t->Fields(5)->SetAsString(std::to_string(20100 + i % 900));
      t->Fields(6)->SetAsString(towns[i % 10]);
      t->Fields(7)->SetAsString("MI");
      t->Fields(8)->SetAsString("02 " + std::to_string(5550000 + i));
      if (i % 2 == 0) t->Fields(9)->SetAsString("333 " + std::to_string(1000000 + i));
      if (i % 5 == 0) t->Fields(10)->SetAsString("02 " + std::to_string(6660000 + i));
      t->Fields(11)->SetAsString("info" + n + "@impianti-esempio.it");
      t->Fields(12)->SetAsString(std::to_string(10000000000LL + i));
      t->Fields(13)->SetAsString("RSSMRA80A01F205" +
                                 std::string(1, static_cast<char>('A' + i % 26)));
      t->Fields(14)->SetAsString("Sig. Mario " + std::string(surnames[(i + 5) % 12]));
      if (i % 4 == 0) t->Fields(15)->SetAsString("Cliente dal 2008, manutenzione annuale caldaia");
      t->Fields(16)->SetAsInteger(i % 1000);
      t->Fields(17)->SetAsInteger((i * 7) % 40000);
      t->Fields(18)->SetAsInteger(i % 12);
      t->Fields(19)->SetAsInteger(100 + i % 50);
      t->Post();
    }
    s->format = new TmtBinaryStreamFormat(&s->root);
    TMemoryStream stream;
    t->SaveToStreamViaFormat(stream, s->format);
    s->image = stream.ToString();
    return s;
  }();
  return *shared;
}

// ---- reference loops ----

// Reads every value of the image: tags, integers, float bytes, string lengths and bytes.
uint64_t WalkValues(const std::string& image, std::vector<char>& scratch) {
  const auto* p = reinterpret_cast<const uint8_t*>(image.data()) + 4;  // after "TPF0"
  const auto* end = reinterpret_cast<const uint8_t*>(image.data()) + image.size();
  uint64_t sum = 0;
  while (p < end) {
    switch (*p++) {
      case 0x02:
        sum += static_cast<uint64_t>(static_cast<int8_t>(*p));
        p += 1;
        break;
      case 0x03: {
        int16_t v;
        std::memcpy(&v, p, 2);
        sum += static_cast<uint64_t>(v);
        p += 2;
        break;
      }
      case 0x04: {
        int32_t v;
        std::memcpy(&v, p, 4);
        sum += static_cast<uint64_t>(v);
        p += 4;
        break;
      }
      case 0x05:
        sum += p[7];
        p += 10;
        break;
      case 0x06: {
        const size_t n = *p++;
        std::memcpy(scratch.data(), p, n);
        sum += n + static_cast<uint8_t>(scratch[0]);
        p += n;
        break;
      }
      case 0x0C: {
        uint32_t n;
        std::memcpy(&n, p, 4);
        p += 4;
        if (n > scratch.size()) scratch.resize(n);
        std::memcpy(scratch.data(), p, n);
        sum += n;
        p += n;
        break;
      }
      default:
        sum += 1;
        break;  // list start/end, booleans
    }
  }
  return sum;
}

// Copies every value of the image, one value at a time, into `out` (reusing its memory).
void CopyValues(const std::string& image, std::vector<char>& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(image.data());
  const auto* end = p + image.size();
  size_t at = 0;
  if (out.size() < image.size()) out.resize(image.size());
  auto put = [&](const uint8_t* from, size_t n) {
    std::memcpy(out.data() + at, from, n);
    at += n;
  };
  put(p, 4);
  p += 4;
  while (p < end) {
    const uint8_t* value = p;
    size_t n = 1;
    switch (*p) {
      case 0x02:
        n = 2;
        break;
      case 0x03:
        n = 3;
        break;
      case 0x04:
        n = 5;
        break;
      case 0x05:
        n = 11;
        break;
      case 0x06:
        n = 2 + p[1];
        break;
      case 0x0C: {
        uint32_t len;
        std::memcpy(&len, p + 1, 4);
        n = 5 + len;
        break;
      }
      default:
        break;
    }
    put(value, n);
    p += n;
  }
  benchmark::DoNotOptimize(out.data());
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Data().image.size()));
  state.counters["MB"] = static_cast<double>(Data().image.size()) / 1e6;
}

void BM_ReferenceWalk(benchmark::State& state) {
  std::vector<char> scratch(65536);
  for (auto _ : state) benchmark::DoNotOptimize(WalkValues(Data().image, scratch));
  SetBytes(state);
}

void BM_ReferenceCopy(benchmark::State& state) {
  std::vector<char> out;
  for (auto _ : state) CopyValues(Data().image, out);
  SetBytes(state);
}

void BM_Save(benchmark::State& state) {
  Shared& d = Data();
  TMemoryStream stream;  // reused: after the first iteration the memory is warm
  for (auto _ : state) d.table->SaveToStreamViaFormat(stream, d.format);
  if (static_cast<size_t>(stream.Size()) != d.image.size()) state.SkipWithError("size differs");
  SetBytes(state);
}

void BM_Load(benchmark::State& state) {
  Shared& d = Data();
  TMemoryStream stream;
  stream.Assign(d.image);
  for (auto _ : state) {
    auto table = std::make_unique<TmtMemTable>(nullptr);
    table->LoadFromStreamViaFormat(stream, d.format);
    if (table->RecordCount() != kRecords) state.SkipWithError("record count differs");
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  SetBytes(state);
}

// The same through a real file: the save includes writing beside the target, pushing the
// bytes to the disk and the rename; the load reads through the file layer.
Path BenchFile() {
  static const Path path = [] {
    Path p = std::filesystem::temp_directory_path() / "quenipor-bench";
    std::filesystem::create_directories(p);
    return p / "Clienti.dat";
  }();
  return path;
}

void BM_SaveFile(benchmark::State& state) {
  Shared& d = Data();
  for (auto _ : state) d.table->SaveToFileViaFormat(BenchFile(), d.format);
  SetBytes(state);
}

void BM_LoadFile(benchmark::State& state) {
  Shared& d = Data();
  if (!FileExists(BenchFile())) d.table->SaveToFileViaFormat(BenchFile(), d.format);
  for (auto _ : state) {
    auto table = std::make_unique<TmtMemTable>(nullptr);
    table->LoadFromFileViaFormat(BenchFile(), d.format);
    if (table->RecordCount() != kRecords) state.SkipWithError("record count differs");
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  SetBytes(state);
}

// First runs, then steady states (registration order is run order).
BENCHMARK(BM_ReferenceWalk)
    ->Name("first/ReferenceWalk")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCopy)
    ->Name("first/ReferenceCopy")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Name("first/Save")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Name("first/Load")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceWalk)
    ->Name("steady/ReferenceWalk")
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCopy)
    ->Name("steady/ReferenceCopy")
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Name("steady/Save")->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Name("steady/Load")->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFile)->Name("steady/SaveFile")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile)->Name("steady/LoadFile")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Steady state means memory that was freed is reused, not handed back to the system and
  // faulted in again: keep what the heap grew to.
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
#endif
  Data();  // build the table and its image before anything is timed
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(BenchFile().parent_path(), ignored);
  return 0;
}
