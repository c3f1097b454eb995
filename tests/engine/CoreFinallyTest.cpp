// The cleanup helper that every save and load finishing relies on: each step runs, and the
// error the caller sees is the first one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Finally.h"

namespace qp {
namespace {

TEST(FinallyTest, EveryStepRunsAndTheFirstFailureIsReported) {
  struct Case {
    std::vector<bool> fails;  // per step
    const char* reported;     // nullptr: no error
  } cases[] = {
      {{false, false, false}, nullptr},
      {{true, false, false}, "step 0"},
      {{false, true, true}, "step 1"},
      {{false, false, true}, "step 2"},
  };
  for (const Case& c : cases) {
    std::vector<int> ran;
    auto step = [&](int i) {
      return [&, i] {
        ran.push_back(i);
        if (c.fails[static_cast<size_t>(i)]) throw std::runtime_error("step " + std::to_string(i));
      };
    };
    std::string reported;
    try {
      RunEach(step(0), step(1), step(2));
    } catch (const std::runtime_error& e) {
      reported = e.what();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(reported, c.reported ? c.reported : "");
  }
}

TEST(FinallyTest, AnErrorLeavingTheScopeWinsOverAFailingCleanup) {
  bool cleaned = false;
  try {
    Finally cleanup([&] {
      cleaned = true;
      throw std::runtime_error("cleanup");
    });
    throw std::logic_error("work");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "work");
  }
  EXPECT_TRUE(cleaned);

  // When nothing else went wrong, the caller learns of the failing cleanup.
  std::string reported;
  try {
    Finally cleanup([] { throw std::runtime_error("cleanup"); });
  } catch (const std::exception& e) {
    reported = e.what();
  }
  EXPECT_EQ(reported, "cleanup");
}

}  // namespace
}  // namespace qp
