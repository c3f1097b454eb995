// Work on threads of their own, in two shapes: a Task runs one callable beside its owner; an
// OrderedPipeline makes numbered items on several workers while one consumer takes them
// strictly in order, with a bounded number of items in memory at once.
//
// Both carry a failure as the exception itself, rethrown to the thread that waits for the
// work; both wait for their threads when they go, so no thread outlives its owner and none is
// left for std::terminate. When the system has no thread to give (std::thread's constructor
// throws std::system_error) both still do all their work, on the caller's thread: that error
// never reaches their callers.
//
// No thread_local anywhere here: 32-bit MinGW runs a thread_local's destructor with the wrong
// calling convention when its thread ends.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qp {

// A callable run on a thread of its own, beside the thread that made the Task.
class Task {
 public:
  // Starts `work` on a new thread. When no thread can be had, runs it on this thread before
  // returning instead: either way the work is under way (or done) once this returns, and what
  // it throws waits for Wait.
  explicit Task(std::function<void()> work);
  // Waits for the work to end; a failure nobody asked for through Wait is dropped.
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Waits for the work to end and rethrows what it threw, once: a later call returns.
  void Wait();

  // Whether the work got a thread of its own (false: it ran inside the constructor).
  bool OnItsOwnThread() const { return own_thread_; }

 private:
  std::exception_ptr error_;
  bool own_thread_ = false;
  std::thread thread_;  // last: it starts once the members it writes are made
};

// Tests only: while one lives, at most `threads` more threads can be had by Tasks and
// pipelines (0: none at all); beyond that, starting one fails as it does on a system out of
// threads. Nests; not to be made or destroyed while other threads start any.
class ScopedThreadLimit {
 public:
  explicit ScopedThreadLimit(int threads);
  ~ScopedThreadLimit();
  ScopedThreadLimit(const ScopedThreadLimit&) = delete;
  ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;

 private:
  int previous_;
};

// What a pipeline's producer says of the item it was given.
enum class Made {
  kDone,      // the item is made
  kLeftOver,  // this worker cannot make it: from now on no worker begins an item; this one and
              // every later one nobody began are the consumer's, to make in place in its turn
};

struct PipelineOptions {
  int workers = 1;   // threads that make items, besides the consumer's; fewer when the system
                     // gives fewer (none: the consumer makes every item in its turn)
  size_t depth = 1;  // items begun and not yet given back by the consumer, at most (>= 1)
  // The consumer, waiting for an item another thread is making, begins a later one itself
  // meanwhile (as worker 0) instead of sitting idle.
  bool consumer_helps = false;
  // Run first on each worker's thread, with its number (from 1): false (or a throw) ends that
  // worker before it begins an item, its share left to the others.
  std::function<bool(int worker)> start;
};

class OrderedPipelineCore;

// What a producer knows of the item it makes, and its way to act in index order.
class PipelineWork {
 public:
  size_t Index() const { return index_; }
  // 0: the consumer's thread; from 1: a worker's.
  int Worker() const { return worker_; }

  // Runs `step` once the InTurn steps of every earlier item have run, or their items ended
  // without one (an item left over ends at once): steps of different items never overlap and
  // run in index order, whatever thread makes each item. Returns false, without running it,
  // when the pipeline is being destroyed or the sequence ended before this item (Last).
  bool InTurn(const std::function<void()>& step);
  // There is no item after this one: nobody will ask for one, none is begun.
  void Last();

 private:
  friend class OrderedPipelineCore;
  PipelineWork(OrderedPipelineCore& core, size_t index, int worker)
      : core_(core), index_(index), worker_(worker) {}
  OrderedPipelineCore& core_;
  size_t index_;
  int worker_;
};

// The part of an OrderedPipeline that does not depend on its item type: items by slot number.
class OrderedPipelineCore {
 public:
  using MakeInSlot = std::function<Made(PipelineWork& work, size_t slot)>;
  OrderedPipelineCore(size_t count, const PipelineOptions& options, MakeInSlot make);
  ~OrderedPipelineCore();
  OrderedPipelineCore(const OrderedPipelineCore&) = delete;
  OrderedPipelineCore& operator=(const OrderedPipelineCore&) = delete;

  struct Turn {
    size_t slot;
    bool made;  // false: nobody made it, the consumer makes it in place
  };
  Turn Next(bool make_here);
  int Workers() const { return static_cast<int>(threads_.size()); }

 private:
  friend class PipelineWork;
  struct State;
  // Begins no more items and waits for the workers.
  void Stop();
  std::unique_ptr<State> s_;
  std::vector<std::thread> threads_;
};

// Items 0, 1, 2... made on worker threads by `produce` and taken by one consumer thread
// strictly in index order. Items are made into `depth` slots reused in turn, so the memory in
// use stays that of `depth` items however many there are, and a worker waits while `depth`
// items are begun and not given back. The consumer gives an item back when it asks for the
// next one.
//
// `produce(work, item)` makes item work.Index() into `item`, a slot that held an earlier item:
// it resets what it must. It runs on workers beside other calls of itself, so it touches only
// what those leave alone, and on the consumer's thread for items nobody began when their turn
// comes. What it throws is that item's failure, rethrown to the consumer when it asks for that
// item; no worker begins an item after a failure, so the first failure in index order is the
// one the consumer meets, every earlier item made. Destroying the pipeline (a consumer's
// error on its way out, say) begins no more items and waits for those being made.
template <typename T>
class OrderedPipeline {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
  using Produce = std::function<Made(PipelineWork& work, T& item)>;

  // `count` items (kUnbounded: until a producer calls Last). The workers start at once.
  OrderedPipeline(size_t count, PipelineOptions options, Produce produce)
      : slots_(options.depth > 0 ? options.depth : 1),
        produce_(std::move(produce)),
        core_(count, options,
              [this](PipelineWork& work, size_t slot) { return produce_(work, slots_[slot]); }) {}
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The next item in order, once made; nullptr when nobody began it (no worker to be had, or
  // one left it over), for the caller to make in place instead. Rethrows the item's failure.
  // The item is the caller's until the next call. REQUIRES: an item is left.
  T* Next() {
    const OrderedPipelineCore::Turn turn = core_.Next(false);
    return turn.made ? &slots_[turn.slot] : nullptr;
  }
  // The next item in order, made on this thread when nobody began it. Otherwise as Next.
  // REQUIRES: the producer never leaves an item over on the consumer's thread.
  T& Take() { return slots_[core_.Next(true).slot]; }

  // The worker threads the system gave.
  int Workers() const { return core_.Workers(); }

 private:
  std::vector<T> slots_;
  Produce produce_;
  OrderedPipelineCore core_;  // last: its threads use the members above
};

// Work on numbered items spread over `threads` threads in all (the caller's among them), each
// result taken on the calling thread in the items' order: what one thread would do item by
// item, in less time with several processors. `work(i)` returns item i's result; it runs on any
// of the threads beside other items' work, so it depends only on its item and on what no other
// item's work changes. `take(i, result)` runs on the calling thread, in order. At most two
// results per thread are held at once. A failure of item i's work is thrown in its turn, after
// every earlier item was taken, instead of its `take`; one of `take` as it comes; either way no
// later item is begun and every thread has ended when this throws. With `threads` < 2, or no
// thread to be had, every item is worked and taken on the calling thread in turn.
template <typename Result, typename Work, typename Take>
void RunInOrder(size_t count, int threads, Work work, Take take) {
  if (count == 0) return;
  const int all = threads > 1 ? threads : 1;
  PipelineOptions options;
  options.workers = all - 1;
  options.depth = 2 * static_cast<size_t>(all);
  options.consumer_helps = true;
  OrderedPipeline<std::optional<Result>> pipeline(
      count, std::move(options), [&work](PipelineWork& item, std::optional<Result>& slot) {
        slot.reset();
        slot.emplace(work(item.Index()));
        return Made::kDone;
      });
  for (size_t i = 0; i < count; ++i) {
    std::optional<Result>& result = pipeline.Take();
    take(i, *result);
    result.reset();
  }
}

}  // namespace qp
