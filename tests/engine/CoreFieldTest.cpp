/*
 * Checks how table fields convert, store and refuse values. The fixture cases share one open
 * table: each puts it in insert or edit state, writes through a field, then reads the value back
 * or expects an exception with its exact text. Field definitions and memo streams are tested on
 * objects of their own. Writes go between Append or Edit and Post or Cancel, since a write in any
 * other state is refused.
 */
#include <cstring>

#include "CoreTestSupport.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::FieldSpec;

class FieldTest : public ::testing::Test {
 protected:
  // Has to stay declared before the table: members are initialised in declaration order and the
  // table's initialiser calls this one. The framework builds a new fixture for each test, so
  // records and labels set in one test don't reach the next.
  test::Module module;
  TmtMemTable* t = module.OpenTable("TabellaProva", {{"Nome", ftString, 8},
                                                     {"Numero", ftInteger},
                                                     {"Piccolo", ftSmallint},
                                                     {"Parola", ftWord},
                                                     {"Importo", ftFloat},
                                                     {"Flag", ftBoolean},
                                                     {"Giorno", ftDate},
                                                     {"Ora", ftTime},
                                                     {"Quando", ftDateTime},
                                                     {"Soldi", ftCurrency},
                                                     {"Bcd", ftBCD},
                                                     {"Note", ftMemo}});
};

// Texts use a decimal comma and day-first dates. Each case gets its own record, so a field left
// null by one case can't affect the next.
TEST_F(FieldTest, TextWrittenAndReadBack) {
  struct Case {
    const char* field;
    std::string text;
    std::string shown;  // "<null>" when the field ends null
  } cases[] = {
      {"Nome", "Rossi", "Rossi"},
      {"Nome", "Abcdefghijk", "Abcdefgh"},  // cut to Size
      {"Nome", "", ""},                     // a string field keeps empty text
      {"Numero", "-42", "-42"},
      {"Numero", "", "<null>"},  // empty text makes other fields null
      {"Piccolo", "32767", "32767"},
      {"Parola", "65535", "65535"},
      {"Importo", "1,5", "1,5"},
      {"Importo", "0,1", "0,1"},
      {"Importo", "", "<null>"},
      {"Flag", "t", "True"},
      {"Flag", "FA", "False"},
      {"Flag", "f", "False"},  // "False" is tried first
      {"Giorno", "29/02/2024", "29/02/2024"},
      {"Ora", "07:05:03", "07:05:03"},
      {"Quando", "29/02/2024 07:05:03", "29/02/2024 07:05:03"},
      {"Quando", "29/02/2024", "29/02/2024"},  // time left out at midnight
      {"Soldi", "12,25", "12,25"},
      {"Bcd", "-3,1416", "-3,1416"},
      {"Note", test::Ansi("già più"), test::Ansi("già più")},
  };
  for (const Case& c : cases) {
    t->Append();
    t->FieldByName(c.field)->SetAsString(c.text);
    t->Post();
    TField* f = t->FieldByName(c.field);
    // Null is checked before the text is read, so that an empty Nome and a null Numero, both
    // written from "", can't pass for each other.
    EXPECT_EQ(f->IsNull() ? std::string("<null>") : f->AsString(), c.shown)
        << c.field << " <- '" << c.text << "'";
    EXPECT_EQ(f->IsNull(), c.shown == "<null>") << c.field;
  }
}

TEST_F(FieldTest, BadTextFailsWithTheFieldName) {
  struct Case {
    const char* field;
    const char* text;
    const char* message;
  } cases[] = {
      {"Numero", "abc", "'abc' is not a valid integer value for field 'Numero'"},
      {"Numero", "1,5", "'1,5' is not a valid integer value for field 'Numero'"},
      {"Importo", "1.5", "'1.5' is not a valid floating point value for field 'Importo'"},
      {"Flag", "x", "'x' is not a valid boolean value for field 'Flag'"},
      {"Flag", "Falsey", "'Falsey' is not a valid boolean value for field 'Flag'"},
  };
  // One Append serves every case: a refused text must leave the record open for the next attempt,
  // which the state check after the loop confirms.
  t->Append();
  for (const Case& c : cases) {
    EXPECT_FAILS_WITH(t->FieldByName(c.field)->SetAsString(c.text), EConvertError, c.message);
  }
  EXPECT_EQ(t->State(), dsInsert);  // still usable
  // Once a display label is set, the message quotes it in place of the field name.
  t->FieldByName("Flag")->SetDisplayLabel("Attivo");
  EXPECT_FAILS_WITH(t->FieldByName("Flag")->SetAsString("x"), EConvertError,
                    "'x' is not a valid boolean value for field 'Attivo'");
  t->Cancel();
}

TEST_F(FieldTest, ValuesUseTheStoreNativeForms) {
  // The written values are picked so the raw results can be worked out by hand. 30/12/1899 is day
  // 0 as a date-time and is stored as day 693594. One hour and 5 ms is stored as 3600005 ms.
  // 1/1/1900 is two days later, so the stamp is (693594 + 2) days of 86400000 ms, plus 1000 for
  // the one second.
  t->Append();
  t->FieldByName("Giorno")->SetAsDateTime(EncodeDate(1899, 12, 30));
  t->FieldByName("Ora")->SetAsDateTime(EncodeTime(1, 0, 0, 5));
  t->FieldByName("Quando")->SetAsDateTime(EncodeDate(1900, 1, 1) + EncodeTime(0, 0, 1, 0));
  t->FieldByName("Flag")->SetAsBoolean(true);
  t->FieldByName("Numero")->SetAsInteger(-7);
  t->Post();

  int32_t date[2] = {0, 0};
  ASSERT_TRUE(t->FieldByName("Giorno")->GetData(date));
  EXPECT_EQ(date[0], 693594);
  int32_t time[2] = {0, 0};
  ASSERT_TRUE(t->FieldByName("Ora")->GetData(time));
  EXPECT_EQ(time[0], 3600005);
  double stamp = 0;
  ASSERT_TRUE(t->FieldByName("Quando")->GetData(&stamp));
  EXPECT_EQ(stamp, (693594 + 2) * 86400000.0 + 1000);
  int16_t flag = 0;
  ASSERT_TRUE(t->FieldByName("Flag")->GetData(&flag));
  EXPECT_EQ(flag, 1);
  // The raw boolean takes two bytes, which is why it is read into an int16_t and not a bool.
  EXPECT_EQ(t->FieldByName("Flag")->DataSize(), 2);
  EXPECT_EQ(t->FieldByName("Giorno")->AsDateTime(), 0);
  EXPECT_EQ(t->FieldByName("Numero")->AsVariant(), TVariant(-7));
  EXPECT_TRUE(t->FieldByName("Nome")->AsVariant().IsNull());
  // Nome was never set in this record, so GetData reports null by returning false.
  EXPECT_FALSE(t->FieldByName("Nome")->GetData(nullptr));
}

TEST_F(FieldTest, VariantsFollowTheTextRules) {
  t->Append();
  t->FieldByName("Numero")->SetAsVariant(TVariant(std::string("")));
  EXPECT_TRUE(t->FieldByName("Numero")->IsNull());
  t->FieldByName("Nome")->SetAsVariant(TVariant(std::string("")));
  EXPECT_FALSE(t->FieldByName("Nome")->IsNull());
  t->FieldByName("Importo")->SetAsVariant(TVariant(int32_t{3}));
  EXPECT_EQ(t->FieldByName("Importo")->AsFloat(), 3.0);
  // A date field drops the time of day: 45000.75 is 18:00 on day 45000 and reads back as 45000.
  t->FieldByName("Giorno")->SetAsVariant(TVariant::FromDateTime(45000.75));
  EXPECT_EQ(t->FieldByName("Giorno")->AsDateTime(), 45000);
  t->FieldByName("Numero")->SetAsVariant(TVariant());
  EXPECT_TRUE(t->FieldByName("Numero")->IsNull());
  // A number outside the field's range is an EDatabaseError, unlike unreadable text, which is an
  // EConvertError.
  EXPECT_FAILS_WITH(t->FieldByName("Piccolo")->SetAsInteger(40000), EDatabaseError,
                    "40000 is not a valid value for field 'Piccolo'. The allowed range is "
                    "-32768 to 32767");
  t->Cancel();
}

TEST_F(FieldTest, FieldByNameNamesTheDatasetAndIgnoresCase) {
  EXPECT_EQ(t->FieldByName("nOmE"), t->Fields(0));
  // FindField answers a missing name with null, while FieldByName throws and puts the table's name
  // in the message.
  EXPECT_EQ(t->FindField("Manca"), nullptr);
  EXPECT_FAILS_WITH(t->FieldByName("Manca"), EDatabaseError,
                    "TabellaProva: Field 'Manca' not found");
}

TEST_F(FieldTest, WritesNeedEditStateAndAWritableField) {
  // The row is already posted when the helper returns, so the next write meets a table in browse
  // state.
  test::AppendRow(t, {"Rossi"});
  EXPECT_FAILS_WITH(t->FieldByName("Nome")->SetAsString("x"), EDatabaseError,
                    "Dataset is not in edit mode.");
  TField* nome = t->FieldByName("Nome");
  nome->SetReadOnly(true);
  nome->SetDisplayLabel("Cognome");
  t->Edit();
  EXPECT_FAILS_WITH(nome->SetAsString("x"), EDatabaseError, "Field Cognome is read only");
  EXPECT_EQ(t->State(), dsEdit);
  // Loading writes read-only fields.
  t->SetIgnoreReadOnly(true);
  nome->SetAsString("Bianchi");
  t->SetIgnoreReadOnly(false);
  t->Post();
  EXPECT_EQ(nome->AsString(), "Bianchi");
}

TEST(FieldDefsTest, LookupIgnoresCaseAndAssignCopies) {
  TFieldDefs defs;
  defs.Add("Nome", ftString, 20, true);
  defs.Add("Eta", ftSmallint);
  EXPECT_EQ(defs.IndexOf("ETA"), 1);
  EXPECT_EQ(defs.IndexOf("manca"), -1);
  EXPECT_EQ(defs.Items(1)->FieldNo(), 2);
  TFieldDefs copy;
  copy.Add("Altro", ftInteger);
  // Assign replaces what the target held: Altro is gone and the count is 2, not 3.
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0)->Name(), "Nome");
  EXPECT_EQ(copy.Items(0)->Size(), 20);
  EXPECT_TRUE(copy.Items(0)->Required());
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// Creating a write stream checks edit state and the read-only flag at once, before any byte is
// written; a read stream works while browsing. The inner blocks matter: the field takes the new
// value when the stream is destroyed, so each check of the result comes after the closing brace.
TEST(BlobStreamTest, WritesReplaceTheValueOnRelease) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Note", ftMemo}, {"N", ftInteger}});
  TField* note = t->FieldByName("Note");
  test::AppendRow(t, {"prima", "1"});
  EXPECT_FAILS_WITH(t->CreateBlobStream(note, TmtCustomMemTable::TBlobStreamMode::bmWrite),
                    EDatabaseError, "Dataset is not in edit mode.");
  {
    auto read = t->CreateBlobStream(note, TmtCustomMemTable::TBlobStreamMode::bmRead);
    // Zero-filled so that the five bytes read end in a terminator for the string comparison.
    char buf[16] = {};
    EXPECT_EQ(read->Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "prima");
  }
  t->Edit();
  {
    auto rw = t->CreateBlobStream(note, TmtCustomMemTable::TBlobStreamMode::bmReadWrite);
    // Read-write mode starts with the current value, so moving to the end makes the 7 bytes follow
    // "prima" instead of overwriting it.
    rw->Seek(0, SeekOrigin::End);
    rw->WriteBuffer(" e dopo", 7);
  }
  EXPECT_EQ(note->AsString(), "prima e dopo");
  t->Post();
  EXPECT_EQ(note->AsString(), "prima e dopo");
  // Opening for writing alone starts empty, so releasing the stream untouched clears the memo.
  // Cancel then brings back the posted text.
  t->Edit();
  { auto w = t->CreateBlobStream(note, TmtCustomMemTable::TBlobStreamMode::bmWrite); }
  EXPECT_TRUE(note->IsNull());  // an empty result makes the value null
  t->Cancel();
  EXPECT_EQ(note->AsString(), "prima e dopo");
  note->SetReadOnly(true);
  t->Edit();
  EXPECT_FAILS_WITH(t->CreateBlobStream(note, TmtCustomMemTable::TBlobStreamMode::bmWrite),
                    EDatabaseError, "Field Note is read only");
  t->Cancel();
}

}  // namespace
}  // namespace qp
