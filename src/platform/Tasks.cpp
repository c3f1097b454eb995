/*
 * Runs work on threads, falling back to the calling thread when none can be had, and drives a
 * pipeline whose items are made in parallel but taken in index order. Items are begun in order and
 * made in a ring of `depth` slots; one consumer calls Next, which also hands back the slot of the
 * item before. One mutex guards the progress counters and slot states, and one condition variable
 * announces their changes. The making itself runs unlocked.
 */
#include "platform/Tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qp {

namespace {

// Threads that may still be had under a ScopedThreadLimit; negative: no limit.
std::atomic<int> g_threads_left{-1};

// A new thread running `work`, or false when the system (or a test's limit) has none.
bool TryStartThread(std::thread& thread, std::function<void()> work) {
  int left = g_threads_left.load();
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads `left`, so the loop tests the fresh count again. A permit taken
    // here is not returned when the thread ends.
    if (g_threads_left.compare_exchange_weak(left, left - 1)) break;
  }
  try {
    thread = std::thread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

constexpr size_t kNone = std::numeric_limits<size_t>::max();

}  // namespace

ScopedThreadLimit::ScopedThreadLimit(int threads) : previous_(g_threads_left.exchange(threads)) {}

// Puts back the count from before the scope, so nested limits must end in reverse order, and
// threads started inside do not count against the outer limit.
ScopedThreadLimit::~ScopedThreadLimit() { g_threads_left.store(previous_); }

Task::Task(std::function<void()> work) {
  // The closure keeps `this`, so the Task must stay at its address until the thread is joined.
  // `error_` needs no lock because Wait reads it only after the join.
  const auto run = [this, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      error_ = std::current_exception();
    }
  };
  own_thread_ = TryStartThread(thread_, run);
  // `run` was copied into the std::function, so it is still whole here. The work then finishes
  // before the constructor returns, and its exception still waits for Wait.
  if (!own_thread_) run();
}

// Joins but does not rethrow: an error nobody collected with Wait is dropped.
Task::~Task() {
  if (thread_.joinable()) thread_.join();
}

void Task::Wait() {
  if (thread_.joinable()) thread_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

struct OrderedPipelineCore::State {
  enum class Phase {
    kFree,
    kMaking,
    kMade,
    kFailed,
    kLeftOver,  // nobody will make it but the consumer
    kInPlace,   // handed to the consumer to make in place
  };
  struct Slot {
    size_t index = kNone;
    Phase phase = Phase::kFree;
    std::exception_ptr error;
    bool turn_passed = false;  // its InTurn step ran, or will never run
  };

  State(size_t items, PipelineOptions options, MakeInSlot maker)
      : count(items),
        depth(std::max<size_t>(options.depth, 1)),
        consumer_helps(options.consumer_helps),
        start(std::move(options.start)),
        make(std::move(maker)),
        slots(depth) {}

  // Two live items never share a slot, because CanBegin keeps begun items within `depth` of those
  // given back. With depth 3, item 4 reuses the slot of item 1 and may begin only once given_back
  // is 2.
  Slot& SlotOf(size_t index) { return slots[index % depth]; }

  // The next item nobody began may be begun: no failure or item left over, and its slot is
  // back from the consumer.
  bool CanBegin() const {
    return !cancelled && !workers_stopped && next_begin < count && next_begin < given_back + depth;
  }

  // Needs the lock. Items may pass out of order, and the turn then skips all of them at once: if 3
  // and 4 have passed and 2 passes now, the turn moves from 2 to 5.
  void PassTurn(Slot& slot) {
    slot.turn_passed = true;
    while (turn < next_begin) {
      const Slot& at = SlotOf(turn);
      if (at.index != turn || !at.turn_passed) break;
      ++turn;
    }
  }

  // Makes item `index`, already counted as begun, with the lock released meanwhile.
  void Make(std::unique_lock<std::mutex>& lock, int worker, size_t index,
            OrderedPipelineCore& core) {
    Slot& slot = SlotOf(index);
    slot.index = index;
    slot.phase = Phase::kMaking;
    slot.error = nullptr;
    slot.turn_passed = false;
    lock.unlock();
    Made made = Made::kDone;
    std::exception_ptr error;
    try {
      PipelineWork work(core, index, worker);
      made = make(work, index % depth);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot.error = error;
    slot.phase = error ? Phase::kFailed : made == Made::kLeftOver ? Phase::kLeftOver : Phase::kMade;
    // A failure or a left-over item stops new work on the workers; items already begun still
    // finish, and Next deals with the rest on the consumer's thread.
    if (slot.phase != Phase::kMade) workers_stopped = true;
    // Passes the turn even if the item never called InTurn or threw before it; otherwise later
    // items would wait forever.
    PassTurn(slot);
    changed.notify_all();
  }

  void Work(int worker, OrderedPipelineCore& core) {
    if (start) {
      bool started = false;
      try {
        started = start(worker);
      } catch (...) {
      }
      // A worker whose start step refuses or throws just ends; the remaining threads or the
      // consumer make the items.
      if (!started) return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(
          lock, [&] { return cancelled || workers_stopped || next_begin >= count || CanBegin(); });
      if (!CanBegin()) return;
      Make(lock, worker, next_begin++, core);
    }
  }

  size_t count;
  const size_t depth;
  const bool consumer_helps;
  const std::function<bool(int)> start;
  const MakeInSlot make;

  std::mutex mutex;
  std::condition_variable changed;  // any change below; every waiter checks its own condition
  std::vector<Slot> slots;
  size_t next_begin = 0;  // the first item nobody began
  size_t next_take = 0;   // the item the consumer asks for next
  size_t given_back = 0;  // items before this one are back from the consumer
  size_t turn = 0;        // the item whose InTurn step is due
  bool workers_stopped = false;
  bool cancelled = false;
};

OrderedPipelineCore::OrderedPipelineCore(size_t count, const PipelineOptions& options,
                                         MakeInSlot make)
    : s_(std::make_unique<State>(count, options, std::move(make))) {
  const int workers = std::max(options.workers, 0);
  try {
    threads_.reserve(static_cast<size_t>(workers));
    // Workers are numbered from 1, as 0 stands for the consumer's thread in Next. Having fewer
    // threads than asked, or none, is fine, since Next can make items itself.
    for (int w = 1; w <= workers; ++w) {
      std::thread thread;
      if (!TryStartThread(thread, [this, w] { s_->Work(w, *this); })) break;
      threads_.push_back(std::move(thread));
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable thread ends
    // the program, so the threads are joined here first.
    Stop();
    throw;
  }
}

OrderedPipelineCore::~OrderedPipelineCore() { Stop(); }

void OrderedPipelineCore::Stop() {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the wake-up.
    s_->cancelled = true;
  }
  s_->changed.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

OrderedPipelineCore::Turn OrderedPipelineCore::Next(bool make_here) {
  using Phase = State::Phase;
  State& s = *s_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const size_t i = s.next_take;
  // A taken slot stays reserved until the following call, so the consumer may use its content up
  // to then. An item made in place passes its turn only here, because it did not go through Make.
  if (s.given_back < i) {  // the item taken last comes back
    State::Slot& held = s.SlotOf(i - 1);
    if (held.phase == Phase::kInPlace) s.PassTurn(held);
    held.phase = Phase::kFree;
    held.error = nullptr;
    s.given_back = i;
    s.changed.notify_all();
  }
  State::Slot& slot = s.SlotOf(i);
  for (;;) {
    // Tested on each round, since Last may lower the count while this call waits.
    if (i >= s.count) throw std::logic_error("pipeline item asked for after the last");
    const bool begun = i < s.next_begin;
    if (begun && slot.index == i && slot.phase == Phase::kMade) {
      ++s.next_take;
      return {i % s.depth, true};
    }
    if (begun && slot.index == i && slot.phase == Phase::kFailed) {
      ++s.next_take;
      // The error surfaces at the item's own place in the order, after the earlier items.
      // next_take has already advanced, so another call goes on to the next item.
      std::rethrow_exception(std::exchange(slot.error, nullptr));
    }
    const bool mine = !begun || (slot.index == i && slot.phase == Phase::kLeftOver);
    if (mine && !make_here) {
      if (!begun) ++s.next_begin;
      slot.index = i;
      slot.phase = Phase::kInPlace;
      slot.turn_passed = false;
      ++s.next_take;
      return {i % s.depth, false};
    }
    if (mine) {
      if (!begun) ++s.next_begin;
      s.Make(lock, 0, i, *this);
      if (slot.phase == Phase::kLeftOver) {
        throw std::logic_error("pipeline item left over on the consumer's thread");
      }
      continue;
    }
    // While another thread makes the wanted item, the consumer may make a later one, and returns
    // to the wanted item only when that is done.
    if (s.consumer_helps && s.CanBegin()) {
      s.Make(lock, 0, s.next_begin++, *this);
    } else {
      s.changed.wait(lock);
    }
  }
}

bool PipelineWork::InTurn(const std::function<void()>& step) {
  OrderedPipelineCore::State& s = *core_.s_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&] { return s.cancelled || index_ >= s.count || s.turn == index_; });
  if (s.cancelled || index_ >= s.count) return false;
  lock.unlock();
  // Runs unlocked yet alone: the turn stays at this item until PassTurn, so no later item's step
  // can start.
  step();
  lock.lock();
  s.PassTurn(s.SlotOf(index_));
  s.changed.notify_all();
  return true;
}

void PipelineWork::Last() {
  OrderedPipelineCore::State& s = *core_.s_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The minimum keeps the earliest end if several items call this. Items beyond it that wait in
    // InTurn wake up and get false.
    s.count = std::min(s.count, index_ + 1);
  }
  s.changed.notify_all();
}

}  // namespace qp
