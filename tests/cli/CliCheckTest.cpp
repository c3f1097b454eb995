// quenipor-cli check: the dry run that says what a migration would do and whether it would fail.
#include "CliTestSupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <regex>
#include <sstream>

#include "ArchivioDemo.h"
#include "migration/transaction/FileSystemTransito.h"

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
// check

TEST_F(CliTest, CheckOnAnInstallationAlreadyInTheNewLayoutPassesAndChangesNothing) {
  {
    Moduli m;
    fs::create_directories(inst / "Tabelle");
    test::WriteFile(inst / "Tarvelonica.exe", "");
    ScriviTabella(inst / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 3);
    ScriviTabella(inst / "Tabelle" / "Norme.dat", Specifiche(*m.archivi->TabellaNorme), 1);
  }
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  EXPECT_THAT(e.out, HasSubstr("Tabelle/Clienti.dat (TabellaClienti): gi\xC3\xA0 nel formato di "
                               "destinazione (versione 251, 3 record)."));
  EXPECT_THAT(e.out,
              HasSubstr("Tabelle/Caldaie.dat (TabellaCaldaie): assente, sar\xC3\xA0 creato vuoto"));
  EXPECT_THAT(e.out, HasSubstr("Registro documenti (Presets/DocRegister.ini):\n  assente"));
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione andrebbe a buon fine.\n"));
  EXPECT_EQ(Istantanea(inst), prima);
}

// What an interrupted run left is said as a start would settle it, and left where it is.
TEST_F(CliTest, CheckSaysWhatAStartWouldSettleAndLeavesItThere) {
  {
    Moduli m;
    fs::create_directories(inst / "Tabelle");
    test::WriteFile(inst / "Tarvelonica.exe", "");
    ScriviTabella(inst / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 3);
  }
  const Esito pulita = cli.Esegui({"check", inst.string()});
  EXPECT_THAT(pulita.out, HasSubstr("  Nessuna conversione interrotta.\n")) << pulita.err;

  // A run killed before its commit leaves its staging folder and no journal.
  test::WriteFile(inst / kCartellaTransito / "000" / "Clienti.dat", "met\xC3\xA0");
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_THAT(e.out, HasSubstr("  nota: Una conversione precedente si era interrotta: un avvio "
                               "ne rimuoverebbe i file temporanei."))
      << e.out << e.err;
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, CheckReportsLayoutDifferencesRenamesAndRegisterEntries) {
  CreaInstallazioneVecchia(inst);
  test::WriteFile(inst / "Tabelle" / "AllegatoG_A.dat", "x");
  test::WriteFile(inst / "Tabelle" / "AllegatoG.dat", "y");
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  for (const char* riga :
       {"  AllegatoH_A.dat -> AllegatoH.dat: verr\xC3\xA0 rinominato.\n",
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
             break;
           }
         }
         TableFileBuilder b(251);
         for (const StoredField& c : caldaie) b.Field(c);
         std::vector<FileValue> valori;
         for (const StoredField& c : caldaie)
           valori.push_back(c.type == "String" ? FileValue("abc") : ValoreEsempio(c, 0));
         b.Record(valori);
         b.WriteTo(inst / "Tabelle" / "Caldaie.dat");
       },
       "Tabelle/Caldaie.dat: 1 valori non convertibili"},
      {"unreadable table file",
       [&] { test::WriteFile(inst / "Presets" / "Rotto.tpm", "non una tabella"); },
       "Rotto.tpm' non \xC3\xA8 una tabella leggibile"},
      {"fix-up without its target field",
       [&] {
         TableFileBuilder(251)
             .Field("IdCliente", "Integer")
             .Field("DataCompilazione", "DateTime")
             .Record({1, 39462.0})
             .WriteTo(inst / "Tabelle" / "AllegatiObbligatori.dat");
       },
       "ha il campo DataCompilazione ma non il campo Data"},
      {"missing backup folder", [] {}, "la directory di backup"},
      {"register read in part",
       [&] {
         test::WriteFile(inst / "Presets" / "DocRegister.ini", "[A]\r\nNumeroElementi=abc\r\n");
       },
       "il registro si interrompe ('abc' is not a valid integer value)"},
#ifndef _WIN32  // Wine makes no pipes; names on Windows are UTF-16, each one valid
      {"pipe where a table file belongs",
       [&] {
         fs::remove(inst / "Tabelle" / "Caldaie.dat");
         ASSERT_EQ(::mkfifo((inst / "Tabelle" / "Caldaie.dat").c_str(), 0600), 0);
       },
       "Tabelle\\Caldaie.dat: non \xC3\xA8 un file di tabella ma una pipe o un dispositivo."},
      {"name on disk that is not UTF-8",
       [&] { test::WriteFile(inst / "Presets" / "Vecchio\xE0.tpa", ""); },
       "Presets\\Vecchio\xC3\xA0.tpa: il nome del file non \xC3\xA8 valido"},
#endif
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(inst);
    CreaInstallazioneVecchia(inst);
    c.prepara();
    const auto prima = Istantanea(inst);
    std::vector<std::string> argomenti = {"check", inst.string()};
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

// A backup folder whose name Windows-1252 cannot spell is found as the run finds it, and
// named with '?' for what Windows-1252 lacks.
TEST_F(CliTest, CheckFindsABackupFolderWindows1252CannotSpell) {
  CreaInstallazioneVecchia(inst);
  const fs::path cartella = dir.path() / u8"Ștefan Ωmega";
  fs::create_directories(cartella);
  const std::u8string argomento = cartella.u8string();
  const Esito e = cli.Esegui(
      {"check", inst.string(), "--backup", std::string(argomento.begin(), argomento.end())});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  EXPECT_THAT(e.out, HasSubstr("  Cartella di backup '" + (dir.path() / "").string() +
                               "?tefan ?mega' presente.\n"));
}

// A table file's layout: each field's name, type and size, in the file's order.
using Layout = std::vector<std::tuple<std::string, std::string, int>>;

Layout LayoutDi(const fs::path& file) {
  TmtMemTable tabella(nullptr);
  TmtBinaryStreamFormat formato(nullptr);
  tabella.LoadFromFileViaFormat(file, &formato);
  Layout layout;
  TFieldDefs& defs = tabella.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = *defs.Items(i);
    layout.emplace_back(d.Name(), FieldTypeNames[d.DataType()], d.Size());
  }
  return layout;
}

Layout LayoutDi(const std::vector<StoredField>& campi) {
  Layout layout;
  for (const StoredField& c : campi) layout.emplace_back(c.name, c.type, c.size);
  return layout;
}

// Every table file of the data folders (the register aside) with its layout.
std::map<std::string, Layout> LayoutDelleTabelle(const fs::path& inst) {
  std::map<std::string, Layout> layout;
  for (const auto& [nome, byte] : CartelleDati(inst)) {
    if (byte == "<cartella>" || nome == "Presets/DocRegister.ini") continue;
    layout[nome] = LayoutDi(inst / nome);
  }
  return layout;
}

// The check and the run follow one plan: the files check says it will convert are exactly the
// files whose layout the run changes, each into its table's layout, even when the register
// names a file that another table owns (the run leaves that element out; so must check).
TEST_F(CliTest, CheckNamesExactlyTheFilesTheRunConverts) {
  demo::TParametriArchivio parametri;
  parametri.cartella = inst;
  parametri.clienti = 12;
  parametri.dichiarazioni = 30;
  parametri.righe_documento = 5;
  parametri.righe_elenco = 3;
  parametri.variante = demo::TVarianteArchivio::ElementoSuFileAltrui;
  demo::GeneraArchivio(parametri);

  const Esito check = cli.Esegui({"check", inst.string()});
  ASSERT_EQ(check.codice, 0) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("Documento 'AllA2', elemento 1: il file 'Norme.dat' appartiene "
                                   "gi\xC3\xA0 alla tabella TabellaNorme, elemento ignorato.\n"));
  // "  Tabelle/AllegatoH.dat (ora Tabelle/AllegatoH_A.dat) (TabellaAllegatoH): da convertire"
  const std::regex da_convertire(R"(^  (\S+)(?: \(ora (\S+)\))? \((Tabella\w+)\): da convertire)");
  struct Conversione {
    std::string prima;  // the file's name before the run
    std::string tabella;
  };
  std::map<std::string, Conversione> annunciate;  // by the file's name after the run
  std::istringstream righe(check.out);
  for (std::string riga; std::getline(righe, riga);) {
    std::smatch m;
    if (!std::regex_search(riga, m, da_convertire)) continue;
    annunciate[m[1]] = {m[2].matched ? m[2].str() : m[1].str(), m[3]};
  }
  ASSERT_GE(annunciate.size(), 15u) << check.out;

  const std::map<std::string, Layout> prima = LayoutDelleTabelle(inst);
  const auto byte_prima = CartelleDati(inst);
  fs::create_directories(dir / "Backup");
  const Esito migrate =
      cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  ASSERT_EQ(migrate.codice, 0) << migrate.err;

  Moduli moduli;
  for (const auto& [nome, layout] : LayoutDelleTabelle(inst)) {
    SCOPED_TRACE(nome);
    const auto annunciata = annunciate.find(nome);
    if (annunciata != annunciate.end()) {
      ASSERT_TRUE(prima.count(annunciata->second.prima));
      EXPECT_NE(layout, prima.at(annunciata->second.prima)) << "announced, not converted";
      auto* tabella =
          dynamic_cast<TmtMemTable*>(moduli.documenti->FindComponent(annunciata->second.tabella));
      if (tabella == nullptr) {
        tabella =
            dynamic_cast<TmtMemTable*>(moduli.archivi->FindComponent(annunciata->second.tabella));
      }
      ASSERT_NE(tabella, nullptr);
      EXPECT_EQ(layout, LayoutDi(Specifiche(*tabella)));
    } else if (prima.count(nome) != 0) {
      EXPECT_EQ(layout, prima.at(nome)) << "converted without check announcing it";
    }
  }
  for (const auto& [nome, conversione] : annunciate) EXPECT_TRUE(fs::exists(inst / nome)) << nome;
  // The element left out names a file the run must not touch beyond its own table's saves.
  EXPECT_EQ(LayoutDi(inst / "Tabelle" / "Norme.dat"), prima.at("Tabelle/Norme.dat"));
}

// The check is the run itself as a trial: an original the commit could not replace (here an
// immutable file, which Linux refuses to rename even to root) is blocking, named with the
// reason, and the installation, the file included, stays as it was.
TEST_F(CliTest, CheckReportsAnOriginalThatCannotBeReplacedAsBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "the immutable flag is Linux's; Windows' read-only attribute is its own test";
#else
  CreaInstallazioneVecchia(inst);
  const fs::path clienti = inst / "Tabelle" / "Clienti.dat";
  if (std::system(("chattr +i '" + clienti.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system keeps no immutable flag";
  }
  struct Sblocca {
    fs::path file;
    ~Sblocca() { std::system(("chattr -i '" + file.string() + "'").c_str()); }
  } sblocca{clienti};
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 1) << e.out << e.err;
  EXPECT_THAT(e.out, HasSubstr("Prova della conversione (in una cartella temporanea"));
  EXPECT_THAT(e.out, HasSubstr("Tabelle\\Clienti.dat: il file \xC3\xA8 immutabile"));
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione non andrebbe a buon fine"));
  EXPECT_EQ(Istantanea(inst), prima);
  EXPECT_FALSE(fs::exists(inst / kCartellaTransito));
#endif
}

// Table files copied back from a CD are read-only: the check notes each one the run would
// replace, and the run replaces it with a file that is not read-only, keeps the original's
// hidden attribute and says so in its summary. The attribute is Windows': elsewhere the rule is
// tested through a file system that fakes it.
TEST_F(CliTest, ReadOnlyTableFilesAreNotedByCheckAndReplacedByMigrate) {
#ifndef _WIN32
  GTEST_SKIP() << "the read-only attribute is Windows'";
#else
  CreaInstallazioneVecchia(inst);
  const fs::path clienti = inst / "Tabelle" / "Clienti.dat";
  ASSERT_TRUE(SetFileAttributesW(clienti.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  const Esito check = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(check.codice, 0) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("nota: Tabelle\\Clienti.dat \xC3\xA8 di sola lettura: la "
                                   "conversione lo sostituir\xC3\xA0"));
  fs::create_directories(dir / "Backup");
  const Esito e = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(e.codice, 0) << e.err;
  const DWORD attributi = GetFileAttributesW(clienti.c_str());
  EXPECT_EQ(attributi & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(attributi & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(fs::exists(inst / kCartellaTransito));
  EXPECT_THAT(test::ReadFile(inst / "Debug" / "RiepilogoConversione.log"),
              HasSubstr("Sola lettura: Tabelle\\Clienti.dat era di sola lettura ed \xE8 stato "
                        "sostituito"));
  SetFileAttributesW(clienti.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

}  // namespace
}  // namespace qp
