// A record's image must be what its fields give, value by value, whichever way the table keeps
// them (in place, in var-length blocks, packed), and must tell every two values apart: a
// fingerprint built on it would otherwise pass a changed value.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/Fields.h"
#include "engine/RecordImage.h"

namespace qp::test {
namespace {

constexpr char kNull[] = "<null>";

struct ImageCase {
  const char* label;
  TFieldType type;
  int size;
  std::vector<std::string> values;  // distinct values, as text; kNull leaves the field null
};

// Texts longer than 12 are var-length blocks in a balanced or small table and in place in a
// fast one; a small table packs its blocks.
const std::vector<ImageCase> kCases = {
    {"short text", ftString, 10, {kNull, "", "abc", "abd", "0123456789", "citt\xE0"}},
    {"long text", ftString, 40, {kNull, "", "x", std::string(40, 'y'), "a b c "}},
    {"smallint", ftSmallint, 0, {kNull, "0", "-32768", "7", "256"}},
    {"integer", ftInteger, 0, {kNull, "0", "-2147483648", "2147483647", "1"}},
    {"word", ftWord, 0, {kNull, "0", "65535", "1"}},
    {"boolean", ftBoolean, 0, {kNull, "True", "False"}},
    {"float", ftFloat, 0, {kNull, "0", "0,1", "0,10000000000000002", "-3,5"}},
    {"currency", ftCurrency, 0, {kNull, "0", "1,5", "1,5001", "-2"}},
    {"bcd", ftBCD, 0, {kNull, "0", "12,3456", "12,3457", "-1"}},
    {"date", ftDate, 0, {kNull, "15/03/2024", "16/03/2024", "01/01/0100"}},
    {"time", ftTime, 0, {kNull, "12:00:00", "12:00:01", "23:59:59"}},
    {"date-time", ftDateTime, 0, {kNull, "15/03/2024 12:00:00", "15/03/2024 12:00:01"}},
    {"bytes", ftBytes, 4, {kNull, "abcd", "abce", std::string("\0\0\0\0", 4)}},
    {"var-bytes", ftVarBytes, 20, {kNull, "", "a", "ab", std::string(20, 'z')}},
    {"memo", ftMemo, 0, {kNull, "nota", "note", std::string(300, 'm')}},
};

constexpr TmtPerformance kPerformances[] = {mtpfFast, mtpfBalanced, mtpfSmall};

class RecordImageTest : public ::testing::Test {
 protected:
  // A table of an integer and the case's field, one record per value, in a table kept as
  // `performance` says.
  TmtMemTable* Fill(const ImageCase& c, TmtPerformance performance) {
    TmtMemTable* t =
        module.Table("T" + std::to_string(++tables_), {{"Id", ftInteger}, {"V", c.type, c.size}});
    t->SetPerformance(performance);
    t->Open();
    for (size_t i = 0; i < c.values.size(); ++i) {
      t->Append();
      t->FieldByName("Id")->SetAsInteger(static_cast<int32_t>(i));
      if (c.values[i] != kNull) t->FieldByName("V")->SetAsString(c.values[i]);
      t->Post();
    }
    return t;
  }

  // Each record's image, from its bytes, and the same through the field standing on it.
  static void Images(TmtMemTable& t, std::vector<std::string>& from_record,
                     std::vector<std::string>& through_field) {
    const TField* v = t.FieldByName("V");
    const TmtRecordImage image(t, {v});
    for (TmtRecord* r : t.Common().Records()) {
      if (r == nullptr) continue;
      t.SetOverrideRecord(r);
      image.Append(r, from_record.emplace_back());
      TmtRecordImage::AppendField(*v, through_field.emplace_back());
    }
    t.SetOverrideRecord(nullptr);
  }

  Module module;
  int tables_ = 0;
};

TEST_F(RecordImageTest, RecordBytesGiveWhatTheFieldsGiveAndTellEveryValueApart) {
  for (const ImageCase& c : kCases) {
    for (const TmtPerformance performance : kPerformances) {
      SCOPED_TRACE(std::string(c.label) + ", performance " +
                   std::to_string(static_cast<int>(performance)));
      TmtMemTable* t = Fill(c, performance);
      std::vector<std::string> from_record, through_field;
      Images(*t, from_record, through_field);
      ASSERT_EQ(from_record.size(), c.values.size());
      EXPECT_EQ(from_record, through_field);
      EXPECT_EQ(std::set<std::string>(from_record.begin(), from_record.end()).size(),
                c.values.size());
    }
  }
}

TEST_F(RecordImageTest, DatesThatReadBackAsNullLookLikeNull) {
  const ImageCase cases[] = {
      {"date", ftDate, 0, {kNull, "30/12/1899"}},
      {"time", ftTime, 0, {kNull, "00:00:00"}},
      {"date-time", ftDateTime, 0, {kNull, "30/12/1899"}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.label);
    TmtMemTable* t = Fill(c, mtpfBalanced);
    ASSERT_FALSE(t->FieldByName("V")->IsNull());  // held as a value
    std::vector<std::string> from_record, through_field;
    Images(*t, from_record, through_field);
    ASSERT_EQ(from_record.size(), 2u);
    EXPECT_EQ(from_record[1], from_record[0]);
    EXPECT_EQ(through_field[1], through_field[0]);
  }
}

// The image of several fields is each field's in the order asked, not the record's: tables of
// other layouts (another field order, a field more, texts in place) give the same image.
TEST_F(RecordImageTest, FieldsAreLaidOutInTheOrderAskedWhateverTheLayout) {
  TmtMemTable* a =
      module.OpenTable("A", {{"Nome", ftString, 30}, {"Importo", ftFloat}, {"Giorno", ftDate}});
  TmtMemTable* b = module.Table(
      "B",
      {{"Giorno", ftDate}, {"Altro", ftInteger}, {"Importo", ftFloat}, {"Nome", ftString, 30}});
  b->SetPerformance(mtpfFast);
  b->Open();
  std::string image_a, image_b;
  for (TmtMemTable* t : {a, b}) {
    t->Append();
    t->FieldByName("Nome")->SetAsString("Rossi Mario");
    t->FieldByName("Importo")->SetAsFloat(2.5);
    t->FieldByName("Giorno")->SetAsString("15/03/2024");
    t->Post();
    const TmtRecordImage image(
        *t, {t->FieldByName("Nome"), t->FieldByName("Importo"), t->FieldByName("Giorno")});
    TmtRecord* r = t->Common().RecordAt(0);
    t->SetOverrideRecord(r);
    image.Append(r, t == a ? image_a : image_b);
    t->SetOverrideRecord(nullptr);
  }
  EXPECT_FALSE(image_a.empty());
  EXPECT_EQ(image_a, image_b);
}

}  // namespace
}  // namespace qp::test
