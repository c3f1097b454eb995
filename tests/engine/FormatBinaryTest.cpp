// The binary table file format: what a save writes byte for byte, what a load reads from every
// layout version, and what survives a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FormatTestSupport.h"
#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "platform/SysUtils.h"

namespace qp {
namespace {

using test::FileValue;
using test::Hex;
using test::kIndexCaseInsensitive;
using test::kIndexDescending;
using test::kIndexUnique;
using test::kNoVersionNumber;
using test::kNull;
using test::StoredField;
using test::TableFileBuilder;
using test::Unhex;

class BinaryFormatTest : public test::FormatFixture {
 protected:
  // A table with one string field "Nome" of the given size.
  TmtMemTable* NameTable(int size = 20) {
    TmtMemTable* t = NewTable();
    CreateField(t, ftString, "Nome", size);
    t->Open();
    return t;
  }
  void AddName(TmtMemTable* t, const FileValue& value) {
    AddRecord(t, [&] {
      if (!value.IsNull()) t->Fields(0)->SetAsString(std::get<std::string>(value.Get()));
    });
  }
  // Field values of every record, in record order, as their text ("<null>" for null).
  static std::vector<std::string> Rows(TmtMemTable* t) {
    std::vector<std::string> rows;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int i = 0; i < t->FieldCount(); ++i) {
        if (i > 0) row += "|";
        row += t->Fields(i)->IsNull() ? "<null>" : t->Fields(i)->AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }
};

// ---------------------------------------------------------------------------------------------
// Writing.

TEST_F(BinaryFormatTest, WritesTheFiftyNineByteExample) {
  TmtMemTable* t = NameTable();
  AddName(t, "abc");
  const std::string expected = Unhex(
      "54 50 46 30 03 FB 00 01 06 04 4E 6F 6D 65 06 06 53 74 72 69 6E 67 02 14 06 04 4E 6F 6D 65"
      " 06 00 02 14 08 08 06 04 44 61 74 61 06 00 00 01 00 01 01 02 00 08 06 03 61 62 63 00 00");
  EXPECT_EQ(Hex(SaveBytes(t)), Hex(expected));

  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, expected);
  ASSERT_EQ(back->FieldCount(), 1);
  EXPECT_EQ(back->Fields(0)->FieldName(), "Nome");
  EXPECT_EQ(back->Fields(0)->DataType(), ftString);
  EXPECT_EQ(back->Fields(0)->Size(), 20);
  EXPECT_EQ(Rows(back), std::vector<std::string>{"abc"});
}

TEST_F(BinaryFormatTest, EmptyTableEndsWithTwoEmptySectionsAndLoadsBack) {
  TmtMemTable* t = NameTable();
  const std::string bytes = SaveBytes(t);
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 4)), "01 00 01 00");
  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, bytes);
  EXPECT_TRUE(back->Active());
  EXPECT_EQ(back->FieldCount(), 1);
  EXPECT_EQ(back->RecordCount(), 0);
}

// The record section of each value, as written after the 44 bytes of header and field
// definitions and the empty index section.
TEST_F(BinaryFormatTest, StringValuesAndNulls) {
  const std::string s255(255, 'a');
  const std::string s256(256, 'b');
  struct Case {
    FileValue value;
    std::string record_bytes;
  } cases[] = {
      {kNull, Unhex("01 02 00 09 00")},
      {"", Unhex("01 02 00 08 06 00 00")},
      {"gi\xE0", Unhex("01 02 00 08 06 03 67 69 E0 00")},
      {s255, Unhex("01 02 00 08 06 FF") + s255 + Unhex("00")},
      {s256, Unhex("01 02 00 08 0C 00 01 00 00") + s256 + Unhex("00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.record_bytes.substr(0, 8)));
    TmtMemTable* t = NameTable(512);
    AddName(t, c.value);
    const std::string bytes = SaveBytes(t);
    const std::string header = TableFileBuilder().Field("Nome", "String", 512).Bytes();
    // header ends with: 00 (fields end) 01 00 (indexes) 01 00 (no records)
    const std::string prefix = header.substr(0, header.size() - 1);
    ASSERT_EQ(bytes.substr(0, prefix.size()), prefix);
    EXPECT_EQ(Hex(bytes.substr(prefix.size())), Hex(c.record_bytes + Unhex("00")));

    TmtMemTable* back = NewTable("Copia");
    LoadBytes(back, bytes);
    back->First();
    ASSERT_EQ(back->RecordCount(), 1);
    EXPECT_EQ(back->Fields(0)->IsNull(), c.value.IsNull());
    if (!c.value.IsNull()) {
      EXPECT_EQ(back->Fields(0)->AsString(), std::get<std::string>(c.value.Get()));
    }
  }
}

TEST_F(BinaryFormatTest, NumbersDatesAndBooleansByType) {
  struct Case {
    TFieldType type;
    const char* type_name;
    std::function<void(TField*)> set;
    std::string value_bytes;  // after the "not null" 08
    std::string read_back;    // AsString after loading, "<null>" for null
  };
  const Case cases[] = {
      {ftInteger, "Integer", [](TField* f) { f->SetAsInteger(127); }, Unhex("02 7F"), "127"},
      {ftInteger, "Integer", [](TField* f) { f->SetAsInteger(128); }, Unhex("03 80 00"), "128"},
      {ftInteger, "Integer", [](TField* f) { f->SetAsInteger(-129); }, Unhex("03 7F FF"), "-129"},
      {ftInteger, "Integer", [](TField* f) { f->SetAsInteger(32768); }, Unhex("04 00 80 00 00"),
       "32768"},
      {ftSmallint, "SmallInt", [](TField* f) { f->SetAsInteger(-1); }, Unhex("02 FF"), "-1"},
      {ftWord, "Word", [](TField* f) { f->SetAsInteger(40000); }, Unhex("04 40 9C 00 00"), "40000"},
      {ftBoolean, "Boolean", [](TField* f) { f->SetAsBoolean(true); }, Unhex("09"), "True"},
      {ftBoolean, "Boolean", [](TField* f) { f->SetAsBoolean(false); }, Unhex("08"), "False"},
      {ftFloat, "Float", [](TField* f) { f->SetAsFloat(1.0); },
       Unhex("05 00 00 00 00 00 00 00 80 FF 3F"), "1"},
      {ftFloat, "Float", [](TField* f) { f->SetAsFloat(0.1); },
       Unhex("05 00 D0 CC CC CC CC CC CC FB 3F"), "0,1"},
      {ftDate, "Date", [](TField* f) { f->SetAsDateTime(39462.0); },
       Unhex("05 00 00 00 00 00 00 26 9A 0E 40"), "15/01/2008"},
      // 30 December 1899 is written as a value but reads back as null.
      {ftDate, "Date", [](TField* f) { f->SetAsDateTime(0.0); },
       Unhex("05 00 00 00 00 00 00 00 00 00 00"), "<null>"},
      {ftTime, "Time", [](TField* f) { f->SetAsDateTime(0.0); },
       Unhex("05 00 00 00 00 00 00 00 00 00 00"), "<null>"},
      {ftDateTime, "DateTime", [](TField* f) { f->SetAsDateTime(39462.5); },
       Unhex("05 00 00 00 00 00 80 26 9A 0E 40"), "15/01/2008 12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type_name) + " " + c.read_back);
    TmtMemTable* t = NewTable();
    CreateField(t, c.type, "Valore");
    t->Open();
    AddRecord(t, [&] { c.set(t->Fields(0)); });
    const std::string bytes = SaveBytes(t);
    const std::string tail = Unhex("01 02 00 08") + c.value_bytes + Unhex("00 00");
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - tail.size())), Hex(tail));
    EXPECT_NE(bytes.find(TableFileBuilder::Str(c.type_name)), std::string::npos);

    TmtMemTable* back = NewTable("Copia");
    LoadBytes(back, bytes);
    EXPECT_EQ(back->Fields(0)->DataType(), c.type);
    EXPECT_EQ(Rows(back), std::vector<std::string>{c.read_back});
  }
}

TEST_F(BinaryFormatTest, RawBytesCurrencyAndBlobs) {
  const std::string picture("\x89PNG\0\x01\xFF", 7);
  const std::string memo(300, 'm');
  const std::string bytes =
      TableFileBuilder()
          .Field("Grezzi", "Bytes", 4)
          .Field("Variabili", "VarBytes", 6)
          .Field("Importo", "Currency")
          .Field("Testo", "Memo")
          .Field("Immagine", "Graphic")
          .Record({std::string("\x01\x02", 2), std::string("\x03\x00xyz\0\0\0", 8), 12.34567, memo,
                   picture})
          .Bytes();
  TmtMemTable* t = NewTable();
  LoadBytes(t, bytes);
  t->First();
  // Bytes are the field's raw data: a short value is padded with zeros to the data size.
  EXPECT_EQ(t->Fields(0)->AsString(), std::string("\x01\x02\0\0", 4));
  EXPECT_EQ(t->Fields(1)->AsString(), "xyz");  // length prefix 3, then the bytes
  EXPECT_EQ(t->Fields(2)->AsCurrency(), 12.3457);
  EXPECT_EQ(t->Fields(3)->AsString(), memo);
  EXPECT_EQ(t->Fields(4)->AsString(), picture);

  const std::string again = SaveBytes(t);
  EXPECT_NE(again.find(TableFileBuilder::Str(std::string("\x01\x02\0\0", 4))), std::string::npos);
  EXPECT_NE(again.find(TableFileBuilder::Str(std::string("\x03\x00xyz\0\0\0", 8))),
            std::string::npos);
  EXPECT_NE(again.find(TableFileBuilder::Float(12.3457)), std::string::npos);
  EXPECT_NE(again.find(TableFileBuilder::LongStr(memo)), std::string::npos);
}

// A BCD value is a currency value: up to the doubles nearest the currency limits it loads,
// holds its value to four decimal places and is written back bit for bit; the native form
// holds the limit itself. Scaling such a value to ten-thousandths overflows 64 bits, which once
// saved the limits as 0.
TEST_F(BinaryFormatTest, BcdValuesUpToTheCurrencyLimitsLoadAndSaveBack) {
  const double limite = 922337203685477.58;  // the double nearest 922337203685477.5807
  struct Case {
    double stored;
    double held;             // what the field gives and the save writes
    std::string native_hex;  // the field's native form, its first bytes; empty: not checked
  };
  const Case cases[] = {
      {limite, limite, "13 04 92 23 37 20 36 85 47 75 80 70"},
      {-limite, -limite, "13 84 92 23 37 20 36 85 47 75 80 80"},
      {std::nextafter(limite, 0.0), std::nextafter(limite, 0.0),
       "13 04 92 23 37 20 36 85 47 75 00 00"},
      // Past 2^53 ten-thousandths: the value's own digits, rounded to four places.
      {900719925474.1, 900719925474.1, "10 04 90 07 19 92 54 74 10 00"},
      {0.1 + 0.2, 0.3, "05 04 03 00 00"},
      {-12.34567, -12.3457, "06 84 12 34 57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TmtMemTable* t = NewTable();
    LoadBytes(t, TableFileBuilder().Field("Importo", "BCD").Record({c.stored}).Bytes());
    t->First();
    EXPECT_EQ(t->Fields(0)->AsFloat(), c.held);
    uint8_t native[34] = {};
    ASSERT_TRUE(t->Fields(0)->GetData(native));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(native), 34)).rfind(c.native_hex, 0), 0u)
        << Hex(std::string(reinterpret_cast<char*>(native), 34));
    EXPECT_EQ(Hex(SaveBytes(t)),
              Hex(TableFileBuilder().Field("Importo", "BCD").Record({c.held}).Bytes()));
  }

  // Further out no currency value comes near: the field refuses it, naming itself.
  for (double far : {std::nextafter(limite, 1e300), -std::nextafter(limite, 1e300), 1e300,
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(far);
    const std::string message =
        "'" + FloatToStr(far) + "' is not a valid BCD value for field 'Importo'";
    TmtMemTable* t = NewTable();
    EXPECT_THROW_MSG(LoadBytes(t, TableFileBuilder().Field("Importo", "BCD").Record({far}).Bytes()),
                     EConvertError, message);
    t->Append();
    EXPECT_THROW_MSG(t->Fields(0)->SetAsFloat(far), EConvertError, message);
    EXPECT_TRUE(t->Fields(0)->IsNull());
    t->Cancel();
  }
}

// One odd date must not stop years of records: a date of year 20000 or before year 1 loads,
// is written back bit for bit, and survives a copy through its text (what a retyped table's
// import does). A value no date can be made of is damage.
TEST_F(BinaryFormatTest, DatesOfAnyYearAFieldHoldsLoadAndTravel) {
  struct Case {
    const char* what;
    double day;
    double instant;
  } cases[] = {
      {"year 20000", EncodeDate(20000, 1, 1), EncodeDate(20000, 1, 1) + 0.75},
      {"year 44 BC", EncodeDate(-43, 3, 15), EncodeDate(-43, 3, 15) - 0.25},
      {"year 0", EncodeDate(0, 12, 31), EncodeDate(0, 12, 31) - 0.5},
      {"far future", EncodeDate(5000000, 6, 1), EncodeDate(5000000, 6, 1) + 0.125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = TableFileBuilder()
                                  .Field("Giorno", "Date")
                                  .Field("Istante", "DateTime")
                                  .Record({c.day, c.instant})
                                  .Bytes();
    TmtMemTable* t = NewTable();
    LoadBytes(t, bytes);
    t->First();
    EXPECT_EQ(t->Fields(0)->AsDateTime(), c.day);
    EXPECT_EQ(t->Fields(1)->AsDateTime(), c.instant);
    EXPECT_EQ(Hex(SaveBytes(t)), Hex(bytes));

    TmtMemTable* copy = NewTable("Copia");
    CreateField(copy, ftDate, "Giorno");
    CreateField(copy, ftDateTime, "Istante");
    copy->Open();
    AddRecord(copy, [&] {
      for (int i = 0; i < 2; ++i) copy->Fields(i)->SetAsString(t->Fields(i)->AsString());
    });
    EXPECT_EQ(copy->Fields(0)->AsDateTime(), c.day);
    EXPECT_EQ(copy->Fields(1)->AsDateTime(), c.instant);
  }

  for (double damaged : {1e300, -3e9, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(damaged);
    TmtMemTable* t = NewTable();
    EXPECT_THROW_MSG(
        LoadBytes(t, TableFileBuilder().Field("Giorno", "Date").Record({damaged}).Bytes()),
        EReadError, "Invalid property value");
  }
  TmtMemTable* t = NewTable();
  CreateField(t, ftDateTime, "Istante");
  t->Open();
  t->Append();
  EXPECT_THROW_MSG(t->Fields(0)->SetAsDateTime(1e300), EConvertError,
                   "'1E300' is not a valid date and time value for field 'Istante'");
  t->Cancel();
}

// A stored auto-increment value raises the counter, so the next new record continues after it.
TEST_F(BinaryFormatTest, AutoIncValuesRaiseTheCounter) {
  const std::string bytes = TableFileBuilder()
                                .Field("Id", "AutoInc")
                                .Field("Nome", "String", 10)
                                .Record({5, "a"})
                                .Record({41, "b"})
                                .Record({7, "c"})
                                .Bytes();
  TmtMemTable* t = NewTable();
  LoadBytes(t, bytes);
  EXPECT_EQ(t->Common().AutoIncMax(), 41);
  AddRecord(t, [&] { t->Fields(1)->SetAsString("d"); });
  EXPECT_EQ(Rows(t).back(), "42|d");
}

TEST_F(BinaryFormatTest, FieldAttributesAndIndexDefinitionsRoundTrip) {
  TmtMemTable* t = NewTable();
  TField* name = CreateField(t, ftString, "Denominazione", 64);
  name->SetDisplayLabel("Ragione sociale");
  name->SetDisplayWidth(30);
  name->SetEditMask(">aaa");
  name->SetRequired(true);
  name->SetReadOnly(true);
  CreateField(t, ftInteger, "IdCliente");
  CreateField(t, ftBoolean, "Attivo");
  t->IndexDefs().Add("IxNome", "Denominazione", ixCaseInsensitive | ixDescending);
  t->IndexDefs().Add("IxId", "IdCliente", ixUnique | ixPrimary);
  t->Open();
  const std::string bytes = SaveBytes(t);
  // Widths: own 30; Integer default 10; Boolean default 5.
  EXPECT_NE(bytes.find(TableFileBuilder::Str("Ragione sociale") + TableFileBuilder::Str(">aaa") +
                       TableFileBuilder::Int(30) + TableFileBuilder::Bool(true) +
                       TableFileBuilder::Bool(true)),
            std::string::npos);
  // (label, edit mask, width)
  EXPECT_NE(bytes.find(TableFileBuilder::Str("Attivo") + TableFileBuilder::Str("") +
                       TableFileBuilder::Int(5)),
            std::string::npos);
  EXPECT_NE(bytes.find(TableFileBuilder::Str("IdCliente") + TableFileBuilder::Str("") +
                       TableFileBuilder::Int(10)),
            std::string::npos);

  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, bytes);
  TField* f = back->FieldByName("Denominazione");
  EXPECT_EQ(f->DisplayLabel(), "Ragione sociale");
  EXPECT_EQ(f->DisplayWidth(), 30);
  EXPECT_EQ(f->EditMask(), ">aaa");
  EXPECT_TRUE(f->Required());
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(back->FieldByName("Attivo")->DisplayWidth(), 5);
  ASSERT_EQ(back->IndexDefs().Count(), 2);
  EXPECT_EQ(back->IndexDefs().Items(0)->Name(), "IxNome");
  EXPECT_EQ(back->IndexDefs().Items(0)->Fields(), "Denominazione");
  EXPECT_EQ(back->IndexDefs().Items(0)->Options(), TIndexOptions{ixCaseInsensitive | ixDescending});
  EXPECT_EQ(back->IndexDefs().Items(1)->Options(), TIndexOptions{ixUnique});  // no ixPrimary
}

// ---------------------------------------------------------------------------------------------
// Reading older layouts.

TEST_F(BinaryFormatTest, ReadsEveryLayoutVersion) {
  for (int version : {kNoVersionNumber, 100, 150, 199, 200, 229, 230, 248, 249, 250, 251, 300}) {
    SCOPED_TRACE(version);
    TableFileBuilder b(version);
    const int v = b.EffectiveVersion();
    b.Field(StoredField("Nome", "String", 30).Label("Cognome e nome").Kind("Data"))
        .Field("Eta", "SmallInt")
        .Field("Nato", "Date")
        .Field("Saldo", "Float");
    if (v >= 200) b.Index("IxNome", "Nome", kIndexCaseInsensitive);
    b.Record({"Rossi", 40, 39462.0, 0.1});
    b.Record({"Bianchi", -3, 0.0, 2.5}, v >= 230 ? 1 : 0);
    if (v >= 230) b.OlderVersion({"Bianco", -3, 0.0, 2.5}, 0);
    if (v >= 249) b.Record({kNull, kNull, kNull, kNull}, 2);

    TmtMemTable* t = NewTable();
    LoadBytes(t, b.Bytes());
    ASSERT_EQ(t->FieldCount(), 4);
    EXPECT_EQ(t->Fields(0)->DisplayLabel(), "Cognome e nome");
    EXPECT_EQ(t->Fields(1)->DataType(), ftSmallint);
    EXPECT_EQ(t->Fields(2)->DataType(), ftDate);
    std::vector<std::string> expected = {"Rossi|40|15/01/2008|0,1", "Bianchi|-3|<null>|2,5"};
    if (v >= 249) expected.push_back("<null>|<null>|<null>|<null>");
    EXPECT_EQ(Rows(t), expected);
    EXPECT_EQ(t->IndexDefs().Count(), v >= 200 ? 1 : 0);

    // Record status and older versions exist from 230 on.
    const std::vector<TmtRecord*>& records = t->Common().Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1]->VersionStatus, v >= 230 ? usModified : usUnmodified);
    EXPECT_EQ(records[1]->OlderVersion != nullptr, v >= 230);
    EXPECT_EQ(records[0]->RecordID, 0);
    EXPECT_EQ(records[1]->RecordID, 1);
    EXPECT_TRUE(records[1]->InStore());
  }
}

TEST_F(BinaryFormatTest, KindNamesFromVersion250) {
  struct Case {
    int version;
    const char* stored;
    TFieldKind expected;
  } cases[] = {
      {251, "Data", fkData},
      {251, "Calculated", fkCalculated},
      {251, "Lookup", fkLookup},
      {251, "InternalCalc", fkInternalCalc},
      {251, "Aggregate", fkAggregate},
      {251, "Nonsense", fkData},
      {251, "data", fkData},  // no match: Data
      {250, "InternalCalc", fkInternalCalc},
      {249, "Calculated", fkData},  // 249 stores no kind at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.stored);
    const std::string bytes = TableFileBuilder(c.version)
                                  .Field("Id", "Integer")
                                  .Field(StoredField("Extra", "Integer").Kind(c.stored))
                                  .Bytes();
    TmtMemTable* t = NewTable();
    LoadBytes(t, bytes);
    ASSERT_EQ(t->FieldCount(), 2);
    EXPECT_EQ(t->Fields(1)->FieldKind(), c.expected);
  }
}

TEST_F(BinaryFormatTest, AggregateFieldIsNeverSavedAgain) {
  TmtMemTable* t = NewTable();
  LoadBytes(t, TableFileBuilder(251)
                   .Field("Id", "Integer")
                   .Field(StoredField("Somma", "Integer").Kind("Aggregate"))
                   .Bytes());
  const std::string bytes = SaveBytes(t);
  EXPECT_NE(bytes.find(TableFileBuilder::Str("Id")), std::string::npos);
  EXPECT_EQ(bytes.find(TableFileBuilder::Str("Somma")), std::string::npos);
}

TEST_F(BinaryFormatTest, UnknownTypeNamesAreRejected) {
  for (const char* type : {"string", "STRING", "Unknown", "Cursor", "Text", ""}) {
    SCOPED_TRACE(type);
    const std::string bytes = TableFileBuilder(251).Field("Nome", type, 20).Record({"x"}).Bytes();
    TmtMemTable* t = NewTable();
    EXPECT_THROW_MSG(LoadBytes(t, bytes), EMemTableError,
                     std::string("Unknown field type (") + type + ")");
    // Also without redefinition, the stored types are checked.
    TmtMemTable* fixed = NameTable();
    TmtBinaryStreamFormat* keep = NewFormat();
    keep->sfDef = {sfSaveDef};
    EXPECT_THROW_MSG(LoadBytes(fixed, bytes, keep), EMemTableError,
                     std::string("Unknown field type (") + type + ")");
    EXPECT_TRUE(fixed->Active());
    EXPECT_EQ(fixed->FieldCount(), 1);
  }
}

TEST_F(BinaryFormatTest, DuplicateIndexNameIsAnError) {
  const std::string bytes = TableFileBuilder(251)
                                .Field("Nome", "String", 10)
                                .Index("Ix", "Nome")
                                .Index("IX", "Nome", kIndexDescending)
                                .Bytes();
  TmtMemTable* t = NewTable();
  EXPECT_THROW_MSG(LoadBytes(t, bytes), EDatabaseError, "Duplicate index name 'IX'");
}

// ---------------------------------------------------------------------------------------------
// Load behaviour.

TEST_F(BinaryFormatTest, LoadingTwiceRedefinesOrAppends) {
  const std::string bytes =
      TableFileBuilder().Field("Nome", "String", 20).Record({"a"}).Record({"b"}).Bytes();
  TmtMemTable* t = NewTable();
  LoadBytes(t, bytes);
  LoadBytes(t, bytes);
  EXPECT_EQ(t->RecordCount(), 2);

  TmtBinaryStreamFormat* append = NewFormat();
  append->sfDef = {sfSaveDef};  // no redefinition
  LoadBytes(t, bytes, append);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"a", "b", "a", "b"}));
}

// A detail table declared as the archive declares its declarations: loading a file that
// carries index definitions rebuilds the indexes, and the index the table names must be
// current again afterwards, or the master/detail link stops applying and a save writes the
// records in the file's order instead of by customer.
TEST_F(BinaryFormatTest, LoadingKeepsTheIndexTheTableNames) {
  TmtMemTable* customers = NewTable("TabellaClienti");
  CreateField(customers, ftInteger, "IdCliente");
  customers->Open();
  for (int id : {1, 2, 3}) AddRecord(customers, [&] { customers->Fields(0)->SetAsInteger(id); });
  auto* source = new TDataSource(&root_);
  source->SetDataSet(customers);

  TmtMemTable* t = NewTable("TabellaDichiarazioni");
  CreateField(t, ftInteger, "IdDichiarazione");
  CreateField(t, ftInteger, "IdCliente");
  t->IndexDefs().Add("IndiceDichiarazione", "IdDichiarazione", ixPrimary);
  t->IndexDefs().Add("IndiceClienteDichiarazione", "IdCliente", 0);
  t->SetIndexFieldNames("IdCliente");
  t->SetIndexName("IndiceClienteDichiarazione");
  t->SetMasterSource(source);
  t->SetMasterFields("IdCliente");
  t->SetAutoReposition(true);
  t->Open();

  // Already in the target layout, records not in customer order.
  TableFileBuilder file;
  file.Field("IdDichiarazione", "Integer")
      .Field("IdCliente", "Integer")
      .Index("IndiceDichiarazione", "IdDichiarazione")
      .Index("IndiceClienteDichiarazione", "IdCliente");
  for (const auto& [declaration, customer] :
       std::vector<std::pair<int, int>>{{1, 3}, {2, 1}, {3, 2}, {4, 1}, {5, 3}, {6, 2}}) {
    file.Record({declaration, customer});
  }
  LoadBytes(t, file.Bytes());

  ASSERT_NE(t->CurrentIndex(), nullptr);
  EXPECT_EQ(t->CurrentIndex()->Name(), "IndiceClienteDichiarazione");
  EXPECT_EQ(t->IndexFieldNames(), "IdCliente");
  // Reopened by the load, the detail waits for its master to move, as after opening.
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"2|1", "4|1", "3|2", "6|2", "1|3", "5|3"}));
  customers->First();
  customers->Next();  // customer 2
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"3|2", "6|2"}));

  TmtMemTable* saved = NewTable("Salvata");
  LoadBytes(saved, SaveBytes(t));
  EXPECT_EQ(Rows(saved), (std::vector<std::string>{"2|1", "4|1", "3|2", "6|2", "1|3", "5|3"}));
}

TEST_F(BinaryFormatTest, WithoutRedefinitionValuesGoToFieldsByPosition) {
  // The file calls its fields differently; only the order and types matter.
  const std::string bytes = TableFileBuilder()
                                .Field("A", "String", 5)
                                .Field("B", "Integer")
                                .Record({"abcdefgh", 7})
                                .Bytes();
  TmtMemTable* t = NewTable();
  CreateField(t, ftString, "Nome", 3);
  CreateField(t, ftInteger, "Numero");
  t->Open();
  TmtBinaryStreamFormat* keep = NewFormat();
  keep->sfDef = {sfSaveDef};
  LoadBytes(t, bytes, keep);
  EXPECT_EQ(t->Fields(0)->FieldName(), "Nome");
  EXPECT_EQ(Rows(t), std::vector<std::string>{"abc|7"});  // cut to the field's size
}

TEST_F(BinaryFormatTest, LoadRecordHandlerAndLimits) {
  TableFileBuilder b;
  b.Field("Numero", "Integer");
  for (int i = 1; i <= 250; ++i) b.Record({i});
  const std::string bytes = b.Bytes();

  TmtMemTable* t = NewTable();
  t->OnLoadRecord = [](TDataSet* ds, bool& accept) {
    accept = ds->Fields(0)->AsInteger() % 2 == 0;
  };
  LoadBytes(t, bytes);
  EXPECT_EQ(t->RecordCount(), 125);
  EXPECT_EQ(t->LoadCount(), 125);
  EXPECT_TRUE(t->LoadedCompletely());
  t->First();
  EXPECT_EQ(t->Fields(0)->AsInteger(), 2);

  TmtMemTable* limited = NewTable("Limitata");
  limited->SetLoadLimit(10);
  LoadBytes(limited, bytes);
  EXPECT_EQ(limited->RecordCount(), 10);
  EXPECT_FALSE(limited->LoadedCompletely());

  limited->SetSaveLimit(3);
  TmtMemTable* saved = NewTable("Salvata");
  LoadBytes(saved, SaveBytes(limited));
  EXPECT_FALSE(limited->SavedCompletely());
  EXPECT_EQ(saved->RecordCount(), 3);
}

TEST_F(BinaryFormatTest, SaveRecordAndFieldHandlers) {
  TmtMemTable* t = NameTable();
  for (const char* n : {"uno", "due", "tre"}) AddName(t, n);
  std::vector<int> fields_seen;
  t->OnSaveRecord = [](TDataSet* ds, bool& accept) { accept = ds->Fields(0)->AsString() != "due"; };
  t->OnSaveField = [&](TDataSet*, int i, TField*) { fields_seen.push_back(i); };
  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, SaveBytes(t));
  EXPECT_EQ(Rows(back), (std::vector<std::string>{"uno", "tre"}));
  EXPECT_EQ(fields_seen, (std::vector<int>{0, 0}));
}

TEST_F(BinaryFormatTest, RecordsFollowTheCurrentIndexUnlessAskedOtherwise) {
  TmtMemTable* t = NameTable();
  for (const char* n : {"c", "a", "b"}) AddName(t, n);
  t->SortOn("Nome", 0);
  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, SaveBytes(t));
  EXPECT_EQ(Rows(back), (std::vector<std::string>{"a", "b", "c"}));

  TmtBinaryStreamFormat* by_list = NewFormat();
  by_list->sfUsingIndex = {};
  TmtMemTable* unsorted = NewTable("Lista");
  LoadBytes(unsorted, SaveBytes(t, by_list));
  EXPECT_EQ(Rows(unsorted), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(BinaryFormatTest, DeltasCarryOlderVersions) {
  TmtMemTable* t = NameTable();
  t->SetEnableVersioning(true);
  for (const char* n : {"uno", "due", "tre"}) AddName(t, n);
  // Make the three records old news, then change them.
  for (TmtRecord* r : t->Common().Records()) r->VersionStatus = usUnmodified;
  t->First();
  t->Edit();
  t->Fields(0)->SetAsString("UNO");
  t->Post();
  t->Next();
  t->Delete();  // "due" deleted: kept with status usDeleted
  AddName(t, "quattro");
  t->Last();
  t->Delete();  // inserted and deleted again

  const TUpdateStatusSet all = UpdateStatusBit(usUnmodified) | UpdateStatusBit(usModified) |
                               UpdateStatusBit(usInserted) | UpdateStatusBit(usDeleted);
  t->SetStatusFilter(all);

  TmtBinaryStreamFormat* deltas = NewFormat();
  deltas->sfDeltas = {sfSaveDeltas};
  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, SaveBytes(t, deltas));
  // UNO (modified, with its older version), due (deleted), tre; quattro was inserted and
  // deleted again, so there is nothing to tell about it.
  const std::vector<TmtRecord*>& records = back->Common().Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->VersionStatus, usModified);
  ASSERT_NE(records[0]->OlderVersion, nullptr);
  EXPECT_EQ(records[0]->OlderVersion->VersionStatus, usUnmodified);
  EXPECT_EQ(records[1]->VersionStatus, usDeleted);
  EXPECT_EQ(records[2]->VersionStatus, usUnmodified);
  EXPECT_EQ(records[2]->OlderVersion, nullptr);
  EXPECT_EQ(back->Common().MarkedDeletedCount(), 1);

  deltas->sfDontFilterDeltas = {sfSaveDontFilterDeltas};
  TmtMemTable* unfiltered = NewTable("Tutto");
  LoadBytes(unfiltered, SaveBytes(t, deltas));
  EXPECT_EQ(unfiltered->Common().Records().size(), 4u);

  // Without sfSaveData only changed records go out (and no data fields with them).
  deltas->sfData = {};
  SaveBytes(t, deltas);
  EXPECT_EQ(t->SaveCount(), 3);  // UNO, due, quattro
}

// A large table is saved on two cores, in blocks of records written into memory ahead of the
// stream; a save with a record handler goes one record at a time. Both must write the same
// bytes and count the same records, whatever the types, nulls, versions and storage.
TEST_F(BinaryFormatTest, LargeSavesWriteTheSameBytesAsOneRecordAtATime) {
  for (TmtPerformance performance : {mtpfFast, mtpfBalanced}) {
    SCOPED_TRACE(static_cast<int>(performance));
    TmtMemTable* t = NewTable();
    t->SetPerformance(performance);
    CreateField(t, ftString, "Nome", 60);
    CreateField(t, ftString, "Sigla", 3);
    CreateField(t, ftInteger, "N");
    CreateField(t, ftSmallint, "S");
    CreateField(t, ftWord, "W");
    CreateField(t, ftFloat, "F");
    CreateField(t, ftBoolean, "B");
    CreateField(t, ftDate, "D");
    CreateField(t, ftTime, "T");
    CreateField(t, ftDateTime, "DT");
    t->SetEnableVersioning(true);
    t->Open();
    constexpr int kRecords = 2600;  // five blocks and a part
    for (int i = 0; i < kRecords; ++i) {
      AddRecord(t, [&] {
        auto set = [&](int field, auto&& value) {
          if ((i + field) % 7 != 0) value(t->Fields(field));  // every seventh value null
        };
        set(0, [&](TField* f) {
          f->SetAsString(std::string(static_cast<size_t>(i % 61), static_cast<char>('a' + i % 26)));
        });
        set(1, [&](TField* f) { f->SetAsString(std::to_string(i)); });
        set(2, [&](TField* f) { f->SetAsInteger(i * 7919 - 1000000); });
        set(3, [&](TField* f) { f->SetAsInteger(i % 30000 - 15000); });
        set(4, [&](TField* f) { f->SetAsInteger(i * 25 % 65536); });
        set(5, [&](TField* f) { f->SetAsFloat(i / 3.0 - 400); });
        set(6, [&](TField* f) { f->SetAsBoolean(i % 3 == 0); });
        set(7, [&](TField* f) { f->SetAsDateTime(i * 13.0 - 700000); });
        set(8, [&](TField* f) { f->SetAsDateTime((i % 1440) / 1440.0); });
        set(9, [&](TField* f) { f->SetAsDateTime(-40000.25 + i * 31.125); });
      });
    }
    // Older versions spread over the blocks, and new records after them. (A table that hides
    // deleted records is filtered, and goes one record at a time.)
    for (TmtRecord* r : t->Common().Records()) r->VersionStatus = usUnmodified;
    t->First();
    for (int i = 0; !t->Eof(); ++i) {
      t->Edit();
      t->Fields(i % 2 == 0 ? 0 : 2)->Clear();
      if (i % 3 == 0) t->Fields(0)->SetAsString("cambiato " + std::to_string(i));
      t->Post();
      t->MoveBy(37);
    }
    for (int i = 0; i < 600; ++i) AddName(t, "nuovo");
    ASSERT_FALSE(t->IsFiltered());

    TmtBinaryStreamFormat* plain = NewFormat();
    TmtBinaryStreamFormat* deltas = NewFormat();
    deltas->sfDeltas = {sfSaveDeltas};
    TmtBinaryStreamFormat* unfiltered = NewFormat();
    unfiltered->sfDeltas = {sfSaveDeltas};
    unfiltered->sfDontFilterDeltas = {sfSaveDontFilterDeltas};
    TmtBinaryStreamFormat* changes = NewFormat();
    changes->sfData = {};
    TmtBinaryStreamFormat* by_list = NewFormat();
    by_list->sfUsingIndex = {};
    for (TmtBinaryStreamFormat* format : {plain, deltas, unfiltered, changes, by_list}) {
      t->OnSaveRecord = nullptr;
      const std::string in_blocks = SaveBytes(t, format);
      const int count_in_blocks = t->SaveCount();
      t->OnSaveRecord = [](TDataSet*, bool& accept) { accept = true; };
      const std::string one_by_one = SaveBytes(t, format);
      EXPECT_EQ(t->SaveCount(), count_in_blocks);
      ASSERT_EQ(in_blocks.size(), one_by_one.size());
      EXPECT_TRUE(in_blocks == one_by_one)
          << "first difference at byte "
          << std::mismatch(in_blocks.begin(), in_blocks.end(), one_by_one.begin()).first -
                 in_blocks.begin();
    }
    t->OnSaveRecord = nullptr;
    // And the image loads back whole.
    TmtMemTable* back = NewTable("Copia");
    LoadBytes(back, SaveBytes(t, unfiltered));
    EXPECT_EQ(back->Common().Records().size(), t->Common().Records().size());
  }
}

// A save that reports its progress still goes in blocks on two cores: the reports come from the
// saving thread, the same figures as one record at a time.
TEST_F(BinaryFormatTest, LargeSavesReportTheSameProgressAsOneRecordAtATime) {
  TmtMemTable* t = NewTable();
  CreateField(t, ftString, "Nome", 20);
  CreateField(t, ftInteger, "N");
  t->Open();
  for (int i = 0; i < 2345; ++i) {  // four blocks and a part, not a multiple of 100
    AddRecord(t, [&] {
      t->Fields(0)->SetAsString("nome " + std::to_string(i));
      t->Fields(1)->SetAsInteger(i);
    });
  }
  const std::thread::id chiamante = std::this_thread::get_id();
  std::vector<std::string> log;
  t->OnProgress = [&](TDataSet*, int percent, TmtProgressCode code) {
    log.push_back(std::to_string(percent) + (code == mtpcSave ? " save" : " other") +
                  (std::this_thread::get_id() == chiamante ? "" : " elsewhere"));
  };
  TmtBinaryStreamFormat* format = NewFormat();
  const std::string in_blocks = SaveBytes(t, format);
  const std::vector<std::string> progress_in_blocks = std::exchange(log, {});
  t->OnSaveRecord = [](TDataSet*, bool& accept) { accept = true; };
  const std::string one_by_one = SaveBytes(t, format);
  EXPECT_TRUE(in_blocks == one_by_one);
  EXPECT_EQ(progress_in_blocks, log);
  // 0 before the steps, then before every hundredth record, then 100 at the end.
  EXPECT_EQ(log.size(), 1 + 24 + 1u);
}

// Long strings stored apart (mtpfBalanced) or compressed (mtpfSmall) hold the same values as
// strings in place: what a file gives them, what a save writes, how they sort, older versions
// included.
TEST_F(BinaryFormatTest, WhereLongStringsLiveChangesNoValue) {
  const std::string sized(40, 'x');
  const std::string file = TableFileBuilder()
                               .Field("Nome", "String", 40)
                               .Field("N", "Integer")
                               .Record({kNull, 0})
                               .Record({"", 1})
                               .Record({"Zeta", 2})
                               .Record({sized, 3})
                               .Record({sized + "tagliato", 4})        // longer than the field: cut
                               .Record({std::string("ab\0cd", 5), 5})  // text ends at its first NUL
                               .Record({"\xC0lvaro", 6}, /*status=*/1)
                               .OlderVersion({"alvaro prima", 6}, 0)
                               .Record({"alfa", 7})
                               .Bytes();
  const std::vector<std::string> loaded = {"<null>|0",   "|1",   "Zeta|2",      sized + "|3",
                                           sized + "|4", "ab|5", "\xC0lvaro|6", "alfa|7"};
  TmtBinaryStreamFormat* deltas = NewFormat();
  deltas->sfDeltas = {sfSaveDeltas};
  std::string saved_in_place;
  std::vector<std::string> sorted_in_place;
  for (TmtPerformance performance : {mtpfFast, mtpfBalanced, mtpfSmall}) {
    SCOPED_TRACE(static_cast<int>(performance));
    TmtMemTable* t = NewTable();
    t->SetPerformance(performance);
    LoadBytes(t, file);
    EXPECT_EQ(t->Common().IsVarLengthField(1), performance != mtpfFast);
    EXPECT_EQ(Rows(t), loaded);
    const std::string saved = SaveBytes(t, deltas);
    t->SortOn("Nome", 0);
    const std::vector<std::string> sorted = Rows(t);
    if (performance == mtpfFast) {
      saved_in_place = saved;
      sorted_in_place = sorted;
      continue;
    }
    EXPECT_EQ(Hex(saved), Hex(saved_in_place));
    EXPECT_EQ(sorted, sorted_in_place);
    // An edit through the field replaces the value, a clear makes it null: here the second
    // record in name order ("", N 1) and the last ("Zeta", N 2).
    t->First();
    t->Next();
    t->Edit();
    t->Fields(0)->SetAsString("nuovo valore");
    t->Post();
    t->Last();
    t->Edit();
    t->Fields(0)->Clear();
    t->Post();
    TmtMemTable* back = NewTable("Copia");
    LoadBytes(back, SaveBytes(t));
    back->SortOn("N", 0);
    EXPECT_EQ(Rows(back)[1], "nuovo valore|1");
    EXPECT_EQ(Rows(back)[2], "<null>|2");
    EXPECT_EQ(Rows(back)[3], sized + "|3");
  }
}

TEST_F(BinaryFormatTest, NoFieldsAnywhereFailsTheFieldCountCheck) {
  const std::string bytes = TableFileBuilder().Bytes();  // no definitions, no records
  TmtMemTable* t = NewTable();
  EXPECT_THROW_MSG(LoadBytes(t, bytes), EMemTableError, "Couldnt determine field count for load.");
  EXPECT_EQ(t->TableState(), mtstBrowse);
}

TEST_F(BinaryFormatTest, StreamStandsAfterTheImageWhenLoadIsDone) {
  TmtMemTable* t = NameTable();
  AddName(t, "primo");
  TMemoryStream stream;
  t->SaveToStreamViaFormat(stream, NewFormat());
  const int64_t first_size = stream.Size();
  t->Edit();
  t->Fields(0)->SetAsString("secondo");
  t->Post();
  TmtBinaryStreamFormat* insert = NewFormat();
  insert->sfAppend = {sfSaveInsert};
  t->SaveToStreamViaFormat(stream, insert);  // written after the first image

  TmtBinaryStreamFormat* here = NewFormat();
  here->sfFromStart = {};
  TmtMemTable* back = NewTable("Copia");
  stream.SetPosition(0);
  back->LoadFromStreamViaFormat(stream, here);
  EXPECT_EQ(stream.Position(), first_size);
  EXPECT_EQ(Rows(back), std::vector<std::string>{"primo"});
  back->LoadFromStreamViaFormat(stream, here);
  EXPECT_EQ(Rows(back), std::vector<std::string>{"secondo"});
}

// ---------------------------------------------------------------------------------------------
// Failures.

// After any load, failed or not, the table has its settings back and is usable.
void ExpectUsable(TmtMemTable* t, bool persistent, bool enable_indexes) {
  EXPECT_EQ(t->Persistent(), persistent);
  EXPECT_EQ(t->EnableIndexes(), enable_indexes);
  EXPECT_FALSE(t->IgnoreReadOnly());
  EXPECT_FALSE(t->IgnoreAutoIncPopulation());
  EXPECT_EQ(t->TableState(), mtstBrowse);
  EXPECT_EQ(t->State(), t->Active() ? dsBrowse : dsInactive);
  EXPECT_FALSE(t->ControlsDisabled());
  EXPECT_EQ(t->OverrideRecord(), nullptr);
}

TEST_F(BinaryFormatTest, DamagedHeaderLeavesTheTableAsItWas) {
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"", "Stream read error"},
      {"TPF", "Stream read error"},
      {"TPF1\x03\xFB", "Invalid stream format"},
      {"TPF0", "Stream read error"},
      {"TPF0\x03\xFB", "Stream read error"},
      {"TPF0\x06\x01x", "Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TmtMemTable* t = NameTable();
    AddName(t, "esistente");
    t->SetPersistent(true);  // both differ from what a load switches them to
    t->SetEnableIndexes(true);
    EXPECT_THROW_MSG(LoadBytes(t, c.bytes), EReadError, c.message);
    ExpectUsable(t, true, true);
    t->SetPersistent(false);
    AddName(t, "nuovo");  // the lock is free, the state is browse
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"esistente", "nuovo"}));
  }
}

TEST_F(BinaryFormatTest, FailingFieldDefinitionReopensWithTheFieldsBefore) {
  std::string bytes = TableFileBuilder()
                          .Field("Primo", "String", 10)
                          .Field("Secondo", "Integer")
                          .Field("Terzo", "Banana")
                          .Record({"x", 1, 2})
                          .Bytes();
  TmtMemTable* t = NameTable();
  AddName(t, "vecchio");
  EXPECT_THROW_MSG(LoadBytes(t, bytes), EMemTableError, "Unknown field type (Banana)");
  ASSERT_TRUE(t->Active());
  ASSERT_EQ(t->FieldCount(), 2);
  EXPECT_EQ(t->Fields(0)->FieldName(), "Primo");
  EXPECT_EQ(t->Fields(1)->FieldName(), "Secondo");
  EXPECT_EQ(t->RecordCount(), 0);
  ExpectUsable(t, false, true);

  // The very first definition failing leaves a closed table without fields.
  TmtMemTable* u = NameTable();
  LoadBytes(u, TableFileBuilder().Field("Nome", "String", 10).Bytes());
  EXPECT_THROW(LoadBytes(u, TableFileBuilder().Field("X", "Banana").Bytes()), EMemTableError);
  EXPECT_FALSE(u->Active());
  ExpectUsable(u, false, true);
}

TEST_F(BinaryFormatTest, FailingRecordKeepsTheCompleteOnesBefore) {
  std::string bytes = TableFileBuilder()
                          .Field("Nome", "String", 10)
                          .Field("Numero", "Integer")
                          .Record({"uno", 1})
                          .Record({"due", 2})
                          .Record({"tre", "non un numero"})
                          .Record({"quattro", 4})
                          .Bytes();
  TmtMemTable* t = NewTable();
  t->SetPersistent(true);
  EXPECT_THROW_MSG(LoadBytes(t, bytes), EReadError, "Invalid property value");
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"uno|1", "due|2"}));
  ExpectUsable(t, true, true);
  EXPECT_EQ(t->Common().Records().size(), 2u);
}

TEST_F(BinaryFormatTest, StringLongerThanTheFileIsAReadError) {
  std::string bytes = TableFileBuilder().Field("Nome", "String", 20).Record({"abc"}).Bytes();
  // Replace the record's "abc" by a long string that claims a million bytes.
  const std::string value = TableFileBuilder::Str("abc");
  const size_t at = bytes.rfind(value);
  bytes.replace(at, value.size(), TableFileBuilder::LongStr("abc", 1'000'000));
  TmtMemTable* t = NewTable();
  EXPECT_THROW_MSG(LoadBytes(t, bytes), EReadError, "Stream read error");
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 0);
}

// A stream that claims to be far larger than it is must not make the loader reserve room for
// records it will never read.
TEST_F(BinaryFormatTest, BogusStreamSizeDoesNotDrivePresizing) {
  class Boasting final : public TStream {
   public:
    explicit Boasting(std::string bytes) { inner_.Assign(bytes); }
    int64_t Read(void* b, int64_t n) override { return inner_.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override { return inner_.Write(b, n); }
    int64_t Seek(int64_t o, SeekOrigin origin) override {
      return origin == SeekOrigin::End ? int64_t{1} << 40 : inner_.Seek(o, origin);
    }
    int64_t Size() override { return int64_t{1} << 40; }
    void SetSize(int64_t) override {}

   private:
    TMemoryStream inner_;
  } stream(TableFileBuilder().Field("N", "SmallInt").Record({1}).Record({2}).Bytes());
  TmtMemTable* t = NewTable();
  t->LoadFromStreamViaFormat(stream, NewFormat());
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_LE(t->Common().Capacity(), 1 << 24);
}

TEST_F(BinaryFormatTest, MoreFieldsThanATableHoldsAreRefused) {
  TableFileBuilder b;
  for (int i = 0; i < 257; ++i) b.Field("F" + std::to_string(i), "SmallInt");
  TmtMemTable* t = NewTable();
  EXPECT_THROW_MSG(LoadBytes(t, b.Bytes()), EMemTableError,
                   "Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  ExpectUsable(t, false, true);
}

// Layouts only a damaged file has: two fields of one name would share one value, and records
// megabytes wide would let a few bytes of input claim gigabytes of memory.
TEST_F(BinaryFormatTest, DuplicateNamesAndHugeRecordsAreRefused) {
  TmtMemTable* t = NewTable();
  EXPECT_THROW_MSG(LoadBytes(t, TableFileBuilder()
                                    .Field("Nome", "String", 4)
                                    .Field("NOME", "String", 100)
                                    .Record({"abcd", "zzz"})
                                    .Bytes()),
                   EDatabaseError, "Duplicate field name 'NOME'");
  ExpectUsable(t, false, true);

  TableFileBuilder wide;
  for (int i = 0; i < 40; ++i) wide.Field("T" + std::to_string(i), "String", 32767);
  TmtMemTable* u = NewTable();
  EXPECT_THROW_MSG(LoadBytes(u, wide.Bytes()), EReadError, "Invalid property value");
  ExpectUsable(u, false, true);
}

// A small file written piece by piece, so that the places a test damages are known: the
// version number and every list start and list end.
struct MarkedFile {
  std::string bytes;
  size_t version_at = 0;
  size_t version_size = 0;
  std::vector<size_t> list_tags;
};

MarkedFile CustomerFile(int version = 251, bool with_index = true) {
  using B = TableFileBuilder;
  MarkedFile f;
  std::string& b = f.bytes;
  auto list_tag = [&](const std::string& tag) {
    f.list_tags.push_back(b.size());
    b += tag;
  };
  auto field = [&](const char* name, const char* type, int size, int width) {
    b += B::Str(name) + B::Str(type) + B::Int(size) + B::Str(name) + B::Str("") + B::Int(width) +
         B::Bool(false) + B::Bool(false);
    if (version >= 250) b += B::Str("Data");
    if (version >= 251) b += B::Str("");
  };
  b = "TPF0";
  f.version_at = b.size();
  b += B::Int(version);
  f.version_size = b.size() - f.version_at;
  list_tag(B::ListBegin());
  field("IdCliente", "Integer", 0, 10);
  field("Nome", "String", 20, 20);
  list_tag(B::ListEnd());
  list_tag(B::ListBegin());
  if (with_index) {
    b += B::Str("IxNome") + B::Str("Nome") + B::Str("IxNome") + B::Bool(false) + B::Bool(true) +
         B::Bool(false) + B::Bool(false);
  }
  list_tag(B::ListEnd());
  list_tag(B::ListBegin());
  const std::pair<int, const char*> records[] = {{1, "Rossi"}, {2, "Bianchi"}, {3, "Verdi"}};
  for (const auto& [id, name] : records) {
    list_tag(B::ListBegin());
    b += B::Int(0) + B::Bool(false) + B::Int(id) + B::Bool(false) + B::Str(name);
    list_tag(B::ListEnd());
  }
  list_tag(B::ListEnd());
  return f;
}

// A damaged version number or list tag must never pass for a shorter table: each one-bit
// change either loads every record as it was or fails.
TEST_F(BinaryFormatTest, ABitFlipInAVersionOrListTagNeverLosesRecordsQuietly) {
  const std::vector<std::string> rows = {"1|Rossi", "2|Bianchi", "3|Verdi"};
  for (const MarkedFile& good : {CustomerFile(251), CustomerFile(249), CustomerFile(249, false)}) {
    TmtMemTable* reference = NewTable("Originale");
    LoadBytes(reference, good.bytes);
    ASSERT_EQ(Rows(reference), rows);

    std::vector<size_t> places = good.list_tags;
    for (size_t i = 0; i < good.version_size; ++i) places.push_back(good.version_at + i);
    int refused = 0;
    for (size_t at : places) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string bad = good.bytes;
        bad[at] = static_cast<char>(static_cast<unsigned char>(bad[at]) ^ (1u << bit));
        SCOPED_TRACE(Hex(good.bytes.substr(good.version_at, good.version_size)) + ": byte " +
                     std::to_string(at) + " bit " + std::to_string(bit));
        TmtMemTable* t = NewTable();
        try {
          LoadBytes(t, bad);
        } catch (const Exception&) {
          ++refused;
          ExpectUsable(t, false, true);
          continue;
        }
        EXPECT_EQ(Rows(t), rows);
      }
    }
    EXPECT_GT(refused, 0);
  }
}

// The faults that once passed for a successful load with fewer records: the version number
// read as an older layout, a missing version number, a record start read as the end of the
// records. What is left after the sections the reader took for the whole table gives them
// away, with where the table ended and how long the file is.
TEST_F(BinaryFormatTest, BytesAfterTheTableMakeTheFileDamaged) {
  const MarkedFile good = CustomerFile(249, /*with_index=*/false);
  const size_t size = good.bytes.size();
  // An older layout has no index section: its empty list (01 00) reads as an empty record
  // section, and the table seems to end there.
  const size_t index_section_end = good.list_tags[3] + 1;
  const size_t first_record = good.list_tags[5];
  auto with = [&](size_t at, std::string replacement, size_t replaced = 1) {
    std::string bad = good.bytes;
    bad.replace(at, replaced, replacement);
    return bad;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"version 185", with(good.version_at, TableFileBuilder::Int(185), good.version_size),
       "the table ends after " + std::to_string(index_section_end) + " of " + std::to_string(size) +
           " bytes"},
      // 100 is written in one byte less than 249.
      {"version 100", with(good.version_at, TableFileBuilder::Int(100), good.version_size),
       "the table ends after " + std::to_string(index_section_end - 1) + " of " +
           std::to_string(size - 1) + " bytes"},
      {"no version number", with(good.version_at, "", good.version_size),
       "the table ends after " + std::to_string(index_section_end - good.version_size) + " of " +
           std::to_string(size - good.version_size) + " bytes"},
      {"record start read as the end of the records", with(first_record, std::string(1, '\0')),
       "the table ends after " + std::to_string(first_record + 1) + " of " + std::to_string(size) +
           " bytes"},
      {"a second table after the first", good.bytes + good.bytes,
       "the table ends after " + std::to_string(size) + " of " + std::to_string(2 * size) +
           " bytes"},
      {"one stray byte", good.bytes + std::string(1, '\0'),
       "the table ends after " + std::to_string(size) + " of " + std::to_string(size + 1) +
           " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmtMemTable* t = NewTable();
    EXPECT_THROW_MSG(LoadBytes(t, c.bytes), EReadError, "Invalid stream format: " + c.message);
    ExpectUsable(t, false, true);
  }

  // A load that stops on purpose leaves the rest unread and is no damage.
  TmtMemTable* limited = NewTable("Limitata");
  limited->SetLoadLimit(1);
  LoadBytes(limited, good.bytes);
  EXPECT_EQ(Rows(limited), std::vector<std::string>{"1|Rossi"});
  EXPECT_FALSE(limited->LoadedCompletely());
}

// Every prefix of a valid file and every single-byte change either loads or fails with one of
// the system's errors; nothing crashes, hangs or leaves the table locked.
TEST_F(BinaryFormatTest, TruncationsAndByteFlipsNeverCrash) {
  TableFileBuilder b(251);
  b.Field("Nome", "String", 30)
      .Field("Numero", "Integer")
      .Field("Nato", "Date")
      .Field("Saldo", "Float")
      .Field("Attivo", "Boolean")
      .Field("Note", "Memo")
      .Index("IxNome", "Nome", kIndexUnique)
      .Record({"Rossi", 1, 39462.0, 0.5, true, "memo"})
      .Record({"Verdi", kNull, kNull, 1e300, false, kNull}, 1)
      .OlderVersion({"Verde", 2, 1.0, -1.0, true, "x"}, 0);
  const std::string good = b.Bytes();
  // Strings in place and stored apart.
  for (TmtPerformance performance : {mtpfFast, mtpfBalanced}) {
    auto attempt = [&](const std::string& bytes) {
      TmtMemTable* t = NewTable();
      t->SetPerformance(performance);
      try {
        LoadBytes(t, bytes);
      } catch (const Exception&) {
      }
      ExpectUsable(t, false, true);
      delete t;
    };
    for (size_t n = 0; n < good.size(); ++n) attempt(good.substr(0, n));
    for (size_t i = 0; i < good.size(); ++i) {
      for (const int x : {0x01, 0x80, 0xFF}) {
        std::string bad = good;
        bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ x);
        attempt(bad);
      }
    }
  }
}

}  // namespace
}  // namespace qp
