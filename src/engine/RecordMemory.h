// Where the records and var-length values of the record stores live.
//
// A store carves its records (TmtRecordPool, one per record size) and its var-length values
// (TmtBlockArena) out of large chunks instead of asking the heap once per record or value:
// fewer and larger allocations, no per-allocation overhead, and records of one table next to
// each other. Chunks a store no longer needs (it was emptied, closed or destroyed) go to the
// process-wide TmtChunkCache instead of back to the system, and the next store that needs a
// chunk takes it from there. A run that loads one table after another therefore touches fresh
// memory (each new page costs the operating system a fault and a page of zeroes) only up to the
// most it ever held at once, and never holds more than that.
//
// Pools and arenas belong to one store and run under its lock; the chunk cache takes its own.
// Built with AddressSanitizer, every record and value is a heap allocation of its own, so that a
// stale reference is reported instead of reading memory that was handed out again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Record.h"

namespace qp {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kmtCarveRecordMemory = false;
#else
inline constexpr bool kmtCarveRecordMemory = true;
#endif

// Chunks kept for reuse, shared by every store of the process. Thread-safe.
class TmtChunkCache {
 public:
  // Chunk sizes are powers of two from kMinChunk to kMaxChunk.
  static constexpr size_t kMinChunk = size_t{16} << 10;
  static constexpr size_t kMaxChunk = size_t{256} << 10;

  // A chunk of `size` bytes (a chunk size): a kept one when there is one, else a new one.
  // std::bad_alloc when memory runs out. The content is unspecified.
  static uint8_t* Acquire(size_t size);
  // Keeps `chunk`, which Acquire(size) gave, for the next Acquire(size).
  static void Release(uint8_t* chunk, size_t size);
  // Gives every kept chunk back to the system (for measurements of memory in use).
  static void Trim();
  // Bytes in kept chunks.
  static size_t KeptBytes();
};

// Equal slots for the records of one size, carved out of chunks that double in size from a
// few dozen records up to kMaxChunk. Freed slots are reused first.
class TmtRecordPool {
 public:
  explicit TmtRecordPool(size_t stride);
  ~TmtRecordPool();
  TmtRecordPool(const TmtRecordPool&) = delete;
  TmtRecordPool& operator=(const TmtRecordPool&) = delete;

  size_t Stride() const { return stride_; }
  // `stride` bytes, aligned for a TmtRecord; content unspecified.
  void* Allocate();
  // REQUIRES: `slot` came from this pool's Allocate and is not in use.
  void Free(void* slot);
  size_t Live() const { return live_; }
  // With no slot in use, hands every chunk to the cache.
  void ReleaseIfIdle();

 private:
  size_t stride_;
  struct Chunk {
    uint8_t* data;
    size_t size;
  };
  static void ReturnChunk(const Chunk& c);
  std::vector<Chunk> chunks_;
  size_t next_chunk_size_;
  uint8_t* next_ = nullptr;  // unused part of the newest chunk
  size_t remaining_ = 0;     // slots left there
  void* free_list_ = nullptr;
  size_t live_ = 0;
};

// The var-length values (TmtVarLengthBlock) of one store, named by 32-bit references
// (TmtBlockRef) that stay valid for as long as the block lives: a record's var-length entry
// is an indicator and a reference, 5 bytes. Values up to kMaxCarved bytes with their length
// are carved out of chunks, each size with its own list of freed blocks for reuse; longer
// ones (few, and long enough that a heap allocation's overhead is small) come from the heap.
// Long texts are carved too: a table is often read on one thread and dropped on another, and
// a value from the heap would then leave a hole that only its reading thread's part of the
// heap can fill, where a chunk goes back to the cache for any store.
class TmtBlockArena {
 public:
  static constexpr size_t kMaxCarved = 4096;

  TmtBlockArena() = default;
  ~TmtBlockArena();
  TmtBlockArena(const TmtBlockArena&) = delete;
  TmtBlockArena& operator=(const TmtBlockArena&) = delete;

  // A block of `length` bytes (content unspecified) with its Length set.
  // REQUIRES: length >= 0.
  TmtBlockRef Allocate(int32_t length);
  // The block `ref` names; null for kmtNoBlock. REQUIRES: `ref` is live or kmtNoBlock.
  TmtVarLengthBlock* Get(TmtBlockRef ref) const {
    if (ref == kmtNoBlock) return nullptr;
    if ((ref & kHeapBit) != 0) return heap_[ref & ~kHeapBit];
    return reinterpret_cast<TmtVarLengthBlock*>(chunks_[ref >> kChunkShift].data +
                                                (ref & kOffsetMask));
  }
  // REQUIRES: `ref` is kmtNoBlock or came from this arena and is not in use.
  void Free(TmtBlockRef ref);
  // Blocks handed out and not freed.
  size_t Live() const { return live_; }
  // With no block in use, hands every chunk to the cache.
  void ReleaseIfIdle();
  // Frees every block at once, without a look at any of them, and hands the chunks to the
  // cache. REQUIRES: no reference to a block is used again.
  void ReleaseAll();

 private:
  // A carved block's reference: its chunk, and its offset there in bytes (chunks are at most
  // 256 KiB, and no block starts at offset 0, so no reference is 0): 8192 chunks, 2 GiB of
  // values, before a store's values come from the heap. A block from the heap: the high bit
  // and its place in heap_.
  static constexpr uint32_t kHeapBit = uint32_t{1} << 31;
  static constexpr int kChunkShift = 18;
  static constexpr uint32_t kOffsetMask = (uint32_t{1} << kChunkShift) - 1;
  static constexpr size_t kMaxChunks = size_t{1} << (31 - kChunkShift);
  static_assert(TmtChunkCache::kMaxChunk <= kOffsetMask + 1);

  // Blocks follow each other with no gap (their bytes are only copied); a freed one holds
  // the link of its list, so none is smaller than a link. Up to kExactCarved bytes each size
  // has its list; longer blocks take a multiple of kCarvedStep, so that few lists serve them.
  static constexpr size_t kExactCarved = 512;
  static constexpr size_t kCarvedStep = 64;
  static size_t Footprint(int32_t length) {
    const size_t size = std::max(TmtVarLengthBlock::Size(length), sizeof(TmtBlockRef));
    return size <= kExactCarved ? size : (size + kCarvedStep - 1) & ~(kCarvedStep - 1);
  }
  static size_t ListOf(size_t footprint) {
    return footprint <= kExactCarved ? footprint
                                     : kExactCarved + (footprint - kExactCarved) / kCarvedStep;
  }
  TmtBlockRef AllocateFromHeap(int32_t length);
  struct Chunk {
    uint8_t* data;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  size_t next_chunk_size_ = TmtChunkCache::kMinChunk;
  size_t next_ = 0;       // offset of the unused part of the newest chunk
  size_t remaining_ = 0;  // bytes left there
  TmtBlockRef free_lists_[kExactCarved + (kMaxCarved - kExactCarved) / kCarvedStep + 1] = {};
  std::vector<TmtVarLengthBlock*> heap_;
  std::vector<uint32_t> free_heap_slots_;
  size_t live_ = 0;
};

}  // namespace qp
