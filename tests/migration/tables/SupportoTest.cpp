#include <gtest/gtest.h>

#include "migration/tables/Supporto.h"
#include "platform/Application.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

TEST(SupportoTest, TestoPrimaETestoDopoSplitAtTheFirstSeparator) {
  struct Case {
    const char* testo;
    const char* separatore;
    const char* prima_senza;  // flag off
    const char* prima_con;    // flag on
    const char* dopo;
  };
  const Case cases[] = {
      {"A.B", ".", "A", "A", "B"},
      {"AB", ".", "", "AB", "AB"},
      {"A.B.C", ".", "A", "A", "B.C"},
      {".B", ".", "", "", "B"},
      {"A.", ".", "A", "A", ""},
      {"", ".", "", "", ""},
      {"Chiave::Valore", "::", "Chiave", "Chiave", "Valore"},
      {"aXbxc", "x", "aXb", "aXb", "c"},  // the separator is matched with its letter case
      {"A.B", "", "", "A.B", "A.B"},      // an empty separator never occurs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.testo) + " / " + c.separatore);
    EXPECT_EQ(TestoPrima(c.testo, c.separatore, false), c.prima_senza);
    EXPECT_EQ(TestoPrima(c.testo, c.separatore, true), c.prima_con);
    EXPECT_EQ(TestoDopo(c.testo, c.separatore), c.dopo);
  }
}

TEST(SupportoTest, CercaComponenteFindsADirectChildIgnoringCase) {
  test::RecordingErrorDisplay display;
  TApplication app(display);
  auto* modulo = new TComponent(&app);
  modulo->SetName("DcDocumentiGas");
  auto* tabella = new TComponent(modulo);
  tabella->SetName("TabellaAllegatoA");
  (new TComponent(modulo))->SetName("TABELLAALLEGATOA");  // same name, later in the list
  new TComponent(modulo);                                 // an unnamed one

  EXPECT_EQ(CercaComponente("dcdocumentigas", &app), modulo);
  EXPECT_EQ(CercaComponente("tabellaallegatoa", modulo), tabella);  // the first in ownership order
  EXPECT_EQ(CercaComponente("TabellaAllegatoA", &app), nullptr);  // grandchildren are not searched
  EXPECT_EQ(CercaComponente("TabellaAllegatoB", modulo), nullptr);
  EXPECT_EQ(CercaComponente("TabellaAllegatoA", nullptr), nullptr);
  // An unnamed component is not found by the empty name.
  EXPECT_EQ(CercaComponente("", modulo), nullptr);
}

}  // namespace
}  // namespace qp
