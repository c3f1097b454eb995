#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/OrderedBlocks.h"
#include "platform/Processors.h"
#include "platform/Tasks.h"
#include "support/Latch.h"

namespace qp {
namespace {

// What reached the destination, in order: "h<n>" for a block done on the calling thread,
// "a<n>" for one the helper did.
struct Destination {
  std::vector<std::string> blocks;
  std::thread::id caller = std::this_thread::get_id();
  bool wrong_thread = false;

  THereWork Here() {
    return [this](size_t block) {
      wrong_thread |= std::this_thread::get_id() != caller;
      blocks.push_back("h" + std::to_string(block));
    };
  }
  TTakeWork Take() {
    return [this](size_t block, TMemoryStream& out) {
      wrong_thread |= std::this_thread::get_id() != caller;
      const std::string text(out.Memory(), static_cast<size_t>(out.Size()));
      EXPECT_EQ(text, "a" + std::to_string(block));
      blocks.push_back(text);
    };
  }
  // Every block once, in order, whoever did it.
  void ExpectInOrder(size_t count) const {
    ASSERT_EQ(blocks.size(), count);
    for (size_t b = 0; b < count; ++b) {
      EXPECT_EQ(blocks[b].substr(1), std::to_string(b)) << b;
    }
    EXPECT_FALSE(wrong_thread);
  }
};

TAheadWork Writes(std::atomic<int>& calls) {
  return [&calls](size_t block, TMemoryStream& out) {
    ++calls;
    const std::string text = "a" + std::to_string(block);
    out.Write(text.data(), static_cast<int64_t>(text.size()));
    return true;
  };
}

TEST(OrderedBlocksTest, EveryBlockArrivesOnceAndInOrder) {
  for (size_t count : {0u, 1u, 2u, 3u, 7u, 200u}) {
    for (size_t ahead : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(count) + " blocks, " + std::to_string(ahead) + " ahead");
      Destination d;
      std::atomic<int> calls{0};
      RunBlocksInOrder(count, ahead, Writes(calls), d.Here(), d.Take());
      d.ExpectInOrder(count);
      int by_helper = 0;
      for (const std::string& block : d.blocks) by_helper += block[0] == 'a' ? 1 : 0;
      EXPECT_EQ(by_helper, calls.load());
    }
  }
}

// With no thread to be had the save does not fail: every block is done here, in order.
TEST(OrderedBlocksTest, WithoutAThreadEveryBlockIsDoneHere) {
  ScopedThreadLimit no_threads(0);
  Destination d;
  std::atomic<int> calls{0};
  RunBlocksInOrder(50, 4, Writes(calls), d.Here(), d.Take());
  d.ExpectInOrder(50);
  for (size_t b = 0; b < 50; ++b) EXPECT_EQ(d.blocks[b], "h" + std::to_string(b));
  EXPECT_EQ(calls.load(), 0);
}

// Raises `highest` to `value`: ahead work runs on two threads at once.
void RaiseTo(std::atomic<int>& highest, size_t value) {
  int seen = highest.load();
  while (seen < static_cast<int>(value) &&
         !highest.compare_exchange_weak(seen, static_cast<int>(value))) {
  }
}

// Which blocks are finished, for another thread to wait on. A wait gives up after a bound
// only a hang reaches, so a fault fails the test instead of stopping it.
class Finished {
 public:
  explicit Finished(size_t count) : done_(count, false) {}
  void Mark(size_t block) {
    {
      const std::lock_guard lock(mutex_);
      done_[block] = true;
    }
    changed_.notify_all();
  }
  // Waits until every block in [from, to) that exists is finished.
  void AwaitRange(size_t from, size_t to) {
    std::unique_lock lock(mutex_);
    const bool all = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (size_t b = from; b < std::min(to, done_.size()); ++b) {
        if (!done_[b]) return false;
      }
      return true;
    });
    EXPECT_TRUE(all) << "blocks " << from << " to " << to << " never finished";
  }
  // Waits until any block at all is finished.
  void AwaitAny() {
    std::unique_lock lock(mutex_);
    const bool any = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(done_.begin(), done_.end(), true) != done_.end();
    });
    EXPECT_TRUE(any) << "no block ever finished";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
};

// Whichever thread is free takes the next block: the work divides itself by what the blocks
// cost on each side, and the caller does not sit waiting for blocks the helper has taken.
TEST(OrderedBlocksTest, TheWorkGoesWhereAThreadIsFree) {
  if (ProcessorCount() < 2) GTEST_SKIP() << "one core";
  {
    SCOPED_TRACE("the caller's blocks cost more");
    // A block done here lasts until the work ahead has finished the two after it.
    Destination d;
    std::atomic<int> calls{0};
    Finished finished(40);
    const TAheadWork ahead = [&](size_t block, TMemoryStream& out) {
      ++calls;
      const std::string text = "a" + std::to_string(block);
      out.Write(text.data(), static_cast<int64_t>(text.size()));
      finished.Mark(block);
      return true;
    };
    const THereWork slow_here = [&](size_t block) {
      finished.AwaitRange(block + 1, block + 3);
      d.blocks.push_back("h" + std::to_string(block));
    };
    RunBlocksInOrder(40, 4, ahead, slow_here, d.Take());
    d.ExpectInOrder(40);
    EXPECT_GT(calls.load(), 20);  // a fixed half would give 20
  }
  {
    SCOPED_TRACE("the work ahead costs more");
    // A block the helper works on ahead lasts until the block after it is done by the caller,
    // and the caller's first block lasts until the helper has one.
    Destination d;
    std::atomic<int> ahead_by_caller{0};
    Finished by_caller(40);
    Finished by_helper(40);
    const TAheadWork slow_ahead = [&](size_t block, TMemoryStream& out) {
      if (std::this_thread::get_id() == d.caller) {
        ++ahead_by_caller;
      } else {
        by_helper.Mark(block);
        by_caller.AwaitRange(block + 1, block + 2);
      }
      const std::string text = "a" + std::to_string(block);
      out.Write(text.data(), static_cast<int64_t>(text.size()));
      if (std::this_thread::get_id() == d.caller) by_caller.Mark(block);
      return true;
    };
    const THereWork here = [&](size_t block) {
      if (block == 0) by_helper.AwaitAny();
      d.blocks.push_back("h" + std::to_string(block));
      by_caller.Mark(block);
    };
    RunBlocksInOrder(40, 4, slow_ahead, here, d.Take());
    d.ExpectInOrder(40);
    int here_count = 0;
    for (const std::string& block : d.blocks) here_count += block[0] == 'h' ? 1 : 0;
    // Done here or ahead, the caller's share; it would be none if it only waited.
    EXPECT_GE(here_count + ahead_by_caller.load(), 10);
  }
}

// A block that cannot be done ahead (refused, or failing) is done in its turn through `here`;
// nothing more is started ahead, and nothing is lost, doubled or out of order.
TEST(OrderedBlocksTest, ABlockThatCannotBeDoneAheadIsDoneInItsTurn) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case c : {Case{"refuses", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    Destination d;
    std::atomic<int> refused{0};
    Finished refusals(30);
    // Every block from the fifth on is refused, whichever thread tries it first.
    const TAheadWork refuses_from_five = [&](size_t block, TMemoryStream& out) {
      if (block >= 5) {
        ++refused;
        refusals.Mark(block);
        out.Write("x", 1);  // a partial result that must never reach the destination
        if (c.throws) throw std::runtime_error("guasto");
        return false;
      }
      const std::string text = "a" + std::to_string(block);
      out.Write(text.data(), static_cast<int64_t>(text.size()));
      return true;
    };
    // Blocks 3 and 4, when done here, last until the work ahead has met the fifth: the refusal
    // comes while the caller is behind.
    const THereWork slow_here = [&](size_t block) {
      if (block == 3 || block == 4) refusals.AwaitAny();
      d.blocks.push_back("h" + std::to_string(block));
    };
    RunBlocksInOrder(30, 2, refuses_from_five, slow_here, d.Take());
    d.ExpectInOrder(30);
    for (size_t b = 5; b < 30; ++b) EXPECT_EQ(d.blocks[b], "h" + std::to_string(b));
    // Once one is refused nothing more is started ahead: at most the block each thread had
    // started by then.
    EXPECT_LE(refused.load(), 2);
  }
}

// A failure on the calling thread stops the helper before the call returns; the helper's
// work, which uses this frame, is not running any more afterwards.
TEST(OrderedBlocksTest, AFailureHereStopsTheHelperBeforeItIsPassedOn) {
  std::atomic<int> running{0};
  std::atomic<int> calls{0};
  std::atomic<int> highest{-1};
  test::Latch entered(1);
  test::Latch release(1);
  std::atomic<bool> first{true};
  const TAheadWork slow = [&](size_t block, TMemoryStream& out) {
    ++running;
    ++calls;
    RaiseTo(highest, block);
    if (first.exchange(false)) entered.count_down();
    release.wait();  // the first block worked on ahead is still at it when the caller fails
    out.Write("a", 1);
    --running;
    return true;
  };
  // Fails on the first block from the fourth on that reaches it, once work ahead has begun.
  size_t failed_at = 0;
  const THereWork fails = [&](size_t block) {
    if (block >= 4) {
      entered.wait();
      failed_at = block;
      throw std::runtime_error("disco pieno");
    }
  };
  const TTakeWork take = [](size_t, TMemoryStream&) {};
  std::thread releaser([&] {
    entered.wait();
    release.count_down();
  });
  try {
    RunBlocksInOrder(1000, 2, slow, fails, take);
    FAIL() << "the failure was not passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disco pieno");
  }
  EXPECT_EQ(running.load(), 0);
  const int after = calls.load();
  releaser.join();
  EXPECT_EQ(calls.load(), after);
  // Never more than two blocks past the one that failed.
  EXPECT_LE(highest.load(), static_cast<int>(failed_at) + 2);
}

}  // namespace
}  // namespace qp
