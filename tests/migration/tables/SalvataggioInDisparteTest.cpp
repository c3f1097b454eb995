// A table saved on a thread of its own: the same file as a save in place, errors handed over
// when the caller waits, and only tables and formats whose save runs nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/tables/SalvataggioInDisparte.h"
#include "platform/Exceptions.h"
#include "platform/Tasks.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

class SalvataggioInDisparteTest : public ::testing::Test {
 protected:
  SalvataggioInDisparteTest() : clienti(nullptr), formato(nullptr) {
    CreateField(&clienti, ftInteger, "IdCliente");
    CreateField(&clienti, ftString, "Denominazione", 40);
    clienti.IndexDefs().Add("IxNome", "Denominazione", ixCaseInsensitive);
    clienti.Open();
    // Enough records for the save to go in blocks, entered out of name order.
    for (int id = 3000; id > 0; --id) {
      clienti.Append();
      clienti.Fields(0)->SetAsInteger(id);
      clienti.Fields(1)->SetAsString("Cliente " + std::to_string(id % 997));
      clienti.Post();
    }
    clienti.SetIndexName("IxNome");
  }

  test::TempDir cartella;
  TmtMemTable clienti;
  TmtBinaryStreamFormat formato;
};

// The settings the save follows are the format's own, the binary ones included.
TEST_F(SalvataggioInDisparteTest, WritesTheFileASaveInPlaceWrites) {
  struct Caso {
    const char* nome;
    std::function<void(TmtBinaryStreamFormat&)> imposta;
  };
  const Caso casi[] = {
      {"default settings", [](TmtBinaryStreamFormat&) {}},
      {"store order, no index definitions, larger buffer",
       [](TmtBinaryStreamFormat& f) {
         f.sfUsingIndex = {};
         f.sfIndexDef = {};
         f.SetBufferSize(65536);
       }},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    caso.imposta(formato);
    ASSERT_TRUE(TSalvataggioInDisparte::Possibile(clienti, formato));
    const fs::path in_posto = cartella.path() / "InPosto.dat";
    const fs::path in_disparte = cartella.path() / "InDisparte.dat";
    clienti.SaveToFileViaFormat(in_posto, &formato);
    TSalvataggioInDisparte salvataggio(clienti, in_disparte, formato);
    salvataggio.Attendi();
    EXPECT_TRUE(test::ReadFile(in_disparte) == test::ReadFile(in_posto));
  }
}

TEST_F(SalvataggioInDisparteTest, AFailureIsThrownWhenTheCallerWaits) {
  const fs::path manca = cartella.path() / "manca" / "Clienti.dat";
  TSalvataggioInDisparte salvataggio(clienti, manca, formato);
  try {
    salvataggio.Attendi();
    FAIL() << "the save cannot have succeeded";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + TextFromPath(manca));
  }
  // Not waited for, a failed save takes its error with it.
  { TSalvataggioInDisparte dimenticato(clienti, manca, formato); }
  // Either way the table is the caller's again, as it was.
  EXPECT_EQ(clienti.State(), dsBrowse);
  EXPECT_EQ(clienti.RecordCount(), 3000);
}

// With no thread to be had the save is made before the constructor returns, as a save in
// place would be; its failure still waits for Attendi.
TEST_F(SalvataggioInDisparteTest, WithoutAThreadTheSaveIsMadeAtOnceAndItsFailureWaits) {
  ScopedThreadLimit no_threads(0);
  const fs::path in_posto = cartella.path() / "InPosto.dat";
  const fs::path in_disparte = cartella.path() / "InDisparte.dat";
  clienti.SaveToFileViaFormat(in_posto, &formato);
  {
    TSalvataggioInDisparte salvataggio(clienti, in_disparte, formato);
    ASSERT_TRUE(fs::exists(in_disparte));
    EXPECT_TRUE(test::ReadFile(in_disparte) == test::ReadFile(in_posto));
    salvataggio.Attendi();
  }
  const fs::path manca = cartella.path() / "manca" / "Clienti.dat";
  TSalvataggioInDisparte fallito(clienti, manca, formato);
  EXPECT_THROW(fallito.Attendi(), EFCreateError);
  EXPECT_EQ(clienti.State(), dsBrowse);
}

TEST_F(SalvataggioInDisparteTest, OnlyWhenNeitherTheTableNorTheFormatRunsAHandler) {
  EXPECT_TRUE(TSalvataggioInDisparte::Possibile(clienti, formato));
  const auto notifica = [](TmtCustomStreamFormat*) {};
  const auto comprimi = [](TmtCustomMemTable*, TStream&, TStream&) {};
  const std::function<void(TmtBinaryStreamFormat&)> gestori[] = {
      [&](TmtBinaryStreamFormat& f) { f.OnBeforeSave = notifica; },
      [&](TmtBinaryStreamFormat& f) { f.OnAfterSave = notifica; },
      [&](TmtBinaryStreamFormat& f) { f.OnCompress = comprimi; },
  };
  for (const auto& gestore : gestori) {
    TmtBinaryStreamFormat con_gestore(nullptr);
    gestore(con_gestore);
    EXPECT_FALSE(TSalvataggioInDisparte::Possibile(clienti, con_gestore));
  }
  clienti.OnSaveRecord = [](TDataSet*, bool&) {};
  EXPECT_FALSE(TSalvataggioInDisparte::Possibile(clienti, formato));
}

// A table whose progress is shown (the command line's --progress) is still saved on its own
// thread; its handler is called on the caller's thread only, when the caller waits, with what
// a save in place reports, and is the table's again afterwards.
TEST_F(SalvataggioInDisparteTest, TheProgressComesWhenTheCallerWaitsAsASaveInPlaceReportsIt) {
  const std::thread::id chiamante = std::this_thread::get_id();
  std::vector<std::string> riportati;
  bool altrove = false;
  clienti.OnProgress = [&](TDataSet* ds, int percento, TmtProgressCode codice) {
    altrove = altrove || std::this_thread::get_id() != chiamante || ds != &clienti;
    riportati.push_back(std::to_string(percento) + (codice == mtpcSave ? " save" : " other"));
  };
  ASSERT_TRUE(TSalvataggioInDisparte::Possibile(clienti, formato));
  EXPECT_NE(clienti.OnProgress, nullptr) << "asking takes nothing away";
  clienti.SaveToFileViaFormat(cartella.path() / "InPosto.dat", &formato);
  const std::vector<std::string> in_posto = std::exchange(riportati, {});
  ASSERT_GT(in_posto.size(), 3u);
  {
    TSalvataggioInDisparte salvataggio(clienti, cartella.path() / "InDisparte.dat", formato);
    salvataggio.Attendi();
    EXPECT_EQ(riportati, in_posto);
  }
  // Not waited for, the save reports nothing; either way the handler is the table's again.
  riportati.clear();
  { TSalvataggioInDisparte dimenticato(clienti, cartella.path() / "Dimenticato.dat", formato); }
  EXPECT_TRUE(riportati.empty());
  clienti.SaveToFileViaFormat(cartella.path() / "InPosto.dat", &formato);
  EXPECT_EQ(riportati, in_posto);
  EXPECT_FALSE(altrove) << "the handler was called on another thread or for another table";
}

}  // namespace
}  // namespace qp
