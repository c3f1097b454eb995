#include "engine/Index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "engine/Collation.h"
#include "engine/Fields.h"
#include "engine/Finally.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

int CompareBytes(std::string_view a, std::string_view b, bool case_insensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(case_insensitive ? AsciiUpper(a[i]) : a[i]);
    auto cb = static_cast<unsigned char>(case_insensitive ? AsciiUpper(b[i]) : b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return Order(a.size(), b.size());
}

// The texts of `record`'s values in the fields of `list`, joined by ";" (a null as nothing).
std::string KeyText(TmtCustomMemTable& table, const TmtFieldList& list, TmtRecord* record) {
  TmtRecord* before = table.OverrideRecord();
  Finally restore([&] { table.SetOverrideRecord(before); });
  table.SetOverrideRecord(record);
  std::string text;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) text += ';';
    const TField* field = list.Get(i);
    if (!field->IsNull()) text += field->AsString();
  }
  return text;
}

// A unique index that would hold `record`'s key twice. The message is the engine's own; the
// index and the key travel in the error's context for whoever shows it.
[[noreturn]] void DuplicateIndexValue(TmtIndex& index, TmtRecord* record) {
  EMemTableError error("Duplicate index value. Operation aborted.");
  ErrorContext& context = error.Context();
  context.index = index.Name();
  context.field = index.FieldNames();
  try {
    context.value = KeyText(*index.Table(), index.FieldList(), record);
    context.has_value = true;
  } catch (const std::exception&) {
    // A value that cannot be shown does not hide the error itself.
  }
  throw error;
}

// Restores a table's TableState and the store lock, and reports the end of a long operation.
class IndexOperation {
 public:
  IndexOperation(TmtCustomMemTable* table, TmtState state, TmtProgressCode code)
      : table_(table), code_(code), guard_(table->Common()) {
    table_->Progress(0, code_);
    table_->SetTableState(state);
  }
  ~IndexOperation() {
    table_->SetTableState(mtstBrowse);
    try {
      table_->Progress(100, code_);
    } catch (...) {  // a progress handler cannot undo the work done
    }
  }
  IndexOperation(const IndexOperation&) = delete;
  IndexOperation& operator=(const IndexOperation&) = delete;

 private:
  TmtCustomMemTable* table_;
  TmtProgressCode code_;
  TmtLockGuard guard_;
};

}  // namespace

// --- Value comparison ------------------------------------------------------------------------

int CompareFields(const void* key, const void* value, TFieldType type, int32_t locale_id,
                  TmtMemTableCompareOptions options, bool& full, TmtCommon* store) {
  (void)locale_id;  // the store's collator is made for its locale id
  full = true;
  int result = 0;
  switch (type) {
    case ftString: {
      std::string_view k(static_cast<const char*>(key));
      std::string_view v(static_cast<const char*>(value));
      if ((options & mtcoPartialKey) != 0) {
        full = k.size() == v.size();
        if (v.size() > k.size()) v = v.substr(0, k.size());
      }
      const bool ci = (options & mtcoCaseInsensitive) != 0;
      if ((options & mtcoIgnoreLocale) != 0 || store == nullptr) {
        result = CompareBytes(k, v, ci);
      } else {
        result = store->GetCollator(ci).Compare(k, v);
      }
      break;
    }
    case ftSmallint:
      result = Order(Load<int16_t>(key), Load<int16_t>(value));
      break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      result = Order(Load<int32_t>(key), Load<int32_t>(value));
      break;
    case ftWord:
      result = Order(Load<uint16_t>(key), Load<uint16_t>(value));
      break;
    case ftBoolean:
      result = Order(Load<int16_t>(key) != 0, Load<int16_t>(value) != 0);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      result = Order(Load<double>(key), Load<double>(value));
      break;
    default:
      result = 0;
      break;
  }
  if ((options & mtcoDescending) != 0) result = -result;
  return result;
}

TmtMemTableCompareOptions IndexOptions2CompareOptions(TIndexOptions options) {
  TmtMemTableCompareOptions r = 0;
  if ((options & ixUnique) != 0) r |= mtcoUnique;
  if ((options & ixDescending) != 0) r |= mtcoDescending;
  if ((options & ixCaseInsensitive) != 0) r |= mtcoCaseInsensitive;
  return r;
}

TIndexOptions CompareOptions2IndexOptions(TmtMemTableCompareOptions options) {
  TIndexOptions r = 0;
  if ((options & mtcoUnique) != 0) r |= ixUnique;
  if ((options & mtcoDescending) != 0) r |= ixDescending;
  if ((options & mtcoCaseInsensitive) != 0) r |= ixCaseInsensitive;
  return r;
}

void BuildFieldList(TDataSet* table, TmtFieldList& list, std::string_view names,
                    TmtMemTableCompareOptions extra) {
  list.Clear();
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    start = end + 1;
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    TmtMemTableCompareOptions options = extra & kmtcoFieldOptions;
    const size_t colon = part.find(':');
    std::string_view name = part.substr(0, colon);
    if (colon != std::string_view::npos) {
      for (char c : part.substr(colon + 1)) {
        switch (AsciiUpper(c)) {
          case 'D':
            options |= mtcoDescending;
            break;
          case 'C':
            options |= mtcoCaseInsensitive;
            break;
          case 'P':
            options |= mtcoPartialKey;
            break;
          case 'N':
            options |= mtcoIgnoreNullKey;
            break;
          case 'L':
            options |= mtcoIgnoreLocale;
            break;
          default:
            break;
        }
      }
    }
    TField* field = table->FieldByName(name);
    if (!field->IsIndexField()) {
      throw EMemTableError(FormatMessage("Can't index on field %s", field->DisplayName().c_str()));
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      if (auto* mt = dynamic_cast<TmtCustomMemTable*>(table)) mt->SetRecalcOnIndex(true);
    }
    list.Add(field, options);
  }
}

// --- TmtIndex --------------------------------------------------------------------------------

TmtIndex::TmtIndex(TmtCustomMemTable* table, std::string name, std::string field_names,
                   TmtMemTableCompareOptions options, TmtIndexType type, bool internal)
    : table_(table),
      name_(std::move(name)),
      field_names_(std::move(field_names)),
      options_(options),
      type_(type),
      internal_(internal) {
  row_order_ = type == mtitNonSorted;
  if (!field_names_.empty()) BuildFieldList(table_, field_list_, field_names_, options_);
  updated_ = !table_->Active() || table_->Common().RecordCount() == 0;
}

void TmtIndex::SetEnabled(bool e) {
  enabled_ = e;
  if (!e) updated_ = false;
}

bool TmtIndex::Filter(TmtRecord* record) {
  if (!filtered_ && !table_->OnFilterIndex) return true;
  if (!table_->OnFilterIndex) return true;
  TmtRecord* previous = table_->OverrideRecord();
  table_->SetOverrideRecord(record);
  struct Restore {
    TmtCustomMemTable* t;
    TmtRecord* r;
    ~Restore() { t->SetOverrideRecord(r); }
  } restore{table_, previous};
  bool accept = true;
  table_->OnFilterIndex(table_, this, accept);
  return accept;
}

void TmtIndex::LoadAll() {
  // Records inserted while deferred got their positions in the current index at insertion.
  Settle();
  references_.clear();
  settled_count_ = 0;
  TmtLockGuard guard(table_->Common());
  const auto& records = table_->Common().Records();
  references_.reserve(filtered_ ? 100 : records.size());
  for (TmtRecord* r : records) {
    if (r != nullptr && Filter(r)) references_.push_back(r);
  }
  settled_count_ = Count();
}

void TmtIndex::Rebuild() {
  if (table_->Active()) {
    LoadAll();
    if (!references_.empty() && type_ == mtitSorted) {
      ReSort();
    } else {
      updated_ = true;
    }
  } else {
    updated_ = true;
  }
  if (table_->CurrentIndex() == this) {
    int& pos = table_->cursor_position_;
    if (pos >= Count()) pos = Count() - 1;
  }
}

int TmtIndex::CompareRecords(const TmtFieldList& list, TmtRecord* key, TmtRecord* record, bool sort,
                             bool partial) {
  int r = table_->Common()._InternalCompareRecords(list, 0, key, record, false, partial, chBreakNE);
  if (r != 0 || !sort) return r;
  const bool k = key->RecordNo >= 0;
  const bool o = record->RecordNo >= 0;
  if (!k && !o) {
    r = Sign(key->RecordID - record->RecordID);
  } else if (o && !k) {
    r = -1;
  } else if (k && !o) {
    r = 1;
  } else {
    r = 0;
  }
  if (list.GetCount() > 0 && (list.GetVal(0) & mtcoDescending) != 0) r = -r;
  return r;
}

// Median-of-three quicksort that leaves ranges of 5 or fewer elements alone, then one
// insertion sort over everything. Equal keys end up in an order that depends on this exact
// scheme, so the scheme stays as it is.
template <typename T, typename Cmp>
void QuickSortRange(T* a, int lo, int hi, Cmp& cmp) {
  while (hi - lo + 1 > 5) {
    const int mid = lo + (hi - lo) / 2;
    if (cmp(a[mid], a[lo]) < 0) std::swap(a[lo], a[mid]);
    if (cmp(a[hi], a[lo]) < 0) std::swap(a[lo], a[hi]);
    if (cmp(a[hi], a[mid]) < 0) std::swap(a[mid], a[hi]);
    std::swap(a[mid], a[hi - 1]);
    const T pivot = a[hi - 1];
    int i = lo;
    int j = hi - 1;
    for (;;) {
      while (cmp(a[++i], pivot) < 0) {
      }
      while (cmp(pivot, a[--j]) < 0) {
      }
      if (i >= j) break;
      std::swap(a[i], a[j]);
    }
    std::swap(a[i], a[hi - 1]);
    // Recurse into the smaller part, loop on the larger one.
    if (i - lo < hi - i) {
      QuickSortRange(a, lo, i - 1, cmp);
      lo = i + 1;
    } else {
      QuickSortRange(a, i + 1, hi, cmp);
      hi = i - 1;
    }
  }
}

template <typename T, typename Cmp>
void QuickSortThenInsertion(std::vector<T>& items, Cmp& cmp) {
  if (items.size() < 2) return;
  T* a = items.data();
  QuickSortRange(a, 0, static_cast<int>(items.size()) - 1, cmp);
  for (size_t i = 1; i < items.size(); ++i) {
    T v = a[i];
    size_t j = i;
    while (j > 0 && cmp(v, a[j - 1]) < 0) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

namespace {

// Sorting compares every pair many times. Each record's key is therefore computed once, as
// bytes that compare (bytewise, the shorter first when one begins the other) exactly as the
// index compares the values: the collation key for text compared by locale, the text itself
// (capitals for a case-insensitive one) for text compared by code, an order-keeping form of
// numbers, dates and times, nothing for the types that always compare equal. The sort then
// works on compact entries, most pairs decided by the first eight bytes of the first field.
// Not usable with the table's own comparison, partial keys, or a float that is not a number
// (it compares equal to everything): the index then sorts by comparing records.
class KeyedSort {
 public:
  KeyedSort(TmtCommon& store, const TmtFieldList& list, bool custom_compare)
      : store_(store), fields_(static_cast<size_t>(list.GetCount())) {
    usable_ = !custom_compare && list.GetCount() > 0;
    for (int i = 0; i < list.GetCount() && usable_; ++i) {
      KeyField& k = fields_[static_cast<size_t>(i)];
      k.field = list.Get(i);
      k.options = list.GetVal(i);
      k.kind = KindOf(k);
      if (k.kind == kNone) usable_ = false;
      if (k.kind == kCollation) {
        k.collator = &store.GetCollator((k.options & mtcoCaseInsensitive) != 0);
      }
    }
    first_descending_ = list.GetCount() > 0 && (list.GetVal(0) & mtcoDescending) != 0;
  }

  bool Usable() const { return usable_; }

  // Sorts `references` by the fields, equal keys by the index's tie rule. False, with nothing
  // changed, when a value has no key.
  bool Sort(std::vector<TmtRecord*>& references) {
    if (!MakeKeys(references, false)) return false;
    auto compare = [this](const Entry& a, const Entry& b) { return Compare(a, b); };
    QuickSortThenInsertion(entries_, compare);
    for (size_t r = 0; r < entries_.size(); ++r) references[r] = entries_[r].record;
    return true;
  }

  // The positions in `records` in the order of their keys, equal keys in the order given.
  // False when a value has no key.
  bool SortedPositions(const std::vector<TmtRecord*>& records, std::vector<uint32_t>& order) {
    if (!MakeKeys(records, true)) return false;
    order.resize(entries_.size());
    if (OrderedAlready(order)) return true;
    auto compare = [this](const Entry& a, const Entry& b) { return Compare(a, b); };
    QuickSortThenInsertion(entries_, compare);
    for (size_t r = 0; r < entries_.size(); ++r) order[r] = static_cast<uint32_t>(entries_[r].id);
    return true;
  }

 private:
  static constexpr uint32_t kNull = UINT32_MAX;
  enum Kind { kNone, kCollation, kText, kTextCaseless, kSigned, kUnsigned, kDouble, kEqual };
  struct KeyField {
    Kind kind = kNone;
    TField* field = nullptr;
    TmtMemTableCompareOptions options = 0;
    Collator* collator = nullptr;
  };
  struct Span {
    uint32_t offset;
    uint32_t length;  // kNull for a null value
  };
  struct Entry {
    TmtRecord* record;
    // The first field's key, first sixteen bytes, big-endian, zero-padded.
    uint64_t prefix[2];
    Span first;       // the first field's key (also in spans_, kept here to save a look-up)
    uint32_t spans;   // first of this record's spans
    int32_t id;       // RecordID, or the position given (SortedPositions)
    int32_t no;       // RecordNo
    bool null_first;  // the first field is null
  };

  Kind KindOf(const KeyField& k) const {
    if ((k.options & mtcoPartialKey) != 0) return kNone;
    switch (k.field->DataType()) {
      case ftString:
        if (k.field->FieldNo() > 0 && store_.IsCompressedField(k.field->FieldNo())) return kNone;
        if ((k.options & mtcoIgnoreLocale) == 0) return kCollation;
        return (k.options & mtcoCaseInsensitive) != 0 ? kTextCaseless : kText;
      case ftSmallint:
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime:
        return kSigned;
      case ftWord:
      case ftBoolean:
        return kUnsigned;
      case ftFloat:
      case ftCurrency:
      case ftDateTime:
        return kDouble;
      default:
        return kEqual;
    }
  }

  bool MakeKeys(const std::vector<TmtRecord*>& records, bool by_position) {
    const size_t n = records.size();
    const size_t width = fields_.size();
    spans_.resize(n * width);
    entries_.resize(n);
    arena_.clear();
    slots_.clear();
    interned_count_ = 0;
    arena_.reserve(n * 24 * width);
    for (size_t r = 0; r < n; ++r) {
      TmtRecord* rec = records[r];
      for (size_t k = 0; k < width; ++k) {
        if (!AppendKey(rec, fields_[k], spans_[r * width + k])) return false;
      }
      const Span first = spans_[r * width];
      Entry& e = entries_[r];
      e.record = rec;
      e.prefix[0] = e.prefix[1] = 0;
      e.null_first = first.length == kNull;
      if (!e.null_first) {
        const auto* key = reinterpret_cast<const uint8_t*>(arena_.data()) + first.offset;
        for (uint32_t i = 0; i < 16; ++i) {
          e.prefix[i / 8] = e.prefix[i / 8] << 8 | (i < first.length ? key[i] : 0);
        }
      }
      e.first = first;
      e.spans = static_cast<uint32_t>(r * width);
      e.id = by_position ? static_cast<int32_t>(r) : rec->RecordID;
      e.no = by_position ? -1 : rec->RecordNo;
    }
    by_position_ = by_position;
    return true;
  }

  // The key of `text`: made once per distinct text (texts repeat: names, towns), so that the
  // collation is asked once per text and two equal texts share one key, whose comparison then
  // needs no look at its bytes. The texts stay in their records for the whole sort.
  Span TextKey(const KeyField& f, const char* text) {
    const std::string_view t(text);
    if (interned_count_ * 2 >= slots_.size()) GrowSlots();
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(t)&mask;; i = (i + 1) & mask) {
      TextSlot& slot = slots_[i];
      if (slot.text == nullptr) {
        const auto start = static_cast<uint32_t>(arena_.size());
        if (f.kind == kCollation) {
          f.collator->AppendSortKey(t, arena_);
        } else {
          for (char c : t) arena_.push_back(f.kind == kTextCaseless ? AsciiUpper(c) : c);
        }
        slot = {text,
                static_cast<uint32_t>(t.size()),
                {start, static_cast<uint32_t>(arena_.size()) - start}};
        ++interned_count_;
        return slot.key;
      }
      if (slot.length == t.size() && std::string_view(slot.text, slot.length) == t) return slot.key;
    }
  }
  void GrowSlots() {
    std::vector<TextSlot> old(std::max<size_t>(1024, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const TextSlot& s : old) {
      if (s.text == nullptr) continue;
      size_t i = std::hash<std::string_view>{}(std::string_view(s.text, s.length)) & mask;
      while (slots_[i].text != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Span AppendTextKey(const KeyField& f, const char* text, uint32_t start) {
    if (f.kind == kCollation) {
      f.collator->AppendSortKey(text, arena_);
    } else {
      for (const char* c = text; *c != 0; ++c) {
        arena_.push_back(f.kind == kTextCaseless ? AsciiUpper(*c) : *c);
      }
    }
    return {start, static_cast<uint32_t>(arena_.size()) - start};
  }

  void PutBigEndian(uint64_t v) {
    for (int i = 7; i >= 0; --i) arena_.push_back(static_cast<char>(v >> (8 * i)));
  }

  bool AppendKey(TmtRecord* rec, const KeyField& f, Span& span) {
    const uint8_t* p = store_.GetFieldPointer(rec, f.field);
    if (p == nullptr || p[0] == 0) {
      span = {0, kNull};
      return true;
    }
    const auto start = static_cast<uint32_t>(arena_.size());
    const uint8_t* value = p + 1;
    switch (f.kind) {
      case kCollation:
      case kText:
      case kTextCaseless: {
        const char* text = reinterpret_cast<const char*>(value);
        if (f.field->FieldNo() > 0 && store_.IsVarLengthField(f.field->FieldNo())) {
          const TmtVarLengthBlock* b = store_.GetVarLengthBlock(rec, f.field->FieldNo());
          text = b ? reinterpret_cast<const char*>(b->Bytes()) : "";
        }
        // One table of texts serves one field: the same text has other keys in other fields.
        span = fields_.size() == 1 ? TextKey(f, text) : AppendTextKey(f, text, start);
        return true;
      }
      case kSigned: {
        int64_t v = 0;
        if (f.field->DataType() == ftSmallint) {
          v = Load<int16_t>(value);
        } else {
          v = Load<int32_t>(value);
        }
        PutBigEndian(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63));
        break;
      }
      case kUnsigned:
        PutBigEndian(f.field->DataType() == ftBoolean ? (Load<int16_t>(value) != 0 ? 1 : 0)
                                                      : Load<uint16_t>(value));
        break;
      case kDouble: {
        double d = Load<double>(value);
        if (d != d) return false;  // NaN
        if (d == 0) d = 0;         // -0 equals 0
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
        PutBigEndian(bits);
        break;
      }
      case kEqual:
      case kNone:
        break;
    }
    span = {start, static_cast<uint32_t>(arena_.size()) - start};
    return true;
  }

  // Records given in key order, or in the reverse of it (records kept in key order, taken
  // latest first), need no sort: one look at each neighbour tells, and the order follows.
  // With equal keys in the order given there is only one right answer, however it is found.
  // False, with `order` to be filled by sorting, for records in any other order.
  bool OrderedAlready(std::vector<uint32_t>& order) const {
    const size_t n = entries_.size();
    size_t i = 1;
    while (i < n && CompareRecordKeys(entries_[i - 1], entries_[i]) <= 0) ++i;
    if (i == n) {
      for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
      return true;
    }
    for (i = 1; i < n; ++i) {
      if (CompareRecordKeys(entries_[i - 1], entries_[i]) < 0) return false;
    }
    // Runs of equal keys from the last to the first, each in the order given.
    size_t out = 0;
    size_t end = n;
    while (end > 0) {
      size_t start = end - 1;
      while (start > 0 && CompareRecordKeys(entries_[start - 1], entries_[start]) == 0) --start;
      for (size_t r = start; r < end; ++r) order[out++] = static_cast<uint32_t>(r);
      end = start;
    }
    return true;
  }

  int Compare(const Entry& a, const Entry& b) const {
    const int result = CompareRecordKeys(a, b);
    return result != 0 ? result : Tie(a, b);
  }

  // The records' keys alone, field by field.
  int CompareRecordKeys(const Entry& a, const Entry& b) const {
    uint32_t known_equal = 0;  // leading bytes of the first keys known to be equal
    if (!a.null_first && !b.null_first) {
      int result = 0;
      if (a.prefix[0] != b.prefix[0]) {
        result = a.prefix[0] < b.prefix[0] ? -1 : 1;
      } else if (a.prefix[1] != b.prefix[1]) {
        result = a.prefix[1] < b.prefix[1] ? -1 : 1;
      } else {
        known_equal = 16;
      }
      if (result != 0) return (fields_[0].options & mtcoDescending) != 0 ? -result : result;
    }
    int result = CompareKeys(fields_[0], a.first, b.first, known_equal);
    if (result != 0) return result;
    for (size_t k = 1; k < fields_.size(); ++k) {
      result = CompareKeys(fields_[k], spans_[a.spans + k], spans_[b.spans + k], 0);
      if (result != 0) return result;
    }
    return 0;
  }

  int CompareKeys(const KeyField& f, Span sa, Span sb, uint32_t skip) const {
    const bool na = sa.length == kNull;
    const bool nb = sb.length == kNull;
    if (na && (f.options & mtcoIgnoreNullKey) != 0) return 0;
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);  // null first, also descending
    // Equal texts share one key.
    if (sa.offset == sb.offset && sa.length == sb.length) return 0;
    const auto* keys = reinterpret_cast<const uint8_t*>(arena_.data());
    const uint32_t common = std::min(sa.length, sb.length);
    int result = CompareBytes(keys + sa.offset, keys + sb.offset, std::min(skip, common), common);
    if (result == 0) result = Order(sa.length, sb.length);
    return (f.options & mtcoDescending) != 0 ? -result : result;
  }

  // Bytes `from` to `to` of two keys, eight at a time: keys are short, so a call of memcmp
  // costs more than the comparison.
  static int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t to) {
    uint32_t i = from;
    for (; i + 8 <= to; i += 8) {
      const uint64_t x = BigEndian(a + i);
      const uint64_t y = BigEndian(b + i);
      if (x != y) return x < y ? -1 : 1;
    }
    if (i < to && to >= 8) {  // the last eight bytes, the ones before them being equal
      const uint64_t x = BigEndian(a + to - 8);
      const uint64_t y = BigEndian(b + to - 8);
      return x == y ? 0 : (x < y ? -1 : 1);
    }
    for (; i < to; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  static uint64_t BigEndian(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  // Equal keys: the tie rule of TmtIndex::CompareRecords, or the order given.
  int Tie(const Entry& a, const Entry& b) const {
    if (by_position_) return Order(a.id, b.id);
    const bool ka = a.no >= 0;
    const bool kb = b.no >= 0;
    int tie = 0;
    if (!ka && !kb) {
      tie = Sign(a.id - b.id);
    } else if (kb && !ka) {
      tie = -1;
    } else if (ka && !kb) {
      tie = 1;
    }
    return first_descending_ ? -tie : tie;
  }

  TmtCommon& store_;
  std::vector<KeyField> fields_;
  bool usable_ = false;
  bool first_descending_ = false;
  bool by_position_ = false;
  std::vector<Span> spans_;
  std::vector<Entry> entries_;
  std::string arena_;
  struct TextSlot {
    const char* text = nullptr;
    uint32_t length = 0;
    Span key = {0, 0};
  };
  std::vector<TextSlot> slots_;  // the texts of a one-field sort and their keys (TextKey)
  size_t interned_count_ = 0;
};

}  // namespace

void TmtIndex::SortWithKeys() {
  KeyedSort keyed(table_->Common(), field_list_, static_cast<bool>(table_->OnCompareFields));
  if (keyed.Usable() && keyed.Sort(references_)) return;
  const auto compare = [&](TmtRecord* a, TmtRecord* b) {
    return CompareRecords(field_list_, a, b, true, false);
  };
  QuickSortThenInsertion(references_, compare);
}

void TmtIndex::ReSort() {
  if (type_ != mtitSorted) return;
  Settle();
  IndexOperation op(table_, mtstSort, mtpcSort);
  SortWithKeys();
  updated_ = true;
  if ((options_ & mtcoUnique) != 0) {
    for (size_t i = 1; i < references_.size(); ++i) {
      if (CompareRecords(field_list_, references_[i - 1], references_[i], false, false) == 0) {
        DuplicateIndexValue(*this, references_[i]);
      }
    }
  }
}

int TmtIndex::Search(const TmtFieldList* list, TmtRecord* key, bool respect_filter, bool nearest,
                     bool& found) {
  Settle();
  IndexOperation op(table_, mtstSearch, mtpcSearch);
  const TmtFieldList& fl = list != nullptr ? *list : field_list_;
  if (updated_ && !row_order_ && Count() > 20) {
    return BinarySearch(fl, key, respect_filter, nearest, found);
  }
  return SequentialSearch(fl, key, respect_filter, nearest, found);
}

int TmtIndex::BinarySearch(const TmtFieldList& list, TmtRecord* key, bool respect_filter,
                           bool nearest, bool& found) {
  found = false;
  int lo = 0;
  int hi = Count() - 1;
  int result = -1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareRecords(list, key, Record(mid), false, false);
    if (c == 0) {
      // The first of the equal records: keep halving below this one.
      result = mid;
      found = true;
      hi = mid - 1;
      while (lo <= hi) {
        const int m = lo + (hi - lo) / 2;
        if (CompareRecords(list, key, Record(m), false, false) == 0) {
          result = m;
          hi = m - 1;
        } else {
          lo = m + 1;
        }
      }
      break;
    }
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (!found) result = lo;
  if (respect_filter && table_->IsFiltered()) {
    int p = result;
    bool accepted = false;
    for (; p < Count(); ++p) {
      const int c = CompareRecords(list, key, Record(p), false, false);
      if (c > 0) continue;
      if (c < 0 && !nearest) break;
      if (!table_->FilterRecord(Record(p), false)) continue;
      found = c == 0;
      accepted = true;
      break;
    }
    if (!accepted) {
      found = false;
      return nearest ? Count() : -1;
    }
    result = p;
  }
  if (!found && !nearest) return -1;
  return result;
}

int TmtIndex::SequentialSearch(const TmtFieldList& list, TmtRecord* key, bool respect_filter,
                               bool nearest, bool& found) {
  found = false;
  for (int p = 0; p < Count(); ++p) {
    if (p % 100 == 0 && p > 0) table_->Progress(p * 100 / Count(), mtpcSearch);
    TmtRecord* rec = Record(p);
    if (table_->RecalcOnIndex()) table_->CalculateRecordFields(rec);
    const int c = CompareRecords(list, key, rec, false, false);
    if (c == 0 && (!respect_filter || table_->FilterRecord(rec, false))) {
      found = true;
      return p;
    }
    if (nearest && c < 0) return p;
  }
  return -1;
}

int TmtIndex::SearchRecord(TmtRecord* record) {
  Settle();
  int start = 0;
  if (updated_ && !row_order_ && Count() > 20) {
    bool found = false;
    const int p = BinarySearch(field_list_, record, false, true, found);
    if (found) start = p;
  }
  for (int p = start; p < Count(); ++p)
    if (Record(p)->RecordID == record->RecordID) return p;
  for (int p = 0; p < start && p < Count(); ++p)
    if (Record(p)->RecordID == record->RecordID) return p;
  return -1;
}

int TmtIndex::SearchRecordID(int32_t record_id) {
  if (updated_ && row_order_) {
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const int32_t id = Record(mid)->RecordID;
      if (id == record_id) return mid;
      if (id < record_id) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  // Reused slots are appended out of id order; scanning finds them.
  for (int p = 0; p < Count(); ++p)
    if (Record(p)->RecordID == record_id) return p;
  return -1;
}

int TmtIndex::InsertForUpkeep(TmtRecord* record) {
  // Records often arrive in key order: one comparison with the last record then gives the
  // position a search would.
  if (Count() > 0 && CompareRecords(field_list_, record, references_.back(), false, false) > 0) {
    references_.push_back(record);
    return Count() - 1;
  }
  bool found = false;
  int p = Search(nullptr, record, false, true, found);
  if (p < 0 || p > Count()) p = Count();
  references_.insert(references_.begin() + p, record);
  return p;
}

int TmtIndex::Reflect(TmtIndexUpdateHow how, TmtRecord* affected, TmtRecord* new_record,
                      int position, bool is_current) {
  if (!enabled_ || (!table_->EnableIndexes() && how != mtiuhDelete)) {
    updated_ = false;
    return -1;
  }
  if (deferred_ && how == mtiuhInsert) {
    if (PendingCount() == 0) prefix_in_order_ = updated_;
    updated_ = true;
    if (!Filter(new_record)) return -1;
    references_.push_back(new_record);
    return Count() - 1;
  }
  Settle();
  updated_ = true;
  int result = -1;
  switch (how) {
    case mtiuhInsert: {
      if (!Filter(new_record)) break;
      if (row_order_) {
        if (is_current && position >= 0) {
          const int p = std::clamp(position - 1, 0, Count());
          references_.insert(references_.begin() + p, new_record);
          result = p;
        } else {
          references_.push_back(new_record);
          result = Count() - 1;
        }
        break;
      }
      result = InsertForUpkeep(new_record);
      break;
    }
    case mtiuhEdit: {
      int p = (is_current && position >= 0 && position < Count() && Record(position) == affected)
                  ? position
                  : -1;
      if (row_order_) {
        result = p >= 0 ? p : SearchRecordID(affected->RecordID);
        break;
      }
      const bool changed = table_->Common()._InternalCompareRecords(
                               field_list_, 0, affected, new_record, false, false, chBreakNE) != 0;
      if (p < 0) p = SearchRecord(affected);
      if (!changed) {
        result = p;
        break;
      }
      if (p >= 0) references_.erase(references_.begin() + p);
      if (!Filter(new_record)) break;
      bool found = false;
      int q = Search(nullptr, new_record, false, true, found);
      if (q < 0 || q > Count()) q = Count();
      references_.insert(references_.begin() + q, affected);
      result = q;
      break;
    }
    case mtiuhDelete: {
      int p = (is_current && position >= 0 && position < Count() && Record(position) == affected)
                  ? position
                  : -1;
      if (p < 0) p = row_order_ ? SearchRecordID(affected->RecordID) : SearchRecord(affected);
      if (p >= 0) references_.erase(references_.begin() + p);
      result = p;
      break;
    }
  }
  settled_count_ = Count();
  return result;
}

// --- Deferred upkeep -------------------------------------------------------------------------

void TmtIndex::SetDeferred(bool deferred) {
  if (deferred == deferred_) return;
  if (!deferred) {
    deferred_ = false;  // also when settling fails: the index is then out of date
    Settle();
    return;
  }
  deferred_ = true;
  settled_count_ = Count();
}

void TmtIndex::Settle() {
  if (PendingCount() <= 0) return;
  const bool is_current = table_->CurrentIndex() == this;
  int& cursor = table_->cursor_position_;
  int& target = table_->reposition_target_;
  TmtRecord* at_cursor = is_current && cursor >= 0 && cursor < Count() ? Record(cursor) : nullptr;
  TmtRecord* at_target = is_current && target >= 0 && target < Count() ? Record(target) : nullptr;
  const std::vector<TmtRecord*> pending(references_.begin() + settled_count_, references_.end());
  // Whatever the insertions set, the index stays as up to date as it was.
  const bool updated = updated_;
  try {
    if (MergeGivesTheSameOrder()) {
      MergePending(pending, is_current);
    } else {
      references_.resize(static_cast<size_t>(settled_count_));
      ReplayPending(pending, is_current);
    }
  } catch (...) {
    // Every record stays in the index; its order is left to the next rebuild.
    const std::unordered_set<TmtRecord*> present(references_.begin(), references_.end());
    for (TmtRecord* r : pending) {
      if (present.count(r) == 0) references_.push_back(r);
    }
    settled_count_ = Count();
    updated_ = false;
    throw;
  }
  updated_ = updated;
  settled_count_ = Count();
  if (at_cursor != nullptr) {
    cursor = static_cast<int>(std::find(references_.begin(), references_.end(), at_cursor) -
                              references_.begin());
  }
  if (at_target != nullptr) {
    target = static_cast<int>(std::find(references_.begin(), references_.end(), at_target) -
                              references_.begin());
  }
}

bool TmtIndex::MergeGivesTheSameOrder() const {
  // The merge relies on the ordered part being in key order and on keys being ordered
  // consistently; a null key skipped, a partial key or the table's own comparison may not be.
  if (!prefix_in_order_ || table_->OnCompareFields) return false;
  for (int i = 0; i < field_list_.GetCount(); ++i) {
    if ((field_list_.GetVal(i) & (mtcoIgnoreNullKey | mtcoPartialKey)) != 0) return false;
  }
  // A float that is not a number compares equal to every value: no order to merge into.
  for (int i = 0; i < field_list_.GetCount(); ++i) {
    const TFieldType type = field_list_.Get(i)->DataType();
    if (type != ftFloat && type != ftCurrency && type != ftDateTime) continue;
    for (TmtRecord* r : references_) {
      const uint8_t* p = table_->Common().GetFieldPointer(r, field_list_.Get(i));
      if (p != nullptr && p[0] != 0 && std::isnan(Load<double>(p + 1))) return false;
    }
  }
  // A few insertions into a long index cost less than sorting and merging the whole of it:
  // each insertion moves half the references there are, the merge compares each one.
  const double n = PendingCount();
  const double e = settled_count_;
  return n * (e + n / 2) / 2 > 16 * (e + n * std::log2(n + 1));
}

void TmtIndex::MergePending(const std::vector<TmtRecord*>& pending, bool is_current) {
  // Each insertion goes before the equal keys already there, so among equal keys the pending
  // records come later ones first, and all of them before the ordered part's.
  const std::vector<TmtRecord*> latest_first(pending.rbegin(), pending.rend());
  std::vector<uint32_t> order;
  KeyedSort keyed(table_->Common(), field_list_, false);
  if (!keyed.Usable() || !keyed.SortedPositions(latest_first, order)) {
    order.resize(latest_first.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return CompareRecords(field_list_, latest_first[a], latest_first[b], false, false) < 0;
    });
  }
  const size_t n = pending.size();
  const auto ordered = static_cast<size_t>(settled_count_);
  std::vector<TmtRecord*> merged;
  merged.reserve(ordered + n);
  // For each merged record: its place among the pending ones in insertion order, -1 for one
  // of the ordered part.
  std::vector<int32_t> inserted_as;
  if (is_current) inserted_as.reserve(ordered + n);
  size_t i = 0;
  size_t j = 0;
  auto take_pending = [&] {
    merged.push_back(latest_first[order[j]]);
    if (is_current) inserted_as.push_back(static_cast<int32_t>(n - 1 - order[j]));
    ++j;
  };
  auto take_ordered = [&] {
    merged.push_back(references_[i++]);
    if (is_current) inserted_as.push_back(-1);
  };
  while (i < ordered && j < n) {
    if (CompareRecords(field_list_, latest_first[order[j]], references_[i], false, false) <= 0) {
      take_pending();
    } else {
      take_ordered();
    }
  }
  while (j < n) take_pending();
  while (i < ordered) take_ordered();
  if (is_current) AssignInsertionPositions(merged, inserted_as);
  references_ = std::move(merged);
}

// The position each pending record got when it was inserted into the current index: the
// number of records then in the index with a smaller key, that is the ordered part's and the
// earlier insertions' ones. In the merged order the records before a pending one are exactly
// those with a smaller key, the later insertions of its own key, and none of the ordered
// part's equal keys (each insertion went before them): so it is the ordered part's records
// met so far plus the earlier insertions met so far, which a Fenwick tree over the insertion
// order counts.
void TmtIndex::AssignInsertionPositions(const std::vector<TmtRecord*>& merged,
                                        const std::vector<int32_t>& inserted_as) {
  const auto n = static_cast<size_t>(
      std::count_if(inserted_as.begin(), inserted_as.end(), [](int32_t k) { return k >= 0; }));
  std::vector<int32_t> tree(n + 1, 0);
  int32_t ordered_before = 0;
  for (size_t r = 0; r < merged.size(); ++r) {
    if (inserted_as[r] < 0) {
      ++ordered_before;
      continue;
    }
    const auto k = static_cast<size_t>(inserted_as[r]);
    int32_t earlier = 0;
    for (size_t i = k; i > 0; i -= i & (~i + 1)) earlier += tree[i];
    merged[r]->RecordNo = ordered_before + earlier;
    for (size_t i = k + 1; i <= n; i += i & (~i + 1)) ++tree[i];
  }
}

void TmtIndex::ReplayPending(const std::vector<TmtRecord*>& pending, bool is_current) {
  for (TmtRecord* record : pending) {
    updated_ = true;
    const int p = InsertForUpkeep(record);
    if (is_current) record->RecordNo = p;
    settled_count_ = Count();
  }
}
// --- TmtIndexes ------------------------------------------------------------------------------

TmtIndexes::TmtIndexes(TmtCustomMemTable* table) : table_(table) {
  indexes_.push_back(
      std::make_unique<TmtIndex>(table, kRowOrderIndexName, "", 0, mtitNonSorted, true));
}

TmtIndexes::~TmtIndexes() = default;

TmtIndex* TmtIndexes::GetIndex(std::string_view name) const {
  for (const auto& i : indexes_)
    if (SameText(i->Name(), name)) return i.get();
  return nullptr;
}

TmtIndex* TmtIndexes::GetByFieldNames(std::string_view field_names) const {
  for (const auto& i : indexes_)
    if (!i->IsRowOrder() && SameText(i->FieldNames(), field_names)) return i.get();
  return nullptr;
}

TmtIndex* TmtIndexes::AddIndex(std::unique_ptr<TmtIndex> index) {
  indexes_.push_back(std::move(index));
  Renumber();
  return indexes_.back().get();
}

TmtIndex* TmtIndexes::Add(const TIndexDef& def) {
  if (def.Fields().empty()) {
    EMemTableError error("Missing Name or FieldNames in IndexDef!");
    error.Context().index = def.Name();
    throw error;
  }
  return AddIndex(std::make_unique<TmtIndex>(table_, def.Name(), def.Fields(),
                                             IndexOptions2CompareOptions(def.Options()), mtitSorted,
                                             false));
}

void TmtIndexes::Delete(TmtIndex* index) {
  if (index == RowOrderIndex()) return;
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    if (it->get() == index) {
      indexes_.erase(it);
      break;
    }
  }
  Renumber();
}

void TmtIndexes::Clear() {
  indexes_.erase(indexes_.begin() + 1, indexes_.end());
  Renumber();
}

void TmtIndexes::EmptyAll() {
  for (auto& i : indexes_) i->Clear();
}

void TmtIndexes::ReBuildAll() {
  for (auto& i : indexes_) i->Rebuild();
}

void TmtIndexes::MarkAllDirty() {
  for (auto& i : indexes_) i->SetUpdated(false);
}

void TmtIndexes::DeferSortedIndexes() {
  for (auto& i : indexes_) {
    if (i->IndexType() == mtitSorted && i->Enabled() && (i->Options() & mtcoUnique) == 0) {
      i->SetDeferred(true);
    }
  }
}

void TmtIndexes::SettleAll() {
  for (auto& i : indexes_) i->Settle();
}

void TmtIndexes::EndDeferral() {
  // Every index stops deferring even when settling one of them fails.
  std::exception_ptr failure;
  for (auto& i : indexes_) {
    try {
      i->SetDeferred(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TmtIndexes::Renumber() {
  for (size_t i = 0; i < indexes_.size(); ++i) indexes_[i]->position_ = static_cast<int>(i);
}

void TmtIndexes::CheckRecordUniqueness(TmtRecord* record, TmtRecord* actual) {
  if (!table_->EnableIndexes()) return;
  for (auto& index : indexes_) {
    if (!index->Enabled() || (index->Options() & mtcoUnique) == 0) continue;
    bool found = false;
    int p = index->Search(nullptr, record, false, false, found);
    if (!found) continue;
    for (; p < index->Count(); ++p) {
      TmtRecord* other = index->Record(p);
      if (index->CompareRecords(index->FieldList(), record, other, false, false) != 0) break;
      if (other != actual) DuplicateIndexValue(*index, record);
    }
  }
}

void TmtIndexes::ReflectToIndexes(TmtIndexUpdateHow how, TmtRecord* affected, TmtRecord* new_record,
                                  int position) {
  TmtIndex* current = table_->CurrentIndex();
  for (auto& index : indexes_) {
    const bool is_current = index.get() == current;
    const int p = index->Reflect(how, affected, new_record, is_current ? position : -1, is_current);
    if (is_current && how != mtiuhDelete && p >= 0) {
      table_->cursor_position_ = p;
      table_->reposition_target_ = p;
      TmtRecord* placed = how == mtiuhInsert ? new_record : affected;
      placed->RecordNo = p;
    }
  }
}

}  // namespace qp
