// Replays the backup archive fuzzer's seed corpus and every regression input through the same
// steps the fuzzer runs, so that what it once found stays fixed; and damages a real backup at
// every offset, which the reader must refuse or report, never crash on or pass off as sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BackupArchiveTarget.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using fuzz::ArchiveOutcome;

const fs::path kFuzzFolder = fs::path(QUENIPOR_SOURCE_DIR) / "fuzz";

ArchiveOutcome Read(const std::string& bytes) {
  return fuzz::ReadBackupArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(BackupArchiveCorpusTest, EverySeedArchiveReadsBackWhole) {
  const std::vector<fs::path> seeds = test::FilesIn(kFuzzFolder / "corpus" / "backup_archive");
  EXPECT_FALSE(seeds.empty()) << "the seed corpus is missing";
  for (const fs::path& file : seeds) {
    SCOPED_TRACE(file.filename().string());
#ifdef _WIN32
    // libzip is built for Windows without bzip2 (backups only ever deflate or store): such an
    // entry is refused as damaged there, never misread.
    if (file.filename() == "bzip2-entry.qbz") {
      EXPECT_EQ(Read(test::ReadFile(file)), ArchiveOutcome::kDamagedEntry);
      continue;
    }
#endif
    EXPECT_EQ(Read(test::ReadFile(file)), ArchiveOutcome::kRead);
  }
}

TEST(BackupArchiveCorpusTest, RegressionInputsNoLongerCrash) {
  for (const fs::path& file : test::FilesIn(kFuzzFolder / "regressions" / "backup_archive")) {
    SCOPED_TRACE(file.filename().string());
    Read(test::ReadFile(file));
  }
}

// A backup as the backup writes it, cut short at every length and with every byte flipped in
// turn: refused, or read with the damage reported. A flip inside an entry's data never reads
// back as sound.
TEST(BackupArchiveCorpusTest, TruncatedOrFlippedBackupIsNeverTakenForSound) {
  const std::string bytes =
      test::ReadFile(kFuzzFolder / "corpus" / "backup_archive" / "written-by-backup.qbz");
  ASSERT_EQ(Read(bytes), ArchiveOutcome::kRead);
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_NE(Read(bytes.substr(0, length)), ArchiveOutcome::kRead);
  }
  const std::string stored = "PNG-stored-bytes-0123456789";  // "Presets/Sub/logo.png", stored
  const size_t data_start = bytes.find(stored);
  ASSERT_NE(data_start, std::string::npos);
  for (size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    const ArchiveOutcome outcome = Read(damaged);
    if (at >= data_start && at < data_start + stored.size()) {
      EXPECT_NE(outcome, ArchiveOutcome::kRead);
    }
  }
}

}  // namespace
}  // namespace qp
