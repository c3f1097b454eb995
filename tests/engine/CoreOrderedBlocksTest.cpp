#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/OrderedBlocks.h"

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
      // The even blocks are always the caller's; an odd one is the helper's when it ran.
      int by_helper = 0;
      for (size_t b = 0; b < d.blocks.size(); ++b) {
        if (b % 2 == 0) {
          EXPECT_EQ(d.blocks[b][0], 'h');
        }
        by_helper += d.blocks[b][0] == 'a' ? 1 : 0;
      }
      EXPECT_EQ(by_helper, calls.load());
      if (std::thread::hardware_concurrency() >= 2 && count >= 2) {
        EXPECT_EQ(by_helper, count / 2);
      }
    }
  }
}

// The helper may refuse a block (or fail on it): the caller then does that block and every
// later one itself, and nothing is lost, doubled or out of order.
TEST(OrderedBlocksTest, ABlockTheHelperCannotDoIsDoneByTheCaller) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case c : {Case{"refuses", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    Destination d;
    std::atomic<int> calls{0};
    const TAheadWork refuses_five = [&](size_t block, TMemoryStream& out) {
      ++calls;
      if (block == 5) {
        out.Write("x", 1);  // a partial result that must never reach the destination
        if (c.throws) throw std::runtime_error("guasto");
        return false;
      }
      const std::string text = "a" + std::to_string(block);
      out.Write(text.data(), static_cast<int64_t>(text.size()));
      return true;
    };
    RunBlocksInOrder(12, 2, refuses_five, d.Here(), d.Take());
    d.ExpectInOrder(12);
    if (std::thread::hardware_concurrency() < 2) continue;
    EXPECT_EQ(calls.load(), 3);  // blocks 1, 3 and 5
    EXPECT_EQ(d.blocks[1], "a1");
    EXPECT_EQ(d.blocks[3], "a3");
    for (size_t b = 4; b < 12; ++b) EXPECT_EQ(d.blocks[b], "h" + std::to_string(b));
  }
}

// A failure on the calling thread stops the helper before the call returns; the helper's
// work, which uses this frame, is not running any more afterwards.
TEST(OrderedBlocksTest, AFailureHereStopsTheHelperBeforeItIsPassedOn) {
  std::atomic<bool> running{false};
  std::atomic<int> calls{0};
  const TAheadWork slow = [&](size_t block, TMemoryStream& out) {
    running = true;
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out.Write("a", 1);
    (void)block;
    running = false;
    return true;
  };
  const THereWork fails_at_four = [](size_t block) {
    if (block == 4) throw std::runtime_error("disco pieno");
  };
  const TTakeWork take = [](size_t, TMemoryStream&) {};
  try {
    RunBlocksInOrder(1000, 2, slow, fails_at_four, take);
    FAIL() << "the failure was not passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disco pieno");
  }
  EXPECT_FALSE(running.load());
  const int after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), after);
  EXPECT_LE(after, 4);  // never more than two blocks ahead of block 4
}

}  // namespace
}  // namespace qp
