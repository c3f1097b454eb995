// Record memory: slots and var-length blocks are reused before new memory is taken, a store's
// chunks go to the shared cache only when nothing of it is in use, and the next store takes
// them from there.
#include <cstring>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/RecordMemory.h"

namespace qp {
namespace {

using test::Column;
using Rows = std::vector<std::string>;

TEST(RecordMemoryTest, FreedSlotsAndBlocksAreReusedFirst) {
  TmtRecordPool pool(64);
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  EXPECT_NE(a, b);
  pool.Free(a);
  void* again = pool.Allocate();
  if (kmtCarveRecordMemory) {
    EXPECT_EQ(again, a);
  }
  EXPECT_EQ(pool.Live(), 2u);

  TmtBlockArena arena;
  struct Case {
    int32_t first, second;
    bool same_block;  // the second length fits the first's freed block exactly
  } cases[] = {
      // clang-format off
      {10, 10, true},       // 1 + 10 bytes each
      {10, 11, false},      // blocks follow each other with no gap: 11 and 12 bytes
      {0, 3, true},         // both take the 4 bytes of the link a freed block holds
      {254, 254, true},     // the longest value with a one-byte length
      {254, 250, false},
      {300, 300, true},     // a five-byte length, still carved
      {600, 630, true},     // long ones take a multiple of 64 bytes: 640 each
      {600, 700, false},
      {5000, 5000, false},  // too long to carve: from the heap, like any heap block
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const TmtBlockRef x = arena.Allocate(c.first);
    ASSERT_NE(x, kmtNoBlock);
    EXPECT_EQ(arena.Get(x)->Length(), c.first);
    std::memset(arena.Get(x)->Bytes(), 'x', static_cast<size_t>(c.first));
    TmtVarLengthBlock* x_block = arena.Get(x);
    arena.Free(x);
    const TmtBlockRef y = arena.Allocate(c.second);
    EXPECT_EQ(arena.Get(y)->Length(), c.second);
    if (kmtCarveRecordMemory && c.same_block) {
      EXPECT_EQ(y, x);
      EXPECT_EQ(arena.Get(y), x_block);
    }
    std::memset(arena.Get(y)->Bytes(), 'y', static_cast<size_t>(c.second));
    arena.Free(y);
  }
  EXPECT_EQ(arena.Live(), 0u);
  pool.Free(again);
  pool.Free(b);
}

// Blocks carved one after another, their lengths on either side of the one-byte form, keep
// their lengths and bytes: no block reaches into the next.
TEST(RecordMemoryTest, BlocksOfEveryLengthFormKeepTheirBytes) {
  TmtBlockArena arena;
  const int32_t lengths[] = {0,   1,   2,   3,    4,    253,  254, 255, 256,
                             507, 508, 600, 4090, 4091, 5000, 0,   254};
  std::vector<TmtBlockRef> refs;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const TmtBlockRef ref = arena.Allocate(lengths[i]);
    std::memset(arena.Get(ref)->Bytes(), static_cast<int>('a' + i),
                static_cast<size_t>(lengths[i]));
    refs.push_back(ref);
  }
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    const TmtVarLengthBlock* block = arena.Get(refs[i]);
    ASSERT_EQ(block->Length(), lengths[i]);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(block->Bytes()), static_cast<size_t>(lengths[i])),
        std::string(static_cast<size_t>(lengths[i]), static_cast<char>('a' + i)));
  }
  for (const TmtBlockRef ref : refs) arena.Free(ref);
  EXPECT_EQ(arena.Live(), 0u);
}

TEST(RecordMemoryTest, ChunksGoToTheCacheOnlyWhenNothingIsInUse) {
  TmtChunkCache::Trim();
  TmtRecordPool pool(128);
  auto* slot = static_cast<char*>(pool.Allocate());
  std::memset(slot, 'r', 128);
  TmtBlockArena arena;
  const TmtBlockRef ref = arena.Allocate(20);
  TmtVarLengthBlock* block = arena.Get(ref);
  std::memset(block->Bytes(), 'v', 20);

  pool.ReleaseIfIdle();
  arena.ReleaseIfIdle();
  EXPECT_EQ(TmtChunkCache::KeptBytes(), 0u);
  EXPECT_EQ(std::string(slot, 128), std::string(128, 'r'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block->Bytes()), 20), std::string(20, 'v'));

  pool.Free(slot);
  arena.Free(ref);
  pool.ReleaseIfIdle();
  arena.ReleaseIfIdle();
  if (kmtCarveRecordMemory) {
    EXPECT_GE(TmtChunkCache::KeptBytes(), 2 * TmtChunkCache::kMinChunk);
  }
  TmtChunkCache::Trim();
  EXPECT_EQ(TmtChunkCache::KeptBytes(), 0u);
}

// A table of many records with long strings stored apart.
TmtMemTable* FilledTable(test::Module& m, const char* name, int records) {
  TmtMemTable* t = m.Table(name, {{"Testo", ftString, 200}, {"N", ftInteger}});
  t->SetPerformance(mtpfBalanced);
  t->Open();
  for (int i = 0; i < records; ++i) {
    test::AppendRow(
        t, {"testo numero " + std::to_string(i) + std::string(100, '.'), std::to_string(i)});
  }
  return t;
}

TEST(RecordMemoryTest, TheNextTableTakesTheMemoryAClosedOneGaveBack) {
  if (!kmtCarveRecordMemory) GTEST_SKIP() << "every record is a heap allocation of its own";
  TmtChunkCache::Trim();
  test::Module m;
  TmtMemTable* first = FilledTable(m, "Prima", 5000);
  EXPECT_EQ(TmtChunkCache::KeptBytes(), 0u);
  first->Close();
  const size_t kept = TmtChunkCache::KeptBytes();
  EXPECT_GT(kept, size_t{5000} * 100);  // records and texts
  TmtMemTable* second = FilledTable(m, "Seconda", 5000);
  EXPECT_LT(TmtChunkCache::KeptBytes(), kept / 10);
  EXPECT_EQ(second->RecordCount(), 5000);
  TmtChunkCache::Trim();
}

// Work records keep their values stored apart while the table is emptied and refilled: the
// store gives its memory back only once nothing of it is in use.
TEST(RecordMemoryTest, RangeKeysSurviveEmptyingTheTable) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Testo", ftString, 40}, {"N", ftInteger}});
  t->SetPerformance(mtpfBalanced);
  t->IndexDefs().Add("PerTesto", "Testo", 0);
  t->Open();
  t->SetIndexName("PerTesto");
  // Records whose values fill the arena's chunks, which the new records below take again.
  for (int i = 0; i < 500; ++i)
    test::AppendRow(t, {"valore che occupa un blocco " + std::to_string(i), "0"});
  t->SetRange({TVariant(std::string("chiave bassa del campo"))},
              {TVariant(std::string("chiave media del campo"))});
  t->EmptyTable();
  for (int i = 0; i < 1000; ++i) {
    for (const char* text : {"chiave alta del campo ...", "chiave bassa del campo ...",
                             "chiave di mezzo del campo", "chiave zeta del campo ....."}) {
      test::AppendRow(t, {text, "1"});
    }
  }
  t->ApplyRange();
  const Rows in_range = Column(t, "Testo");
  ASSERT_EQ(in_range.size(), 2000u);
  EXPECT_EQ(in_range.front(), "chiave bassa del campo ...");
  EXPECT_EQ(in_range.back(), "chiave di mezzo del campo");
}

}  // namespace
}  // namespace qp
