// Work cut into numbered blocks whose results must reach one destination in order, done on two
// cores. A block whose turn comes before anyone has started it is done by the calling thread
// straight into the destination (`here`). Meanwhile a helper thread takes the next block nobody
// has started and writes its result into memory of its own (`ahead_work`); the calling thread,
// when its block is still with the helper, does the same with a later block instead of
// waiting. Results written ahead are passed on in their turn (`take`). Whichever thread is free
// takes the next block, so the work divides itself by what each thread's blocks cost. No block
// is started more than `ahead` past the one whose turn it is, so the memory held stays bounded
// and is reused from block to block (fresh pages cost more than the copy).
//
// `ahead_work(block, out)` runs on either thread, beside another `ahead_work` and beside `here`:
// it must only read what they leave alone. It returns false (or throws) when it cannot do a
// block; nothing more is then started ahead, and that block and every later one nobody has
// started are done in their turn with `here`. `here(block)` and `take(block, out)` run on the
// calling thread, in block order. An exception from either stops the helper, waits for it and
// is passed on: nothing runs on the helper thread once RunBlocksInOrder has returned or thrown.
//
// With one core (or fewer than two blocks, or no thread to be had) everything runs on the
// calling thread through `here`: the result is the same either way.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/Stream.h"

namespace qp {

using TAheadWork = std::function<bool(size_t block, TMemoryStream& out)>;
using THereWork = std::function<void(size_t block)>;
using TTakeWork = std::function<void(size_t block, TMemoryStream& out)>;

// REQUIRES: ahead > 0.
void RunBlocksInOrder(size_t count, size_t ahead, const TAheadWork& ahead_work,
                      const THereWork& here, const TTakeWork& take);

}  // namespace qp
