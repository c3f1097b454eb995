// Cleanup that runs on every path out of a scope: the engine's one way to put back what an
// operation switched (a lock, a table setting, a temporary state, a stream reference).
//
//   table.SetFiltered(false);
//   Finally restore([&] { table.SetFiltered(true); });
//
// When the scope is left normally, a failure of the cleanup reaches the caller. When the scope
// is left by an error, that error is the one the caller must learn, so a failure of the
// cleanup is dropped.
//
// RunEach runs a chain of cleanup steps in order, each one also when a step before it failed,
// and lets the first failure through once every step has run.
#pragma once

#include <exception>
#include <utility>

namespace qp {

template <typename F>
class [[nodiscard]] Finally {
 public:
  explicit Finally(F step) : step_(std::move(step)), errors_(std::uncaught_exceptions()) {}
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

  ~Finally() noexcept(false) {
    if (std::uncaught_exceptions() == errors_) {
      step_();
      return;
    }
    try {
      step_();
    } catch (...) {  // the error already on its way out is the one to report
    }
  }

 private:
  F step_;
  int errors_;
};

inline void RunEach() {}

template <typename First, typename... Rest>
void RunEach(First&& first, Rest&&... rest) {
  Finally then([&] { RunEach(std::forward<Rest>(rest)...); });
  first();
}

}  // namespace qp
