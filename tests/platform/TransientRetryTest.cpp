// The retry policy of the file layer, without real waits: an operation that fails a given
// number of times with an error that passes, then succeeds; one that never stops failing; one
// whose error is final from the start or becomes final on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/TransientRetry.h"

namespace qp {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kHeld = 32;  // stands for a sharing violation
constexpr uint32_t kFinal = 2;  // stands for a missing file

// An operation that fails with the errors in `errors`, one a try, then succeeds; it records
// every try and every wait.
struct Operation {
  std::vector<uint32_t> errors;
  int tries = 0;
  std::vector<milliseconds> waits;

  TryResult Run(const RetryPolicy& policy = {}) {
    return RetryTransient(
        [&] {
          const size_t i = static_cast<size_t>(tries++);
          return i < errors.size() ? TryResult{false, errors[i]} : TryResult{true, 0};
        },
        [](uint32_t e) { return e == kHeld; }, [&](milliseconds d) { waits.push_back(d); }, policy);
  }
};

std::vector<milliseconds> Growing(int n, milliseconds step) {
  std::vector<milliseconds> waits;
  for (int k = 1; k <= n; ++k) waits.push_back(step * k);
  return waits;
}

TEST(TransientRetryTest, AFileHeldForAMomentIsWaitedForLongerEachTime) {
  for (const int held : {0, 1, 3, 10}) {
    SCOPED_TRACE(held);
    Operation op{std::vector<uint32_t>(static_cast<size_t>(held), kHeld), 0, {}};
    const TryResult r = op.Run();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(op.tries, held + 1);
    EXPECT_EQ(op.waits, Growing(held, milliseconds(25)));
  }
}

TEST(TransientRetryTest, AFileHeldForGoodIsGivenUpAfterTheLastRetry) {
  struct Case {
    RetryPolicy policy;
    int tries;
  };
  const Case cases[] = {{RetryPolicy{}, 11},
                        {RetryPolicy{3, milliseconds(5)}, 4},
                        {RetryPolicy{0, milliseconds(5)}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy.retries);
    Operation op{std::vector<uint32_t>(100, kHeld), 0, {}};
    const TryResult r = op.Run(c.policy);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kHeld);
    EXPECT_EQ(op.tries, c.tries);
    EXPECT_EQ(op.waits, Growing(c.policy.retries, c.policy.step));
  }
}

TEST(TransientRetryTest, AFinalErrorIsNotTriedAgain) {
  struct Case {
    std::vector<uint32_t> errors;
    int tries;
  };
  // Final from the start; final after the file was held twice (the holder removed it).
  const Case cases[] = {{{kFinal}, 1}, {{kHeld, kHeld, kFinal}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tries);
    Operation op{c.errors, 0, {}};
    const TryResult r = op.Run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kFinal);
    EXPECT_EQ(op.tries, c.tries);
    EXPECT_EQ(op.waits, Growing(c.tries - 1, milliseconds(25)));
  }
}

}  // namespace
}  // namespace qp
