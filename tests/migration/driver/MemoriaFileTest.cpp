// What a run remembers of its tables and files: each step that changes a table or a file must
// forget exactly what it makes untrue, and the save on its own thread is recorded only once it
// has succeeded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/MemoriaFile.h"
#include "migration/tables/SalvataggioInDisparte.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

class MemoriaFileTest : public ::testing::Test {
 public:  // the cases below reach the fixture through a reference
  MemoriaFileTest() : a(nullptr), b(nullptr), formato(nullptr) {
    for (TmtMemTable* t : {&a, &b}) {
      CreateField(t, ftInteger, "Id");
      t->Open();
      t->Append();
      t->Fields(0)->SetAsInteger(7);
      t->Post();
    }
    test::WriteFile(f1, "uno");
    test::WriteFile(f2, "due");
  }

  test::TempDir cartella;
  const Path f1 = cartella.path() / "Uno.dat";
  const Path f2 = cartella.path() / "Due.dat";
  TmtMemTable a, b;
  TmtBinaryStreamFormat formato;
  TMemoriaFile memoria;
};

// Each case starts from "a's image is known to be in Uno.dat, and a holds Uno.dat's records",
// does one thing, and says what is still known afterwards.
TEST_F(MemoriaFileTest, EachChangeForgetsWhatItMakesUntrue) {
  struct Caso {
    const char* nome;
    std::function<void(MemoriaFileTest&)> azione;
    bool immagine_a_f1;   // ImmagineNota(a, Uno.dat)
    bool origine_a_f1;    // ContieneRecordDi(a, Uno.dat)
    bool immagine_altra;  // the note the action itself made, where it made one
  };
  const Caso casi[] = {
      {"nothing", [](MemoriaFileTest&) {}, true, true, false},
      {"the same file in another letter case",
       [](MemoriaFileTest& t) {
         EXPECT_TRUE(t.memoria.ImmagineNota(t.a, t.cartella.path() / "UNO.DAT"));
         EXPECT_TRUE(t.memoria.ContieneRecordDi(t.a, t.cartella.path() / "uno.dat"));
       },
       true, true, false},
      {"the table changes", [](MemoriaFileTest& t) { t.memoria.DimenticaTabella(t.a); }, false,
       true, false},
      {"the file is about to be written", [](MemoriaFileTest& t) { t.memoria.DimenticaFile(t.f1); },
       false, true, false},
      {"the file changes behind the run's back",
       [](MemoriaFileTest& t) { test::WriteFile(t.f1, "un altro contenuto"); }, false, true, false},
      {"another table's image goes into the file",
       [](MemoriaFileTest& t) {
         t.memoria.RicordaImmagine(t.b, t.f1);
         EXPECT_TRUE(t.memoria.ImmagineNota(t.b, t.f1));
       },
       false, true, false},
      {"the table's image goes into another file",
       [](MemoriaFileTest& t) {
         t.memoria.RicordaImmagine(t.a, t.f2);
         EXPECT_TRUE(t.memoria.ImmagineNota(t.a, t.f2));
       },
       false, true, false},
      {"a load into the table fails part-way",
       [](MemoriaFileTest& t) { t.memoria.DimenticaOrigine(t.a); }, true, false, false},
      {"the table is filled from another file",
       [](MemoriaFileTest& t) { t.memoria.RicordaOrigine(t.a, t.f2); }, true, false, false},
      {"a new run", [](MemoriaFileTest& t) { t.memoria.DimenticaTabelleEFile(); }, false, false,
       false},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    memoria.Azzera();
    test::WriteFile(f1, "uno");
    memoria.RicordaImmagine(a, f1);
    memoria.RicordaOrigine(a, f1);
    caso.azione(*this);
    EXPECT_EQ(memoria.ImmagineNota(a, f1), caso.immagine_a_f1);
    EXPECT_EQ(memoria.ContieneRecordDi(a, f1), caso.origine_a_f1);
    EXPECT_FALSE(memoria.ImmagineNota(b, f2));
  }
}

TEST_F(MemoriaFileTest, AFileThatCannotBeReadIsNeverKnown) {
  memoria.RicordaImmagine(a, cartella.path() / "Manca.dat");
  EXPECT_FALSE(memoria.ImmagineNota(a, cartella.path() / "Manca.dat"));
}

TEST_F(MemoriaFileTest, RecordsKeptByTheCheckAreHandedOverOnce) {
  auto letta = std::make_unique<TmtMemTable>(nullptr);
  const TmtMemTable* indirizzo = letta.get();
  memoria.TieniLettura(3, std::move(letta));
  EXPECT_FALSE(memoria.HaLettura(2));
  ASSERT_TRUE(memoria.HaLettura(3));
  EXPECT_EQ(memoria.PrendiLettura(3).get(), indirizzo);
  EXPECT_FALSE(memoria.HaLettura(3));
  memoria.TieniLettura(4, std::make_unique<TmtMemTable>(nullptr));
  memoria.DimenticaTabelleEFile();
  EXPECT_TRUE(memoria.HaLettura(4)) << "a new run's import still needs the check's records";
  memoria.Azzera();
  EXPECT_FALSE(memoria.HaLettura(4));
}

TEST_F(MemoriaFileTest, ASaveOnItsOwnThreadIsRecordedOnlyOnceItSucceeded) {
  for (const bool origine : {false, true}) {
    SCOPED_TRACE(origine ? "the table holds the file's records afterwards" : "image only");
    memoria.Azzera();
    memoria.AffidaSalvataggio(std::make_unique<TSalvataggioInDisparte>(a, f1, formato), origine);
    ASSERT_TRUE(memoria.SalvataggioInCorso());
    EXPECT_EQ(memoria.TabellaInSalvataggio(), &a);
    EXPECT_FALSE(memoria.AccantoAlSalvataggio(a, f2)) << "same table";
    EXPECT_FALSE(memoria.AccantoAlSalvataggio(b, cartella.path() / "UNO.dat")) << "same file";
    EXPECT_TRUE(memoria.AccantoAlSalvataggio(b, f2));
    memoria.ConcludiSalvataggio();
    EXPECT_FALSE(memoria.SalvataggioInCorso());
    EXPECT_TRUE(memoria.ImmagineNota(a, f1));
    EXPECT_EQ(memoria.ContieneRecordDi(a, f1), origine);
  }

  // A save that fails records nothing and leaves none in progress.
  memoria.Azzera();
  const Path altrove = cartella.path() / "manca" / "Uno.dat";
  memoria.AffidaSalvataggio(std::make_unique<TSalvataggioInDisparte>(a, altrove, formato), true);
  memoria.OrigineDopoSalvataggio();
  EXPECT_ANY_THROW(memoria.ConcludiSalvataggio());
  EXPECT_FALSE(memoria.SalvataggioInCorso());
  EXPECT_FALSE(memoria.ContieneRecordDi(a, altrove));
  EXPECT_TRUE(memoria.AccantoAlSalvataggio(a, altrove));
  memoria.ConcludiSalvataggio();  // nothing left to wait for
}

}  // namespace
}  // namespace qp
