// quenipor-cli check refuses a file whose keys repeat under a unique index it is loaded with,
// as the run's own check does, and changes nothing.
#include "CliTestSupport.h"

namespace qp::cli_test {
namespace {

TEST_F(CliTest, CheckRefusesKeysThatRepeatUnderTheLoadsUniqueIndex) {
  {
    Moduli m;
    test::WriteFile(inst / "Tarvelonica.exe", "");
    TableFileBuilder clienti(251);
    const std::vector<StoredField> campi = Specifiche(*m.archivi->TabellaClienti);
    for (const StoredField& c : campi) clienti.Field(c);
    clienti.Index("IxNome", "Denominazione", test::kIndexUnique | test::kIndexCaseInsensitive);
    for (const char* nome : {"Rossi", "Bianchi", "rossi"}) {
      std::vector<FileValue> valori;
      for (const StoredField& c : campi) {
        valori.push_back(c.name == "Denominazione" ? FileValue(std::string(nome))
                                                   : FileValue(kNull));
      }
      clienti.Record(valori);
    }
    fs::create_directories(inst / "Tabelle");
    clienti.WriteTo(inst / "Tabelle" / "Clienti.dat");
  }
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"check", inst.string()});
  EXPECT_NE(e.codice, 0) << e.out << e.err;
  EXPECT_THAT(e.out, HasSubstr("ERRORE: Tabelle/Clienti.dat: valore duplicato nell'indice univoco "
                               "IxNome (campi Denominazione): record 3, valore \"rossi\" (come il "
                               "record 1)"));
  EXPECT_THAT(e.out, HasSubstr("Esito: la conversione non andrebbe a buon fine"));
  EXPECT_EQ(Istantanea(inst), prima);
}

}  // namespace
}  // namespace qp::cli_test
