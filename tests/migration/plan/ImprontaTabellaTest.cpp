// The fingerprint the run's final verification compares: blind to the records' order, not to
// any change of a value, of a record's make-up or of the number of records.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/plan/ImprontaTabella.h"

namespace qp {
namespace {

// (Nome, Importo) pairs; nullopt is a null.
using Riga = std::pair<std::optional<std::string>, std::optional<double>>;

TImpronta ImprontaDi(const std::vector<Riga>& righe) {
  TmtMemTable tabella(nullptr);
  CreateField(&tabella, ftString, "Nome", 16);
  CreateField(&tabella, ftFloat, "Importo");
  tabella.Open();
  for (const Riga& r : righe) {
    tabella.Append();
    if (r.first) tabella.FieldByName("Nome")->SetAsString(*r.first);
    if (r.second) tabella.FieldByName("Importo")->SetAsFloat(*r.second);
    tabella.Post();
  }
  TCalcoloImpronta calcolo({"Nome", "Importo"});
  const std::vector<const TField*> valori = {tabella.FieldByName("Nome"),
                                             tabella.FieldByName("Importo")};
  for (tabella.First(); !tabella.Eof(); tabella.Next()) calcolo.Aggiungi(valori);
  return calcolo.Risultato();
}

const std::vector<Riga> kOriginale = {{"Rossi", 1.5}, {"Bianchi", 0.1 + 0.2}, {std::nullopt, 3.0}};

TEST(ImprontaTabellaTest, SameRecordsInAnotherOrderGiveTheSameFingerprint) {
  EXPECT_EQ(ImprontaDi(kOriginale),
            ImprontaDi({{std::nullopt, 3.0}, {"Rossi", 1.5}, {"Bianchi", 0.1 + 0.2}}));
}

TEST(ImprontaTabellaTest, EveryChangeIsSeenAndTheFieldNamed) {
  struct Caso {
    const char* nome;
    std::vector<Riga> righe;
    std::vector<std::string> campi_diversi;  // empty: only whole records tell
  };
  const Caso casi[] = {
      {"a record lost", {{"Rossi", 1.5}, {"Bianchi", 0.1 + 0.2}}, {"Nome", "Importo"}},
      {"a record twice",
       {{"Rossi", 1.5}, {"Rossi", 1.5}, {"Bianchi", 0.1 + 0.2}, {std::nullopt, 3.0}},
       {"Nome", "Importo"}},
      {"a text cut", {{"Ross", 1.5}, {"Bianchi", 0.1 + 0.2}, {std::nullopt, 3.0}}, {"Nome"}},
      {"a null become an empty text",
       {{"Rossi", 1.5}, {"Bianchi", 0.1 + 0.2}, {"", 3.0}},
       {"Nome"}},
      {"a number off in its last bit",
       {{"Rossi", 1.5}, {"Bianchi", std::nextafter(0.1 + 0.2, 1.0)}, {std::nullopt, 3.0}},
       {"Importo"}},
      {"values traded between records",
       {{"Rossi", 0.1 + 0.2}, {"Bianchi", 1.5}, {std::nullopt, 3.0}},
       {}},
  };
  const TImpronta originale = ImprontaDi(kOriginale);
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const TImpronta cambiata = ImprontaDi(caso.righe);
    EXPECT_NE(cambiata, originale);
    EXPECT_EQ(originale.CampiDiversi(cambiata), caso.campi_diversi);
  }
}

}  // namespace
}  // namespace qp
