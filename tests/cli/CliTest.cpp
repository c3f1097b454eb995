// quenipor-cli driven as a process, the way a technician or a script runs it: table files and
// whole installations are generated here, the tool runs on them, and its output, exit code and
// the files it leaves are checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "TableFileBuilder.h"
#include "migration/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/Cp1252.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/Startup.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using test::StoredField;
using test::FileValue;
using test::kNull;
using test::TableFileBuilder;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// ---------------------------------------------------------------------------------------------
// Running the tool.

struct Esito {
  // Stays -1 when the tool did not end by itself, for example when a signal killed it, so such a
  // run matches none of the exit codes 0, 1 and 2 that the tests expect.
  int codice = -1;
  std::string out;
  std::string err;
};

// Makes one shell word out of any text. Inside single quotes the shell leaves spaces, `$` and
// backslashes alone, so the quote itself is the one character that needs care.
std::string Virgolette(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s', which the shell joins back into one word.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Holds the folder where the standard streams of each run are kept as files. Every run overwrites
// those of the run before, so a result has to be read from the returned Esito and not from the
// files later on.
class Strumento {
 public:
  explicit Strumento(const fs::path& cartella) : cartella_(cartella) {}

  // Builds one command line for the shell, waits for the process and reads its two output streams
  // back from files. Paths and arguments all pass through Virgolette, so a temporary folder with
  // odd characters in its name cannot split an argument. An empty argument list runs the tool
  // bare.
  Esito Esegui(const std::vector<std::string>& argomenti, const std::string& input = "") const {
    const fs::path in = cartella_ / "stdin.txt";
    const fs::path out = cartella_ / "stdout.txt";
    const fs::path err = cartella_ / "stderr.txt";
    // Written even when there is no input: the tool then meets the end of an empty file instead of
    // waiting on the terminal of whoever runs the tests.
    test::WriteFile(in, input);
    std::string comando = Virgolette(QUENIPOR_CLI);
    for (const std::string& a : argomenti) comando += " " + Virgolette(a);
    comando += " <" + Virgolette(in.string()) + " >" + Virgolette(out.string()) + " 2>" +
               Virgolette(err.string());
    const int stato = std::system(comando.c_str());
    Esito esito;
    // std::system gives back a wait status, not an exit code. WEXITSTATUS has a meaning only if
    // WIFEXITED holds.
    esito.codice = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    esito.out = test::ReadFile(out);
    esito.err = test::ReadFile(err);
    return esito;
  }

 private:
  fs::path cartella_;
};

// The last line the tool wrote on standard error: its one-line reason.
std::string UltimaRiga(const std::string& testo) {
  // Works on a copy stripped of all its final newlines; otherwise the text after the last newline
  // would be empty for any normal output.
  std::string t = testo;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t a_capo = t.rfind('\n');
  // Without a newline the whole text is the last line. An empty text gives an empty line.
  return a_capo == std::string::npos ? t : t.substr(a_capo + 1);
}

// Every file and folder below `radice`, with the bytes of the files.
std::map<std::string, std::string> Istantanea(const fs::path& radice) {
  // Keys are paths relative to the root with forward slashes, so snapshots of two different
  // folders can be compared directly.
  std::map<std::string, std::string> voci;
  // A root that does not exist gives the same empty map as an empty folder. Where that difference
  // matters a test has to check fs::exists as well.
  if (!fs::exists(radice)) return voci;
  for (const auto& e : fs::recursive_directory_iterator(radice)) {
    const std::string nome = fs::relative(e.path(), radice).generic_string();
    // Folders get a fixed text in place of bytes, which makes an empty folder show up in a
    // comparison.
    voci[nome] = e.is_directory() ? std::string("<cartella>") : test::ReadFile(e.path());
  }
  return voci;
}

// Takes in the three data folders and leaves out whatever else lies in the installation, such as
// the executable and the version marker. Two installations can therefore be equal here although
// one of them has extra files at its top level.
std::map<std::string, std::string> CartelleDati(const fs::path& installazione) {
  std::map<std::string, std::string> voci;
  for (const char* c : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
    for (auto& [nome, byte] : Istantanea(installazione / c)) voci[std::string(c) + "/" + nome] = byte;
  }
  return voci;
}

// ---------------------------------------------------------------------------------------------
// Generated table files.

// The stored form of a target table's fields, to write files in its layout or in an older one.
std::vector<StoredField> Specifiche(TmtMemTable& tabella) {
  // Name, type name and size are all that is carried over; labels, required flags and indexes do
  // not come along, so files written from this list have the builder's defaults for them.
  std::vector<StoredField> specifiche;
  for (int i = 0; i < tabella.FieldCount(); ++i) {
    const TField& f = *tabella.Fields(i);
    specifiche.emplace_back(f.FieldName(), FieldTypeNames[f.DataType()], f.Size());
  }
  return specifiche;
}

// A plausible value of the stored type for record `n`.
FileValue ValoreEsempio(const StoredField& campo, int n) {
  const std::string& t = campo.type;
  if (t == "String" || t == "Memo") {
    // Ansi gives one byte per letter, so cutting by bytes below cuts by characters too. For record
    // 0, a field Provincia of size 10 gets "Città 7 Provincia" cut to "Città 7 Pr", the text that
    // the check test looks for. The number falls as `n` grows, while the integer fields rise.
    std::string testo = Ansi("Città ") + std::to_string(7 - n) + " " + campo.name;
    // Only String has a limit in its declaration that the value must respect; a Memo keeps the
    // full text.
    if (t == "String") testo.resize(std::min<size_t>(testo.size(), static_cast<size_t>(campo.size)));
    return testo;
  }
  if (t == "SmallInt" || t == "Integer" || t == "Word" || t == "AutoInc") return n + 1;
  if (t == "Boolean") return n % 2 == 0;
  if (t == "Float" || t == "Currency") return 1.25 * n;
  // Dates are day counts with the time as the fraction: 39462 is 15 January 2008, and the .75 used
  // for DateTime below is 18:00.
  if (t == "Date") return 39462.0 + n;
  if (t == "Time") return 0.5;
  if (t == "DateTime") return 39462.75 + n;
  // Types not listed above are written as null, so a layout with other field types can still be
  // generated.
  return kNull;
}

// Declares all the fields first and then adds the records, each with one value per field in the
// same order. Zero records give a valid empty table. The parent folder is created if needed and an
// existing file at that path is replaced.
void ScriviTabella(const fs::path& file, const std::vector<StoredField>& campi, int record) {
  TableFileBuilder builder(251);
  for (const StoredField& c : campi) builder.Field(c);
  for (int n = 0; n < record; ++n) {
    std::vector<FileValue> valori;
    for (const StoredField& c : campi) valori.push_back(ValoreEsempio(c, n));
    builder.Record(valori);
  }
  fs::create_directories(file.parent_path());
  builder.WriteTo(file);
}

// Works on its own copy, so the caller's list stays whole. A name that is not in the list changes
// nothing and raises no error, unlike in Campo.
std::vector<StoredField> Senza(std::vector<StoredField> campi, const std::string& nome) {
  std::erase_if(campi, [&](const StoredField& c) { return c.name == nome; });
  return campi;
}

// Returns a reference into the caller's vector, to be used at once: adding a field afterwards may
// move the elements and leave it dangling. An unknown name throws, so a renamed field stops the
// test instead of leaving the layout unaltered.
StoredField& Campo(std::vector<StoredField>& campi, const std::string& nome) {
  for (StoredField& c : campi) {
    if (c.name == nome) return c;
  }
  throw std::logic_error("no field " + nome);
}

// The target layouts, as the data modules declare them.
class Moduli {
 public:
  // The two modules are created in the body because they need the finished application as their
  // owner. They are not deleted here, and the pointers must not be used after this object is gone.
  Moduli() : app_(display_) {
    archivi = new TDcArchivi(&app_);
    documenti = new TDcDocumentiGas(&app_);
  }
  TDcArchivi* archivi;
  TDcDocumentiGas* documenti;

 private:
  // Declared before the application, which is built with it and is destroyed first, so the display
  // is there for the application's whole life.
  test::RecordingErrorDisplay display_;
  TApplication app_;
};

// An installation made from an older release: some files in old layouts (a field missing, a
// field more, a text field narrower than today), one already in the new layout, a file to be
// renamed, presets, and a register with one good, one unresolved and one refused entry.
void CreaInstallazioneVecchia(const fs::path& inst) {
  Moduli m;
  fs::create_directories(inst / "Tabelle");
  fs::create_directories(inst / "AllegatiObbligatori");
  fs::create_directories(inst / "Presets");
  // An empty file is enough, since its presence is what marks the folder as an installation; one
  // of the check cases removes it to get a refusal.
  test::WriteFile(inst / "Tarvelonica.exe", "");

  std::vector<StoredField> clienti = Senza(Specifiche(*m.archivi->TabellaClienti), "Via");
  // Narrower than the 64 characters of the target, so converting it loses nothing.
  Campo(clienti, "Denominazione").size = 40;
  // Wider than the 2 characters of the target. The example texts fill all 10, so each of the 6
  // records has a value that will be cut.
  Campo(clienti, "Provincia").size = 10;
  // Comes after the two size changes, which write through references into this same vector.
  clienti.emplace_back("FaxVecchio", "String", 20);
  ScriviTabella(inst / "Tabelle" / "Clienti.dat", clienti, 6);
  ScriviTabella(inst / "Tabelle" / "Caldaie.dat", Specifiche(*m.archivi->TabellaCaldaie), 3);
  // Looked up by component name and cast, where the other tables are reached through members of
  // the module.
  std::vector<StoredField> allegato_h = Specifiche(
      *dynamic_cast<TmtMemTable*>(m.documenti->FindComponent("TabellaAllegatoH")));
  // Dropping the last field is enough to make the layout an old one, whatever that field is.
  allegato_h.pop_back();
  // Saved under the old name. The register below already speaks of AllegatoH.dat, which exists
  // only after the rename, so check has to match the two names.
  ScriviTabella(inst / "Tabelle" / "AllegatoH_A.dat", allegato_h, 2);
  ScriviTabella(inst / "Presets" / "Caldaia.tpa",
                Senza(Specifiche(*m.documenti->TabellaApparecchiaturePresets), "Marca"), 2);
  ScriviTabella(inst / "AllegatiObbligatori" / "Materiali12.dat",
                Specifiche(*m.documenti->TabellaMateriali), 2);
  // Entry 1 can be resolved, entry 2 names a table that the module does not have, and entry 3
  // points above the folder with `..`. The last two are reported and skipped without making the
  // run fail.
  test::WriteFile(inst / "Presets" / "DocRegister.ini",
                  "[AllH]\r\nNumeroElementi=3\r\nId=AllH\r\n"
                  "Modulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoH\r\nFileTabella1=AllegatoH.dat\r\n"
                  "Modulo2=DcDocumentiGas\r\nTabella2=TabellaInesistente\r\nFileTabella2=X.dat\r\n"
                  "Modulo3=DcDocumentiGas\r\nTabella3=TabellaAllegatoA\r\nFileTabella3=..\\Fuori.dat\r\n");
}

class CliTest : public ::testing::Test {
 protected:
  // Must stay first: the initialisers of the two members below use it.
  TempDir dir;
  Strumento cli{dir.path()};
  // Just a path. Each test creates the folder itself, beside the stream files of the runs, so a
  // snapshot of the installation does not contain those files.
  fs::path inst = dir / "Tarvelonica";
};

// ---------------------------------------------------------------------------------------------
// info

TEST_F(CliTest, InfoDescribesFilesOfEveryFormatVersion) {
  struct Caso {
    int versione;
    int letta;  // what the reader reports
  };
  // The pairs show two special cases: a file without a version number is reported as 100, and one
  // with a number above 251 is still read and reported as it is.
  const Caso casi[] = {{251, 251}, {250, 250}, {249, 249}, {230, 230}, {200, 200}, {150, 150},
                       {test::kNoVersionNumber, 100}, {300, 300}};
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.versione);
    // The number that decides which features the file can have. The builder still gets the
    // original value, since for it the lack of a number is a case of its own.
    const int v = c.versione == test::kNoVersionNumber ? 100 : c.versione;
    TableFileBuilder b(c.versione);
    b.Field(StoredField("Nome", "String", 20).Label(Ansi("Ragione sociale è")).Required());
    b.Field(StoredField("Eta", "SmallInt").ReadOnly());
    b.Field(StoredField("Nato", "Date"));
    // Indexes go in from 200 on, record states and older record versions from 230 on. The
    // expectations below branch at the same two limits.
    if (v >= 200) b.Index("IxNome", "Nome", test::kIndexCaseInsensitive | test::kIndexUnique);
    b.Record({"Rossi", 40, 39462.0});
    // State 1 is the one reported as modified. Together with the untouched first record it gives
    // the counts "non modificato 1, modificato 1"; below 230 both records count as unmodified.
    b.Record({"Bianchi", 30, 39000.0}, v >= 230 ? 1 : 0);
    // A stored earlier state of the second record. It must not count as a record, so the total
    // stays 2 while the count of older versions becomes 1.
    if (v >= 230) b.OlderVersion({"Bianco", 31, 39000.0});
    const fs::path file = dir / ("v" + std::to_string(c.versione) + ".dat");
    b.WriteTo(file);

    const Esito e = cli.Esegui({"info", file.string()});
    ASSERT_EQ(e.codice, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("Versione del formato: " + std::to_string(c.letta) + "\n"));
    EXPECT_THAT(e.out, HasSubstr("Campi: 3\n"));
    // The label was stored in the single-byte code page and must come out as UTF-8, which is why
    // its last letter is two bytes here.
    EXPECT_THAT(e.out, HasSubstr("  Nome: tipo String, dimensione 20, etichetta \"Ragione sociale "
                                 "\xC3\xA8\", genere Data, obbligatorio s\xC3\xAC, sola lettura no\n"));
    EXPECT_THAT(e.out, HasSubstr("  Eta: tipo SmallInt, dimensione 0, etichetta \"Eta\", genere "
                                 "Data, obbligatorio no, sola lettura s\xC3\xAC\n"));
    EXPECT_THAT(e.out, HasSubstr("  Nato: tipo Date, dimensione 0, etichetta \"Nato\", genere Data"));
    if (v >= 200) {
      EXPECT_THAT(e.out, HasSubstr("Indici: 1\n  IxNome: campi \"Nome\", opzioni univoco, senza "
                                   "distinzione di maiuscole\n"));
    } else {
      EXPECT_THAT(e.out, HasSubstr("Indici: 0\n"));
    }
    EXPECT_THAT(e.out, HasSubstr("Record: 2\n"));
    if (v >= 230) {
      EXPECT_THAT(e.out, HasSubstr("Stati dei record: non modificato 1, modificato 1\n"));
      EXPECT_THAT(e.out, HasSubstr("Versioni precedenti memorizzate: 1\n"));
    } else {
      EXPECT_THAT(e.out, HasSubstr("Stati dei record: non modificato 2\n"));
      EXPECT_THAT(e.out, HasSubstr("Versioni precedenti memorizzate: 0\n"));
    }
  }
  // Field kinds are stored from version 250 on.
  TableFileBuilder(250)
      .Field("A", "Integer")
      .Field(StoredField("B", "Integer").Kind("InternalCalc"))
      .WriteTo(dir / "genere.dat");
  const Esito genere = cli.Esegui({"info", (dir / "genere.dat").string()});
  EXPECT_THAT(genere.out, HasSubstr("  B: tipo Integer, dimensione 0, etichetta \"B\", genere InternalCalc,"));
}

TEST_F(CliTest, InfoOnSeveralFilesStopsAtTheFirstUnreadableOneNamingIt) {
  TableFileBuilder(251).Field("A", "Integer").Record({1}).WriteTo(dir / "buono.dat");
  // The letter after \x01 has to be one that is not a hexadecimal digit, or the compiler would
  // read it as part of the escape.
  test::WriteFile(dir / "rotto.dat", "TPF0\x02\xFB\x01garbage");
  const Esito buono = cli.Esegui({"info", (dir / "buono.dat").string(), (dir / "buono.dat").string()});
  EXPECT_EQ(buono.codice, 0);
  // The readable file comes first, so its description must already be on standard output when the
  // second one makes the run fail.
  const Esito rotto = cli.Esegui({"info", (dir / "buono.dat").string(), (dir / "rotto.dat").string()});
  EXPECT_EQ(rotto.codice, 1);
  EXPECT_THAT(rotto.out, HasSubstr("File: " + (dir / "buono.dat").string()));
  EXPECT_THAT(UltimaRiga(rotto.err), HasSubstr("rotto.dat' non \xC3\xA8 una tabella leggibile"));
  const Esito assente = cli.Esegui({"info", (dir / "manca.dat").string()});
  EXPECT_EQ(assente.codice, 1);
  EXPECT_THAT(UltimaRiga(assente.err), HasSubstr("manca.dat' non esiste"));
}

// ---------------------------------------------------------------------------------------------
// export

// RFC 4180 reader: cells with a flag telling whether they were quoted.
struct Cella {
  // The quotes are part of the meaning in this format: an empty cell without them is a null, one
  // with them is an empty text. Comparing the text alone would hide a mix-up.
  std::string testo;
  bool virgolettata = false;
  bool operator==(const Cella&) const = default;
};
// Takes a copy because it removes the byte order mark. Each row, the last one included, must end
// in CR LF; a text with nothing after the mark gives no rows.
std::vector<std::vector<Cella>> LeggiCsv(std::string testo) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(testo.substr(0, 3), bom);
  testo.erase(0, 3);
  std::vector<std::vector<Cella>> righe;
  std::vector<Cella> riga;
  Cella cella;
  size_t i = 0;
  while (i < testo.size()) {
    // Every pass starts at the first character of a cell, so a quote seen here opens a quoted
    // cell. Up to its closing quote, commas and line breaks are plain text.
    if (testo[i] == '"') {
      cella.virgolettata = true;
      ++i;
      for (;;) {
        // at() throws when a closing quote is missing, which ends the test instead of reading past
        // the end.
        if (testo.at(i) == '"') {
          // Two quotes in a row stand for one in the text, a single one closes the cell: "b ""c"""
          // is read as b "c".
          if (i + 1 < testo.size() && testo[i + 1] == '"') {
            cella.testo += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cella.testo += testo[i++];
      }
    }
    while (i < testo.size() && testo[i] != ',' && testo[i] != '\r') cella.testo += testo[i++];
    riga.push_back(cella);
    // Resets the quoted flag along with the text; otherwise an empty unquoted cell after a quoted
    // one would pass for an empty text.
    cella = Cella{};
    if (i < testo.size() && testo[i] == ',') {
      ++i;
    } else {
      // A cell that is not followed by a comma must be followed by the end of a row. A wrong
      // ending is recorded as a failure but reading goes on, so the later differences are shown
      // too.
      EXPECT_EQ(testo.substr(i, 2), "\r\n");
      i += 2;
      righe.push_back(riga);
      riga.clear();
    }
  }
  return righe;
}

// A minimal JSON reader for an array of flat objects: each value as its text, strings
// unescaped and marked as strings, null as nullopt.
struct ValoreJson {
  // Numbers and booleans stay as written in the file. Together with the flag this tells the number
  // -7 from the string "-7".
  std::string testo;
  bool stringa = false;
  bool nullo = false;
  bool operator==(const ValoreJson&) const = default;
};
using OggettoJson = std::vector<std::pair<std::string, ValoreJson>>;
// Reads by moving one shared position forward, which the two lambdas also advance. Fields are kept
// in a vector of pairs, so their order can be checked and a repeated name would show up. A text
// that breaks off makes at() throw.
std::vector<OggettoJson> LeggiJson(const std::string& t) {
  size_t i = 0;
  auto spazi = [&] {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  };
  // Expects the position on the opening quote and leaves it just after the closing one. It serves
  // both names and values.
  auto stringa = [&] {
    EXPECT_EQ(t.at(i), '"');
    ++i;
    std::string s;
    while (t.at(i) != '"') {
      if (t[i] == '\\') {
        const char e = t.at(++i);
        if (e == 'n') s += '\n';
        else if (e == 'r') s += '\r';
        else if (e == 't') s += '\t';
        else if (e == 'u') {
          // Keeps one byte, so it suits escapes for codes below 0x80, such as control characters.
          // Other letters are expected as plain UTF-8. The position moves by the four digits here
          // and by one more below.
          s += static_cast<char>(std::stoi(t.substr(i + 1, 4), nullptr, 16));
          i += 4;
        } else s += e;
        // Steps over the last character of the escape, and `continue` keeps the character after it
        // from being taken without a check: it may be the closing quote.
        ++i;
        continue;
      }
      s += t[i++];
    }
    ++i;
    return s;
  };
  std::vector<OggettoJson> oggetti;
  spazi();
  EXPECT_EQ(t.at(i++), '[');
  spazi();
  while (t.at(i) != ']') {
    EXPECT_EQ(t.at(i++), '{');
    OggettoJson o;
    spazi();
    while (t.at(i) != '}') {
      spazi();
      std::string chiave = stringa();
      spazi();
      EXPECT_EQ(t.at(i++), ':');
      spazi();
      ValoreJson v;
      if (t[i] == '"') {
        v.stringa = true;
        v.testo = stringa();
      } else {
        while (t[i] != ',' && t[i] != '}') v.testo += t[i++];
        // A null is recognised by its exact text without quotes, so a field holding the word
        // "null" as a string is not taken for one. White space before the comma or brace would
        // remain in the text.
        v.nullo = v.testo == "null";
      }
      o.emplace_back(chiave, v);
      spazi();
      if (t[i] == ',') ++i;
    }
    ++i;
    oggetti.push_back(o);
    spazi();
    // Commas are skipped where present but not required, so this reader does not prove that the
    // separators are right.
    if (t[i] == ',') ++i;
    spazi();
  }
  return oggetti;
}

// Turns a cell back into a double so that it can be compared with == against the value written,
// whatever decimal spelling the tool chose. strtod also returns the tiniest values, where
// std::stod may throw a range error.
double Bit(const std::string& testo) { return std::strtod(testo.c_str(), nullptr); }

// Values that are easy to get wrong: nulls next to empty texts, separators and quotes inside
// texts, non-ASCII letters, floats that need all seventeen digits, milliseconds.
TEST_F(CliTest, ExportKeepsEveryValueApartAndReadsBackExactly) {
  const double terzo = 1.0 / 3.0;
  // The smallest positive double; rounding it in print would turn it into zero.
  const double piccolo = 5e-324;
  // The largest finite double. One digit rounded up would read back as infinity.
  const double grande = 1.7976931348623157e308;
  const std::string testo_strano = Ansi("a,b \"c\"\r\nd è");
  const fs::path file = dir / "valori.dat";
  // The time in the first record is a fraction of a day built from milliseconds: 12 hours plus
  // 1234 ms, out of 86400000, must print as 12:00:01.234.
  TableFileBuilder(251)
      .Field("Testo", "String", 40)
      .Field("Numero", "Integer")
      .Field("Decimale", "Float")
      .Field("Vero", "Boolean")
      .Field("Giorno", "Date")
      .Field("Ora", "Time")
      .Field("Istante", "DateTime")
      .Record({testo_strano, -7, terzo, true, 39462.0, (12.0 * 3600000 + 1234) / 86400000,
               39462.75})
      .Record({"", kNull, piccolo, false, kNull, kNull, kNull})
      .Record({kNull, 0, grande, kNull, 1.0, 0.25, -1.25})
      .WriteTo(file);

  const Esito csv = cli.Esegui({"export", file.string(), "--output", (dir / "out.csv").string()});
  ASSERT_EQ(csv.codice, 0) << csv.err;
  // With --output the data goes to the file and nothing is mixed into standard output.
  EXPECT_EQ(csv.out, "");
  const auto righe = LeggiCsv(test::ReadFile(dir / "out.csv"));
  // The header and three records. The line break inside the first text must not add a row.
  ASSERT_EQ(righe.size(), 4u);
  const std::vector<Cella> intestazione = {{"Testo", true},  {"Numero", true}, {"Decimale", true},
                                           {"Vero", true},   {"Giorno", true}, {"Ora", true},
                                           {"Istante", true}};
  EXPECT_EQ(righe[0], intestazione);
  const std::vector<Cella> prima = {{Cp1252ToUtf8(testo_strano), true},
                                    {"-7", false},
                                    {"", false},  // checked bit for bit below
                                    {"true", false},
                                    {"2008-01-15", true},
                                    {"12:00:01.234", true},
                                    {"2008-01-15T18:00:00", true}};
  ASSERT_EQ(righe[1].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    // The float's spelling is left open, so its cell is compared by value after the loop.
    if (i == 2) continue;
    EXPECT_EQ(righe[1][i], prima[i]) << i;
  }
  EXPECT_EQ(Bit(righe[1][2].testo), terzo);
  EXPECT_EQ(righe[2][0], (Cella{"", true}));   // an empty text
  EXPECT_EQ(righe[2][1], (Cella{"", false}));  // a null
  EXPECT_EQ(Bit(righe[2][2].testo), piccolo);
  EXPECT_EQ(righe[2][3], (Cella{"false", false}));
  EXPECT_EQ(righe[3][0], (Cella{"", false}));
  EXPECT_EQ(Bit(righe[3][2].testo), grande);
  // Day 0 is 30 December 1899, so 1.0 is the day after it.
  EXPECT_EQ(righe[3][4], (Cella{"1899-12-31", true}));
  EXPECT_EQ(righe[3][5], (Cella{"06:00:00", true}));
  // Before 30 December 1899 the day counts back and the time of day forward.
  EXPECT_EQ(righe[3][6], (Cella{"1899-12-29T06:00:00", true}));

  // Without --output the data itself is what the tool prints, so standard output can be parsed as
  // it is.
  const Esito json = cli.Esegui({"export", file.string(), "--format", "json"});
  ASSERT_EQ(json.codice, 0) << json.err;
  const auto oggetti = LeggiJson(json.out);
  ASSERT_EQ(oggetti.size(), 3u);
  ASSERT_EQ(oggetti[0].size(), 7u);
  EXPECT_EQ(oggetti[0][0], (std::pair<std::string, ValoreJson>{"Testo", {Cp1252ToUtf8(testo_strano), true}}));
  EXPECT_EQ(oggetti[0][1].second, (ValoreJson{"-7"}));
  EXPECT_EQ(Bit(oggetti[0][2].second.testo), terzo);
  EXPECT_EQ(oggetti[0][3].second, (ValoreJson{"true"}));
  EXPECT_EQ(oggetti[0][5].second, (ValoreJson{"12:00:01.234", true}));
  EXPECT_EQ(oggetti[1][0].second, (ValoreJson{"", true}));
  // The null has its flag set and is no string, while the empty text just above is a string with
  // no characters.
  EXPECT_EQ(oggetti[1][1].second, (ValoreJson{"null", false, true}));
  EXPECT_EQ(oggetti[2][0].second, (ValoreJson{"null", false, true}));
  EXPECT_EQ(Bit(oggetti[2][2].second.testo), grande);
}

TEST_F(CliTest, ExportReadsOlderFormatVersionsAndAnEmptyTable) {
  struct Caso {
    int versione;
    int record;
  };
  for (const Caso& c : {Caso{230, 2}, Caso{200, 2}, Caso{test::kNoVersionNumber, 2}, Caso{251, 0}}) {
    SCOPED_TRACE(c.versione);
    TableFileBuilder b(c.versione);
    b.Field("Nome", "String", 10).Field("Valore", "Float");
    // The second record has an empty text, which must come out as a quoted empty cell in the old
    // versions too.
    if (c.record > 0) b.Record({Ansi("Perù"), 0.1}).Record({"", 2.5});
    b.WriteTo(dir / "vecchio.dat");
    const Esito csv = cli.Esegui({"export", (dir / "vecchio.dat").string()});
    ASSERT_EQ(csv.codice, 0) << csv.err;
    std::string atteso = "\xEF\xBB\xBF\"Nome\",\"Valore\"\r\n";
    // 0.1 has no exact binary form, yet it must print in its short spelling and not with seventeen
    // digits.
    if (c.record > 0) atteso += "\"Per\xC3\xB9\",0.1\r\n\"\",2.5\r\n";
    EXPECT_EQ(csv.out, atteso);
    // Also covers the short option placed before the file name. The empty table must still give a
    // valid empty array.
    const Esito json = cli.Esegui({"export", "-f", "json", (dir / "vecchio.dat").string()});
    ASSERT_EQ(json.codice, 0) << json.err;
    EXPECT_EQ(LeggiJson(json.out).size(), static_cast<size_t>(c.record));
  }
}

TEST_F(CliTest, BadCommandLinesExitWithUsageErrors) {
  // Code 2 is for a wrong command line, code 1 for work that failed. The unknown format must give
  // 2 although x.dat does not exist, so the options have to be judged before the file is opened.
  for (const std::vector<std::string>& argomenti :
       std::vector<std::vector<std::string>>{{}, {"export"}, {"export", "x.dat", "--format", "xml"},
                                             {"sconosciuto"}, {"migrate", "x"}}) {
    const Esito e = cli.Esegui(argomenti);
    EXPECT_EQ(e.codice, 2) << ::testing::PrintToString(argomenti);
    EXPECT_THAT(e.err, HasSubstr("quenipor-cli: "));
  }
  // Asking for help succeeds even though the arguments each command needs are not there, and the
  // text goes to standard output.
  for (const char* comando : {"info", "export", "check", "migrate", "restore"}) {
    const Esito e = cli.Esegui({comando, "--help"});
    EXPECT_EQ(e.codice, 0) << comando;
    EXPECT_THAT(e.out, HasSubstr(std::string("Uso: quenipor-cli ") + comando));
  }
  EXPECT_THAT(cli.Esegui({"export", "--help"}).out,
              HasSubstr("una cella vuota senza virgolette \xC3\xA8 un valore nullo"));
}

// ---------------------------------------------------------------------------------------------
// check

TEST_F(CliTest, CheckOnAnInstallationAlreadyInTheNewLayoutPassesAndChangesNothing) {
  {
    Moduli m;
    fs::create_directories(inst / "Tabelle");
    test::WriteFile(inst / "Tarvelonica.exe", "");
    ScriviTabella(inst / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 3);
    ScriviTabella(inst / "Tabelle" / "Norme.dat", Specifiche(*m.archivi->TabellaNorme), 1);
  }
  // Taken before the run and compared after it: check may read everything but must leave every
  // file and folder as it was.
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  EXPECT_THAT(e.out, HasSubstr("Tabelle/Clienti.dat (TabellaClienti): gi\xC3\xA0 nel formato di "
                               "destinazione (versione 251, 3 record)."));
  // A table that is not there is reported but does not make the check fail.
  EXPECT_THAT(e.out, HasSubstr("Tabelle/Caldaie.dat (TabellaCaldaie): assente, sar\xC3\xA0 creato vuoto"));
  EXPECT_THAT(e.out, HasSubstr("Registro documenti (Presets/DocRegister.ini):\n  assente"));
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione andrebbe a buon fine.\n"));
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, CheckReportsLayoutDifferencesRenamesAndRegisterEntries) {
  CreaInstallazioneVecchia(inst);
  // With the old and the new name both present, the rename has to be skipped so that the existing
  // file is not overwritten.
  test::WriteFile(inst / "Tabelle" / "AllegatoG_A.dat", "x");
  test::WriteFile(inst / "Tabelle" / "AllegatoG.dat", "y");
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  // Pieces that end in a newline fix the end of a line, the others just its beginning. The order
  // of the lines is not checked. The 6 cut values come from Provincia alone, one for each record,
  // as Denominazione grows from 40 to 64.
  for (const char* riga : {
           "  AllegatoH_A.dat -> AllegatoH.dat: verr\xC3\xA0 rinominato.\n",
           "  AllegatoG_A.dat -> AllegatoG.dat: saltata, AllegatoG.dat esiste gi\xC3\xA0",
           "  AllegatoH_Q.dat -> AllegatoH1.dat: nessun file da rinominare.\n",
           "  Tabelle/Clienti.dat (TabellaClienti): da convertire (versione 251, 6 record).\n",
           "    campo mancante (sar\xC3\xA0 vuoto): Via (String 32)\n",
           "    campo ridimensionato: Denominazione 40 -> 64\n",
           "    campo ridimensionato: Provincia 10 -> 2\n",
           "    valore troncato a 2 caratteri: record 1, campo Provincia: \"Citt\xC3\xA0 7 Pr\"\n",
           "    6 valori sarebbero troncati.\n",
           "    campo in pi\xC3\xB9 (sar\xC3\xA0 eliminato): FaxVecchio (String 20)\n",
           "  Tabelle/Caldaie.dat (TabellaCaldaie): gi\xC3\xA0 nel formato di destinazione",
           "  Presets/Caldaia.tpa (TabellaApparecchiaturePresets): da convertire",
           "    campo mancante (sar\xC3\xA0 vuoto): Marca (String 64)\n",
           "  AllegatiObbligatori/Materiali12.dat (TabellaMateriali): gi\xC3\xA0 nel formato",
           "  Tabelle/AllegatoH.dat (ora Tabelle/AllegatoH_A.dat) (TabellaAllegatoH): da convertire",
           "  Documento 'AllH', elemento 2: tabella 'DcDocumentiGas.TabellaInesistente' non "
           "risolta, elemento ignorato.\n",
           "  Documento 'AllH', elemento 3: file '..\\Fuori.dat' rifiutato (risale alla cartella "
           "superiore), elemento ignorato.\n",
           "Esito: la conversione andrebbe a buon fine.\n"}) {
    EXPECT_THAT(e.out, HasSubstr(riga));
  }
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, CheckFailsNamingWhatWouldStopARealRun) {
  struct Caso {
    const char* nome;
    // Run on a freshly made old installation, so every case has just its own obstacle. The lambdas
    // reach the fixture by reference.
    std::function<void()> prepara;
    std::string motivo;  // in the one-line reason
  };
  const Caso casi[] = {
      {"not an installation", [&] { fs::remove(inst / "Tarvelonica.exe"); },
       "non \xC3\xA8 un'installazione di Tarvelonica"},
      {"already migrated", [&] { test::WriteFile(inst / "Versione1.1.0.ver", ""); },
       "conversione gi\xC3\xA0 effettuata"},
      {"value that cannot be converted",
       [&] {
         Moduli m;
         std::vector<StoredField> caldaie = Specifiche(*m.archivi->TabellaCaldaie);
         // An integer field stored as text, with a text that is no number.
         for (StoredField& c : caldaie) {
           if (c.type == "Integer") {
             c.type = "String";
             c.size = 10;
             // One changed field is enough, and stopping here keeps the expected count at 1.
             break;
           }
         }
         TableFileBuilder b(251);
         for (const StoredField& c : caldaie) b.Field(c);
         std::vector<FileValue> valori;
         // All text fields get "abc", which is fine for those that stay text in the target. Only
         // the former integer field cannot take it, hence exactly one value that does not convert.
         for (const StoredField& c : caldaie) valori.push_back(c.type == "String" ? FileValue("abc") : ValoreEsempio(c, 0));
         b.Record(valori);
         b.WriteTo(inst / "Tabelle" / "Caldaie.dat");
       },
       "Tabelle/Caldaie.dat: 1 valori non convertibili"},
      {"unreadable table file",
       [&] { test::WriteFile(inst / "Presets" / "Rotto.tpm", "non una tabella"); },
       "Rotto.tpm' non \xC3\xA8 una tabella leggibile"},
      {"fix-up without its target field",
       [&] {
         // The old field name is there but not the new one, so the step that carries the value
         // over has nowhere to put it.
         TableFileBuilder(251)
             .Field("IdCliente", "Integer")
             .Field("DataCompilazione", "DateTime")
             .Record({1, 39462.0})
             .WriteTo(inst / "Tabelle" / "AllegatiObbligatori.dat");
       },
       "ha il campo DataCompilazione ma non il campo Data"},
      {"missing backup folder", [] {}, "la directory di backup"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // The order matters: clear what the last case left, build again, spoil it, and take the
    // snapshot only then, so that the case's own change is not counted as the tool's.
    fs::remove_all(inst);
    CreaInstallazioneVecchia(inst);
    c.prepara();
    const auto prima = Istantanea(inst);
    std::vector<std::string> argomenti = {"check", inst.string()};
    // The reason also serves as the switch for this case, which needs an extra argument rather
    // than a change on disk. The text here must stay equal to the one in the table of cases.
    if (c.motivo == "la directory di backup") {
      argomenti.push_back("--backup");
      argomenti.push_back((dir / "manca").string());
    }
    const Esito e = cli.Esegui(argomenti);
    EXPECT_EQ(e.codice, 1) << e.out;
    EXPECT_THAT(UltimaRiga(e.err), HasSubstr("la conversione non andrebbe a buon fine: "));
    EXPECT_THAT(UltimaRiga(e.err), HasSubstr(c.motivo));
    EXPECT_THAT(e.out, HasSubstr("ERRORE: "));
    EXPECT_EQ(Istantanea(inst), prima);
  }
}

// ---------------------------------------------------------------------------------------------
// migrate

class VistaProva : public ConversioneView {
 public:
  // Stands in for the dialog's window: it answers with a fixed backup folder and remembers the
  // last status text, while colour and button state are ignored.
  explicit VistaProva(std::string backup) : backup_(std::move(backup)) {}
  std::string TestoBackup() const override { return backup_; }
  // Overwrites the previous text, so after a run it holds the final status.
  void ImpostaStato(const std::string& testo) override { stato = testo; }
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}
  std::string stato;

 private:
  std::string backup_;
};

class FormProva : public TComponent {
 public:
  // The application becomes the owner of this component. FormCreate is called here by hand, once
  // the view and the conversion object both exist.
  FormProva(TApplication& app, const Path& cartella, const std::string& backup)
      : TComponent(&app), vista(backup), conversione(app, cartella, vista) {
    SetName("FormConversione");
    conversione.FormCreate();
  }
  // The owned components are destroyed in this body because the view and the conversion object
  // still exist at this point; by the time the base destructor runs, both members are gone.
  ~FormProva() override {
    MarkDestroying();
    DestroyComponents();
  }
  // Must be declared before the conversion object, which is constructed with a reference to it.
  VistaProva vista;
  TConversione conversione;
};

// The dialog's pipeline in this process, as the program runs it.
std::string MigraInProcesso(const fs::path& installazione, const fs::path& backup) {
  // The display is declared first so that it outlives the application.
  test::RecordingErrorDisplay display;
  TApplication app(display);
  // Filled in by the first callback and used by the second, so the start-up code has to create the
  // form before it runs it. The application owns the form; nothing is deleted here.
  FormProva* form = nullptr;
  AvviaTarvelonica(
      app, installazione / "",
      [&](TApplication& a, const Path& cartella) {
        form = new FormProva(a, cartella, TextFromPath(backup));
      },
      [&](TApplication&) { form->conversione.BtnConvertiClick(); });
  // The text is copied while the application and its form still exist. If no form was created, the
  // result is empty and so differs from any status a test expects.
  return form == nullptr ? std::string() : form->vista.stato;
}

TEST_F(CliTest, MigrateGivesTheSameArchiveAsTheDialogsPipeline) {
  CreaInstallazioneVecchia(inst);
  const auto vecchie = CartelleDati(inst);
  const fs::path copia = dir / "Copia";
  // Copied before either run, so both pipelines start from the same bytes.
  fs::copy(inst, copia, fs::copy_options::recursive);
  fs::create_directories(dir / "BackupCli");
  fs::create_directories(dir / "BackupProva");

  const Esito e = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "BackupCli").string()});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.err, HasSubstr("Creazione backup in corso...\n"));
  EXPECT_THAT(e.err, HasSubstr("Salvataggio tabelle in corso (fase 2)...\n"));
  EXPECT_THAT(e.err, HasSubstr("Conversione terminata.\n"));
  // The register's refused entry is shown as the dialog would show its box.
  EXPECT_THAT(e.err, HasSubstr("Registro documenti: Documento 'AllH', elemento 3"));

  ASSERT_EQ(MigraInProcesso(copia, dir / "BackupProva"), "Conversione terminata.");
  const auto attese = CartelleDati(copia);
  // Compares names and bytes of all three data folders. The two runs must agree completely, not
  // just both succeed.
  EXPECT_EQ(CartelleDati(inst), attese);
  EXPECT_TRUE(attese.count("Tabelle/AllegatoH.dat"));
  // Guards against an empty success: two pipelines that both did nothing would also give equal
  // folders.
  EXPECT_NE(attese.at("Tabelle/Clienti.dat"), vecchie.at("Tabelle/Clienti.dat"));
  EXPECT_TRUE(fs::exists(inst / "Versione1.1.0.ver"));
  EXPECT_TRUE(fs::exists(dir / "BackupCli" / "TarvelonicaBackup1.1.0.qbz"));

  // A second run is refused like the program refuses it.
  const Esito di_nuovo = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "BackupCli").string()});
  EXPECT_EQ(di_nuovo.codice, 1);
  EXPECT_THAT(di_nuovo.err, HasSubstr("Conversione gi\xC3\xA0 effettuata: Gli archivi di Tarvelonica"));
  EXPECT_THAT(UltimaRiga(di_nuovo.err), HasSubstr("migrazione rifiutata"));
}

TEST_F(CliTest, MigrateFailuresExitNonZeroWithTheReason) {
  CreaInstallazioneVecchia(inst);
  // No backup folder: the preconditions stop the run before anything changes.
  const auto prima = Istantanea(inst);
  const Esito senza_backup = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "manca").string()});
  EXPECT_EQ(senza_backup.codice, 1);
  EXPECT_THAT(senza_backup.err, HasSubstr("Directory inesistente: La directory '"));
  EXPECT_EQ(Istantanea(inst), prima);

  // A phase that fails: the driver's own box, the status, and no marker.
  TableFileBuilder(251)
      .Field("IdCliente", "Integer")
      .Field("DataCompilazione", "DateTime")
      .Record({1, 39462.0})
      .WriteTo(inst / "Tabelle" / "AllegatiObbligatori.dat");
  // The backup folder exists this time, so the preconditions pass and the failure comes from the
  // conversion itself.
  fs::create_directories(dir / "Backup");
  const Esito fallita = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(fallita.codice, 1);
  EXPECT_THAT(fallita.err, HasSubstr("Errore conversione: Si \xC3\xA8 verificato un errore in fase "
                                     "di conversione delle tabelle."));
  EXPECT_THAT(UltimaRiga(fallita.err), HasSubstr("stato: Errore nella conversione."));
  // Without the marker the installation does not count as migrated, so it can be tried again.
  EXPECT_FALSE(fs::exists(inst / "Versione1.1.0.ver"));

  // This folder exists but the executable is one level further down, so the refusal is about what
  // the folder contains.
  const Esito non_installazione = cli.Esegui({"migrate", dir.path().string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(non_installazione.codice, 1);
  EXPECT_THAT(non_installazione.err, HasSubstr("Percorso errato: "));
}

TEST_F(CliTest, MigrateShowsProgressOfLongTableLoads) {
  CreaInstallazioneVecchia(inst);
  {
    Moduli m;
    // Replaces the 6 records with 450, so that the load is long enough for progress to be
    // reported.
    ScriviTabella(inst / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 450);
  }
  fs::create_directories(dir / "Backup");
  const Esito e = cli.Esegui({"migrate", inst.string(), "-b", (dir / "Backup").string(), "--progress"});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.err, HasSubstr("  TabellaClienti: lettura "));
  const Esito senza = cli.Esegui({"check", inst.string()});  // migrated: refused, no progress
  EXPECT_THAT(senza.err, Not(HasSubstr("lettura")));
}

// ---------------------------------------------------------------------------------------------
// restore

// A ZIP made here, to hand the tool archives it must refuse.
void ScriviZip(const fs::path& file, const std::string& commento,
               const std::vector<std::pair<std::string, std::string>>& voci, bool memorizza = false) {
  // The ASSERT macros leave this function only, not the test that called it, so a failed build of
  // the archive shows as a recorded failure while the test goes on.
  int errore = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
  ASSERT_NE(za, nullptr);
  for (const auto& [nome, contenuto] : voci) {
    // A name that ends in a slash becomes a folder entry and its content is ignored.
    if (!nome.empty() && nome.back() == '/') {
      ASSERT_GE(zip_dir_add(za, nome.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The last argument of zip_source_buffer hands this block to libzip, which frees it with
    // free(), so it has to come from malloc. The data is read as late as zip_close, hence the
    // copy. The extra byte avoids a zero-sized request for empty content.
    char* copia = static_cast<char*>(std::malloc(contenuto.size() + 1));
    std::memcpy(copia, contenuto.data(), contenuto.size());
    zip_source_t* s = zip_source_buffer(za, copia, contenuto.size(), 1);
    const zip_int64_t i = zip_file_add(za, nome.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << nome;
    // Storing without compression keeps the content readable as it is in the file, which the
    // damage test needs to find it.
    if (memorizza) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_set_archive_comment(za, commento.data(), static_cast<zip_uint16_t>(commento.size()));
  // The archive is written to disk here; until then libzip has only noted what to add.
  ASSERT_EQ(zip_close(za), 0);
}

TEST_F(CliTest, RestoreGivesBackTheFoldersByteForByteAndAStartableInstallation) {
  CreaInstallazioneVecchia(inst);
  // An empty folder has to survive backup and restore as well; the snapshot marks it, so losing it
  // would show.
  fs::create_directories(inst / "Presets" / "Vuota");
  const auto originali = CartelleDati(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice, 0);
  // If the migration had changed nothing, the comparison after the restore would prove nothing.
  ASSERT_NE(CartelleDati(inst), originali);
  // What happened after the migration must go too.
  test::WriteFile(inst / "Tabelle" / "Nuovo.dat", "dopo");
  fs::create_directories(inst / "AllegatiObbligatori" / "Sotto");
  test::WriteFile(inst / "AllegatiObbligatori" / "Sotto" / "x.dat", "dopo");
  // A file removed after the migration must come back, just as the added ones must disappear.
  fs::remove(inst / "Presets" / "Caldaia.tpa");
  // Lies outside the three data folders, so the restore must leave it alone.
  test::WriteFile(inst / "Altro.txt", "fuori dalle cartelle dati");
  const fs::path archivio = dir / "Backup" / "TarvelonicaBackup1.1.0.qbz";

  // Without --yes it asks; anything but yes changes nothing.
  const auto migrata = Istantanea(inst);
  const Esito no = cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "n\n");
  EXPECT_EQ(no.codice, 1);
  EXPECT_THAT(no.err, HasSubstr("Continuare? [s/N]"));
  EXPECT_THAT(UltimaRiga(no.err), HasSubstr("ripristino annullato"));
  EXPECT_EQ(Istantanea(inst), migrata);

  const Esito si = cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "s\n");
  EXPECT_EQ(si.codice, 0) << si.err;
  // Equality both ways: nothing from after the migration remains and nothing from before it is
  // lost.
  EXPECT_EQ(CartelleDati(inst), originali);
  // The marker has to go with the restore, because with it in place the next migration would be
  // refused as already done.
  EXPECT_FALSE(fs::exists(inst / "Versione1.1.0.ver"));
  EXPECT_EQ(test::ReadFile(inst / "Altro.txt"), "fuori dalle cartelle dati");
  // Nothing is left beside the installation.
  std::set<std::string> accanto;
  for (const auto& e : fs::directory_iterator(dir.path())) accanto.insert(e.path().filename().string());
  // The exact list of names also catches a temporary folder the tool might have left behind. The
  // three text files belong to the test's own runs.
  EXPECT_EQ(accanto, (std::set<std::string>{"Tarvelonica", "Backup", "stdin.txt", "stdout.txt", "stderr.txt"}));

  // Startable and migratable again, with the same result as the first time.
  const Esito ancora = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(ancora.codice, 0) << ancora.err;
}

TEST_F(CliTest, RestoreRefusesAnArchiveKeptInsideAFolderItReplaces) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice, 0);
  // Presets is one of the folders a restore replaces, so the archive would be wiped out by its own
  // restore.
  const fs::path dentro = inst / "Presets" / "TarvelonicaBackup1.1.0.qbz";
  fs::copy_file(dir / "Backup" / "TarvelonicaBackup1.1.0.qbz", dentro);
  const auto prima = Istantanea(inst);
  // With --yes no question is asked, so the refusal cannot come from a missing answer.
  const Esito e = cli.Esegui({"restore", inst.string(), "--backup", dentro.string(), "--yes"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_THAT(UltimaRiga(e.err), HasSubstr("che il ripristino sostituisce"));
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, RestoreRefusesArchivesItCannotTrustAndChangesNothing) {
  CreaInstallazioneVecchia(inst);
  // Makes the installation look migrated. The marker must still be there after the refusals, as it
  // goes away only with a completed restore.
  test::WriteFile(inst / "Versione1.1.0.ver", "");
  // The comment a real backup carries. All cases after the first two use it, so there the refusal
  // must come from the entry's name.
  const std::string buono = "Quenipor_1.0.1";
  struct Caso {
    const char* nome;
    std::string commento;
    std::vector<std::pair<std::string, std::string>> voci;
    std::string motivo;
  };
  const Caso casi[] = {
      {"foreign comment", "Altro", {{"Tabelle/Clienti.dat", "x"}}, "non \xC3\xA8 un backup di Quenipor"},
      {"no comment", "", {{"Tabelle/Clienti.dat", "x"}}, "non \xC3\xA8 un backup di Quenipor"},
      {"climbs out", buono, {{"Tabelle/../../fuori.txt", "x"}}, "risale"},
      {"climbs from the start", buono, {{"../fuori.txt", "x"}}, "risale"},
      {"absolute", buono, {{"/tmp/fuori.txt", "x"}}, "percorso assoluto"},
      {"other folder", buono, {{"Debug/log.txt", "x"}}, "fuori dalle cartelle"},
      {"file named like a folder", buono, {{"Tabelle", "x"}}, "fuori dalle cartelle"},
      {"drive", buono, {{"Tabelle/C:x", "x"}}, "unit\xC3\xA0"},
      {"backslash", buono, {{"Tabelle\\..\\x", "x"}}, "barra rovesciata"},
      {"device name", buono, {{"Presets/NUL.tpa", "x"}}, "dispositivo"},
      {"wildcard", buono, {{"Presets/*.tpa", "x"}}, "caratteri non ammessi"},
      {"same name twice ignoring case", buono, {{"Tabelle/A.dat", "1"}, {"Tabelle/a.dat", "2"}},
       "due volte"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path archivio = dir / "prova.qbz";
    ScriviZip(archivio, c.commento, c.voci);
    // Covers the whole temporary folder and not just the installation: seen from there,
    // Tabelle/../../fuori.txt and ../fuori.txt would both land beside it.
    const auto prima = Istantanea(dir.path());
    const Esito e = cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
    EXPECT_EQ(e.codice, 1);
    EXPECT_THAT(UltimaRiga(e.err), HasSubstr(c.motivo));
    auto dopo = Istantanea(dir.path());
    // The stream files are rewritten by the run being checked, so they are dropped from both
    // sides.
    dopo.erase("stdout.txt");
    dopo.erase("stderr.txt");
    dopo.erase("stdin.txt");
    auto attesa = prima;
    attesa.erase("stdout.txt");
    attesa.erase("stderr.txt");
    attesa.erase("stdin.txt");
    EXPECT_EQ(dopo, attesa);
    // The absolute path lies outside the snapshot and needs its own check.
    EXPECT_FALSE(fs::exists("/tmp/fuori.txt"));
  }

  // A damaged entry is found before anything is replaced.
  const std::string contenuto(1000, 'Q');
  const fs::path archivio = dir / "danneggiato.qbz";
  // The content is one long run of the same letter, stored as it is, so it can be found again in
  // the archive's bytes.
  ScriviZip(archivio, buono, {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", contenuto}}, /*memorizza=*/true);
  std::string byte = test::ReadFile(archivio);
  const size_t dati = byte.find(contenuto);
  ASSERT_NE(dati, std::string::npos);
  // Changes one byte in the middle of the data. Sizes and offsets still fit, so the stored
  // checksum is what gives the damage away.
  byte[dati + 500] = 'R';
  test::WriteFile(archivio, byte);
  const auto prima = CartelleDati(inst);
  const Esito e = cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_THAT(UltimaRiga(e.err), HasSubstr("danneggiata"));
  EXPECT_EQ(CartelleDati(inst), prima);
  EXPECT_TRUE(fs::exists(inst / "Versione1.1.0.ver"));

  // Not an installation: nothing to restore into.
  ScriviZip(dir / "buono.qbz", buono, {{"Tabelle/Clienti.dat", "x"}});
  const Esito fuori = cli.Esegui({"restore", (dir / "Altrove").string(), "--backup",
                                  (dir / "buono.qbz").string(), "--yes"});
  EXPECT_EQ(fuori.codice, 1);
  EXPECT_THAT(UltimaRiga(fuori.err), HasSubstr("non \xC3\xA8 una cartella di installazione"));
  // The refused run must not create the target folder either.
  EXPECT_FALSE(fs::exists(dir / "Altrove"));
}

TEST_F(CliTest, RestoreOfAnArchiveWithoutAFolderRemovesThatFolder) {
  CreaInstallazioneVecchia(inst);
  // Has no entry at all for AllegatiObbligatori, and gives Presets nothing but an empty subfolder.
  ScriviZip(dir / "parziale.qbz", "Quenipor_1.0.1",
            {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", "c"}, {"Presets/", ""}, {"Presets/Sub/", ""}});
  const Esito e = cli.Esegui({"restore", inst.string(), "-b", (dir / "parziale.qbz").string(), "-y"});
  ASSERT_EQ(e.codice, 0) << e.err;
  // The old files of Tabelle and Presets must be gone too: folders are replaced, not merged with
  // what was there.
  EXPECT_EQ(CartelleDati(inst), (std::map<std::string, std::string>{{"Tabelle/Clienti.dat", "c"},
                                                                    {"Presets/Sub", "<cartella>"}}));
  // Needed besides the comparison above, where an empty folder and an absent one look the same.
  EXPECT_FALSE(fs::exists(inst / "AllegatiObbligatori"));
  EXPECT_TRUE(fs::exists(inst / "Tarvelonica.exe"));
}

}  // namespace
}  // namespace qp
