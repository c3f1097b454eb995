#include "engine/OrderedBlocks.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Processors.h"

namespace qp {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// The blocks worked on ahead of their turn, each in slot block % (ahead + 1) until the caller
// passes it on, and the helper thread that works on them beside the caller.
class Blocks {
 public:
  Blocks(size_t count, size_t ahead, const TAheadWork& work)
      : count_(count), ahead_(ahead), work_(work), slots_(ahead + 1) {
    thread_ = std::thread([this] { Help(); });
  }
  ~Blocks() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  // Runs on the calling thread when `block`'s turn has come. Never idle while there is a block
  // to take: until `block` is ready it works on later ones itself.
  void Pass(size_t block, const THereWork& here, const TTakeWork& take) {
    Slot& slot = SlotOf(block);
    std::unique_lock<std::mutex> lock(mutex_);
    passing_ = block;
    changed_.notify_all();  // the window has moved on
    for (;;) {
      if (next_ <= block) {
        // Nobody has taken it: done here, straight into the destination.
        next_ = block + 1;
        lock.unlock();
        here(block);
        return;
      }
      if (slot.block == block && slot.state == kDone) {
        lock.unlock();
        take(block, slot.out);
        lock.lock();
        slot.state = kFree;
        changed_.notify_all();
        return;
      }
      if (slot.block == block && slot.state == kRefused) {
        slot.state = kFree;
        lock.unlock();
        here(block);
        return;
      }
      // The helper is at it.
      if (CanTake()) {
        WorkAhead(lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  enum State { kFree, kWorking, kDone, kRefused };
  struct Slot {
    size_t block = kNone;
    State state = kFree;
    TMemoryStream out;
  };

  Slot& SlotOf(size_t block) { return slots_[block % slots_.size()]; }

  // The next block nobody has taken may be taken: nothing has been refused, and it is at most
  // `ahead` past the one being passed on.
  bool CanTake() {
    return !refused_ && next_ < count_ && next_ <= passing_ + ahead_ &&
           SlotOf(next_).state == kFree;
  }

  // Takes the next block and writes it into its slot, with the lock released meanwhile. A
  // block that cannot be done ahead stops all further work ahead: it and every block after it
  // that nobody has taken are done in their turn, through `here`.
  void WorkAhead(std::unique_lock<std::mutex>& lock) {
    const size_t block = next_++;
    Slot& slot = SlotOf(block);
    slot.block = block;
    slot.state = kWorking;
    lock.unlock();
    slot.out.Clear();
    bool done = false;
    try {
      done = work_(block, slot.out);
    } catch (...) {  // the calling thread does the block itself and meets the error there
    }
    lock.lock();
    slot.state = done ? kDone : kRefused;
    refused_ = refused_ || !done;
    changed_.notify_all();
  }

  void Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || refused_ || next_ >= count_ || CanTake(); });
      if (stop_ || refused_ || next_ >= count_) return;
      WorkAhead(lock);
    }
  }

  const size_t count_;
  const size_t ahead_;
  const TAheadWork& work_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the first block nobody has taken
  size_t passing_ = 0;  // the block whose turn it is
  bool refused_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace

void RunBlocksInOrder(size_t count, size_t ahead, const TAheadWork& ahead_work,
                      const THereWork& here, const TTakeWork& take) {
  if (count < 2 || ProcessorCount() < 2) {
    for (size_t block = 0; block < count; ++block) here(block);
    return;
  }
  std::optional<Blocks> blocks;
  try {
    blocks.emplace(count, ahead, ahead_work);
  } catch (const std::system_error&) {
    // No thread to be had: every block is done here.
    for (size_t block = 0; block < count; ++block) here(block);
    return;
  }
  for (size_t block = 0; block < count; ++block) blocks->Pass(block, here, take);
}

}  // namespace qp
