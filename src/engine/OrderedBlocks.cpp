#include "engine/OrderedBlocks.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qp {

namespace {

// The helper's blocks: block 2k + 1 goes into slot k % ahead.
class Helper {
 public:
  Helper(size_t count, size_t ahead, const TAheadWork& work)
      : count_(count), work_(work), slots_(ahead) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Helper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Waits for `block` (odd); its result, or null when the calling thread must do it.
  TMemoryStream* Wait(size_t block) {
    Slot& slot = SlotOf(block);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return given_up_ || (slot.block == block && slot.state != kWorking); });
    if (slot.block == block && slot.state == kDone) return &slot.out;
    return nullptr;
  }

  // The caller is done with `block`: its slot may take the helper's next block.
  void Release(size_t block) {
    Slot& slot = SlotOf(block);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (slot.block == block) slot.state = kFree;
    }
    changed_.notify_all();
  }

 private:
  enum State { kFree, kWorking, kDone };
  struct Slot {
    size_t block = 0;
    State state = kFree;
    TMemoryStream out;
  };

  Slot& SlotOf(size_t block) { return slots_[(block / 2) % slots_.size()]; }

  void Run() {
    for (size_t block = 1; block < count_; block += 2) {
      Slot& slot = SlotOf(block);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || slot.state == kFree; });
        if (stop_) return;
        slot.block = block;
        slot.state = kWorking;
      }
      slot.out.Clear();
      bool done = false;
      try {
        done = work_(block, slot.out);
      } catch (...) {  // the calling thread does the block itself and meets the error there
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done) {
          slot.state = kDone;
        } else {
          slot.state = kFree;
          given_up_ = true;
        }
      }
      changed_.notify_all();
      if (!done) return;
    }
  }

  const size_t count_;
  const TAheadWork& work_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool given_up_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace

void RunBlocksInOrder(size_t count, size_t ahead, const TAheadWork& ahead_work,
                      const THereWork& here, const TTakeWork& take) {
  if (count < 2 || std::thread::hardware_concurrency() < 2) {
    for (size_t block = 0; block < count; ++block) here(block);
    return;
  }
  Helper helper(count, ahead, ahead_work);
  for (size_t block = 0; block < count; ++block) {
    if (block % 2 == 0) {
      here(block);
      continue;
    }
    if (TMemoryStream* out = helper.Wait(block)) {
      take(block, *out);
    } else {
      here(block);
    }
    helper.Release(block);
  }
}

}  // namespace qp
