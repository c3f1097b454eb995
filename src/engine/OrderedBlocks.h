// Work cut into numbered blocks whose results must reach one destination in order, done on two
// cores. A helper thread takes every other block (1, 3, 5, ...) and writes its result into
// memory of its own; the calling thread does the even blocks itself, straight into the
// destination, and passes on each of the helper's results in its turn. The helper is never
// more than `ahead` of its blocks ahead of the caller, so the memory it holds stays bounded
// and is reused from block to block (fresh pages cost more than the copy).
//
// `ahead_work(block, out)` runs on the helper thread: it must only read what the calling
// thread leaves alone meanwhile. It returns false (or throws) when it cannot do a block; the
// helper then stops and the calling thread does that block and every later one itself with
// `here`. `here(block)` and `take(block, out)` run on the calling thread, in block order. An
// exception from either stops the helper, waits for it and is passed on: nothing runs on the
// helper thread once RunBlocksInOrder has returned or thrown.
//
// With one core (or fewer than two blocks) everything runs on the calling thread through
// `here`: the result is the same either way.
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
