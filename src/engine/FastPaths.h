// What watches or changes a table's records on their way into the table or out to a file, so
// that a fast path going around the cursor, the record events or a format's steps would leave
// it out. The engine's fast paths (the append straight into the store, the save of records
// from the store alone, the save on another thread) and the migration's copies ask here, each
// for the kinds of observer it cannot do without; what a fast path needs of the table's state
// (open, browsing, writable, ...) it checks itself.
//
// Adding a handler to the table, the dataset or a format means adding it to a kind here, and
// every fast path that minds that kind stands aside for it.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qp {

class TmtCustomMemTable;
class TmtCustomStreamFormat;

enum class TmtObserver : uint32_t {
  kCursorEvents,      // BeforeScroll, AfterScroll: called as the cursor moves
  kInsertEvents,      // BeforeInsert, OnNewRecord, AfterInsert, BeforePost, AfterPost
  kCalculatedFields,  // fields whose values the cursor calculates record by record
  kCalcHandler,       // OnCalcFields, also with no calculated field
  kRecordFilter,      // OnFilterRecord, also while the table is not filtered
  kSaveHandlers,      // OnSaveRecord, OnSaveField: called for every record saved
  kTableHandlers,     // OnSave, OnProgress, OnCompressField, OnCompareFields, OnFilterIndex
  kMasterLink,        // a master source
  kDataSources,       // data sources showing the table
  kSharedStore,       // attached to another table's store, or another table on its store
};

// A set of kinds of observer.
class TmtObservers {
 public:
  constexpr TmtObservers() = default;
  constexpr TmtObservers(std::initializer_list<TmtObserver> kinds) {
    for (TmtObserver k : kinds) Include(k);
  }
  constexpr void Include(TmtObserver k) { bits_ |= Bit(k); }
  constexpr bool Contains(TmtObserver k) const { return (bits_ & Bit(k)) != 0; }
  // True when no kind of `kinds` is in the set.
  constexpr bool NoneOf(TmtObservers kinds) const { return (bits_ & kinds.bits_) == 0; }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  static constexpr uint32_t Bit(TmtObserver k) { return 1u << static_cast<uint32_t>(k); }
  uint32_t bits_ = 0;
};

// The kinds of observer `table` has now. Takes the store's lock for a moment.
TmtObservers ObserversOf(TmtCustomMemTable& table);

// Whether a save through `format` calls a handler of the format's own (OnBeforeSave,
// OnAfterSave, OnCompress), which a copy of the format's settings would not call.
bool FormatObservesSave(const TmtCustomStreamFormat& format);

}  // namespace qp
