#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "DeflateTestSupport.h"
#include "backup/CompressoreParallelo.h"
#include "backup/ErroriBackup.h"
#include "platform/Exceptions.h"
#include "platform/Tasks.h"
#include "support/ForwardingFileSystem.h"
#include "support/Latch.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::TempDir;
using test::WriteFile;

// The whole content of a complete deflate stream, with nothing after its end.
std::string Inflate(const std::vector<unsigned char>& flusso) {
  const test::Inflato letto = test::Inflate(flusso);
  EXPECT_TRUE(letto.completo);
  EXPECT_EQ(letto.avanzati, 0u);
  return letto.dati;
}

std::string Record(size_t dimensione, int seme) {
  std::string out;
  for (int i = 0; out.size() < dimensione; ++i) {
    out += "Cliente " + std::to_string(seme) + "/" + std::to_string(i * 31 % 977);
    out.append(static_cast<size_t>(5 + i % 13), '\0');
  }
  out.resize(dimensione);
  return out;
}

uint32_t Crc(const std::string& dati) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(dati.data()), static_cast<uInt>(dati.size())));
}

// Takes every piece of file `i` and returns the stream they make.
std::vector<unsigned char> Flusso(TCompressoreParallelo& c, size_t i) {
  std::vector<unsigned char> flusso, pezzo;
  while (c.Prossimo(i, pezzo)) flusso.insert(flusso.end(), pezzo.begin(), pezzo.end());
  EXPECT_TRUE(pezzo.empty());
  return flusso;
}

// A file system that counts the reads of data files and fails the ones a test names.
class ContaLetture final : public test::ForwardingFileSystem {
 public:
  // Opens (for reading) of files for which this answers true fail.
  std::function<bool(const Path&)> rifiuta_apertura;
  // Reads of files for which this answers true fail once `letture_buone` reads were made.
  std::function<bool(const Path&)> guasta_letture;
  int letture_buone = 0;
  // Called before each read with the number of reads made before it.
  std::function<void(int fatte)> prima_di_leggere;
  std::atomic<int> letture{0};

  // Waits until `n` reads are over. Not on the atomic itself: std::atomic::wait can miss a
  // wake-up on Windows (Latch.h), and this test then hung under Wine.
  void AttendiLetture(int n) { finite_.WaitFor(static_cast<size_t>(n)); }

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (rifiuta_apertura && rifiuta_apertura(path)) return nullptr;
    auto inner = target().Open(path, mode);
    if (!inner) return inner;
    const bool guasta = guasta_letture && guasta_letture(path);
    return std::make_unique<Handle>(std::move(inner), *this, guasta);
  }

 private:
  test::Counter finite_;  // the reads that are over, to wait on

  class Handle final : public test::ForwardingFileHandle {
   public:
    Handle(std::unique_ptr<FileHandle> inner, ContaLetture& fs, bool guasta)
        : ForwardingFileHandle(std::move(inner)), fs_(fs), guasta_(guasta) {}
    // Counted once done, so a count seen by the test is of reads that are over.
    int64_t Read(void* buffer, int64_t count) override {
      if (fs_.prima_di_leggere) fs_.prima_di_leggere(fs_.letture.load());
      const int64_t n =
          guasta_ && fatte_++ >= fs_.letture_buone ? -1 : ForwardingFileHandle::Read(buffer, count);
      ++fs_.letture;
      fs_.finite_.Add();
      return n;
    }

   private:
    ContaLetture& fs_;
    bool guasta_;
    int fatte_ = 0;
  };
};

class CompressoreParalleloTest : public ::testing::Test {
 protected:
  Path Scrivi(const std::string& nome, const std::string& dati) {
    WriteFile(dir / nome, dati);
    return dir / nome;
  }
  TempDir dir;
};

// Files of every size around the piece size come back whole, each with the size and CRC of
// what was read and its time, however many workers and pieces in flight.
TEST_F(CompressoreParalleloTest, EveryFileComesBackWholeInOrder) {
  const std::vector<std::string> contenuti = {
      "", Record(1, 1),     Record(999, 2), Record(1000, 3), Record(1001, 4), Record(25'000, 5),
      "", Record(3'000, 6),
  };
  std::vector<Path> file;
  for (size_t i = 0; i < contenuti.size(); ++i) {
    file.push_back(Scrivi("f" + std::to_string(i) + ".dat", contenuti[i]));
  }
  const struct {
    int lavoratori;
    int in_volo;
  } cases[] = {{1, 1}, {3, 2}, {4, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lavoratori) + " workers, " + std::to_string(c.in_volo) +
                 " pieces in flight");
    TCompressoreParallelo compressore(RealFileSystem(), file, {c.lavoratori, 1000, c.in_volo});
    EXPECT_EQ(compressore.Lavoratori(), c.lavoratori);
    for (size_t i = 0; i < file.size(); ++i) {
      const auto apertura = compressore.Apri(i);
      EXPECT_EQ(apertura.dimensione, contenuti[i].size());
      std::time_t atteso = 0;
      ASSERT_TRUE(RealFileSystem().ModifiedTime(file[i], atteso));
      EXPECT_TRUE(apertura.con_data);
      EXPECT_EQ(apertura.modificato, atteso);
      EXPECT_TRUE(Inflate(Flusso(compressore, i)) == contenuti[i]) << i;
      EXPECT_EQ(compressore.Letta(i), (TImprontaBackup{contenuti[i].size(), Crc(contenuti[i])}))
          << i;
    }
  }
}

// With fewer threads than workers, or none, every file still comes back whole: the consumer
// reads and compresses what no worker took.
TEST_F(CompressoreParalleloTest, WithFewerThreadsEveryFileStillComesBackWhole) {
  const std::vector<std::string> contenuti = {Record(2'500, 15), "", Record(999, 16)};
  std::vector<Path> file;
  for (size_t i = 0; i < contenuti.size(); ++i) {
    file.push_back(Scrivi("g" + std::to_string(i) + ".dat", contenuti[i]));
  }
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ScopedThreadLimit limit(threads);
    TCompressoreParallelo compressore(RealFileSystem(), file, {3, 1000, 2});
    for (size_t i = 0; i < file.size(); ++i) {
      EXPECT_EQ(compressore.Apri(i).dimensione, contenuti[i].size());
      EXPECT_TRUE(Inflate(Flusso(compressore, i)) == contenuti[i]) << i;
      EXPECT_EQ(compressore.Letta(i), (TImprontaBackup{contenuti[i].size(), Crc(contenuti[i])}))
          << i;
    }
  }
}

// The reading waits for the consumer: never more pieces read than allowed in flight.
TEST_F(CompressoreParalleloTest, ReadingStaysWithinThePiecesInFlight) {
  const std::string dati = Record(40'000, 7);
  ContaLetture fs;
  // Pieces taken, counted before the consumer asks for each: a read is never more than three
  // pieces past them.
  std::atomic<int> presi{0};
  std::atomic<int> oltre{0};
  fs.prima_di_leggere = [&](int fatte) {
    if (fatte >= presi.load() + 3) ++oltre;
  };
  TCompressoreParallelo compressore(fs, {Scrivi("a.dat", dati)}, {2, 1000, 3});
  compressore.Apri(0);
  // Let the reading run ahead as far as it may: it stops at three pieces.
  fs.AttendiLetture(3);
  EXPECT_EQ(fs.letture, 3);
  std::vector<unsigned char> flusso, pezzo;
  for (;;) {
    ++presi;
    if (!compressore.Prossimo(0, pezzo)) break;
    EXPECT_LE(fs.letture, presi + 3);
    flusso.insert(flusso.end(), pezzo.begin(), pezzo.end());
  }
  EXPECT_EQ(presi - 1, 40);
  EXPECT_EQ(oltre.load(), 0);
  EXPECT_TRUE(Inflate(flusso) == dati);
}

// A file that cannot be opened, or fails halfway, fails alone: the files after it are read.
TEST_F(CompressoreParalleloTest, AFileThatCannotBeReadFailsByNameAndTheNextOnesGoOn) {
  const std::string dopo = Record(5'000, 8);
  const std::vector<Path> file = {Scrivi("chiuso.dat", Record(3'000, 9)),
                                  Scrivi("guasto.dat", Record(9'000, 10)),
                                  Scrivi("dopo.dat", dopo)};
  ContaLetture fs;
  fs.rifiuta_apertura = [](const Path& p) { return p.filename() == "chiuso.dat"; };
  fs.guasta_letture = [](const Path& p) { return p.filename() == "guasto.dat"; };
  fs.letture_buone = 2;
  TCompressoreParallelo compressore(fs, file, {2, 1000, 2});
  try {
    compressore.Apri(0);
    ADD_FAILURE() << "opened";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Impossibile leggere il file '" + TextFromPath(file[0]) + "'.");
  }

  EXPECT_EQ(compressore.Apri(1).dimensione, 9'000u);
  std::vector<unsigned char> pezzo;
  int presi = 0;
  try {
    while (compressore.Prossimo(1, pezzo)) ++presi;
    ADD_FAILURE() << "read to the end";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Impossibile leggere il file '" + TextFromPath(file[1]) + "'.");
  }
  EXPECT_EQ(presi, 2);  // the pieces read before the failure

  compressore.Apri(2);
  EXPECT_TRUE(Inflate(Flusso(compressore, 2)) == dopo);
}

// A piece whose deflate is damaged before its proof fails its file at compression, by name,
// whichever piece it is; the pieces before it were sound, and the files after it go on.
TEST_F(CompressoreParalleloTest, ADamagedPieceFailsItsFileByNameAndTheNextOnesGoOn) {
  const struct {
    const char* what;
    size_t dimensione;  // of the damaged file, in pieces of 1000 bytes
    bool ultimo;        // the last piece is damaged, else every other one
    int buoni;          // pieces taken before the first damaged one
  } cases[] = {
      {"the open pieces of three", 2'500, false, 0},
      {"last of three pieces", 2'500, true, 2},
      {"the only piece of a small file", 400, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir cartella;
    const std::string dopo = Record(3'000, 21);
    const std::vector<Path> file = {cartella / "guasto.dat", cartella / "dopo.dat"};
    WriteFile(file[0], Record(c.dimensione, 20));
    WriteFile(file[1], dopo);
    const auto altera = [&](size_t f, bool ultimo, std::vector<unsigned char>& deflate) {
      if (f == 0 && ultimo == c.ultimo) deflate[deflate.size() / 2] ^= 0x20;
    };
    TCompressoreParallelo compressore(RealFileSystem(), file, {2, 1000, 2}, altera);
    compressore.Apri(0);
    std::vector<unsigned char> pezzo;
    int presi = 0;
    try {
      while (compressore.Prossimo(0, pezzo)) ++presi;
      ADD_FAILURE() << "damage not found";
    } catch (const EBackupNonIntegro& e) {
      EXPECT_EQ(e.Message(), "la compressione del file '" + TextFromPath(file[0]) +
                                 "' non restituisce i byte letti dal disco.");
    }
    EXPECT_EQ(presi, c.buoni);
    compressore.Apri(1);
    EXPECT_TRUE(Inflate(Flusso(compressore, 1)) == dopo);
  }
}

// The consumer may give files up (libzip stopping early); a later file still comes whole,
// however few pieces may be in flight, and a file that is given up mid-way stops nothing.
TEST_F(CompressoreParalleloTest, FilesGivenUpDoNotHoldTheLaterOnes) {
  const std::string ultimo = Record(7'000, 11);
  const std::vector<Path> file = {Scrivi("a.dat", Record(20'000, 12)),
                                  Scrivi("b.dat", Record(20'000, 13)), Scrivi("c.dat", ultimo)};
  TCompressoreParallelo compressore(RealFileSystem(), file, {2, 1000, 1});
  compressore.Apri(0);
  std::vector<unsigned char> pezzo;
  ASSERT_TRUE(compressore.Prossimo(0, pezzo));  // one piece of "a.dat", then on to "c.dat"
  compressore.Apri(2);
  EXPECT_TRUE(Inflate(Flusso(compressore, 2)) == ultimo);
  EXPECT_EQ(compressore.Letta(2), (TImprontaBackup{ultimo.size(), Crc(ultimo)}));
}

// What a file holds when opened is what its stream holds: bytes added later are not read;
// a file cut short ends where its bytes end.
TEST_F(CompressoreParalleloTest, AFileIsReadToTheSizeItHadWhenOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps writers out of a file while the backup reads it";
#endif
  const std::string prima = Record(5'500, 14);
  const struct {
    const char* what;
    std::string dopo;    // the file's content once its first piece was read
    std::string atteso;  // what its stream must hold
  } cases[] = {
      {"grown", prima + "coda aggiunta", prima},
      {"cut short", prima.substr(0, 2'500), prima.substr(0, 2'500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Path file = Scrivi("a.dat", prima);
    ContaLetture fs;
    // One piece in flight: after the first piece the reading waits until it is taken.
    TCompressoreParallelo compressore(fs, {file}, {1, 1000, 1});
    EXPECT_EQ(compressore.Apri(0).dimensione, prima.size());
    fs.AttendiLetture(1);
    WriteFile(file, c.dopo);
    const std::string letto = Inflate(Flusso(compressore, 0));
    EXPECT_TRUE(letto == c.atteso);
    EXPECT_EQ(compressore.Letta(0), (TImprontaBackup{c.atteso.size(), Crc(c.atteso)}));
  }
}

}  // namespace
}  // namespace qp
