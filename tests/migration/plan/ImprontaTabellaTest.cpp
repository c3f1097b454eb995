// The fingerprint the run's final verification compares: blind to the records' order, not to
// any change of a value, of a record's make-up or of the number of records.
#include <gtest/gtest.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------------------------
// Fields carried unchanged are taken from their records' bytes; a converted one ("Stato" here)
// by its value. The same records give the same fingerprint in another order and in another
// layout; a single value changed in one record, of any kind, changes it.

struct CampoProva {
  const char* nome;
  TFieldType tipo;
  int dimensione;
};

// Texts longer than 12 are var-length blocks in a balanced table and in place in a fast one.
const CampoProva kCampi[] = {
    {"Nome", ftString, 10},     {"Note", ftString, 60},     {"Numero", ftInteger, 0},
    {"Piccolo", ftSmallint, 0}, {"Attivo", ftBoolean, 0},   {"Importo", ftFloat, 0},
    {"Prezzo", ftCurrency, 0},  {"Quota", ftBCD, 0},        {"Giorno", ftDate, 0},
    {"Ora", ftTime, 0},         {"Momento", ftDateTime, 0}, {"Codice", ftBytes, 4},
    {"Testo", ftMemo, 0},       {"Stato", ftString, 8},
};
constexpr size_t kConvertito = std::size(kCampi) - 1;
constexpr char kNullo[] = "<null>";

// One text per field of kCampi; kNullo leaves it null.
using Valori = std::vector<std::string>;

const std::vector<Valori> kRecord = {
    {"Rossi", "una nota lunga oltre dodici", "12", "-3", "True", "0,1", "1,5", "12,3456",
     "15/03/2024", "12:00:00", "15/03/2024 12:00:00", "abcd", "memo", "nuovo"},
    {"Bianchi", kNullo, "-7", "300", "False", "2,5", "0", "-1", "01/01/2000", "08:30:00",
     "01/01/2000 08:30:00", "wxyz", kNullo, kNullo},
    {kNullo, "", "0", kNullo, kNullo, kNullo, kNullo, kNullo, kNullo, kNullo, kNullo, kNullo, "x",
     "vecchio"},
};

// The file's layout before (kCampi in order, texts apart) or after a conversion (in the
// opposite order behind a field the fingerprint leaves out, texts in place).
enum class TLayout { Originale, Cambiato };

TImpronta ImprontaRecord(TLayout layout, const std::vector<Valori>& righe) {
  TmtMemTable tabella(nullptr);
  std::vector<size_t> ordine(std::size(kCampi));
  for (size_t i = 0; i < ordine.size(); ++i) ordine[i] = i;
  if (layout == TLayout::Cambiato) {
    CreateField(&tabella, ftInteger, "Aggiunto");
    std::reverse(ordine.begin(), ordine.end());
    tabella.SetPerformance(mtpfFast);
  }
  for (const size_t i : ordine)
    CreateField(&tabella, kCampi[i].tipo, kCampi[i].nome, kCampi[i].dimensione);
  tabella.Open();
  for (const Valori& riga : righe) {
    tabella.Append();
    for (size_t i = 0; i < riga.size(); ++i) {
      if (riga[i] != kNullo) tabella.FieldByName(kCampi[i].nome)->SetAsString(riga[i]);
    }
    tabella.Post();
  }
  std::vector<std::string> campi;
  std::vector<bool> sommati;
  std::vector<const TField*> valori;
  for (size_t i = 0; i < std::size(kCampi); ++i) {
    campi.push_back(kCampi[i].nome);
    sommati.push_back(i == kConvertito);
    valori.push_back(tabella.FieldByName(kCampi[i].nome));
  }
  TCalcoloImpronta calcolo(campi, sommati, tabella, valori);
  for (TmtRecord* record : tabella.Common().Records()) {
    tabella.SetOverrideRecord(record);
    calcolo.AggiungiRecord(record);
  }
  tabella.SetOverrideRecord(nullptr);
  return calcolo.Risultato();
}

TEST(ImprontaTabellaTest, CarriedFieldsGiveTheSameFingerprintInAnyOrderAndLayout) {
  const TImpronta originale = ImprontaRecord(TLayout::Originale, kRecord);
  const std::vector<Valori> rovesciati(kRecord.rbegin(), kRecord.rend());
  EXPECT_EQ(ImprontaRecord(TLayout::Originale, rovesciati), originale);
  EXPECT_EQ(ImprontaRecord(TLayout::Cambiato, rovesciati), originale);
}

TEST(ImprontaTabellaTest, OneValueChangedInOneRecordChangesTheFingerprint) {
  struct Caso {
    size_t record;
    const char* campo;
    std::string valore;
  };
  const Caso casi[] = {
      {0, "Nome", "Rossj"},
      {0, "Nome", "Rossi "},
      {2, "Nome", ""},  // a null become an empty text
      {0, "Note", "una nota lunga oltre dodicj"},
      {1, "Note", ""},
      {0, "Numero", "13"},
      {0, "Piccolo", "-4"},
      {2, "Piccolo", "0"},
      {0, "Attivo", "False"},
      {1, "Importo", "2,5000000000000004"},
      {0, "Prezzo", "1,5001"},
      {0, "Quota", "12,3457"},
      {0, "Giorno", "16/03/2024"},
      {1, "Ora", "08:30:01"},
      {0, "Momento", "15/03/2024 12:00:01"},
      {0, "Codice", "abce"},
      {2, "Testo", "y"},
      {1, "Testo", "x"},
      {0, "Stato", "nuova"},
      {1, "Stato", ""},
  };
  const TImpronta originale = ImprontaRecord(TLayout::Originale, kRecord);
  for (const Caso& caso : casi) {
    const auto campo = std::find_if(std::begin(kCampi), std::end(kCampi), [&](const CampoProva& c) {
      return std::string(c.nome) == caso.campo;
    });
    ASSERT_NE(campo, std::end(kCampi)) << caso.campo;
    std::vector<Valori> cambiati = kRecord;
    cambiati[caso.record][static_cast<size_t>(campo - std::begin(kCampi))] = caso.valore;
    for (const TLayout layout : {TLayout::Originale, TLayout::Cambiato}) {
      SCOPED_TRACE(std::string(caso.campo) + " = \"" + caso.valore + "\" in record " +
                   std::to_string(caso.record) +
                   (layout == TLayout::Cambiato ? ", layout cambiato" : ""));
      const TImpronta cambiata = ImprontaRecord(layout, cambiati);
      EXPECT_NE(cambiata.somma_record, originale.somma_record);
      // Only the converted field has a sum that can name it.
      const bool convertito = campo == std::begin(kCampi) + kConvertito;
      EXPECT_EQ(originale.CampiDiversi(cambiata),
                convertito ? std::vector<std::string>{caso.campo} : std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace qp
