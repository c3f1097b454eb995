#include "engine/OrderedBlocks.h"

#include "platform/Processors.h"
#include "platform/Tasks.h"

namespace qp {

void RunBlocksInOrder(size_t count, size_t ahead, const TAheadWork& ahead_work,
                      const THereWork& here, const TTakeWork& take) {
  if (count < 2 || ProcessorCount() < 2) {
    for (size_t block = 0; block < count; ++block) here(block);
    return;
  }
  // One helper, and the caller working ahead while its block is with the helper. The block
  // whose turn it is and `ahead` more may be out at once, each in memory of its own reused
  // from block to block.
  PipelineOptions options;
  options.workers = 1;
  options.depth = ahead + 1;
  options.consumer_helps = true;
  OrderedPipeline<TMemoryStream> blocks(
      count, options, [&](PipelineWork& work, TMemoryStream& out) {
        out.Clear();
        try {
          if (ahead_work(work.Index(), out)) return Made::kDone;
        } catch (...) {  // the calling thread does the block itself and meets the error there
        }
        return Made::kLeftOver;
      });
  for (size_t block = 0; block < count; ++block) {
    if (TMemoryStream* out = blocks.Next()) {
      take(block, *out);
    } else {
      here(block);  // nobody has done it: done here, straight into the destination
    }
  }
}

}  // namespace qp
