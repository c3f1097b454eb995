/*
 * Holds the records of a memory table and shares them among the tables attached to it.
 * LayoutRecord comes first: it fixes the offsets, sizes and pools that later allocations, copies
 * and comparisons rely on. A cursor buffer has the full data size, while a store record ends
 * before the cursor part; _InternalTakeRecord and _InternalCopyRecord make a store record out of a
 * buffer, and AppendRecord puts it into records_, where its index is its RecordID. A buffer whose
 * var-length entry has an indicator but no block shares the value of the store record with the
 * same RecordID. List and attachment methods take the store's lock, which nests; the record
 * copying methods take none.
 */
#include "engine/RecordStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/Collation.h"
#include "engine/Index.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

// A record whose size has no pool (a store laid out in more sizes than a pool index holds)
// is a heap allocation of its own.
constexpr uint16_t kNoPool = 0xFFFF;

// A var-length entry: indicator byte, then the block reference (unaligned).
TmtBlockRef LoadBlockRef(const uint8_t* entry) {
  TmtBlockRef ref = kmtNoBlock;
  // The reference starts one byte into the entry, so it is copied out rather than read through a
  // cast pointer, which would be misaligned.
  std::memcpy(&ref, entry + 1, sizeof ref);
  return ref;
}
// Leaves the indicator byte alone; a caller that changes whether the field has a value sets that
// byte itself.
void StoreBlockRef(uint8_t* entry, TmtBlockRef ref) { std::memcpy(entry + 1, &ref, sizeof ref); }

// A record header as a record that is in no list and has no history has it (its pool class
// aside, which stays with its memory).
void ResetHeader(TmtRecord* record) {
  record->RecordNo = -1;
  // A negative RecordID means there is no store record behind this one; SharedBlockRef and
  // GetVarLengthBlock test for it before they look into records_.
  record->RecordID = -1;
  record->UniqueRecordID = -1;
  record->RecordFlags = 0;
  record->VersionStatus = usUnmodified;
  record->TransactionLevel = -1;
  record->RecordTag = 0;
  record->OlderVersion = nullptr;
}

}  // namespace

// Lock and Unlock both depend on standalone_, so the mode must not change between them unless the
// lock is adjusted too, as SetStandalone does.
TmtLockGuard::TmtLockGuard(TmtCommon& store) : store_(store) { store_.Lock(); }
TmtLockGuard::~TmtLockGuard() { store_.Unlock(); }

TmtCommon::TmtCommon(TmtCustomMemTable* owner) : owner_(owner), random_(std::random_device{}()) {
  // Starts with a single empty slot, so the first table attaches without the list having to grow.
  attached_.assign(1, nullptr);
  data_id_ = GetUniqueDataID();
}

TmtCommon::~TmtCommon() {
  // The tables are only forgotten, not called: nothing here closes them or resets their
  // attach_index_.
  for (TmtCustomMemTable*& t : attached_) t = nullptr;
  FreeAllRecords();
}

void TmtCommon::ReleaseIdleMemory() {
  // Each pool decides for itself: one that still has a slot in use, such as a cursor buffer, keeps
  // its chunks while the others give theirs up.
  for (auto& pool : pools_) pool->ReleaseIfIdle();
  blocks_.ReleaseIfIdle();
}

// --- Lock ------------------------------------------------------------------------------------

void TmtCommon::Lock() {
  if (!standalone_) lock_.lock();
}

void TmtCommon::Unlock() {
  if (!standalone_) lock_.unlock();
}

void TmtCommon::SetStandalone(bool value) {
  TmtLockGuard guard(*this);
  // Counts slots, not tables, so an empty second slot is enough to refuse the switch.
  if (attached_.size() > 1) throw EMemTableError("Children are attached to this table.");
  // Switching under our own lock: release it in the mode it was taken.
  if (value == standalone_) return;
  if (value) {
    standalone_ = true;
    lock_.unlock();  // the guard's Unlock will be a no-op now
  } else {
    // The guard's Lock did nothing here because standalone_ was still true. The lock is taken
    // before the flag is cleared, so that no other thread can enter in between and the guard's
    // Unlock has something to release.
    lock_.lock();  // balance the guard's Unlock
    standalone_ = false;
  }
}

// --- Layout ----------------------------------------------------------------------------------

int TmtCommon::GetFieldSize(TFieldType type, int size) const { return NativeFieldSize(type, size); }

bool TmtCommon::GetFieldIsVarLength(TFieldType type, int size) const {
  // Short values stay in the record: a string of size 12 is stored in place, one of size 13 goes
  // to a block unless the mode is mtpfFast.
  if ((type == ftString || type == ftBytes || type == ftVarBytes) && size > 12) {
    return performance_ != mtpfFast;
  }
  return IsBlobType(type);
}

void TmtCommon::LayoutRecord() {
  // Builds the data area in four parts: fixed fields, calculated fields, var-length entries,
  // cursor entries. Fixed fields of 4 and 8 bytes plus one var-length field, with no calculated
  // fields, give offsets 0 and 5, start_var_length_ 14 and start_cursor_ 19. Records made under
  // another layout cannot be read with these offsets.
  TmtLockGuard guard(*this);
  const TFieldDefs& defs = owner_->FieldDefs();
  if (defs.Count() == 0) throw EMemTableError("There must be at least one field");
  if (defs.Count() > kmtMaxFields) {
    throw Exception("Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  }
  field_count_ = defs.Count();
  // One entry for each attach slot, used or not. The record size thus depends on the slot count,
  // which is why slots cannot be added while a table is open.
  cursor_size_ = GetAttachMaxCount() * kCursorEntrySize;
  std::fill(field_flags_.begin(), field_flags_.end(), 0);
  int running = 0;
  var_length_count_ = 0;
  fixed_indicators_.clear();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef* def = defs.Items(i);
    if (!IsSupportedFieldType(def->DataType())) {
      throw EMemTableError("Fielddef " + def->Name() + " Datatype " +
                           std::to_string(static_cast<int>(def->DataType())) + " not supported.");
    }
    // Definitions are numbered from 0 and FieldNo from 1. A definition that no field object refers
    // to keeps field null and is laid out as a data field.
    TField* field = nullptr;
    for (int k = 0; k < owner_->FieldCount(); ++k) {
      if (owner_->Fields(k)->FieldNo() == i + 1) {
        field = owner_->Fields(k);
        break;
      }
    }
    uint8_t& flags = field_flags_[static_cast<size_t>(i)];
    const bool data = field == nullptr || field->FieldKind() == fkData;
    if (data && GetFieldIsVarLength(def->DataType(), def->Size())) flags |= kmtffVarLength;
    if (field != nullptr && owner_->OnSetupField && !IsBlobType(def->DataType())) {
      owner_->OnSetupField(owner_, field, flags);
    }
    // Blobs have no in-place form whatever a handler says.
    if (IsBlobType(def->DataType())) flags |= kmtffVarLength;
    if ((flags & kmtffVarLength) != 0) {
      ++var_length_count_;
    } else {
      // The offset is that of the indicator byte; the value follows it, hence the extra byte added
      // to the running size.
      field_offsets_[static_cast<size_t>(i)] = running;
      fixed_indicators_.push_back(running);
      running += GetFieldSize(def->DataType(), def->Size()) + 1;
    }
  }
  fixed_size_ = running;
  start_calculated_ = running;
  calc_size_ = owner_->CalcFieldsSize();
  start_var_length_ = start_calculated_ + calc_size_;
  int seen = 0;
  // A second pass is needed because the var-length entries start only after all fixed and
  // calculated fields, whose total size is known just now.
  for (int i = 0; i < field_count_; ++i) {
    uint8_t& flags = field_flags_[static_cast<size_t>(i)];
    if ((flags & kmtffVarLength) == 0) continue;
    if (performance_ == mtpfSmall) flags |= kmtffCompressed;
    // Entries are numbered by their order among the var-length fields, not by field number: with
    // 5-byte entries the third one lies 10 bytes after start_var_length_.
    field_offsets_[static_cast<size_t>(i)] = start_var_length_ + kVarEntrySize * seen++;
  }
  var_part_size_ = kVarEntrySize * var_length_count_;
  start_cursor_ = start_var_length_ + var_part_size_;
  data_size_ = start_cursor_ + cursor_size_;
  total_size_ = data_size_ + static_cast<int>(sizeof(TmtRecord));
  const auto pool_of = [this](int data_size) {
    // Rounds header plus data up to a multiple of 8, so the next slot's header stays aligned: 61
    // bytes take 64, and 64 stay 64.
    const size_t stride =
        (sizeof(TmtRecord) + static_cast<size_t>(data_size) + 7) & ~static_cast<size_t>(7);
    // A pool of the same stride is reused, and none is ever removed here, because records keep
    // their pool's index in PoolClass and must find it again after a new layout.
    for (size_t i = 0; i < pools_.size(); ++i) {
      if (pools_[i]->Stride() == stride) return static_cast<int>(i);
    }
    // The highest index handed out is 0xFFFE, so no pool index can be mistaken for kNoPool. The -1
    // makes AllocRecordOfSize use the heap.
    if (pools_.size() >= kNoPool) return -1;
    pools_.push_back(std::make_unique<TmtRecordPool>(stride));
    return static_cast<int>(pools_.size()) - 1;
  };
  // Buffers and store records differ by the cursor part. When rounding hides that difference, both
  // get the same pool.
  current_pool_ = pool_of(data_size_);
  current_store_pool_ = pool_of(start_cursor_);
  is_data_modified_ = false;
  ClearModifiedFlags();
}

uint8_t* TmtCommon::GetFieldPointer(TmtRecord* record, const TField* field) const {
  // Gives the address of the field's indicator byte, with the value one byte further on, or null
  // when the field has no place. Fields without a number are found by their own offset within the
  // calculated part.
  if (record == nullptr) return nullptr;
  if (field->FieldNo() > 0) {
    return record->Data() + field_offsets_[static_cast<size_t>(field->FieldNo() - 1)];
  }
  // A data field without a definition has no place in the record.
  if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) return nullptr;
  return record->Data() + start_calculated_ + field->Offset();
}

// --- Records ---------------------------------------------------------------------------------

TmtRecord* TmtCommon::_InternalAllocRecord() {
  return AllocRecordOfSize(data_size_, current_pool_);
}

TmtRecord* TmtCommon::AllocStoreRecord() {
  // Stops at start_cursor_, so a store record has no cursor part; code that touches data_size_
  // bytes must not be given one.
  return AllocRecordOfSize(start_cursor_, current_store_pool_);
}

TmtRecord* TmtCommon::AllocRecordOfSize(int data_size, int pool) {
  // Header and data area together, in one slot.
  void* mem = nullptr;
  uint16_t pool_class = kNoPool;
  if (pool >= 0) {
    mem = pools_[static_cast<size_t>(pool)]->Allocate();
    pool_class = static_cast<uint16_t>(pool);
  } else {
    mem = std::malloc(sizeof(TmtRecord) + static_cast<size_t>(data_size));
    if (mem == nullptr) throw std::bad_alloc();
  }
  auto* rec = static_cast<TmtRecord*>(mem);
  // Must be set on every record, since _InternalFreeRecord chooses between heap and pool by it
  // alone.
  rec->PoolClass = pool_class;
  ResetHeader(rec);
  // Only the indicators of fixed fields are cleared; the value bytes keep whatever the slot held
  // before, so a value may be read only when its indicator is not 0. Var-length entries are zeroed
  // in full, because a leftover reference would later be freed as if it were owned.
  for (int at : fixed_indicators_) rec->Data()[at] = 0;
  // Calculated, var-length and cursor parts follow each other up to the end.
  std::memset(rec->Data() + start_calculated_, 0,
              static_cast<size_t>(data_size - start_calculated_));
  return rec;
}

void TmtCommon::_InternalClearRecord(TmtRecord* record) {
  // REQUIRES: a full-size buffer, since data_size_ bytes are cleared, and one that owns no blocks
  // any more: their references are wiped here without being freed.
  ResetHeader(record);
  std::memset(record->Data(), 0, static_cast<size_t>(data_size_));
}

void TmtCommon::_InternalFreeRecordVarLengths(TmtRecord* record) {
  if (record == nullptr || var_length_count_ == 0) return;
  for (int k = 0; k < var_length_count_; ++k) {
    uint8_t* entry = record->Data() + start_var_length_ + kVarEntrySize * k;
    FreeVarLengthBlock(LoadBlockRef(entry));
    // The reference is cleared so that a second call frees nothing. The indicator stays, so a
    // buffer with a RecordID falls back to the value in the store.
    StoreBlockRef(entry, kmtNoBlock);
  }
}

void TmtCommon::_InternalFreeRecord(TmtRecord* record, bool free_var_lengths, bool free_versions) {
  while (record != nullptr) {
    if (free_var_lengths) _InternalFreeRecordVarLengths(record);
    // Read before the slot is freed, as its memory may be reused at once. Only a store record owns
    // its chain: a buffer's OlderVersion is a copy made by _InternalMoveRecord, and following it
    // would free versions still in use.
    TmtRecord* older = (free_versions && record->InStore()) ? record->OlderVersion : nullptr;
    if (record->PoolClass == kNoPool) {
      std::free(record);
    } else {
      pools_[record->PoolClass]->Free(record);
    }
    record = older;
  }
}

void TmtCommon::_InternalMoveRecord(const TmtRecord* source, TmtRecord* dest) {
  // RecordFlags are left out, so the destination keeps its own in-table state. Its cursor part, if
  // it has one, is not touched either.
  dest->RecordNo = source->RecordNo;
  dest->RecordID = source->RecordID;
  dest->UniqueRecordID = source->UniqueRecordID;
  dest->VersionStatus = source->VersionStatus;
  dest->TransactionLevel = source->TransactionLevel;
  dest->RecordTag = source->RecordTag;
  dest->OlderVersion = source->OlderVersion;
  std::memcpy(dest->Data(), source->Data(), static_cast<size_t>(start_var_length_));
  for (int k = 0; k < var_length_count_; ++k) {
    const int at = start_var_length_ + kVarEntrySize * k;
    // Only the indicator is copied. With the reference as well, two records would own one block
    // and both would free it; the callers decide who gets it.
    dest->Data()[at] = source->Data()[at];
  }
}

TmtBlockRef TmtCommon::MakeVarLengthBlock(const void* bytes, int32_t length) {
  const TmtBlockRef ref = blocks_.Allocate(length);
  // A length of 0 still yields a block, which keeps an empty value distinct from kmtNoBlock;
  // `bytes` is not read then.
  if (length > 0) std::memcpy(blocks_.Get(ref)->Bytes(), bytes, static_cast<size_t>(length));
  return ref;
}

TmtBlockRef TmtCommon::_InternalCopyVarLength(const TmtVarLengthBlock* block) {
  if (block == nullptr) return kmtNoBlock;
  // Allocating may move nothing that `block` points into: chunks stay where they are.
  return MakeVarLengthBlock(block->Bytes(), block->Length());
}

TmtBlockRef TmtCommon::SharedBlockRef(const TmtRecord* buffer, int at) const {
  // A cursor buffer shares the store record's block until written.
  if (LoadBlockRef(buffer->Data() + at) != kmtNoBlock || buffer->Data()[at] == 0 ||
      buffer->RecordID < 0 || buffer->InStore()) {
    return kmtNoBlock;
  }
  // A buffer with RecordID 7, an indicator and no block of its own gets the reference in
  // records_[7]. It is only lent: the caller copies the block and must not free it.
  const TmtRecord* stored = RecordAt(buffer->RecordID);
  return stored != nullptr ? LoadBlockRef(stored->Data() + at) : kmtNoBlock;
}

TmtRecord* TmtCommon::_InternalCopyRecord(const TmtRecord* source, bool with_var_lengths) {
  TmtRecord* copy = AllocStoreRecord();
  _InternalMoveRecord(source, copy);
  // The flags come along, and so does the OlderVersion link, so the copy of a store record counts
  // as in the store and points to the same older versions.
  copy->RecordFlags = source->RecordFlags;
  if (with_var_lengths) {
    for (int k = 0; k < var_length_count_; ++k) {
      const int at = start_var_length_ + kVarEntrySize * k;
      // The source's own block comes first, since it holds what was written to a buffer; the
      // store's value is used only when there is none.
      TmtBlockRef ref = LoadBlockRef(source->Data() + at);
      if (ref == kmtNoBlock) ref = SharedBlockRef(source, at);
      if (ref != kmtNoBlock) {
        StoreBlockRef(copy->Data() + at, _InternalCopyVarLength(blocks_.Get(ref)));
        copy->Data()[at] = 2;
      }
    }
  }
  return copy;
}

TmtRecord* TmtCommon::_InternalTakeRecord(TmtRecord* source) {
  TmtRecord* taken = _InternalCopyRecord(source, false);
  // Values the buffer shares with its store record are copied first: a failure there leaves
  // the buffer with everything it owns.
  try {
    for (int k = 0; k < var_length_count_; ++k) {
      const int at = start_var_length_ + kVarEntrySize * k;
      const TmtBlockRef shared = SharedBlockRef(source, at);
      if (shared != kmtNoBlock) {
        StoreBlockRef(taken->Data() + at, _InternalCopyVarLength(blocks_.Get(shared)));
        taken->Data()[at] = 2;
      }
    }
  } catch (...) {
    // Frees the blocks copied so far, but not the versions: the OlderVersion link came from the
    // source and its chain is not this record's to free.
    _InternalFreeRecord(taken, true, false);
    throw;
  }
  for (int k = 0; k < var_length_count_; ++k) {
    const int at = start_var_length_ + kVarEntrySize * k;
    const TmtBlockRef own = LoadBlockRef(source->Data() + at);
    if (own == kmtNoBlock) continue;
    // From here on nothing allocates, so the blocks change owner without a chance of failing
    // halfway. Clearing the source's reference keeps each block with one owner.
    StoreBlockRef(taken->Data() + at, own);
    StoreBlockRef(source->Data() + at, kmtNoBlock);
    taken->Data()[at] = 2;
  }
  return taken;
}

void TmtCommon::_InternalTransferRecord(TmtRecord* source, TmtRecord* dest) {
  // REQUIRES: `dest` is the store record that `source` was read from. A block the source owns
  // replaces that of `dest`, and a null indicator frees it. With an indicator but no block the
  // value was never written, so `dest` keeps what it has.
  for (int k = 0; k < var_length_count_; ++k) {
    const int at = start_var_length_ + kVarEntrySize * k;
    const TmtBlockRef own = LoadBlockRef(source->Data() + at);
    if (own != kmtNoBlock) {
      FreeVarLengthBlock(LoadBlockRef(dest->Data() + at));
      StoreBlockRef(dest->Data() + at, own);
      StoreBlockRef(source->Data() + at, kmtNoBlock);
    } else if (source->Data()[at] == 0) {
      FreeVarLengthBlock(LoadBlockRef(dest->Data() + at));
      StoreBlockRef(dest->Data() + at, kmtNoBlock);
      dest->Data()[at] = 0;
    }
  }
  _InternalMoveRecord(source, dest);
}

const TmtVarLengthBlock* TmtCommon::GetVarLengthBlock(TmtRecord* record, int field_no) {
  const int at = field_offsets_[static_cast<size_t>(field_no - 1)];
  const TmtBlockRef ref = LoadBlockRef(record->Data() + at);
  // The indicator is not looked at: a buffer field set to null has no block and would give the old
  // value from the store. Callers test the indicator first, as _InternalCompareRecords does.
  if (ref != kmtNoBlock || record->InStore()) return blocks_.Get(ref);
  if (record->RecordID < 0) throw EMemTableError("Invalid record ");
  TmtRecord* stored = RecordAt(record->RecordID);
  if (stored == nullptr) throw EMemTableError("Invalid record ");
  return blocks_.Get(LoadBlockRef(stored->Data() + at));
}

const TmtVarLengthBlock* TmtCommon::OwnVarLengthBlock(const TmtRecord* record, int field_no) const {
  // Unlike GetVarLengthBlock this never falls back to the store record, so null can also mean that
  // the buffer shares its value.
  return blocks_.Get(
      LoadBlockRef(record->Data() + field_offsets_[static_cast<size_t>(field_no - 1)]));
}

void TmtCommon::SetVarLengthBlock(TmtRecord* record, int field_no, TmtBlockRef block) {
  uint8_t* entry = record->Data() + field_offsets_[static_cast<size_t>(field_no - 1)];
  // Takes over `block`. The old block is freed first, so `block` must not be the one the entry
  // already holds.
  FreeVarLengthBlock(LoadBlockRef(entry));
  StoreBlockRef(entry, block);
  entry[0] = block != kmtNoBlock ? 2 : 0;
}

// --- Record list -----------------------------------------------------------------------------

void TmtCommon::AppendRecord(TmtRecord* rec) {
  TmtLockGuard guard(*this);
  // The slot freed last is reused first, but UniqueRecordID always moves on. After records 0 to 4
  // are appended and 2 is deleted, the next record gets RecordID 2 and UniqueRecordID 5, so it can
  // be told from the deleted one.
  if (!free_slots_.empty()) {
    rec->RecordID = free_slots_.back();
    free_slots_.pop_back();
    rec->UniqueRecordID = next_unique_record_id_++;
    records_[static_cast<size_t>(rec->RecordID)] = rec;
  } else {
    rec->RecordID = next_record_id_++;
    rec->UniqueRecordID = next_unique_record_id_++;
    records_.push_back(rec);
    if (next_unique_record_id_ >= 2147483600) {
      // The record is already in records_ when this throws, so it is flagged as such first. The
      // store owns it from then on, and the caller must not free it.
      rec->RecordFlags |= kmtrfInTable;
      throw EMemTableError("Bookmark counter is out of range. Please close and reopen table.");
    }
  }
  rec->RecordFlags |= kmtrfInTable;
  if (enable_versioning_) rec->VersionStatus = usInserted;
}

void TmtCommon::AppendLoadedRecord(TmtRecord* rec) {
  TmtLockGuard guard(*this);
  // Skips free_slots_, so loaded records keep their order at the end of the list, and leaves
  // VersionStatus alone, so they do not count as inserted.
  rec->RecordID = next_record_id_++;
  rec->UniqueRecordID = next_unique_record_id_++;
  rec->RecordFlags |= kmtrfInTable;
  if (static_cast<size_t>(rec->RecordID) >= records_.size()) {
    records_.resize(static_cast<size_t>(rec->RecordID) + 1, nullptr);
  }
  records_[static_cast<size_t>(rec->RecordID)] = rec;
}

void TmtCommon::DeleteRecord(TmtRecord* rec) {
  TmtLockGuard guard(*this);
  // Comparing the pointer as well as the range catches a buffer that merely carries a valid
  // RecordID, and a record that was deleted before.
  if (rec->RecordID < 0 || rec->RecordID >= static_cast<int>(records_.size()) ||
      records_[static_cast<size_t>(rec->RecordID)] != rec) {
    throw EMemTableError("Invalid record ");
  }
  free_slots_.push_back(rec->RecordID);
  // The slot is emptied rather than erased, as erasing would shift the RecordID of every later
  // record. The record itself is not freed and keeps its in-table flag.
  records_[static_cast<size_t>(rec->RecordID)] = nullptr;
}

void TmtCommon::_InternalDeleteRecord(TmtRecord* rec) {
  // Comes first because it reads the record, and because a throw then leaves the memory untouched.
  // The in-table flag it leaves set lets the next call follow the older versions.
  DeleteRecord(rec);
  _InternalFreeRecord(rec, true, true);
}

void TmtCommon::FreeAllRecords() {
  // When the records and their older versions hold every block in use (no cursor buffer owns
  // one), the blocks go all at once with their chunks: freeing them one by one would touch
  // every value of the table once more.
  size_t held = 0;
  for (const TmtRecord* r : records_) {
    for (const TmtRecord* v = r; v != nullptr; v = v->InStore() ? v->OlderVersion : nullptr) {
      for (int k = 0; k < var_length_count_; ++k) {
        held += LoadBlockRef(v->Data() + start_var_length_ + kVarEntrySize * k) != kmtNoBlock;
      }
    }
  }
  // With 1000 records of two values each, held is 2000. If a buffer owns one edited value, Live()
  // is 2001 and the blocks are freed one at a time, so that the buffer's block survives.
  const bool at_once = held == blocks_.Live();
  for (TmtRecord*& r : records_) {
    // Slots of deleted records are null. In the at-once case the references are left unread and
    // ReleaseAll drops their blocks below.
    if (r != nullptr) _InternalFreeRecord(r, !at_once, true);
    r = nullptr;
  }
  records_.clear();
  if (at_once) blocks_.ReleaseAll();
}

void TmtCommon::_InternalEmpty() {
  FreeAllRecords();
  ReleaseIdleMemory();
  records_.shrink_to_fit();
  // Must go along with records_: AppendRecord would otherwise write to an old slot number beyond
  // the end of the emptied list.
  free_slots_.clear();
  next_record_id_ = 0;
  next_unique_record_id_ = 0;
  // A new id lets the data after emptying be told from the data before, although the record
  // numbers start at 0 again.
  data_id_ = GetUniqueDataID();
}

int TmtCommon::RecordCount() {
  TmtLockGuard guard(*this);
  // Counts slots, including those of deleted records. After five appends and two deletes this is 5
  // and DeletedRecordCount is 2, which leaves 3 records.
  return static_cast<int>(records_.size());
}

int TmtCommon::DeletedRecordCount() {
  TmtLockGuard guard(*this);
  return static_cast<int>(free_slots_.size());
}

void TmtCommon::SetCapacity(int n) {
  TmtLockGuard guard(*this);
  if (n > 0) records_.reserve(static_cast<size_t>(n));
}

int32_t TmtCommon::GetUniqueDataID() {
  std::uniform_int_distribution<int64_t> dist(0, 2147483647);
  int32_t id = 0;
  // Draws again on a match, so the new id always differs from the present one; ids of earlier data
  // can come up again.
  do {
    id = static_cast<int32_t>(dist(random_));
  } while (id == data_id_);
  return id;
}

// --- Comparison ------------------------------------------------------------------------------

int TmtCommon::_InternalCompareRecords(const TmtFieldList& list, int field_count, TmtRecord* key,
                                       TmtRecord* record, bool ignore_null, bool partial,
                                       TmtCompareHow how) {
  // The sign tells how `key` stands to `record`, and a null counts as less than a value. A
  // field_count of 0, or one beyond the list, compares all its fields.
  if (key == nullptr || record == nullptr) return 0;
  int n = list.GetCount();
  if (field_count > 0 && field_count < n) n = field_count;
  int result = 0;
  for (int i = 0; i < n; ++i) {
    TField* field = list.Get(i);
    TmtMemTableCompareOptions options = list.GetVal(i);
    // The modes that test for less or greater work on plain ascending results, so the descending
    // option counts only for chBreakNE.
    if (how != chBreakNE) options &= ~static_cast<uint32_t>(mtcoDescending);
    const bool skip_null = ignore_null || (options & mtcoIgnoreNullKey) != 0;
    if (partial) options |= mtcoPartialKey;
    const uint8_t* kp = GetFieldPointer(key, field);
    const uint8_t* rp = GetFieldPointer(record, field);
    const bool k_null = kp == nullptr || kp[0] == 0;
    const bool r_null = rp == nullptr || rp[0] == 0;
    // A skipped field leaves `result` as the field before set it; if every key field is skipped,
    // the records compare as equal.
    if (skip_null && k_null) continue;
    bool full = true;
    if (!k_null && !r_null) {
      const void* kv = kp + 1;
      const void* rv = rp + 1;
      // Declared here because kv and rv point into these strings, which must live until the
      // comparison below is done.
      std::string kbuf, rbuf;
      if (field->FieldNo() > 0 && IsVarLengthField(field->FieldNo())) {
        auto fetch = [&](TmtRecord* r, std::string& out) -> const void* {
          const TmtVarLengthBlock* b = GetVarLengthBlock(r, field->FieldNo());
          out.assign(b ? reinterpret_cast<const char*>(b->Bytes()) : "",
                     b ? static_cast<size_t>(b->Length()) : 0);
          if (IsCompressedField(field->FieldNo()) && owner_->OnDecompressField) {
            std::string plain;
            owner_->OnDecompressField(owner_, field, out, plain);
            out.swap(plain);
          }
          out.push_back('\0');  // strings compare up to their NUL
          return out.data();
        };
        kv = fetch(key, kbuf);
        rv = fetch(record, rbuf);
      }
      if (owner_->OnCompareFields) {
        // Set beforehand so that a handler which leaves the result alone means equal, rather than
        // passing on the previous field's result.
        result = 0;
        owner_->OnCompareFields(owner_, field, field, field->DataType(), options, kv, rv, full,
                                result);
      } else {
        result = CompareFields(kv, rv, field->DataType(), locale_id_, options, full, this);
      }
    } else if (!k_null && r_null) {
      result = 1;
    } else if (k_null && !r_null) {
      result = -1;
    } else {
      result = 0;
    }
    bool stop = false;
    switch (how) {
      case chBreakNE:
        // A comparison that clears `full` ends the walk even when its result is 0, so later fields
        // are not compared.
        stop = result != 0 || !full;
        break;
      case chBreakLT:
        stop = result < 0;
        break;
      case chBreakGT:
        // Lesser fields do not stop this mode. Key (3, 5) against record (4, 1) gives -1 on the
        // first field and goes on, then 1 on the second and returns 1; chBreakLT would have
        // returned -1 at once.
        stop = result > 0;
        break;
      case chBreakLTE:
        stop = result <= 0;
        break;
      case chBreakGTE:
        stop = result >= 0;
        break;
    }
    if (stop) return result;
  }
  // No field met the stop condition, so this is the result of the last field compared.
  return result;
}

// --- Modified bits ---------------------------------------------------------------------------

void TmtCommon::ClearModifiedFlags() {
  // Entries beyond the field count are never set.
  const auto n = static_cast<size_t>(std::clamp(field_count_, 0, kmtMaxFields));
  for (size_t i = 0; i < n; ++i) field_flags_[i] &= static_cast<uint8_t>(~kmtffModified);
}

bool TmtCommon::GetModifiedFlag(int i) const {
  if (i < 0 || i >= owner_->FieldDefs().Count()) {
    throw ERangeError(FormatMessage("Out of range (%d)", i));
  }
  return (field_flags_[static_cast<size_t>(i)] & kmtffModified) != 0;
}

// --- Attachment ------------------------------------------------------------------------------

void TmtCommon::AttachTable(TmtCustomMemTable* table) {
  TmtLockGuard guard(*this);
  for (size_t i = 0; i < attached_.size(); ++i) {
    if (attached_[i] == nullptr) {
      // An empty slot can be filled while other tables are open, since the record layout already
      // has a cursor entry for it. Only a new slot needs all of them closed.
      attached_[i] = table;
      table->attach_index_ = static_cast<int>(i);
      return;
    }
  }
  if (IsAnyTableActive()) throw EMemTableError("Table must be closed for this operation.");
  attached_.push_back(table);
  table->attach_index_ = static_cast<int>(attached_.size()) - 1;
}

void TmtCommon::DeAttachTable(TmtCustomMemTable* table) {
  TmtLockGuard guard(*this);
  // The slot stays, empty, so that the attach_index_ of the other tables remains right.
  for (TmtCustomMemTable*& t : attached_)
    if (t == table) t = nullptr;
}

int TmtCommon::GetAttachCount() {
  TmtLockGuard guard(*this);
  int n = 0;
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr) ++n;
  return n;
}

void TmtCommon::SetAttachMaxCount(int n) {
  TmtLockGuard guard(*this);
  // Returns before the checks, so setting the present count is allowed even while a table is open.
  if (n == GetAttachMaxCount()) return;
  if (n <= 0) throw EMemTableError("Invalid argument.");
  if (IsAnyTableActive()) throw EMemTableError("Table must be closed for this operation.");
  attached_.resize(static_cast<size_t>(n), nullptr);
}

bool TmtCommon::IsAnyTableActive() {
  // Runs under a lock that AttachTable and SetAttachMaxCount already hold, so lock_ has to let its
  // own thread in again.
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->Active()) return true;
  return false;
}

void TmtCommon::CloseTables(TmtCustomMemTable* except) {
  TmtLockGuard guard(*this);
  // Walks a copy of the list, so a change to attached_ while a table closes cannot upset the loop.
  for (TmtCustomMemTable* t : std::vector<TmtCustomMemTable*>(attached_))
    if (t != nullptr && t != except && t->Active()) t->Close();
}

void TmtCommon::RefreshTables(TmtCustomMemTable* except) {
  TmtLockGuard guard(*this);
  // Tables in any state but browsing, such as one being edited, are left as they are.
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t != except && t->Active() && t->State() == dsBrowse) t->Refresh();
}

void TmtCommon::ResyncTables() {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->Active()) t->Resync();
}

void TmtCommon::EmptyTables() {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_) {
    if (t == nullptr || !t->Active()) continue;
    // The indexes are emptied before the records are freed below, so that no open table's index
    // still refers to them.
    t->indexes_->EmptyAll();
    t->cursor_position_ = -1;
  }
  _InternalEmpty();
}

void TmtCommon::RebuildIndexes() {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->Active()) t->UpdateIndexes();
}

void TmtCommon::MarkIndexesDirty() {
  TmtLockGuard guard(*this);
  // Closed tables are included here, unlike in UpdateIndexes, hence the test for tables without
  // indexes.
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->indexes_ != nullptr) t->indexes_->MarkAllDirty();
}

void TmtCommon::ClearIndexes() {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->indexes_ != nullptr) t->indexes_->EmptyAll();
}

void TmtCommon::UpdateIndexes() {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_)
    if (t != nullptr && t->Active()) t->UpdateIndexes();
}

void TmtCommon::ReflectToIndexes(TmtCustomMemTable* caller, TmtIndexUpdateHow how,
                                 TmtRecord* affected, TmtRecord* new_record, int position) {
  TmtLockGuard guard(*this);
  for (TmtCustomMemTable* t : attached_) {
    if (t == nullptr || !t->Active()) continue;
    // The position has a meaning only in the caller's own index; the other tables get -1.
    t->indexes_->ReflectToIndexes(how, affected, new_record, t == caller ? position : -1);
  }
}

// --- Locale ----------------------------------------------------------------------------------

void TmtCommon::SetLocaleID(int32_t id) {
  TmtLockGuard guard(*this);
  locale_id_ = id;
  // Splits the id into its parts: 66567 (0x10407) gives language 7, sublanguage 1 and sort 1.
  language_id_ = id & 0xFF;
  sub_language_id_ = (id >> 10) & 0x3F;
  sort_id_ = (id >> 16) & 0x0F;
}

void TmtCommon::RecomputeLocaleID() {
  // The reverse of SetLocaleID: 1 * 1024 with 7 is 1031, and sort 1 adds 65536 for 66567. The mask
  // keeps a large sublanguage out of the sort bits. The callers hold the lock.
  locale_id_ = ((sub_language_id_ * 1024) | language_id_) & 0xFFFF;
  locale_id_ |= sort_id_ * 65536;
}

void TmtCommon::SetLanguageID(int v) {
  TmtLockGuard guard(*this);
  language_id_ = v;
  RecomputeLocaleID();
}

void TmtCommon::SetSubLanguageID(int v) {
  TmtLockGuard guard(*this);
  sub_language_id_ = v;
  RecomputeLocaleID();
}

void TmtCommon::SetSortID(int v) {
  TmtLockGuard guard(*this);
  sort_id_ = v;
  RecomputeLocaleID();
}

Collator& TmtCommon::GetCollator(bool case_insensitive) {
  const int k = case_insensitive ? 1 : 0;
  // One collator is kept for each case mode and made anew when the store's locale or the user's
  // default has changed. A reference from an earlier call must therefore not be kept across such a
  // change.
  if (collator_[k] == nullptr || collator_locale_[k] != locale_id_ ||
      collator_default_[k] != UserDefaultLocale()) {
    collator_[k] = CreateLocaleCollator(locale_id_, case_insensitive);
    if (collator_[k] == nullptr) {
      // Nothing usable is kept after a failure, so the next call tries again instead of returning
      // a null collator.
      collator_locale_[k] = -1;
      throw EMemTableError("Invalid locale. " + std::to_string(locale_id_));
    }
    collator_locale_[k] = locale_id_;
    collator_default_[k] = UserDefaultLocale();
  }
  return *collator_[k];
}

}  // namespace qp
