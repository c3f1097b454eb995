// Trying a file operation again when what made it fail passes by itself: a virus scanner, a
// backup agent or an indexer that opens each new or changed file for a few tens of
// milliseconds makes an open, a rename or a removal fail in that moment, and the same call
// succeeds a little later. The policy is apart from the calls it repeats, so that a test can
// make an operation fail a given number of times and see the waits without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qp {

// What one try of an operation gave: success, or the platform's error code of the failure.
struct TryResult {
  bool ok = false;
  uint32_t error = 0;
};

struct RetryPolicy {
  int retries = 10;                    // tries after the first one, at most
  std::chrono::milliseconds step{25};  // the wait before retry k (from 1) is k steps
};

// Calls `attempt` until it succeeds, fails with an error that `transient` does not take for a
// passing one, or has been tried again `policy.retries` times; before retry k it waits k
// steps through `sleep`. `transient` is asked right after each failure (so it may look at the
// file as it is then). Returns the last try's result.
TryResult RetryTransient(const std::function<TryResult()>& attempt,
                         const std::function<bool(uint32_t error)>& transient,
                         const std::function<void(std::chrono::milliseconds)>& sleep,
                         const RetryPolicy& policy = {});

}  // namespace qp
