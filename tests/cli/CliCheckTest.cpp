// quenipor-cli check: the dry run that says what a migration would do and whether it would fail.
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
  EXPECT_THAT(e.out, HasSubstr("Tabelle/Caldaie.dat (TabellaCaldaie): assente, sar\xC3\xA0 creato vuoto"));
  EXPECT_THAT(e.out, HasSubstr("Registro documenti (Presets/DocRegister.ini):\n  assente"));
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione andrebbe a buon fine.\n"));
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, CheckReportsLayoutDifferencesRenamesAndRegisterEntries) {
  CreaInstallazioneVecchia(inst);
  test::WriteFile(inst / "Tabelle" / "AllegatoG_A.dat", "x");
  test::WriteFile(inst / "Tabelle" / "AllegatoG.dat", "y");
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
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

}  // namespace
}  // namespace qp
