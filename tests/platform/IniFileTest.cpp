#include <gtest/gtest.h>

#include "platform/CommaText.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Ansi;
using test::TempDir;
using test::WriteFile;

class IniFileTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a second Load in one test writes to the same path as the first.
  TIniFile Load(std::string_view bytes) {
    WriteFile(dir / "Registro.ini", bytes);
    return TIniFile(dir / "Registro.ini");
  }
  TempDir dir;
};

TEST_F(IniFileTest, LookupsFollowTheWindowsRules) {
  const TIniFile ini = Load(
      "orphan=before any section\r\n"
      "[Documento1]\r\n"
      "  Id = AllA  \r\n"
      "id=second Id is never seen\r\n"
      "Vuoto=\r\n"
      "; Commento=not a key\r\n"
      "a line without an equals sign\r\n"
      "Citato=\"  with blanks  \"\r\n"
      "Apici='x'\r\n"
      "Mezzo=\"x\r\n"
      "Uguali=a=b\r\n"
      "\r\n"
      "[ documento2 ]\n"
      "Id=Second\n"
      "[DOCUMENTO1]\r"
      "Id=repeated section is never seen\r"
      "Altro=only in the repeated section\r"
      "[Accenti]\n"
      "Descrizione=Dichiarazione di conformit\xE0\n"
      "Citt\xE0=Roma\n"
      "[\xC0X]\n"
      "Id=only ASCII letters are folded\n");

  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"Documento1", "Id", "AllA"},         // blanks around names and values dropped
      {"documento1", "ID", "AllA"},         // names ignore letter case; first key wins
      {"Documento1", "Vuoto", ""},          // present but empty: not the default
      {"Documento1", "Commento", "<def>"},  // comment lines are no keys
      {"Documento1", "; Commento", "<def>"},
      {"Documento1", "Citato", "  with blanks  "},
      {"Documento1", "Apici", "x"},
      {"Documento1", "Mezzo", "\"x"},    // an unpaired quote stays
      {"Documento1", "Uguali", "a=b"},   // the first '=' splits
      {"Documento1", "Altro", "<def>"},  // the repeated section is shadowed
      {"Documento1", "orphan", "<def>"},
      {"Documento2", "id", "Second"},  // LF only; blanks inside brackets dropped
      {"Accenti", "Descrizione", "Dichiarazione di conformit\xE0"},
      {"ACCENTI", "CITT\xE0", "Roma"},
      {"Accenti", "CITT\xC0", "<def>"},
      {"\xC0x", "id", "only ASCII letters are folded"},
      {"\xE0X", "Id", "<def>"},
      {"Manca", "Id", "<def>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected)
        << "[" << c.section << "] " << c.key;
  }
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Documento1", "documento2", "DOCUMENTO1",
                                                          "Accenti", "\xC0X"}));
  EXPECT_EQ(ini.ReadSection("DOCUMENTO1"),
            (std::vector<std::string>{"Id", "id", "Vuoto", "Citato", "Apici", "Mezzo", "Uguali"}));
}

// Many sections and one long section: every name still finds its own value, in any letter
// case, and the first of a repeated name still wins.
TEST_F(IniFileTest, LargeFilesKeepTheLookupRules) {
  constexpr int kSezioni = 20'000;
  constexpr int kChiavi = 100'000;
  std::string testo;
  for (int i = 0; i < kSezioni; ++i) {
    testo += "[Sezione" + std::to_string(i) + "]\nValore=" + std::to_string(i) + "\n";
  }
  testo += "[Lunga]\n";
  for (int k = 0; k < kChiavi; ++k) {
    testo += "Chiave" + std::to_string(k) + "=" + std::to_string(k) + "\n";
  }
  testo += "chiave7=shadowed\n[SEZIONE3]\nValore=shadowed\nAltro=shadowed\n";
  const TIniFile ini = Load(testo);

  // The two extra sections are Lunga and the repeated SEZIONE3.
  ASSERT_EQ(ini.ReadSections().size(), static_cast<size_t>(kSezioni) + 2);
  for (int i = 0; i < kSezioni; ++i) {
    const std::string atteso = std::to_string(i);
    // For i = 3 this asks for SEZIONE3, exactly the spelling of the repeated section at the end of
    // the file, and must still read 3 from the first one.
    const std::string nome = (i % 2 ? "SEZIONE" : "sezione") + atteso;
    if (ini.ReadString(nome, "VALORE", "<def>") != atteso) {
      ADD_FAILURE() << nome << " reads " << ini.ReadString(nome, "VALORE", "<def>");
      // One failure is enough; without the break a broken lookup would report thousands.
      break;
    }
  }
  for (int k = 0; k < kChiavi; ++k) {
    const std::string atteso = std::to_string(k);
    if (ini.ReadString("LUNGA", "cHIAVE" + atteso, "<def>") != atteso) {
      ADD_FAILURE() << "key " << k << " reads " << ini.ReadString("LUNGA", "cHIAVE" + atteso, "");
      break;
    }
  }
  // The extra key is the repeated chiave7, listed although its value is shadowed.
  EXPECT_EQ(ini.ReadSection("lunga").size(), static_cast<size_t>(kChiavi) + 1);
  EXPECT_EQ(ini.ReadString("Sezione3", "Altro", "<def>"), "<def>");
  // Keys end at Chiave99999, so this one is missing; it must not be taken for Chiave10000, which
  // it starts with.
  EXPECT_EQ(ini.ReadString("Lunga", "Chiave100000", "<def>"), "<def>");
}

TEST_F(IniFileTest, MissingFileReadsAsAFileWithoutSections) {
  // Not even the Presets folder exists here, and building the object must still not fail.
  const TIniFile ini(dir / "Presets" / "DocRegister.ini");
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.ReadString("Documento1", "NumeroElementi", "0"), "0");
}

TEST_F(IniFileTest, EmptyFileAndSectionWithoutClosingBracket) {
  EXPECT_TRUE(Load("").ReadSections().empty());
  // Without a closing bracket the rest of the line is the name. The "[]" line opens a section of
  // its own, so its Id does not count as a repeated key of Aperta.
  const TIniFile ini = Load("[Aperta\nId=1\n[]\nId=2\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Aperta", ""}));
  EXPECT_EQ(ini.ReadString("aperta", "Id", ""), "1");
  EXPECT_EQ(ini.ReadString("", "Id", ""), "2");
}

TEST_F(IniFileTest, Utf8ByteOrderMarkIsConvertedToTheSystemsText) {
  // Without the mark the first line would not open a section.
  const TIniFile ini = Load("\xEF\xBB\xBF[Sezione]\nDescrizione=conformit\xC3\xA0\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Sezione"});
  EXPECT_EQ(ini.ReadString("Sezione", "Descrizione", ""), Ansi("conformità"));
}

TEST(CommaTextTest, SplitsLikeAStringListsCommaText) {
  struct Case {
    // A std::string, not a char pointer, so that one case can carry a NUL inside its text.
    std::string text;
    std::vector<std::string> items;
  };
  // Blanks around a comma belong to that one separator, while two commas with nothing or only
  // blanks between them enclose an empty item. The case with the NUL passes its length of 6, or
  // the string would already end at the NUL; the splitter itself stops there and ",C" is lost.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"A.X, B.Y", {"A.X", "B.Y"}},
      {"A.X,B.Y", {"A.X", "B.Y"}},
      {"A.X B.Y\tC.Z", {"A.X", "B.Y", "C.Z"}},  // blanks separate too
      {"  A  ,  B  ", {"A", "B"}},
      {"A,,B", {"A", "", "B"}},
      {"A, ,B", {"A", "", "B"}},
      {",A", {"", "A"}},
      {"A,", {"A", ""}},  // a comma at the very end gives an empty item
      {"A, ", {"A"}},     // ...but not when blanks follow it
      {"\"A, B\",C", {"A, B", "C"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open, to the end", {"open, to the end"}},
      {"\"\"", {""}},
      {"\"A\"B", {"A", "B"}},  // text right after a closing quote starts a new item
      {std::string("A,B\0,C", 6), {"A", "B"}},
      {"gi\xE0.X", {"gi\xE0.X"}},  // bytes above 127 are no blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommaText(c.text), c.items) << "text: [" << c.text << "]";
  }
}

}  // namespace
}  // namespace qp
