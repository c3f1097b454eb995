#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Tasks.h"
#include "support/Latch.h"

namespace qp {
namespace {

// One event between threads. Waiting gives up after a bound that only a hang reaches, so a
// fault shows as a failed expectation instead of a test that never ends.
class Signal {
 public:
  void Give() {
    std::call_once(given_, [this] { promise_.set_value(); });
  }
  bool Await() const {
    return future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag given_;
};

// Raises `highest` to `value`.
void RaiseTo(std::atomic<long>& highest, long value) {
  long seen = highest.load();
  while (seen < value && !highest.compare_exchange_weak(seen, value)) {
  }
}

TEST(TaskTest, TheWorksErrorReachesWaitOnceWithOrWithoutAThread) {
  struct Case {
    const char* name;
    int threads;  // ScopedThreadLimit; -1: none
    bool fails;
  };
  for (const Case c : {Case{"own thread", -1, false}, Case{"own thread, failing", -1, true},
                       Case{"no thread", 0, false}, Case{"no thread, failing", 0, true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScopedThreadLimit> limit;
    if (c.threads >= 0) limit = std::make_unique<ScopedThreadLimit>(c.threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    Task task([&] {
      ran_on = std::this_thread::get_id();
      if (c.fails) throw std::runtime_error("disco pieno");
    });
    EXPECT_EQ(task.OnItsOwnThread(), c.threads != 0);
    if (c.fails) {
      try {
        task.Wait();
        ADD_FAILURE() << "the failure was lost";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disco pieno");
      }
    } else {
      task.Wait();
    }
    task.Wait();  // the error went to the first Wait
    EXPECT_EQ(ran_on == caller, c.threads == 0);
  }
}

// Without a thread the work is done inside the constructor: what comes after it in the caller
// sees the work's effects, as with a plain call.
TEST(TaskTest, WithoutAThreadTheWorkIsDoneBeforeTheConstructorReturns) {
  ScopedThreadLimit no_threads(0);
  bool done = false;
  Task task([&] { done = true; });
  EXPECT_TRUE(done);
}

// A task goes only once its work has ended, also when nobody waited for it and it failed.
TEST(TaskTest, DestructionWaitsForTheWorkAndDropsAnErrorNobodyAskedFor) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    test::Latch started(1);
    test::Latch release(1);
    std::atomic<bool> finished{false};
    {
      Task task([&] {
        started.count_down();
        release.wait();
        finished = true;
        if (fails) throw std::runtime_error("guasto");
      });
      ASSERT_TRUE(task.OnItsOwnThread());
      started.wait();
      EXPECT_FALSE(finished.load());
      release.count_down();
    }
    EXPECT_TRUE(finished.load());
  }
}

// What the consumer saw of each item, in the order it took them.
struct Taken {
  std::vector<std::string> items;
};

using Pipeline = OrderedPipeline<std::string>;

Pipeline::Produce Names(std::atomic<int>& made) {
  return [&made](PipelineWork& work, std::string& item) {
    item = "item " + std::to_string(work.Index());
    ++made;
    return Made::kDone;
  };
}

// Every item reaches the consumer once and in order, however many threads there are, none
// included, and however few may be ahead.
TEST(OrderedPipelineTest, EveryItemArrivesOnceInOrderWhateverTheThreads) {
  struct Case {
    const char* name;
    int workers;
    size_t depth;
    bool helps;
    int threads;  // ScopedThreadLimit; -1: none
    bool first_worker_cannot_start;
  };
  const Case cases[] = {
      {"one worker, one ahead", 1, 1, false, -1, false},
      {"four workers, three ahead", 4, 3, false, -1, false},
      {"eight workers, the consumer helping", 8, 5, true, -1, false},
      {"no thread to be had", 4, 2, false, 0, false},
      {"no thread, the consumer helping", 4, 2, true, 0, false},
      {"one thread of three", 3, 4, false, 1, false},
      {"a worker that cannot start", 2, 4, false, -1, true},
  };
  for (const Case& c : cases) {
    for (const size_t count : {0u, 1u, 2u, 7u, 300u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " items");
      std::unique_ptr<ScopedThreadLimit> limit;
      if (c.threads >= 0) limit = std::make_unique<ScopedThreadLimit>(c.threads);
      PipelineOptions options;
      options.workers = c.workers;
      options.depth = c.depth;
      options.consumer_helps = c.helps;
      if (c.first_worker_cannot_start) options.start = [](int worker) { return worker != 1; };
      std::atomic<int> made{0};
      Pipeline pipeline(count, options, Names(made));
      EXPECT_EQ(pipeline.Workers(), c.threads >= 0 ? std::min(c.threads, c.workers) : c.workers);
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(pipeline.Take(), "item " + std::to_string(i));
      EXPECT_EQ(made.load(), static_cast<int>(count));
    }
  }
}

// A worker waits while `depth` items are made and not given back: the consumer, taking each
// item only once every item the bound allows is made, never finds one begun beyond it.
TEST(OrderedPipelineTest, WorkersStayWithinTheDepth) {
  constexpr size_t kCount = 60;
  for (const size_t depth : {1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(depth) + " ahead");
    std::atomic<size_t> given_back{0};  // items the consumer gave back
    test::Counter made;
    std::atomic<size_t> beyond{0};  // items begun beyond the bound
    PipelineOptions options;
    options.workers = 4;
    options.depth = depth;
    Pipeline pipeline(kCount, options, [&](PipelineWork& work, std::string& item) {
      if (work.Index() >= given_back.load() + depth) ++beyond;
      item = std::to_string(work.Index());
      made.Add();
      return Made::kDone;
    });
    for (size_t i = 0; i < kCount; ++i) {
      // Holding item i - 1, the bound lets items up to i - 2 + depth be made: wait for them.
      const size_t allowed = std::min(kCount, std::max<size_t>(i, 1) - 1 + depth);
      made.WaitFor(allowed);
      given_back = i;  // taking item i gives item i - 1 back, before anything more may begin
      EXPECT_EQ(pipeline.Take(), std::to_string(i));
    }
    EXPECT_EQ(beyond.load(), 0u);
  }
}

// Two items fail, the later one first: the consumer gets every item before the earlier one,
// then the earlier one's failure.
TEST(OrderedPipelineTest, TheFirstFailureInIndexOrderReachesTheConsumer) {
  Signal later_failed;
  PipelineOptions options;
  options.workers = 3;
  options.depth = 8;
  Pipeline pipeline(100, options, [&](PipelineWork& work, std::string& item) {
    if (work.Index() == 3) {
      EXPECT_TRUE(later_failed.Await());
      throw std::runtime_error("guasto al 3");
    }
    if (work.Index() == 5) {
      later_failed.Give();
      throw std::runtime_error("guasto al 5");
    }
    item = std::to_string(work.Index());
    return Made::kDone;
  });
  ASSERT_EQ(pipeline.Workers(), 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pipeline.Take(), std::to_string(i));
  try {
    pipeline.Take();
    ADD_FAILURE() << "item 3 came without its failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "guasto al 3");
  }
}

// After a failure no worker begins an item: whatever the consumer asks for after it is
// its own to make.
TEST(OrderedPipelineTest, NoWorkerBeginsAnItemAfterAFailure) {
  PipelineOptions options;
  options.workers = 2;
  options.depth = 3;
  Pipeline pipeline(300, options, [&](PipelineWork& work, std::string& item) {
    if (work.Index() == 2) throw std::runtime_error("guasto");
    item = "made";
    return Made::kDone;
  });
  EXPECT_EQ(pipeline.Take(), "made");
  EXPECT_EQ(pipeline.Take(), "made");
  EXPECT_THROW(pipeline.Take(), std::runtime_error);
  // Item 3 and 4 may have been begun beside item 2; none after them.
  for (size_t i = 3; i < 5; ++i) pipeline.Next();
  int made_after = 0;
  for (size_t i = 5; i < 300; ++i) made_after += pipeline.Next() != nullptr ? 1 : 0;
  EXPECT_EQ(made_after, 0);
}

// An item a worker leaves over is the consumer's, and so is every later one nobody began;
// those made before it still arrive made.
TEST(OrderedPipelineTest, AnItemLeftOverAndTheRestAreTheConsumers) {
  PipelineOptions options;
  options.workers = 1;
  options.depth = 10;
  test::Latch left_over(1);
  Pipeline pipeline(8, options, [&](PipelineWork& work, std::string& item) {
    if (work.Index() == 3) {
      left_over.count_down();
      return Made::kLeftOver;
    }
    item = "made " + std::to_string(work.Index());
    return Made::kDone;
  });
  left_over.wait();  // the worker has stopped: nothing after item 3 is begun any more
  std::vector<std::string> seen;
  for (size_t i = 0; i < 8; ++i) {
    const std::string* item = pipeline.Next();
    seen.push_back(item != nullptr ? *item : "here " + std::to_string(i));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"made 0", "made 1", "made 2", "here 3", "here 4",
                                            "here 5", "here 6", "here 7"}));
}

// Destroyed while items are being made and a worker waits for room, or on a consumer's error,
// the pipeline waits for the items being made, begins none after them, and leaves no worker
// running.
TEST(OrderedPipelineTest, DestructionStopsTheWorkersAndWaitsForThem) {
  struct Case {
    const char* name;
    size_t taken_before;  // items the consumer takes before it goes
  };
  for (const Case c : {Case{"items being made", 0}, Case{"a consumer's error", 3}}) {
    SCOPED_TRACE(c.name);
    constexpr size_t kDepth = 3;
    std::atomic<int> running{0};
    std::atomic<long> highest{-1};
    test::Latch two_begun(2);
    test::Latch release(1);
    PipelineOptions options;
    options.workers = 3;  // two make the items that wait, one makes the rest and waits for room
    options.depth = kDepth;
    std::thread releaser;
    try {
      Pipeline pipeline(1000, options, [&](PipelineWork& work, std::string& item) {
        ++running;
        RaiseTo(highest, static_cast<long>(work.Index()));
        if (work.Index() == c.taken_before || work.Index() == c.taken_before + 1) {
          two_begun.count_down();
          release.wait();
        }
        item = "x";
        --running;
        return Made::kDone;
      });
      ASSERT_EQ(pipeline.Workers(), 3);
      for (size_t i = 0; i < c.taken_before; ++i) pipeline.Take();
      two_begun.wait();
      // The two items are being made when the pipeline goes; they end while it waits.
      releaser = std::thread([&] { release.count_down(); });
      throw std::runtime_error("consumer");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "consumer");
    }
    releaser.join();
    EXPECT_EQ(running.load(), 0);
    // No further than the bound allowed from the item the consumer held.
    const size_t last_allowed = c.taken_before == 0 ? kDepth - 1 : c.taken_before + kDepth - 2;
    EXPECT_LE(highest.load(), static_cast<long>(last_allowed));
  }
}

// The step each item takes in turn runs in index order, never two at once, whatever thread
// makes each item, and none after the last item.
TEST(OrderedPipelineTest, StepsInTurnRunInIndexOrderUpToTheLast) {
  test::Latch second_waits(1);
  std::mutex mutex;
  std::vector<size_t> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  PipelineOptions options;
  options.workers = 4;
  options.depth = 6;
  Pipeline pipeline(Pipeline::kUnbounded, options, [&](PipelineWork& work, std::string& item) {
    // Item 2 is at its step before item 1 is: its step must wait for item 1's.
    if (work.Index() == 2) second_waits.count_down();
    if (work.Index() == 1) second_waits.wait();
    work.InTurn([&] {
      overlapped = overlapped || ++inside > 1;
      {
        const std::lock_guard lock(mutex);
        order.push_back(work.Index());
      }
      --inside;
      if (work.Index() == 9) work.Last();
    });
    item = std::to_string(work.Index());
    return Made::kDone;
  });
  ASSERT_GE(pipeline.Workers(), 3);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(pipeline.Take(), std::to_string(i));
  EXPECT_THROW(pipeline.Next(), std::logic_error);  // nothing after the last
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  EXPECT_FALSE(overlapped.load());
}

// Waiting for an item a worker is making, a helping consumer makes the next one itself.
TEST(OrderedPipelineTest, AHelpingConsumerMakesLaterItemsWhileItWaits) {
  test::Latch first_begun(1);
  Signal second_made;
  std::atomic<int> second_by{-1};
  PipelineOptions options;
  options.workers = 1;
  options.depth = 3;
  options.consumer_helps = true;
  Pipeline pipeline(3, options, [&](PipelineWork& work, std::string& item) {
    if (work.Index() == 0) {
      first_begun.count_down();
      EXPECT_TRUE(second_made.Await());
    }
    if (work.Index() == 1) {
      second_by = work.Worker();
      second_made.Give();
    }
    item = std::to_string(work.Index());
    return Made::kDone;
  });
  ASSERT_EQ(pipeline.Workers(), 1);
  first_begun.wait();  // item 0 is the worker's
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pipeline.Take(), std::to_string(i));
  EXPECT_EQ(second_by.load(), 0);  // the consumer's thread
}

}  // namespace
}  // namespace qp
