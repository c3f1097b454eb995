/*
 * Hands out memory for fixed-size records and var-length values by carving it from larger chunks,
 * so that most requests need no heap call. Chunks come from a process-wide cache behind a mutex,
 * shared by every pool and arena; the pools and arenas take no lock for their own state. Each
 * keeps its freed pieces in lists threaded through the pieces themselves, and returns chunks only
 * when no piece is live, when it is destroyed or, for an arena, when everything is released at
 * once.
 */
#include "engine/RecordMemory.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace qp {

// --- TmtChunkCache ---------------------------------------------------------------------------

namespace {

constexpr int kChunkClasses =
    std::countr_zero(TmtChunkCache::kMaxChunk) - std::countr_zero(TmtChunkCache::kMinChunk) + 1;

// Counts the doublings from kMinChunk, so a chunk of four times kMinChunk is class 2. The size
// must be a power of two from kMinChunk to kMaxChunk, or the index misses its list.
int ChunkClass(size_t size) {
  return std::countr_zero(size) - std::countr_zero(TmtChunkCache::kMinChunk);
}

// The mutex guards both the lists and `bytes`, which is the total size of the chunks in them;
// chunks in use are not counted.
struct KeptChunks {
  std::mutex mutex;
  std::vector<uint8_t*> kept[kChunkClasses];
  size_t bytes = 0;
};

// Never destroyed: stores of static tables may give chunks back during the program's exit.
KeptChunks& Kept() {
  static auto* kept = new KeptChunks;
  return *kept;
}

void* NewMemory(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The newest chunk of the class is reused first, with its old contents. The heap is called after
// the lock is dropped, so other threads don't wait for it.
uint8_t* TmtChunkCache::Acquire(size_t size) {
  KeptChunks& k = Kept();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    std::vector<uint8_t*>& list = k.kept[ChunkClass(size)];
    if (!list.empty()) {
      uint8_t* chunk = list.back();
      list.pop_back();
      k.bytes -= size;
      return chunk;
    }
  }
  return static_cast<uint8_t*>(NewMemory(size));
}

void TmtChunkCache::Release(uint8_t* chunk, size_t size) {
  KeptChunks& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.kept[ChunkClass(size)].push_back(chunk);
  k.bytes += size;
}

void TmtChunkCache::Trim() {
  KeptChunks& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  for (std::vector<uint8_t*>& list : k.kept) {
    for (uint8_t* chunk : list) std::free(chunk);
    list.clear();
    list.shrink_to_fit();
  }
  k.bytes = 0;
}

size_t TmtChunkCache::KeptBytes() {
  KeptChunks& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.bytes;
}

// --- TmtRecordPool ---------------------------------------------------------------------------

namespace {

// The first chunk holds a few dozen records: a table that holds only its cursor buffers (most
// tables of a data module until their files are loaded) stays small.
size_t FirstChunkSize(size_t stride) {
  // A stride of 100 asks for 3200 bytes, rounded up to 4096 before the limits apply.
  return std::clamp(std::bit_ceil(stride * 32), TmtChunkCache::kMinChunk, TmtChunkCache::kMaxChunk);
}

}  // namespace

TmtRecordPool::TmtRecordPool(size_t stride)
    : stride_(stride), next_chunk_size_(FirstChunkSize(stride)) {}

TmtRecordPool::~TmtRecordPool() {
  for (const Chunk& c : chunks_) ReturnChunk(c);
}

void TmtRecordPool::ReturnChunk(const Chunk& c) {
  // Must mirror the choice in Allocate: a larger chunk came straight from the heap and has no
  // class in the cache.
  if (c.size <= TmtChunkCache::kMaxChunk) {
    TmtChunkCache::Release(c.data, c.size);
  } else {
    std::free(c.data);
  }
}

void* TmtRecordPool::Allocate() {
  if (!kmtCarveRecordMemory) {
    ++live_;
    return NewMemory(stride_);
  }
  void* slot = nullptr;
  if (free_list_ != nullptr) {
    slot = free_list_;
    // The first bytes of a free slot hold the address of the next one, so a slot must be at least
    // as large as a pointer.
    std::memcpy(&free_list_, slot, sizeof(void*));
  } else {
    if (remaining_ == 0) {
      // A record wider than the largest chunk gets a chunk of its own size class.
      const size_t size = std::max(next_chunk_size_, std::bit_ceil(stride_));
      uint8_t* data = size <= TmtChunkCache::kMaxChunk ? TmtChunkCache::Acquire(size)
                                                       : static_cast<uint8_t*>(NewMemory(size));
      chunks_.push_back({data, size});
      next_ = data;
      // Counts slots, not bytes: 4096 bytes at a stride of 100 give 40 slots and leave 96 bytes
      // unused. The size is never below the stride, so there is at least one.
      remaining_ = size / stride_;
      next_chunk_size_ = std::min(next_chunk_size_ * 2, TmtChunkCache::kMaxChunk);
    }
    slot = next_;
    next_ += stride_;
    --remaining_;
  }
  ++live_;
  return slot;
}

void TmtRecordPool::Free(void* slot) {
  --live_;
  if (!kmtCarveRecordMemory) {
    std::free(slot);
    return;
  }
  std::memcpy(slot, &free_list_, sizeof(void*));
  free_list_ = slot;
}

// The free list must go with the chunks, since its links point into them. Growth starts again from
// the first size.
void TmtRecordPool::ReleaseIfIdle() {
  if (live_ != 0) return;
  for (const Chunk& c : chunks_) ReturnChunk(c);
  chunks_.clear();
  next_ = nullptr;
  remaining_ = 0;
  free_list_ = nullptr;
  next_chunk_size_ = FirstChunkSize(stride_);
}

// --- TmtBlockArena ---------------------------------------------------------------------------

TmtBlockArena::~TmtBlockArena() {
  for (const Chunk& c : chunks_) TmtChunkCache::Release(c.data, c.size);
  for (TmtVarLengthBlock* b : heap_) std::free(b);
}

TmtBlockRef TmtBlockArena::AllocateFromHeap(int32_t length) {
  auto* block = static_cast<TmtVarLengthBlock*>(NewMemory(TmtVarLengthBlock::Size(length)));
  uint32_t slot = 0;
  if (!free_heap_slots_.empty()) {
    slot = free_heap_slots_.back();
    free_heap_slots_.pop_back();
    heap_[slot] = block;
  } else {
    // A slot number must stay below kHeapBit, or it would run into the bit that marks a heap
    // reference.
    if (heap_.size() >= kHeapBit) {
      std::free(block);
      throw std::bad_alloc();
    }
    slot = static_cast<uint32_t>(heap_.size());
    heap_.push_back(block);
  }
  block->SetLength(length);
  ++live_;
  return kHeapBit | slot;
}

TmtBlockRef TmtBlockArena::Allocate(int32_t length) {
  const size_t footprint = Footprint(length);
  // AllocateFromHeap counts the block in live_ itself, so these early returns must not count it
  // again.
  if (!kmtCarveRecordMemory || footprint > kMaxCarved) return AllocateFromHeap(length);
  TmtBlockRef& list = free_lists_[ListOf(footprint)];
  TmtBlockRef ref = list;
  if (ref != kmtNoBlock) {
    // The link to the next free block lies where the length goes, so it is read before SetLength
    // overwrites it.
    std::memcpy(&list, Get(ref), sizeof(TmtBlockRef));
  } else {
    if (remaining_ < footprint) {
      // Beyond the chunks a reference can name, values come from the heap.
      if (chunks_.size() >= kMaxChunks) return AllocateFromHeap(length);
      // The rest of the chunk (less than one block of the largest carved size) is left over;
      // the first byte of a chunk stays unused, so that no reference is 0.
      uint8_t* data = TmtChunkCache::Acquire(next_chunk_size_);
      chunks_.push_back({data, next_chunk_size_});
      next_ = 1;
      remaining_ = next_chunk_size_ - 1;
      next_chunk_size_ = std::min(next_chunk_size_ * 2, TmtChunkCache::kMaxChunk);
    }
    // The chunk's index sits above kChunkShift and the offset below it: the first block of the
    // first chunk is reference 1, and after a footprint of 16 the next is 17.
    ref = static_cast<TmtBlockRef>((chunks_.size() - 1) << kChunkShift | next_);
    next_ += footprint;
    remaining_ -= footprint;
  }
  ++live_;
  Get(ref)->SetLength(length);
  return ref;
}

void TmtBlockArena::Free(TmtBlockRef ref) {
  if (ref == kmtNoBlock) return;
  --live_;
  if ((ref & kHeapBit) != 0) {
    const uint32_t slot = ref & ~kHeapBit;
    std::free(heap_[slot]);
    // The emptied slot stays in place because other references are indexes into heap_; freeing the
    // null later does nothing.
    heap_[slot] = nullptr;
    free_heap_slots_.push_back(slot);
    return;
  }
  // The list is found from the stored length, so this comes before the link overwrites it. The
  // length must still give the footprint the block was allocated with.
  TmtBlockRef& list = free_lists_[ListOf(Footprint(Get(ref)->Length()))];
  std::memcpy(static_cast<void*>(Get(ref)), &list, sizeof list);
  list = ref;
}

void TmtBlockArena::ReleaseAll() {
  for (TmtVarLengthBlock* block : heap_) std::free(block);
  heap_.clear();
  free_heap_slots_.clear();
  // Blocks still out are dropped with their chunks, so every reference becomes invalid; the zero
  // lets ReleaseIfIdle go ahead.
  live_ = 0;
  ReleaseIfIdle();
}

void TmtBlockArena::ReleaseIfIdle() {
  if (live_ != 0) return;
  for (const Chunk& c : chunks_) TmtChunkCache::Release(c.data, c.size);
  chunks_.clear();
  next_ = 0;
  remaining_ = 0;
  std::fill(std::begin(free_lists_), std::end(free_lists_), kmtNoBlock);
  // With nothing live, heap_ holds only nulls, so clearing it loses no block.
  heap_.clear();
  free_heap_slots_.clear();
  next_chunk_size_ = TmtChunkCache::kMinChunk;
}

}  // namespace qp
