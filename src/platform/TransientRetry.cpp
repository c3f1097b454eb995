#include "platform/TransientRetry.h"

namespace qp {

TryResult RetryTransient(const std::function<TryResult()>& attempt,
                         const std::function<bool(uint32_t error)>& transient,
                         const std::function<void(std::chrono::milliseconds)>& sleep,
                         const RetryPolicy& policy) {
  TryResult result = attempt();
  for (int retry = 1; !result.ok && retry <= policy.retries && transient(result.error); ++retry) {
    sleep(policy.step * retry);
    result = attempt();
  }
  return result;
}

}  // namespace qp
