// Replays the table file fuzzer's seed corpus and every regression input through the same
// steps the fuzzer runs, so that what it once found stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LoadTableTarget.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzFolder = fs::path(QUENIPOR_SOURCE_DIR) / "fuzz";

TEST(FormatCorpusTest, EverySeedFileLoadsAndWritesBackWhatItRead) {
  const std::vector<fs::path> seeds = test::FilesIn(kFuzzFolder / "corpus" / "load_table");
  EXPECT_GE(seeds.size(), 12u) << "the seed corpus is missing";
  for (const fs::path& file : seeds) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = test::ReadFile(file);
    EXPECT_EQ(
        fuzz::LoadTableFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        fuzz::LoadOutcome::kLoaded);
  }
}

TEST(FormatCorpusTest, RegressionInputsNoLongerCrash) {
  for (const fs::path& file : test::FilesIn(kFuzzFolder / "regressions" / "load_table")) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = test::ReadFile(file);
    fuzz::LoadTableFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace
}  // namespace qp
