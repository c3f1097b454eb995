// An error met while a table file loads keeps the engine's own message and carries where it
// arose; the migration names that place in Italian around the message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/tables/DescrizioneErrore.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::TableFileBuilder;

// Each call returns a new builder, so the records and indexes chained on for one case never reach
// another. Records are numbered from 1 in the order they are added.
TableFileBuilder DueCampi() {
  TableFileBuilder file(251);
  file.Field("Nome", "String", 20).Field("Nato", "DateTime");
  return file;
}

// Errors tied to a record get their place in front of the message, errors tied to an index get it
// after the message, in brackets.
TEST(DescrizioneErroreTest, ALoadErrorKeepsItsMessageAndNamesWhereItArose) {
  struct Caso {
    const char* nome;
    std::string file;
    std::string messaggio;    // what() exactly: the engine's own text
    std::string descrizione;  // as the migration shows it
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The case below drops the last 16 bytes of this file. The cut has to reach back past the second
  // record's date into its text, which is why the expected place is campo Nome of record 2 and not
  // campo Nato.
  const std::string troncato =
      DueCampi().Record({"Rossi", 39462.0}).Record({"Bianchi", 1.0}).Bytes();
  const Caso casi[] = {
      {"a NaN date", DueCampi().Record({"Rossi", 39462.0}).Record({"Bianchi", nan}).Bytes(),
       "Invalid property value", "record 2, campo Nato: Invalid property value"},
      {"a date minus infinity", DueCampi().Record({"Rossi", -inf}).Bytes(),
       "Invalid property value", "record 1, campo Nato: Invalid property value"},
      {"a date millions of years away",
       DueCampi().Record({"Rossi", 1.0}).Record({"Verdi", 2.0}).Record({"Bianchi", 1e300}).Bytes(),
       "Invalid property value", "record 3, campo Nato: Invalid property value"},
      {"a file cut in a record's text", troncato.substr(0, troncato.size() - 16),
       "Stream read error", "record 2, campo Nome: Stream read error"},
      {"a repeated key of a stored unique index",
       DueCampi()
           .Index("IxNome", "Nome", test::kIndexUnique | test::kIndexCaseInsensitive)
           .Record({"Rossi", 1.0})
           .Record({"ROSSI", 2.0})
           .Bytes(),
       "Duplicate index value. Operation aborted.",
       "Duplicate index value. Operation aborted. (indice IxNome, campi Nome, valore \"ROSSI\")"},
      {"a stored index without fields",
       DueCampi().Index("IxVuoto", "").Record({"Rossi", 1.0}).Bytes(),
       "Missing Name or FieldNames in IndexDef!",
       "Missing Name or FieldNames in IndexDef! (indice IxVuoto)"},
  };
  // Table and format are new for each case, so a load that broke off halfway leaves nothing for
  // the next one. ADD_FAILURE does not return, so a file that loads by mistake is reported and the
  // remaining cases still run.
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    test::TempDir cartella;
    test::WriteFile(cartella / "T.dat", caso.file);
    TmtMemTable tabella(nullptr);
    TmtBinaryStreamFormat formato(nullptr);
    try {
      tabella.LoadFromFileViaFormat(cartella / "T.dat", &formato);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& errore) {
      // The two texts are checked apart because the place must stay out of what(): for the
      // repeated key what() ends at "aborted.", and only DescriviErrore adds the index, its fields
      // and the value.
      EXPECT_EQ(std::string(errore.what()), caso.messaggio);
      EXPECT_EQ(DescriviErrore(errore), caso.descrizione);
    }
  }
}

// Neither error comes from a load, and the second is not even an engine type, so there is no place
// to name and nothing may be put around the text.
TEST(DescrizioneErroreTest, AnErrorWithoutAPlaceIsItsMessageAlone) {
  EXPECT_EQ(DescriviErrore(EReadError("Invalid stream format")), "Invalid stream format");
  EXPECT_EQ(DescriviErrore(std::runtime_error("altro")), "altro");
}

}  // namespace
}  // namespace qp
