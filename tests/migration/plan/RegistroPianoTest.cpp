// The document register as a whole run meets it: the driver's check step and the phases take
// the register's elements from the registry, so a register whose counts are huge, or that holds
// many sections, is read once and costs what it holds. Each case would hang if the register were
// walked by its stated counts (ctest gives this program a time limit), and each checks that the
// elements are still named as the register writes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "migration/driver/CartellaDebug.h"
#include "migration/driver/Conversione.h"
#include "migration/driver/RiepilogoConversione.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ConversioneProva.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

using VistaMuta = test::VistaRegistrata;

// A small installation: the data modules, an empty "Tabelle" folder and a backup folder; the
// register is the test's.
class RegistroPianoTest : public ::testing::Test {
 protected:
  RegistroPianoTest() : app(display), driver(app, installazione.path() / "", vista) {
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    fs::create_directories(installazione / "Tabelle");
    vista.backup = TextFromPath(backup.path());
  }

  void Registro(const std::string& testo) {
    test::WriteFile(installazione / "Presets" / "DocRegister.ini", testo);
  }
  bool Marcatore() const { return fs::is_regular_file(installazione / kFileVersione); }
  bool InTabelle(const std::string& nome) const {
    return fs::is_regular_file(installazione / "Tabelle" / nome);
  }
  // The lines of the run's summary.
  std::set<std::string> RigheRiepilogo() const {
    std::istringstream testo(test::ReadFile(installazione / kCartellaDebug / kFileRiepilogo));
    std::set<std::string> righe;
    for (std::string riga; std::getline(testo, riga);) {
      if (!riga.empty() && riga.back() == '\r') riga.pop_back();
      righe.insert(riga);
    }
    return righe;
  }
  static std::string Ignorato(const std::string& documento, const std::string& numero,
                              const std::string& modulo, const std::string& tabella) {
    return "Registro documenti, documento '" + documento + "', elemento " + numero + ": tabella '" +
           modulo + "." + tabella + "' non risolta, elemento ignorato.";
  }

  test::TempDir installazione;
  test::TempDir backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  VistaMuta vista;
  TConversione driver;
};

// Elements numbered up to the largest count: the run converts the tables of the first and the
// last element and names the unresolved one by its number and by the names as written.
TEST_F(RegistroPianoTest, RunOverTheLargestCountFinishesAndNamesItsElements) {
  Registro(
      "[Grande]\r\nNumeroElementi=2147483647\r\nId=Grande\r\n"
      "Modulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoA\r\nFileTabella1=AllegatoA.dat\r\n"
      "Modulo2147483647=dcDocumentiGAS\r\nTabella2147483647=TabellaInesistente\r\n"
      "FileTabella2147483647=Inesistente.dat\r\n"
      "[Ultimo]\r\nNumeroElementi=2147483647\r\nId=Ultimo\r\n"
      "Modulo2147483647=DcDocumentiGas\r\nTabella2147483647=TabellaAllegatoB\r\n"
      "FileTabella2147483647=AllegatoB.dat\r\n");
  driver.FormCreate();
  driver.BtnConvertiClick();

  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_TRUE(Marcatore());
  EXPECT_TRUE(InTabelle("AllegatoA.dat"));
  EXPECT_TRUE(InTabelle("AllegatoB.dat"));  // element 2147483647 was handled
  EXPECT_FALSE(InTabelle("Inesistente.dat"));
  const std::set<std::string> righe = RigheRiepilogo();
  EXPECT_EQ(righe.count(Ignorato("Grande", "2147483647", "dcDocumentiGAS", "TabellaInesistente")),
            1u);
}

// 20,000 documents, each with an unresolved element (the first or the second): every one is
// reported with its own document, number and names, and the one good table is converted.
TEST_F(RegistroPianoTest, RunOverTwentyThousandSectionsReportsEveryElement) {
  constexpr int kSezioni = 20'000;
  std::string testo =
      "[Buono]\r\nNumeroElementi=1\r\nId=Buono\r\nModulo1=DcDocumentiGas\r\n"
      "Tabella1=TabellaAllegatoC\r\nFileTabella1=AllegatoC.dat\r\n";
  std::set<std::string> attese;
  for (int i = 1; i <= kSezioni; ++i) {
    const std::string id = "D" + std::to_string(i);
    const std::string n = std::to_string(1 + i % 2);
    const std::string tabella = "TabellaMancante" + std::to_string(i);
    testo += "[" + id + "]\r\nNumeroElementi=2\r\nId=" + id + "\r\nModulo" + n +
             "=DcDocumentiGas\r\nTabella" + n + "=" + tabella + "\r\nFileTabella" + n + "=" + id +
             ".dat\r\n";
    attese.insert(Ignorato(id, n, "DcDocumentiGas", tabella));
  }
  Registro(testo);
  driver.FormCreate();
  ASSERT_EQ(driver.RegistroDocumenti().ElencoDocumenti().size(), kSezioni + 1u);
  driver.BtnConvertiClick();

  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_TRUE(Marcatore());
  EXPECT_TRUE(InTabelle("AllegatoC.dat"));
  const std::set<std::string> righe = RigheRiepilogo();
  size_t mancanti = 0;
  for (const std::string& riga : attese) mancanti += righe.count(riga) == 0;
  EXPECT_EQ(mancanti, 0u);
}

// 20,000 documents that bind one table to 20,000 files that do not exist yet: the check step
// plans an import, a save and a load for each, and finds nothing to stop the run.
TEST_F(RegistroPianoTest, CheckOverTwentyThousandFilesOfOneTableFinishes) {
  constexpr int kSezioni = 20'000;
  std::string testo;
  for (int i = 1; i <= kSezioni; ++i) {
    const std::string id = "D" + std::to_string(i);
    testo += "[" + id + "]\r\nNumeroElementi=1\r\nId=" + id +
             "\r\nModulo1=DcDocumentiGas\r\nTabella1=TabellaAllegatoA\r\nFileTabella1=" + id +
             ".dat\r\n";
  }
  Registro(testo);
  driver.FormCreate();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_TRUE(driver.ControllaArchivi());
  EXPECT_THAT(display.boxes, IsEmpty());
}

}  // namespace
}  // namespace qp
