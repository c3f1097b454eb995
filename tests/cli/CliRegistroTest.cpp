// quenipor-cli check over registers whose counts are huge or that hold many sections: the check
// takes the register's elements from the registry, read once, so it finishes (ctest gives this
// program a time limit) and still names every element as the register writes it.
#include <string>

#include "CliTestSupport.h"

namespace qp {
namespace {

using namespace cli_test;
namespace fs = std::filesystem;

class CliRegistroTest : public CliTest {
 protected:
  // A small installation: the program, an empty "Tabelle" folder and the register `testo`.
  void Installazione(const std::string& testo) {
    fs::create_directories(inst / "Tabelle");
    test::WriteFile(inst / "Tarvelonica.exe", "");
    test::WriteFile(inst / "Presets" / "DocRegister.ini", testo);
  }
};

TEST_F(CliRegistroTest, CheckOverTheLargestCountFinishesAndNamesItsElements) {
  Installazione(
      "[Grande]\r\nNumeroElementi=2147483647\r\nId=Grande\r\n"
      "Modulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoA\r\nFileTabella1=AllegatoA.dat\r\n"
      "Modulo2147483647=dcDocumentiGAS\r\nTabella2147483647=TabellaInesistente\r\n"
      "FileTabella2147483647=Inesistente.dat\r\n"
      "[Ultimo]\r\nNumeroElementi=2147483647\r\nId=Ultimo\r\n"
      "Modulo2147483647=DcDocumentiGas\r\nTabella2147483647=TabellaAllegatoB\r\n"
      "FileTabella2147483647=AllegatoB.dat\r\n");
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.out << e.err;
  for (const char* riga :
       {"  Documento 'Grande', elemento 2147483647: tabella "
        "'dcDocumentiGAS.TabellaInesistente' non risolta, elemento ignorato.\n",
        "  2 documenti, 3 elementi.\n",
        "  Tabelle/AllegatoA.dat (TabellaAllegatoA): assente, sar\xC3\xA0 creato vuoto",
        "  Tabelle/AllegatoB.dat (TabellaAllegatoB): assente, sar\xC3\xA0 creato vuoto",
        "Esito: la conversione andrebbe a buon fine.\n"}) {
    EXPECT_THAT(e.out, HasSubstr(riga));
  }
  EXPECT_THAT(e.out, Not(HasSubstr("Inesistente.dat (")));
}

// 20,000 documents binding one table to 20,000 files, and one unresolved element at the end:
// every file is planned and the binding of one table to many files is reported once.
TEST_F(CliRegistroTest, CheckOverTwentyThousandSectionsFinishesAndReportsThem) {
  // Each section binds a file of its own, which check's trial run creates, reads back and
  // verifies. Under Wine every file operation crosses to the Wine server, some fifty times the
  // cost of Linux's: the Windows build checks the same report on a tenth of the sections, the
  // Linux build shows the scale.
#ifdef _WIN32
  constexpr int kSezioni = 2'000;
#else
  constexpr int kSezioni = 20'000;
#endif
  std::string testo;
  for (int i = 1; i <= kSezioni; ++i) {
    const std::string id = "D" + std::to_string(i);
    testo += "[" + id + "]\r\nNumeroElementi=1\r\nId=" + id +
             "\r\nModulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoA\r\nFileTabella1=" + id +
             ".dat\r\n";
  }
  testo +=
      "[Fine]\r\nNumeroElementi=7\r\nId=Fine\r\nModulo7=DcArchivi\r\nTabella7=TabellaNulla\r\n";
  Installazione(testo);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.out, HasSubstr("  Documento 'Fine', elemento 7: tabella 'DcArchivi.TabellaNulla' "
                               "non risolta, elemento ignorato.\n"));
  EXPECT_THAT(e.out, HasSubstr("  " + std::to_string(kSezioni + 1) + " documenti, " +
                               std::to_string(kSezioni + 1) + " elementi.\n"));
  EXPECT_THAT(e.out, HasSubstr("  attenzione: la tabella 'TabellaAllegatoA' \xC3\xA8 legata a "
                               "pi\xC3\xB9 file (D1.dat, D2.dat, D3.dat, "));
  EXPECT_THAT(
      e.out, HasSubstr(", D" + std::to_string(kSezioni - 1) + ".dat, D" + std::to_string(kSezioni) +
                       ".dat): ognuno terr\xC3\xA0 solo i propri record.\n"));
  for (const int i : {1, 777, kSezioni}) {
    EXPECT_THAT(e.out, HasSubstr("  Tabelle/D" + std::to_string(i) +
                                 ".dat (TabellaAllegatoA): assente, sar\xC3\xA0 creato vuoto"));
  }
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione andrebbe a buon fine.\n"));
}

}  // namespace
}  // namespace qp
