// Copying values between tables store to store must leave exactly what the field layer leaves:
// GetData then SetData for values of one type and size, AsString then SetAsString for texts of
// another size, whichever way each table keeps its values (in place, as var-length blocks, or
// packed by the table's own events).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/Fields.h"

namespace qp::test {
namespace {

struct CopyCase {
  const char* label;
  TFieldType type;
  int source_size;
  int target_size;
  std::vector<std::string> values;     // "<null>" leaves the field null
  TFieldType target_type = ftUnknown;  // another integer type; the same type when unknown
  TFieldType Target() const { return target_type == ftUnknown ? type : target_type; }
};

// Strings longer than 12 are var-length blocks in a balanced or small table and in place in a
// fast one; a small table packs its blocks.
const std::vector<CopyCase> kCases = {
    {"short text", ftString, 10, 10, {"<null>", "", "abc", "0123456789", "città"}},
    {"long text", ftString, 40, 40, {"<null>", "", "x", std::string(40, 'y'), "a b c "}},
    {"text widened", ftString, 12, 64, {"<null>", "", "abc", std::string(12, 'z')}},
    {"text narrowed", ftString, 64, 5, {"<null>", "", "abc", "abcdef", std::string(64, 'q')}},
    {"long text narrowed", ftString, 80, 20, {std::string(80, 'w'), "short", ""}},
    {"integer", ftInteger, 0, 0, {"<null>", "0", "-2147483648", "2147483647"}},
    {"smallint", ftSmallint, 0, 0, {"<null>", "-32768", "7"}},
    {"float", ftFloat, 0, 0, {"<null>", "0,1", "1,7976931348623157E308", "-3,5"}},
    {"boolean", ftBoolean, 0, 0, {"<null>", "True", "False"}},
    {"date", ftDate, 0, 0, {"<null>", "15/03/2024", "01/01/0100"}},
    {"integer into smallint",
     ftInteger,
     0,
     0,
     {"<null>", "0", "-32768", "32767", "-5"},
     ftSmallint},
    {"smallint into integer", ftSmallint, 0, 0, {"<null>", "-32768", "7"}, ftInteger},
    {"integer into word", ftInteger, 0, 0, {"<null>", "0", "65535"}, ftWord},
    {"word into smallint", ftWord, 0, 0, {"<null>", "32767", "0"}, ftSmallint},
};

// The value of every record of `field`, as the field layer reads it: null, or its bytes.
std::vector<std::string> RawColumn(TDataSet* t, const char* name) {
  std::vector<std::string> out;
  t->First();
  while (!t->Eof()) {
    TField* f = t->FieldByName(name);
    std::string bytes(static_cast<size_t>(f->DataSize()), '\0');
    out.push_back(f->GetData(bytes.data()) ? bytes : "<null>");
    t->Next();
  }
  return out;
}

// A small table whose packed values are the plain bytes reversed.
void Pack(TmtMemTable* t) {
  const auto reverse = [](TDataSet*, TField*, const std::string& in, std::string& out) {
    out.assign(in.rbegin(), in.rend());
  };
  t->OnCompressField = reverse;
  t->OnDecompressField = reverse;
}

class ValueCopyTest : public ::testing::TestWithParam<std::tuple<TmtPerformance, TmtPerformance>> {
 protected:
  Module module_;
};

TEST_P(ValueCopyTest, LeavesWhatTheFieldLayerLeaves) {
  const auto [source_performance, target_performance] = GetParam();
  for (const CopyCase& c : kCases) {
    SCOPED_TRACE(c.label);
    TmtMemTable* source = module_.Table("", {{"V", c.type, c.source_size}, {"K", ftInteger}});
    source->SetPerformance(source_performance);
    if (source_performance == mtpfSmall) Pack(source);
    source->Open();
    for (const std::string& v : c.values) {
      source->Append();
      if (v != "<null>") source->FieldByName("V")->SetAsString(v);
      source->Post();
    }
    TmtMemTable* copied = module_.Table("", {{"V", c.Target(), c.target_size}});
    TmtMemTable* expected = module_.Table("", {{"V", c.Target(), c.target_size}});
    for (TmtMemTable* t : {copied, expected}) {
      t->SetPerformance(target_performance);
      if (target_performance == mtpfSmall) Pack(t);
      t->Open();
    }

    const TmtValueCopy pair{source->FieldByName("V"), copied->FieldByName("V")};
    TField* from = source->FieldByName("V");
    TField* to = expected->FieldByName("V");
    std::vector<char> buffer(static_cast<size_t>(from->DataSize()) + 1);
    source->First();
    while (!source->Eof()) {
      copied->Append();
      copied->CopyValues(*source, {&pair, 1});
      copied->Post();
      expected->Append();
      if (from->IsNull()) {
        to->Clear();
      } else if (c.source_size != c.target_size || c.type != c.Target()) {
        to->SetAsString(from->AsString());
      } else {
        from->GetData(buffer.data());
        to->SetData(buffer.data());
      }
      expected->Post();
      source->Next();
    }
    EXPECT_EQ(RawColumn(copied, "V"), RawColumn(expected, "V"));
    EXPECT_EQ(Column(copied, "V"), Column(expected, "V"));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, ValueCopyTest,
                         ::testing::Combine(::testing::Values(mtpfFast, mtpfBalanced, mtpfSmall),
                                            ::testing::Values(mtpfFast, mtpfBalanced, mtpfSmall)));

TEST(ValueCopyErrorsTest, RefusesWhatSetDataRefuses) {
  Module module;
  TmtMemTable* source = module.OpenTable("Sorgente", {{"N", ftInteger}, {"T", ftString, 8}});
  AppendRow(source, {"5", "abc"});
  TmtMemTable* target = module.OpenTable("Destinazione", {{"N", ftInteger}, {"F", ftFloat}});
  const TmtValueCopy number{source->FieldByName("N"), target->FieldByName("N")};
  const TmtValueCopy retyped{source->FieldByName("N"), target->FieldByName("F")};

  EXPECT_FAILS_WITH(target->CopyValues(*source, {&number, 1}), EDatabaseError,
                    "Dataset is not in edit mode.");
  target->Append();
  EXPECT_FAILS_WITH(target->CopyValues(*source, {&retyped, 1}), EDatabaseError,
                    "Cannot copy field 'N' into field 'F' of another type");
  target->FieldByName("N")->SetReadOnly(true);
  EXPECT_FAILS_WITH(target->CopyValues(*source, {&number, 1}), EDatabaseError,
                    "Field N is read only");
  target->FieldByName("N")->SetReadOnly(false);
  target->CopyValues(*source, {&number, 1});
  target->Post();
  EXPECT_EQ(Column(target, "N"), std::vector<std::string>{"5"});

  // An integer the narrower field cannot hold fails as SetAsInteger fails, and stores nothing.
  TmtMemTable* wide = module.OpenTable("Larga", {{"N", ftInteger}});
  AppendRow(wide, {"70000"});
  TmtMemTable* narrow = module.OpenTable("Stretta", {{"S", ftSmallint}, {"W", ftWord}});
  const TmtValueCopy into_smallint{wide->FieldByName("N"), narrow->FieldByName("S")};
  narrow->Append();
  EXPECT_FAILS_WITH(narrow->CopyValues(*wide, {&into_smallint, 1}), EDatabaseError,
                    "70000 is not a valid value for field 'S'. The allowed range is -32768 to "
                    "32767");
  EXPECT_TRUE(narrow->FieldByName("S")->IsNull());
  wide->Edit();
  wide->FieldByName("N")->SetAsInteger(-1);
  wide->Post();
  const TmtValueCopy into_word{wide->FieldByName("N"), narrow->FieldByName("W")};
  EXPECT_FAILS_WITH(narrow->CopyValues(*wide, {&into_word, 1}), EDatabaseError,
                    "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535");
}

}  // namespace
}  // namespace qp::test
