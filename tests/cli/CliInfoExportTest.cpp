// quenipor-cli info and export, and the command line itself.
#include <nlohmann/json.hpp>

#include "CliTestSupport.h"

namespace qp {
namespace {

using namespace cli_test;
namespace fs = std::filesystem;
using test::Ansi;
using test::FileValue;
using test::kNull;
using test::StoredField;
using test::TableFileBuilder;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// ---------------------------------------------------------------------------------------------
// info

TEST_F(CliTest, InfoDescribesFilesOfEveryFormatVersion) {
  struct Caso {
    int versione;
    int letta;  // what the reader reports
  };
  const Caso casi[] = {{251, 251},
                       {250, 250},
                       {249, 249},
                       {230, 230},
                       {200, 200},
                       {150, 150},
                       {test::kNoVersionNumber, 100},
                       {300, 300}};
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.versione);
    const int v = c.versione == test::kNoVersionNumber ? 100 : c.versione;
    TableFileBuilder b(c.versione);
    b.Field(StoredField("Nome", "String", 20).Label(Ansi("Ragione sociale è")).Required());
    b.Field(StoredField("Eta", "SmallInt").ReadOnly());
    b.Field(StoredField("Nato", "Date"));
    if (v >= 200) b.Index("IxNome", "Nome", test::kIndexCaseInsensitive | test::kIndexUnique);
    b.Record({"Rossi", 40, 39462.0});
    b.Record({"Bianchi", 30, 39000.0}, v >= 230 ? 1 : 0);
    if (v >= 230) b.OlderVersion({"Bianco", 31, 39000.0});
    const fs::path file = dir / ("v" + std::to_string(c.versione) + ".dat");
    b.WriteTo(file);

    const Esito e = cli.Esegui({"info", file.string()});
    ASSERT_EQ(e.codice, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("Versione del formato: " + std::to_string(c.letta) + "\n"));
    EXPECT_THAT(e.out, HasSubstr("Campi: 3\n"));
    EXPECT_THAT(e.out,
                HasSubstr("  Nome: tipo String, dimensione 20, etichetta \"Ragione sociale "
                          "\xC3\xA8\", genere Data, obbligatorio s\xC3\xAC, sola lettura no\n"));
    EXPECT_THAT(e.out, HasSubstr("  Eta: tipo SmallInt, dimensione 0, etichetta \"Eta\", genere "
                                 "Data, obbligatorio no, sola lettura s\xC3\xAC\n"));
    EXPECT_THAT(e.out,
                HasSubstr("  Nato: tipo Date, dimensione 0, etichetta \"Nato\", genere Data"));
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
  EXPECT_THAT(genere.out,
              HasSubstr("  B: tipo Integer, dimensione 0, etichetta \"B\", genere InternalCalc,"));
}

TEST_F(CliTest, InfoOnSeveralFilesStopsAtTheFirstUnreadableOneNamingIt) {
  TableFileBuilder(251).Field("A", "Integer").Record({1}).WriteTo(dir / "buono.dat");
  test::WriteFile(dir / "rotto.dat", "TPF0\x02\xFB\x01garbage");
  const Esito buono =
      cli.Esegui({"info", (dir / "buono.dat").string(), (dir / "buono.dat").string()});
  EXPECT_EQ(buono.codice, 0);
  const Esito rotto =
      cli.Esegui({"info", (dir / "buono.dat").string(), (dir / "rotto.dat").string()});
  EXPECT_EQ(rotto.codice, 1);
  EXPECT_THAT(rotto.out, HasSubstr("File: " + (dir / "buono.dat").string()));
  EXPECT_THAT(UltimaRiga(rotto.err), HasSubstr("rotto.dat' non \xC3\xA8 una tabella leggibile"));
  const Esito assente = cli.Esegui({"info", (dir / "manca.dat").string()});
  EXPECT_EQ(assente.codice, 1);
  EXPECT_THAT(UltimaRiga(assente.err), HasSubstr("manca.dat' non esiste"));
}

// Names with letters outside ASCII reach the files and come back in the messages unchanged (on
// Windows the arguments arrive in UTF-16 and the output leaves in UTF-8).
TEST_F(CliTest, PathsOutsideAsciiReachTheFilesAndTheMessages) {
  const auto utf8 = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  const fs::path cartella = dir.path() / fs::path(u8"Citt\u00e0 \u20ac");
  fs::create_directories(cartella);
  TableFileBuilder(251)
      .Field("Nome", "String", 10)
      .Record({Ansi("Perù")})
      .WriteTo(cartella / "Clienti.dat");
  const fs::path uscita = cartella / fs::path(u8"esportazione \u00e8.csv");
  const Esito esportato =
      cli.Esegui({"export", utf8(cartella / "Clienti.dat"), "-o", utf8(uscita)});
  ASSERT_EQ(esportato.codice, 0) << esportato.err;
  EXPECT_THAT(test::ReadFile(uscita), HasSubstr("\"Per\xC3\xB9\""));
  const Esito assente = cli.Esegui({"info", utf8(cartella / "manca.dat")});
  EXPECT_EQ(assente.codice, 1);
  EXPECT_THAT(UltimaRiga(assente.err), HasSubstr(utf8(cartella / "manca.dat") + "' non esiste"));
}

// ---------------------------------------------------------------------------------------------
// export

// RFC 4180 reader: cells with a flag telling whether they were quoted.
struct Cella {
  std::string testo;
  bool virgolettata = false;
  bool operator==(const Cella&) const = default;
};
std::vector<std::vector<Cella>> LeggiCsv(std::string testo) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(testo.substr(0, 3), bom);
  testo.erase(0, 3);
  std::vector<std::vector<Cella>> righe;
  std::vector<Cella> riga;
  Cella cella;
  size_t i = 0;
  while (i < testo.size()) {
    if (testo[i] == '"') {
      cella.virgolettata = true;
      ++i;
      for (;;) {
        if (testo.at(i) == '"') {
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
    cella = Cella{};
    if (i < testo.size() && testo[i] == ',') {
      ++i;
    } else {
      EXPECT_EQ(testo.substr(i, 2), "\r\n");
      i += 2;
      righe.push_back(riga);
      riga.clear();
    }
  }
  return righe;
}

double Bit(const std::string& testo) { return std::strtod(testo.c_str(), nullptr); }

// Values that are easy to get wrong: nulls next to empty texts, separators and quotes inside
// texts, non-ASCII letters, floats that need all seventeen digits, milliseconds.
TEST_F(CliTest, ExportKeepsEveryValueApartAndReadsBackExactly) {
  const double terzo = 1.0 / 3.0;
  const double piccolo = 5e-324;
  const double grande = 1.7976931348623157e308;
  const std::string testo_strano = Ansi("a,b \"c\"\r\nd è");
  const fs::path file = dir / "valori.dat";
  TableFileBuilder(251)
      .Field("Testo", "String", 40)
      .Field("Numero", "Integer")
      .Field("Decimale", "Float")
      .Field("Vero", "Boolean")
      .Field("Giorno", "Date")
      .Field("Ora", "Time")
      .Field("Istante", "DateTime")
      .Record(
          {testo_strano, -7, terzo, true, 39462.0, (12.0 * 3600000 + 1234) / 86400000, 39462.75})
      .Record({"", kNull, piccolo, false, kNull, kNull, kNull})
      .Record({kNull, 0, grande, kNull, 1.0, 0.25, -1.25})
      .WriteTo(file);

  const Esito csv = cli.Esegui({"export", file.string(), "--output", (dir / "out.csv").string()});
  ASSERT_EQ(csv.codice, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
  const auto righe = LeggiCsv(test::ReadFile(dir / "out.csv"));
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
  EXPECT_EQ(righe[3][4], (Cella{"1899-12-31", true}));
  EXPECT_EQ(righe[3][5], (Cella{"06:00:00", true}));
  // Before 30 December 1899 the day counts back and the time of day forward.
  EXPECT_EQ(righe[3][6], (Cella{"1899-12-29T06:00:00", true}));

  const Esito json = cli.Esegui({"export", file.string(), "--format", "json"});
  ASSERT_EQ(json.codice, 0) << json.err;
  // Parsed with a real JSON reader, so escapes (\u00e8 included) are judged as any consumer
  // would read them; numbers are parsed to the nearest double like strtod.
  const nlohmann::ordered_json oggetti = nlohmann::ordered_json::parse(json.out);
  ASSERT_TRUE(oggetti.is_array());
  ASSERT_EQ(oggetti.size(), 3u);
  ASSERT_EQ(oggetti[0].size(), 7u);
  EXPECT_EQ(oggetti[0].begin().key(), "Testo");
  EXPECT_EQ(oggetti[0]["Testo"], Cp1252ToUtf8(testo_strano));
  EXPECT_EQ(oggetti[0]["Numero"], -7);
  EXPECT_EQ(oggetti[0]["Decimale"].get<double>(), terzo);
  EXPECT_EQ(oggetti[0]["Vero"], true);
  EXPECT_EQ(oggetti[0]["Ora"], "12:00:01.234");
  EXPECT_EQ(oggetti[1]["Testo"], "");  // an empty text, not a null
  EXPECT_TRUE(oggetti[1]["Numero"].is_null());
  EXPECT_EQ(oggetti[1]["Decimale"].get<double>(), piccolo);
  EXPECT_TRUE(oggetti[2]["Testo"].is_null());
  EXPECT_EQ(oggetti[2]["Decimale"].get<double>(), grande);
}

TEST_F(CliTest, ExportReadsOlderFormatVersionsAndAnEmptyTable) {
  struct Caso {
    int versione;
    int record;
  };
  for (const Caso& c :
       {Caso{230, 2}, Caso{200, 2}, Caso{test::kNoVersionNumber, 2}, Caso{251, 0}}) {
    SCOPED_TRACE(c.versione);
    TableFileBuilder b(c.versione);
    b.Field("Nome", "String", 10).Field("Valore", "Float");
    if (c.record > 0) b.Record({Ansi("Perù"), 0.1}).Record({"", 2.5});
    b.WriteTo(dir / "vecchio.dat");
    const Esito csv = cli.Esegui({"export", (dir / "vecchio.dat").string()});
    ASSERT_EQ(csv.codice, 0) << csv.err;
    std::string atteso = "\xEF\xBB\xBF\"Nome\",\"Valore\"\r\n";
    if (c.record > 0) atteso += "\"Per\xC3\xB9\",0.1\r\n\"\",2.5\r\n";
    EXPECT_EQ(csv.out, atteso);
    const Esito json = cli.Esegui({"export", "-f", "json", (dir / "vecchio.dat").string()});
    ASSERT_EQ(json.codice, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out).size(), static_cast<size_t>(c.record));
  }
}

// The command line's own mistakes are said in Italian, naming what is wrong, with nothing of
// the parser's English.
TEST_F(CliTest, BadCommandLinesAreExplainedInItalian) {
  const struct {
    std::vector<std::string> argomenti;
    std::string motivo;
  } casi[] = {
      {{}, "manca il comando (uno fra info, export, check, migrate, restore, recover)"},
      {{"sconosciuto"}, "comando sconosciuto: sconosciuto"},
      {{"--verboso"}, "opzione sconosciuta: --verboso"},
      {{"info", "--foo", "x.dat"}, "opzione sconosciuta: --foo"},
      {{"info", "-q"}, "opzione sconosciuta: -q"},  // before the missing file: it may be why
      {{"check", "a", "b", "--zz"}, "opzione sconosciuta: --zz"},
      {{"export", "a.dat", "b.dat"}, "argomento non previsto: b.dat"},
      {{"migrate", "x", "-b", "y", "z", "w"}, "argomenti non previsti: z w"},
      {{"export"}, "manca l'argomento obbligatorio FILE"},
      {{"check"}, "manca l'argomento obbligatorio INSTALLAZIONE"},
      {{"migrate", "x"}, "manca l'opzione obbligatoria --backup"},
      {{"restore", "x"}, "manca l'opzione obbligatoria --backup"},
      {{"migrate", "x", "-b"}, "l'opzione --backup richiede un valore"},
      {{"export", "x.dat", "-o"}, "l'opzione --output richiede un valore"},
      {{"export", "x.dat", "--format", "xml"}, "valore non ammesso per --format: xml"},
      {{"export", "x.dat", "--format=xml"}, "valore non ammesso per --format: xml"},
      {{"migrate", "--progress=forse", "x", "-b", "y"}, "valore non valido per --progress: forse"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(::testing::PrintToString(c.argomenti));
    const Esito e = cli.Esegui(c.argomenti);
    EXPECT_EQ(e.codice, 2);
    EXPECT_EQ(e.err, "quenipor-cli: " + c.motivo + ". Usare --help per l'aiuto.\n");
    EXPECT_TRUE(e.out.empty()) << e.out;
  }
}

TEST_F(CliTest, BadCommandLinesExitWithUsageErrors) {
  for (const std::vector<std::string>& argomenti :
       std::vector<std::vector<std::string>>{{},
                                             {"export"},
                                             {"export", "x.dat", "--format", "xml"},
                                             {"sconosciuto"},
                                             {"migrate", "x"}}) {
    const Esito e = cli.Esegui(argomenti);
    EXPECT_EQ(e.codice, 2) << ::testing::PrintToString(argomenti);
    EXPECT_THAT(e.err, HasSubstr("quenipor-cli: "));
  }
  for (const char* comando : {"info", "export", "check", "migrate", "restore"}) {
    const Esito e = cli.Esegui({comando, "--help"});
    EXPECT_EQ(e.codice, 0) << comando;
    EXPECT_THAT(e.out, HasSubstr(std::string("Uso: quenipor-cli ") + comando));
  }
  EXPECT_THAT(cli.Esegui({"export", "--help"}).out,
              HasSubstr("una cella vuota senza virgolette \xC3\xA8 un valore nullo"));
}

}  // namespace
}  // namespace qp
