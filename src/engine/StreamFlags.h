// The flag sets of the stream formats. Each set has at most two members; in a two-member set
// the first acts when saving and the second when loading. They are plain value types, copied
// by TmtCustomStreamFormat::Assign.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qp {

// A small set over one of the flag enumerations below.
template <typename E>
class TmtSet {
 public:
  constexpr TmtSet() = default;
  constexpr TmtSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr void Include(E m) { bits_ |= Bit(m); }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TmtSet a, TmtSet b) { return a.bits_ == b.bits_; }

 private:
  static constexpr uint8_t Bit(E m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t bits_ = 0;
};

enum TmtStreamFlagData { sfSaveData, sfLoadData };
enum TmtStreamFlagCalculated { sfSaveCalculated, sfLoadCalculated };
enum TmtStreamFlagLookup { sfSaveLookup, sfLoadLookup };
enum TmtStreamFlagNonVisible { sfSaveNonVisible, sfLoadNonVisible };
enum TmtStreamFlagBlobs { sfSaveBlobs, sfLoadBlobs };
enum TmtStreamFlagDef { sfSaveDef, sfLoadDef };
enum TmtStreamFlagIndexDef { sfSaveIndexDef, sfLoadIndexDef };
enum TmtStreamFlagFiltered { sfSaveFiltered };
enum TmtStreamFlagIgnoreRange { sfSaveIgnoreRange };
enum TmtStreamFlagIgnoreMasterDetail { sfSaveIgnoreMasterDetail };
enum TmtStreamFlagDeltas { sfSaveDeltas, sfLoadDeltas };
enum TmtStreamFlagDontFilterDeltas { sfSaveDontFilterDeltas };
enum TmtStreamFlagAppend { sfSaveAppend, sfSaveInsert };
enum TmtStreamFlagFieldKind { sfSaveFieldKind, sfLoadFieldKind };
enum TmtStreamFlagFromStart { sfLoadFromStart };
// Binary format only.
enum TmtStreamFlagUsingIndex { sfSaveUsingIndex };

using TmtStreamFlagsData = TmtSet<TmtStreamFlagData>;
using TmtStreamFlagsCalculated = TmtSet<TmtStreamFlagCalculated>;
using TmtStreamFlagsLookup = TmtSet<TmtStreamFlagLookup>;
using TmtStreamFlagsNonVisible = TmtSet<TmtStreamFlagNonVisible>;
using TmtStreamFlagsBlobs = TmtSet<TmtStreamFlagBlobs>;
using TmtStreamFlagsDef = TmtSet<TmtStreamFlagDef>;
using TmtStreamFlagsIndexDef = TmtSet<TmtStreamFlagIndexDef>;
using TmtStreamFlagsFiltered = TmtSet<TmtStreamFlagFiltered>;
using TmtStreamFlagsIgnoreRange = TmtSet<TmtStreamFlagIgnoreRange>;
using TmtStreamFlagsIgnoreMasterDetail = TmtSet<TmtStreamFlagIgnoreMasterDetail>;
using TmtStreamFlagsDeltas = TmtSet<TmtStreamFlagDeltas>;
using TmtStreamFlagsDontFilterDeltas = TmtSet<TmtStreamFlagDontFilterDeltas>;
using TmtStreamFlagsAppend = TmtSet<TmtStreamFlagAppend>;
using TmtStreamFlagsFieldKind = TmtSet<TmtStreamFlagFieldKind>;
using TmtStreamFlagsFromStart = TmtSet<TmtStreamFlagFromStart>;
using TmtStreamFlagsUsingIndex = TmtSet<TmtStreamFlagUsingIndex>;

enum TmtDetermineLoadFieldsSituation { dlfBeforeLoad, dlfAfterLoadDef };

}  // namespace qp
