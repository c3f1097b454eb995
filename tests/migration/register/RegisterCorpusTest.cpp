// Replays the register fuzzer's seed corpus and every regression input through the same steps
// the fuzzer runs (a failed check aborts), so that what it once found stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RegisterTarget.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzFolder = fs::path(QUENIPOR_SOURCE_DIR) / "fuzz";

size_t Read(const fs::path& file) {
  const std::string bytes = test::ReadFile(file);
  return fuzz::ReadRegisterFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every seed binds some real table, so that the fuzzer starts from registers that reach the
// data modules rather than from ones that resolve nothing.
TEST(RegisterCorpusTest, EverySeedRegistersATableOfTheDataModules) {
  const std::vector<fs::path> seeds = test::FilesIn(kFuzzFolder / "corpus" / "register");
  EXPECT_FALSE(seeds.empty()) << "the seed corpus is missing";
  for (const fs::path& file : seeds) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_GT(Read(file), 0u);
  }
}

TEST(RegisterCorpusTest, RegressionInputsPassEveryCheck) {
  const std::vector<fs::path> inputs = test::FilesIn(kFuzzFolder / "regressions" / "register");
  EXPECT_FALSE(inputs.empty()) << "the regression inputs are missing";
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.filename().string());
    Read(file);
  }
}

}  // namespace
}  // namespace qp
