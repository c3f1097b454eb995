// A latch and a counter one can wait on, for tests that force one interleaving of threads.
//
// std::latch and std::atomic<T>::wait would do, but libstdc++ 12 builds them on Windows (no
// futex) on a waiter pool that can miss a wake-up: a test waiting on one hung for good under
// Wine. These use a mutex and a condition variable, as the code under test does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qp::test {

// As std::latch: count_down lowers the count, wait blocks until it is zero.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ -= n;
    if (count_ <= 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    zero_.wait(lock, [&] { return count_ <= 0; });
  }
  bool try_wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ <= 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::ptrdiff_t count_;
};

// A count that only grows, and a wait for it to reach a value.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++value_;
    }
    changed_.notify_all();
  }
  size_t Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void WaitFor(size_t value) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return value_ >= value; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t value_ = 0;
};

}  // namespace qp::test
