// Replays the register-to-plan fuzzer's seed corpus and every regression input through the same
// steps the fuzzer runs (a failed check aborts), so that what it once found stays fixed. An input
// that made the plan walk a huge count would hang: ctest gives this program a time limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PlanTarget.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzFolder = fs::path(QUENIPOR_SOURCE_DIR) / "fuzz";

size_t Plan(const fs::path& file) {
  const std::string bytes = test::ReadFile(file);
  return fuzz::PlanFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every seed keeps some element in the plan, so that the fuzzer starts from registers that reach
// the plan's imports and saves rather than from ones the plan leaves out whole.
TEST(RegisterPlanCorpusTest, EverySeedKeepsAnElementInThePlan) {
  const std::vector<fs::path> seeds = test::FilesIn(kFuzzFolder / "corpus" / "register_plan");
  EXPECT_FALSE(seeds.empty()) << "the seed corpus is missing";
  for (const fs::path& file : seeds) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_GT(Plan(file), 0u);
  }
}

TEST(RegisterPlanCorpusTest, RegressionInputsPassEveryCheck) {
  const std::vector<fs::path> inputs = test::FilesIn(kFuzzFolder / "regressions" / "register_plan");
  EXPECT_FALSE(inputs.empty()) << "the regression inputs are missing";
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.filename().string());
    Plan(file);
  }
}

// The largest count still gives the plan the first and the last element's tables.
TEST(RegisterPlanCorpusTest, LargestCountKeepsTheFirstAndTheLastElement) {
  EXPECT_EQ(Plan(kFuzzFolder / "regressions" / "register_plan" /
                 "numero-massimo-con-ultimo-elemento.ini"),
            2u);
}

}  // namespace
}  // namespace qp
