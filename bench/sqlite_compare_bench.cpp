// The customer table against SQLite, on the same 1,000,000 rows:
//   engine: load "Clienti.dat" (20 fields, file format 251) into a new table, SortOn
//           "Denominazione" (Italian collation), save it to another file (the save pushes the
//           image to the disk before it replaces the target) and free the table;
//   SQLite: Debian's sqlite3 command-line program, as a child process, imports the same rows
//           from a CSV file into a new database in one transaction (its commit syncs the
//           database to the disk), exports them with ORDER BY Denominazione to a CSV file,
//           and ends; the benchmark then syncs that CSV file to the disk.
// The input files are written once, before anything is timed, row by row (no table holds
// them), so the engine's first run starts on memory the process has never touched.
//
// "first" is each side's first run in this process: the engine pays for the first touch of
// fresh memory then (the operating system zeroes new pages on first touch, which is expensive
// here); sqlite3 is a new process on every run, so for it both lines are alike. "steady"
// repeats the runs over memory the engine already owns. At the end the engine's time is
// printed as a fraction of SQLite's, first and steady apart.
//
// QUENIPOR_BENCH_SCALA=n divides the row count by n, for a quick look on a small machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ClientiRows.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Collation.h"
#include "engine/MemTable.h"
#include "engine/ValueWriter.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qp;
using Clock = std::chrono::steady_clock;

int Rows() { return 1'000'000 / bench::Scala(); }

// This process's folder, removed when the process ends.
const fs::path& Work() {
  static const bench::CartellaDiLavoro folder("sqlite-bench");
  return folder.Radice();
}

// A CSV cell as sqlite3's importer reads it: a quoted text with its quotes doubled; an empty
// text stands for a null, which the import turns into an empty text (close enough: the
// engine's file says null, the work per value is the same).
void PutCsvText(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Clienti.dat and clienti.csv with the same rows, streamed to disk.
void WriteInputs() {
  TFileStream dat(Work() / "Clienti.dat", FileMode::Create);
  TValueWriter w(dat, 1 << 16);
  bench::WriteClientiHead(w);
  std::ofstream csv(Work() / "clienti.csv", std::ios::binary);
  std::string line;
  bench::ClientiGenerator generator;
  for (int r = 0; r < Rows(); ++r) {
    const bench::Row row = generator.Next();
    bench::WriteClientiRecord(w, row);
    line.clear();
    for (const bench::ClientiField& f : bench::kClientiFields) {
      if (&f != &bench::kClientiFields[0]) line += ',';
      if (f.type == ftInteger) {
        line += std::to_string(row.i[f.value]);
      } else {
        PutCsvText(line, row.s[f.value]);
      }
    }
    line += '\n';
    csv.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  bench::WriteClientiTail(w);

  std::ofstream sql(Work() / "run.sql", std::ios::binary);
  sql << "CREATE TABLE clienti(";
  bool first = true;
  for (const bench::ClientiField& f : bench::kClientiFields) {
    sql << (first ? "" : ", ") << f.name << (f.type == ftString ? " TEXT" : " INTEGER");
    first = false;
  }
  sql << ");\n"
      << "BEGIN;\n"
      << ".import --csv " << (Work() / "clienti.csv").string() << " clienti\n"
      << "COMMIT;\n"
      << ".mode csv\n"
      << ".once " << (Work() / "ordinati.csv").string() << "\n"
      << "SELECT * FROM clienti ORDER BY Denominazione;\n";
}

struct Times {
  double wall = 0;
  double cpu = 0;  // user + system time of whoever did the work
};

std::map<std::string, Times>& Measured() {
  static std::map<std::string, Times> measured;
  return measured;
}

// Keeps the mean times of a benchmark's iterations for the summary at the end.
void Record(benchmark::State& state, const std::string& name, Times total) {
  const auto n = static_cast<double>(state.iterations());
  Measured()[name] = {total.wall / n, total.cpu / n};
  state.counters["cpu_s"] = total.cpu / n;
  state.SetItemsProcessed(state.iterations() * Rows());
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

void EngineRun(benchmark::State& state, const std::string& name) {
  SetUserDefaultLocale("it_IT");
  Times total;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    {
      auto table = std::make_unique<TmtMemTable>(nullptr);
      TmtBinaryStreamFormat format(nullptr);
      table->LoadFromFileViaFormat(Work() / "Clienti.dat", &format);
      table->SortOn("Denominazione", 0);
      table->SaveToFileViaFormat(Work() / "Ordinati.dat", &format);
      if (table->RecordCount() != Rows()) state.SkipWithError("record count differs");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total.wall += seconds;
    total.cpu += ProcessCpuSeconds() - cpu_start;
    state.SetIterationTime(seconds);
  }
  Record(state, name, total);
}

// Runs sqlite3 on the script and adds its processor time to `cpu`; false when it cannot be
// started or fails.
bool RunSqlite(double& cpu) {
  const std::string db = (Work() / "clienti.db").string();
  const std::string script = ".read " + (Work() / "run.sql").string();
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"),
                  const_cast<char*>(db.c_str()), const_cast<char*>(script.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SyncFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void SqliteRun(benchmark::State& state, const std::string& name) {
  Times total;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(Work() / "clienti.db", ec);  // every run imports into a new database
    const auto start = Clock::now();
    if (!RunSqlite(total.cpu) || !SyncFile(Work() / "ordinati.csv")) {
      state.SkipWithError("sqlite3 is missing or failed (Debian package sqlite3)");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total.wall += seconds;
    state.SetIterationTime(seconds);
  }
  Record(state, name, total);
}

void BM_EngineFirst(benchmark::State& state) { EngineRun(state, "engine/first"); }
void BM_EngineSteady(benchmark::State& state) { EngineRun(state, "engine/steady"); }
void BM_SqliteFirst(benchmark::State& state) { SqliteRun(state, "sqlite/first"); }
void BM_SqliteSteady(benchmark::State& state) { SqliteRun(state, "sqlite/steady"); }

// Registration order is run order: the engine's first run comes before anything else.
BENCHMARK(BM_EngineFirst)
    ->Name("first/Engine_Load_SortOn_Save")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFirst)
    ->Name("first/Sqlite_Import_OrderBy_Export")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSteady)
    ->Name("steady/Engine_Load_SortOn_Save")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSteady)
    ->Name("steady/Sqlite_Import_OrderBy_Export")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Wall time is what a user waits; processor time is steadier on a shared machine (it leaves
// out the waits for the disk and for other processes).
void PrintRatio(const char* run) {
  const auto& m = Measured();
  const auto engine = m.find(std::string("engine/") + run);
  const auto sqlite = m.find(std::string("sqlite/") + run);
  if (engine == m.end() || sqlite == m.end()) return;
  const Times& e = engine->second;
  const Times& q = sqlite->second;
  std::printf("%-7s wall: engine %.3f s, sqlite3 %.3f s, engine = %.2f x sqlite3\n", run, e.wall,
              q.wall, e.wall / q.wall);
  std::printf("%-7s cpu:  engine %.3f s, sqlite3 %.3f s, engine = %.2f x sqlite3\n", run, e.cpu,
              q.cpu, e.cpu / q.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  WriteInputs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatio("first");
  PrintRatio("steady");
  return 0;
}
