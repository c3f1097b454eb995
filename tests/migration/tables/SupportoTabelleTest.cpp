/*
 * Checks the helpers that bring stored table files into a declared layout, along with copying by
 * field name, listing, loading and comparing files. Small builders turn column lists and rows of
 * text into open tables, save them in the binary format and read them back. A typical test writes
 * a file from rows, runs one helper on it, then compares names and values as text. Each test
 * builds its own tables and, where files are needed, its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Collation.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/tables/ImmagineTabella.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

struct Col {
  const char* name;
  TFieldType type;
  int size = 0;
};

using Row = std::vector<std::optional<std::string>>;  // values as text; nullopt = null

// Fields are created before Open and in the order of cols, the order Fill relies on. The table
// comes back open, so records can be appended at once.
std::unique_ptr<TmtMemTable> MakeTable(const std::vector<Col>& cols) {
  auto table = std::make_unique<TmtMemTable>(nullptr);
  table->SetName("Tabella");
  for (const Col& c : cols) CreateField(table.get(), c.type, c.name, c.size);
  table->Open();
  return table;
}

// Values go by position, so a row follows the column order given to MakeTable. A nullopt, or a row
// shorter than the column list, leaves the field unset and therefore null. SetAsString converts
// the text to the type of the field.
void Fill(TmtMemTable& table, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    table.Append();
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i]) table.Fields(static_cast<int>(i))->SetAsString(*row[i]);
    }
    table.Post();
  }
}

void WriteTableFile(const Path& path, const std::vector<Col>& cols, const std::vector<Row>& rows) {
  auto table = MakeTable(cols);
  Fill(*table, rows);
  TmtBinaryStreamFormat format(nullptr);
  table->SaveToFileViaFormat(path, &format);
}

// The table starts with no fields of its own; they come from the file, so a test can check the
// layout that was really stored.
std::unique_ptr<TmtMemTable> ReadTableFile(const Path& path) {
  auto table = std::make_unique<TmtMemTable>(nullptr);
  TmtBinaryStreamFormat format(nullptr);
  table->LoadFromFileViaFormat(path, &format);
  return table;
}

// Values come in the order the table's own cursor meets them, so a sort shows in the result. The
// walk moves the cursor and leaves it at the end. A null is given as "<null>" to keep it apart
// from empty text.
std::vector<std::string> Column(TmtMemTable& table, const char* field) {
  std::vector<std::string> out;
  for (table.First(); !table.Eof(); table.Next()) {
    TField* f = table.FieldByName(field);
    out.push_back(f->IsNull() ? "<null>" : f->AsString());
  }
  return out;
}

std::vector<std::string> FieldNames(TmtMemTable& table) {
  std::vector<std::string> out;
  for (int i = 0; i < table.FieldCount(); ++i) out.push_back(table.Fields(i)->FieldName());
  return out;
}

const std::vector<Col> kTarget = {{"Id", ftInteger}, {"Nome", ftString, 8}, {"Prezzo", ftFloat}};

// The target starts open and empty in the declared layout. File() is only a path: nothing exists
// there until a test writes it.
class ImportaFileTabellaTest : public ::testing::Test {
 protected:
  ImportaFileTabellaTest() : target(MakeTable(kTarget)) {}
  Path File() const { return dir / "Tabella.dat"; }
  test::TempDir dir;
  std::unique_ptr<TmtMemTable> target;
};

// A false result means that no rewrite was needed and also that the target does not hold the
// file's records. Field order, letter case and a surplus field are not reasons to rewrite.
TEST_F(ImportaFileTabellaTest, MatchingLayoutsLeaveFileAndTableAlone) {
  // Same fields in another order, and in another letter case, plus one the target lacks.
  WriteTableFile(
      File(),
      {{"PREZZO", ftFloat}, {"extra", ftString, 4}, {"nome", ftString, 8}, {"ID", ftInteger}},
      {{"1,5", "x", "abc", "1"}});
  const std::string before = test::ReadFile(File());
  // This record is unlike the one in the file, which makes a load visible: had the import filled
  // the target, Nome would read "abc" and not "keep".
  Fill(*target, {{"9", "keep", "0"}});

  EXPECT_FALSE(ImportaFileTabella(*target, File()));
  EXPECT_EQ(test::ReadFile(File()), before);
  EXPECT_EQ(Column(*target, "Nome"), std::vector<std::string>{"keep"});
}

// Fields are paired by name, not by position: the record {"a", "uno", "1"} of Vecchio, Nome, Id
// becomes 1, "uno", null in Id, Nome, Prezzo. After a rewrite the target holds the converted
// records as well as the file.
TEST_F(ImportaFileTabellaTest, ChangedLayoutIsRewrittenWithTheRecordsCarriedByName) {
  // "Prezzo" is missing, "Nome" was 4 wide, "Vecchio" is gone in the new layout.
  WriteTableFile(File(), {{"Vecchio", ftString, 4}, {"Nome", ftString, 4}, {"Id", ftInteger}},
                 {{"a", "uno", "1"}, {std::nullopt, "due", "2"}});

  EXPECT_TRUE(ImportaFileTabella(*target, File()));
  auto stored = ReadTableFile(File());
  EXPECT_EQ(FieldNames(*stored), (std::vector<std::string>{"Id", "Nome", "Prezzo"}));
  EXPECT_EQ(Column(*stored, "Id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(*stored, "Nome"), (std::vector<std::string>{"uno", "due"}));
  EXPECT_EQ(Column(*stored, "Prezzo"), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(Column(*target, "Nome"), (std::vector<std::string>{"uno", "due"}));
}

// The declared width wins over the width in the file: with 8 against 32, "abcdefghijkl" is stored
// as "abcdefgh" and no error is raised, while "short" fits whole.
TEST_F(ImportaFileTabellaTest, NarrowedTextIsCutAndWidenedTextKept) {
  WriteTableFile(File(), {{"Id", ftInteger}, {"Nome", ftString, 32}, {"Prezzo", ftFloat}},
                 {{"1", "abcdefghijkl", "2"}, {"2", "short", "3"}});
  EXPECT_TRUE(ImportaFileTabella(*target, File()));
  auto stored = ReadTableFile(File());
  EXPECT_EQ(Column(*stored, "Nome"), (std::vector<std::string>{"abcdefgh", "short"}));
  EXPECT_EQ(stored->FieldByName("Nome")->Size(), 8);
}

// Id is text in the file and an integer in the target. "12" converts and "dodici" does not, so the
// error comes after one good record; the unchanged bytes show that a partly converted result never
// replaces the file.
TEST_F(ImportaFileTabellaTest, TextThatIsNoNumberFailsAndLeavesTheFileAsItWas) {
  WriteTableFile(File(), {{"Id", ftString, 10}, {"Nome", ftString, 8}, {"Prezzo", ftFloat}},
                 {{"12", "a", "1"}, {"dodici", "b", "2"}});
  const std::string before = test::ReadFile(File());
  try {
    ImportaFileTabella(*target, File());
    FAIL() << "expected a conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'dodici' is not a valid integer value for field 'Id'");
  }
  EXPECT_EQ(test::ReadFile(File()), before);
}

// A true result says that the file was rewritten, not that records were carried over: a file
// without records takes the declared layout too.
TEST_F(ImportaFileTabellaTest, EmptyFileInAnotherLayoutIsRewrittenEmpty) {
  WriteTableFile(File(), {{"Altro", ftInteger}}, {});
  EXPECT_TRUE(ImportaFileTabella(*target, File()));
  auto stored = ReadTableFile(File());
  EXPECT_EQ(FieldNames(*stored), (std::vector<std::string>{"Id", "Nome", "Prezzo"}));
  EXPECT_EQ(stored->RecordCount(), 0);
}

// The read error has to reach the caller as it was thrown, and bytes that are no table must not be
// replaced by an empty table in the declared layout.
TEST_F(ImportaFileTabellaTest, UnreadableFileFailsWithTheEngineErrorAndStaysAsItWas) {
  test::WriteFile(File(), "not a table");
  EXPECT_THROW(ImportaFileTabella(*target, File()), EReadError);
  EXPECT_EQ(test::ReadFile(File()), "not a table");
}

// The lists are compared by position, so their order counts: differences in declared fields come
// first, in the order of the target, and fields found only in the file follow. A field gives one
// entry at most, as Id does when its type changes.
TEST_F(ImportaFileTabellaTest, DifferencesListEveryDeclaredFieldThatDiffersThenTheFileOnlyOnes) {
  using TGenere = TDifferenzaLayout::TGenere;
  struct Atteso {
    TGenere genere;
    std::string campo;
    // The width as the file has it, 12 for Nome where the target declares 8; it is 0 for a field
    // the file lacks.
    int dimensione_file;
  };
  struct Caso {
    const char* nome;
    std::vector<Col> file;
    std::vector<Atteso> differenze;
    bool diverso;
  };
  const Caso casi[] = {
      {"same fields, other order and letter case",
       {{"prezzo", ftFloat}, {"NOME", ftString, 8}, {"Id", ftInteger}},
       {},
       false},
      {"a field only the file has",
       {{"Id", ftInteger}, {"Vecchio", ftString, 4}, {"Nome", ftString, 8}, {"Prezzo", ftFloat}},
       {{TGenere::InPiu, "Vecchio", 4}},
       false},
      {"every kind at once",
       {{"Vecchio", ftString, 4}, {"Nome", ftString, 12}, {"Id", ftString, 10}},
       {{TGenere::TipoDiverso, "Id", 10},
        {TGenere::DimensioneDiversa, "Nome", 12},
        {TGenere::Mancante, "Prezzo", 0},
        {TGenere::InPiu, "Vecchio", 4}},
       true},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const auto file = MakeTable(caso.file);
    const std::vector<TDifferenzaLayout> differenze = DifferenzeLayout(*target, *file);
    // The loop below indexes both lists, so unequal lengths have to end the test here.
    ASSERT_EQ(differenze.size(), caso.differenze.size());
    for (size_t i = 0; i < differenze.size(); ++i) {
      EXPECT_EQ(differenze[i].genere, caso.differenze[i].genere) << i;
      EXPECT_EQ(differenze[i].campo, caso.differenze[i].campo) << i;
      EXPECT_EQ(differenze[i].dimensione_file, caso.differenze[i].dimensione_file) << i;
    }
    // A list with entries is not always a different layout: a field found only in the file is
    // reported but does not count, so the second case has one entry and still expects false.
    EXPECT_EQ(LayoutDiverso(differenze), caso.diverso);
  }
}

// The sum 0.1 + 0.2 is 0.30000000000000004 as a double, and a shorter text form would bring it
// back as 0.3. The exact comparison therefore shows that fields of equal type are copied as
// values. Nome is never set, to follow a null through the copy.
TEST(CopiaPerNomeTest, ValuesOfUnchangedTypeArriveExactly) {
  // Seventeen significant digits and milliseconds do not survive the text forms.
  auto source = MakeTable(
      {{"Valore", ftFloat}, {"Ora", ftTime}, {"Nome", ftString, 4}, {"Numero", ftInteger}});
  source->Append();
  source->FieldByName("Valore")->SetAsFloat(0.1 + 0.2);
  source->FieldByName("Ora")->SetAsDateTime(EncodeTime(10, 20, 30, 456));
  source->FieldByName("Numero")->SetAsInteger(7);
  source->Post();
  auto target = MakeTable(
      {{"Valore", ftFloat}, {"Ora", ftTime}, {"Nome", ftString, 4}, {"Numero", ftString, 4}});
  ASSERT_TRUE(CopiaPerNome(*source, *target));
  target->First();
  EXPECT_EQ(target->FieldByName("Valore")->AsFloat(), 0.1 + 0.2);
  EXPECT_EQ(target->FieldByName("Ora")->AsDateTime(), EncodeTime(10, 20, 30, 456));
  EXPECT_TRUE(target->FieldByName("Nome")->IsNull());         // null stays null
  EXPECT_EQ(target->FieldByName("Numero")->AsString(), "7");  // retyped: through text
}

// The copy holds the records a walk of the source visits, in the same order, whether the
// source is read where its records are stored or through its cursor.
TEST(CopiaPerNomeTest, CopiesTheRecordsAWalkOfTheSourceVisitsInItsOrder) {
  struct Case {
    const char* name;
    // Runs on the filled source just before the copy, to bring it into the state the case is
    // about.
    std::function<void(TmtMemTable&)> prepare;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"as appended", [](TmtMemTable&) {}, {"c", "a", "d", "b"}},
      {"sorted", [](TmtMemTable& t) { t.SortOn("Nome", 0); }, {"a", "b", "c", "d"}},
      {"filtered",
       [](TmtMemTable& t) {
         t.OnFilterRecord = [](TDataSet* ds, bool& accept) {
           accept = ds->FieldByName("Nome")->AsString() != "d";
         };
         t.SetFiltered(true);
       },
       {"c", "a", "b"}},
      {"a deleted record hidden",
       [](TmtMemTable& t) {
         // The cursor stands on "c", the first record appended, so "c" is the one that must be
         // absent from the copy.
         t.SetEnableVersioning(true);
         t.First();
         t.Delete();
       },
       {"a", "d", "b"}},
      {"a record in edit",
       [](TmtMemTable& t) {
         // The last record is "b", and the edit is not posted before the copy starts. The copy has
         // to show the pending "e", as a walk with the cursor would, and not the stored value.
         t.Last();
         t.Edit();
         t.FieldByName("Nome")->SetAsString("e");
       },
       {"c", "a", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeTable({{"Nome", ftString, 10}, {"Numero", ftInteger}});
    Fill(*source, {{"c", "3"}, {"a", "1"}, {"d", "4"}, {"b", "2"}});
    c.prepare(*source);
    // Numero is text here and an integer in the source, so each record mixes a field of unchanged
    // type with one that needs converting.
    auto target = MakeTable({{"Nome", ftString, 10}, {"Numero", ftString, 4}});
    ASSERT_TRUE(CopiaPerNome(*source, *target));
    EXPECT_EQ(Column(*target, "Nome"), c.expected);
    // The retyped field travels with its own record.
    std::vector<std::string> numbers;
    // The number follows from the letter, 'a' giving 1 and 'd' giving 4. The name "e" is an edit
    // of the record "b", so its number is still 2.
    for (const std::string& nome : c.expected) {
      numbers.push_back(nome == "e" ? "2" : std::to_string(nome[0] - 'a' + 1));
    }
    EXPECT_EQ(Column(*target, "Numero"), numbers);
  }
}

TEST(ElencaFileTest, WildcardsListEveryKindOfEntry) {
  test::TempDir dir;
  test::WriteFile(dir / "Materiali1.dat", "");
  test::WriteFile(dir / "materiali2.DAT", "");
  test::WriteFile(dir / "Apparecchiature1.dat", "");
  // A folder whose name fits the pattern is listed like a file.
  std::filesystem::create_directory(dir / "Materiali3.dat");
  auto found = ElencaFile(dir / "Materiali*.dat");
  std::vector<std::string> names;
  for (const Path& p : found) names.push_back(p.filename().string());
  // The test does not rely on the order of the listing, so it sorts first. The sort goes by bytes,
  // where 'M' comes before 'm', which puts materiali2.DAT last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Materiali1.dat", "Materiali3.dat", "materiali2.DAT"}));
  // A folder that does not exist gives an empty list, just like a pattern that matches nothing,
  // and no error.
  EXPECT_TRUE(ElencaFile(dir / "Nessuna" / "*.dat").empty());
  EXPECT_TRUE(ElencaFile(dir / "*.tpa").empty());
}

// The floor is zero, so -5 and -2 give 0 and not -2, and a null is passed over. The call leaves
// the cursor at the end of the table, so a caller that needs its current record must find it
// again.
TEST(ValoreMassimoTest, HighestValueNeverBelowZero) {
  struct Case {
    std::vector<Row> rows;
    int32_t expected;
  } cases[] = {
      {{}, 0},
      {{{"-5"}, {"-2"}}, 0},
      {{{"3"}, {std::nullopt}, {"11"}, {"7"}}, 11},
  };
  for (const auto& c : cases) {
    auto table = MakeTable({{"Id", ftInteger}});
    Fill(*table, c.rows);
    EXPECT_EQ(ValoreMassimo(*table, "Id"), c.expected);
    EXPECT_TRUE(table->Eof());
  }
}

// The folder Tabelle exists, so the file alone is missing. The result is 0, and both the records
// and their sort order stay as they were.
TEST(CaricaOrdinaTest, MissingFileLeavesTheTableAsItWas) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Tabelle");
  auto table = MakeTable({{"Id", ftInteger}, {"Nome", ftString, 8}});
  Fill(*table, {{"2", "b"}, {"1", "a"}});
  table->SortOn("Nome", 0);
  TmtBinaryStreamFormat format(nullptr);
  EXPECT_EQ(CaricaOrdina(*table, dir.path(), "Clienti.dat", "Id", "Id", true, format), 0);
  EXPECT_EQ(Column(*table, "Nome"), (std::vector<std::string>{"a", "b"}));
}

TEST(CaricaOrdinaTest, LoadsSortsAndGivesTheHighestKey) {
  // The expected order depends on collation: by bytes 'B' comes before 'a' and "Beta" would lead,
  // while the locale's order puts "alfa" first. The locale has to be set before the sort.
  SetUserDefaultLocale("it_IT");
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Tabelle");
  WriteTableFile(dir / "Tabelle" / "Clienti.dat",
                 {{"IdCliente", ftInteger}, {"Denominazione", ftString, 16}},
                 {{"3", "Zeta"}, {"12", "alfa"}, {"5", "Beta"}});
  // The table starts with an unrelated field, so the load has to replace its layout and not only
  // its records. The file is then asked for as clienti.dat, in another letter case than on disk.
  auto table = MakeTable({{"Altro", ftInteger}});
  TmtBinaryStreamFormat format(nullptr);
  EXPECT_EQ(
      CaricaOrdina(*table, dir.path(), "clienti.dat", "Denominazione", "IdCliente", true, format),
      12);
  EXPECT_EQ(Column(*table, "Denominazione"), (std::vector<std::string>{"alfa", "Beta", "Zeta"}));
  // With no sort field and the flag off the result is 0 although the highest key in the file is
  // 12, so a 0 does not prove that the file is missing or empty.
  EXPECT_EQ(CaricaOrdina(*table, dir.path(), "Clienti.dat", "", "IdCliente", false, format), 0);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// A file compared with a table's image: the same only when every byte and the length match.
TEST(ImmagineUgualeTest, TheSameOnlyWhenTheFileHoldsExactlyTheImage) {
  test::TempDir dir;
  const Path file = dir / "Norme.dat";
  const std::vector<Col> cols = {{"Id", ftInteger}, {"Nome", ftString, 8}};
  auto table = MakeTable(cols);
  Fill(*table, {{"1", "a"}, {"2", std::nullopt}});
  TmtBinaryStreamFormat format(nullptr);
  table->SaveToFileViaFormat(file, &format);
  const std::string image = test::ReadFile(file);

  struct Caso {
    const char* nome;
    std::optional<std::string> bytes;  // nullopt: no file
    bool uguale;
  };
  std::string other_value = image;
  // One byte changes and the length stays the same, so a comparison by size alone would get this
  // case wrong.
  other_value[other_value.rfind('a')] = 'b';
  const Caso casi[] = {
      {"the image itself", image, true},
      {"one value changed", other_value, false},
      {"one byte short", image.substr(0, image.size() - 1), false},
      {"one byte more", image + '\0', false},
      {"empty", std::string(), false},
      {"missing", std::nullopt, false},
  };
  int reports = 0;
  // The handler is set only after the save above, so the count covers the comparisons alone.
  table->OnProgress = [&](TDataSet*, int, TmtProgressCode) { ++reports; };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    // Without this the missing case, which writes nothing, would find the bytes of the case before
    // it.
    std::filesystem::remove(file);
    if (caso.bytes) test::WriteFile(file, *caso.bytes);
    EXPECT_EQ(ImmagineUguale(*table, format, file), caso.uguale);
    EXPECT_TRUE(test::ReadFile(file) == caso.bytes.value_or(std::string())) << "the file changed";
  }
  EXPECT_EQ(reports, 0) << "nothing is saved, so no progress is reported";
  EXPECT_NE(table->OnProgress, nullptr);
}

}  // namespace
}  // namespace qp
