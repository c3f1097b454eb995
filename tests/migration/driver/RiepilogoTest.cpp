// What a run's summary (Debug\RiepilogoConversione.log) keeps of what did not go as planned: a
// rename the file system refused, a backup that failed, a read-only file replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ConversioneProva.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using Vista = test::VistaRegistrata;

// The real file system, except that one table file cannot be renamed (held open by another
// program on Windows, say): the rename fails, changing nothing.
class RinominaRifiutata : public test::ForwardingFileSystem {
 public:
  explicit RinominaRifiutata(std::string nome) : nome_(std::move(nome)) {}
  bool RenameNoReplace(const Path& from, const Path& to) override {
    if (from.filename() == nome_) return false;
    return target().RenameNoReplace(from, to);
  }

 private:
  std::string nome_;
};

// The real file system, where the files in `sola_lettura` carry the read-only attribute: a
// rename carries it along, and it keeps the file from being removed until it is taken off, as
// on Windows.
class DiscoSolaLettura : public test::ForwardingFileSystem {
 public:
  std::set<Path> sola_lettura;
  bool RenameNoReplace(const Path& from, const Path& to) override {
    if (!target().RenameNoReplace(from, to)) return false;
    if (sola_lettura.erase(from) != 0) sola_lettura.insert(to);
    return true;
  }
  bool RemoveFile(const Path& p) override {
    return sola_lettura.count(p) == 0 && target().RemoveFile(p);
  }
  bool IsReadOnly(const Path& p) override { return sola_lettura.count(p) != 0; }
  bool ClearReadOnly(const Path& p) override {
    sola_lettura.erase(p);
    return true;
  }
};

constexpr char kRegistroAllegatoH[] =
    "[Allegato]\nId=AllH\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
    "Tabella1=TabellaAllegatoH\nFileTabella1=AllegatoH.dat\n";

class RiepilogoTest : public ::testing::Test {
 protected:
  RiepilogoTest() : app(display) {
    app.SetTitle("Quenipor");
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    fs::create_directories(installazione / "Tabelle");
    vista.backup = TextFromPath(cartella_backup.path());
  }

  fs::path Tabella(const std::string& nome) const { return installazione / "Tabelle" / nome; }
  std::string Riepilogo() const {
    return test::ReadFile(installazione / "Debug" / "RiepilogoConversione.log");
  }

  // "AllegatoH_A.dat" with two records, in TabellaAllegatoH's own layout.
  void AllegatoHNelFormatoAttuale() {
    auto& documenti = *dynamic_cast<TDcDocumentiGas*>(app.FindComponent("DcDocumentiGas"));
    auto& archivi = *dynamic_cast<TDcArchivi*>(app.FindComponent("DcArchivi"));
    TmtMemTable& tabella = *dynamic_cast<TmtMemTable*>(documenti.FindComponent("TabellaAllegatoH"));
    tabella.EmptyTable();
    for (int id : {1, 2}) {
      tabella.Append();
      tabella.FieldByName("IdDichiarazione")->SetAsInteger(id);
      tabella.FieldByName("ProprietarioLocale")->SetAsString("Proprietario " + std::to_string(id));
      tabella.Post();
    }
    tabella.SaveToFileViaFormat(Tabella("AllegatoH_A.dat"), archivi.SaveFormat);
    tabella.EmptyTable();
  }
  // "AllegatoH_A.dat" with two records, in an older layout the import converts.
  void AllegatoHInUnFormatoPrecedente() {
    test::TableFileBuilder(251)
        .Field("IdDichiarazione", "Integer")
        .Field("ProprietarioLocale", "String", 64)
        .Record({1, "Proprietario 1"})
        .Record({2, "Proprietario 2"})
        .WriteTo(Tabella("AllegatoH_A.dat"));
  }

  int RecordIn(const std::string& nome) const {
    TmtMemTable letta(nullptr);
    TmtBinaryStreamFormat formato(nullptr);
    letta.LoadFromFileViaFormat(Tabella(nome), &formato);
    return letta.RecordCount();
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  Vista vista;
};

// A rename the file system refuses is found when the run applies its changes, all together:
// whatever the file holds and whether or not a phase reads it, the run then stops with the
// archive as it was, naming the file, and the summary keeps the reason.
TEST_F(RiepilogoTest, RefusedRenameStopsTheRunWithTheArchiveAsItWas) {
  const struct {
    const char* caso;
    bool formato_attuale;  // else an older layout
    const char* registro;  // DocRegister.ini, or null for none
  } casi[] = {
      {"already in the target layout, saved under the new name", true, kRegistroAllegatoH},
      {"in an older layout: the import writes it under the new name", false, kRegistroAllegatoH},
      {"bound by no register entry", true, nullptr},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.caso);
    fs::remove_all(installazione.path());
    fs::create_directories(installazione / "Tabelle");
    if (c.formato_attuale) {
      AllegatoHNelFormatoAttuale();
    } else {
      AllegatoHInUnFormatoPrecedente();
    }
    if (c.registro != nullptr) {
      test::WriteFile(installazione / "Presets" / "DocRegister.ini", c.registro);
    }
    const std::string originale = test::ReadFile(Tabella("AllegatoH_A.dat"));
    const test::TempDir cartella_caso;  // every round its own backup
    vista = Vista{};
    vista.backup = TextFromPath(cartella_caso.path());
    display.boxes.clear();
    TConversione conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();

    RinominaRifiutata rifiuta("AllegatoH_A.dat");
    {
      ScopedFileSystem scope(rifiuta);
      conversione.BtnConvertiClick();
    }

    EXPECT_EQ(test::ReadFile(Tabella("AllegatoH_A.dat")), originale);
    EXPECT_EQ(test::FilesIn(installazione / "Tabelle").size(), 1u) << "nothing else written";
    EXPECT_FALSE(fs::exists(installazione / kFileVersione));
    EXPECT_FALSE(fs::exists(installazione / kCartellaTransito));
    ASSERT_EQ(display.boxes.size(), 2u);
    EXPECT_THAT(display.boxes[0].text, HasSubstr(TextFromPath(Tabella("AllegatoH_A.dat"))));
    EXPECT_THAT(display.boxes[0].text, HasSubstr("l'archivio \xE8 com'era prima"));
    EXPECT_THAT(display.boxes[1].text,
                HasSubstr("Si \xE8 verificato un errore in fase di applicazione delle modifiche"));
    EXPECT_THAT(display.boxes[1].text,
                HasSubstr("Nessun file dell'archivio \xE8 stato modificato."));
    EXPECT_THAT(Riepilogo(), HasSubstr("Errore: Impossibile applicare la conversione: " +
                                       TextFromPath(Tabella("AllegatoH_A.dat"))));
  }
}

TEST_F(RiepilogoTest, RenamesThatHappenOrWereNotExpectedAreNotInTheSummary) {
  AllegatoHNelFormatoAttuale();
  test::WriteFile(Tabella("AllegatoG_A.dat"), "");
  test::WriteFile(Tabella("AllegatoG.dat"), "");  // taken: the plan expects no rename
  test::WriteFile(installazione / "Presets" / "DocRegister.ini", kRegistroAllegatoH);
  TConversione conversione(app, installazione.path() / "", vista);
  conversione.FormCreate();
  conversione.BtnConvertiClick();
  EXPECT_TRUE(display.boxes.empty()) << display.boxes[0].text;
  EXPECT_EQ(RecordIn("AllegatoH.dat"), 2);
  EXPECT_THAT(Riepilogo(), Not(HasSubstr("Rinomina non eseguita")));
}

// The backup's reason reaches the summary as every other step's error does.
TEST_F(RiepilogoTest, FailedBackupsReasonIsInTheSummary) {
  AllegatoHNelFormatoAttuale();
  test::WriteFile(cartella_backup / "TarvelonicaBackup1.1.0.qbz", "not a zip file at all");
  TConversione conversione(app, installazione.path() / "", vista);
  conversione.FormCreate();
  conversione.BtnConvertiClick();
  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].caption, "Errore backup");
  const std::string riepilogo = Riepilogo();
  EXPECT_THAT(riepilogo, HasSubstr("Errore: " + display.boxes[0].text + "\r\n"));
  EXPECT_THAT(riepilogo,
              HasSubstr("Si \xE8 verificato un errore in fase di creazione del backup."));
}

// A table file copied back from a CD is read-only: the run converts it all the same, the
// converted file is not read-only, and the summary says so; a run whose commit fails does not.
TEST_F(RiepilogoTest, AReadOnlyTableFileIsReplacedAndTheSummarySaysSo) {
  for (const bool commit_riuscito : {true, false}) {
    SCOPED_TRACE(commit_riuscito ? "the commit goes through" : "the commit fails");
    fs::remove_all(installazione.path());
    fs::create_directories(installazione / "Tabelle");
    test::TableFileBuilder(251)
        .Field("IdDichiarazione", "Integer")
        .Field("ProprietarioLocale", "String", 64)
        .Record({1, "Proprietario 1"})
        .WriteTo(Tabella("AllegatoH.dat"));
    test::WriteFile(installazione / "Presets" / "DocRegister.ini", kRegistroAllegatoH);
    const test::TempDir cartella_caso;
    vista = Vista{};
    vista.backup = TextFromPath(cartella_caso.path());
    display.boxes.clear();
    class Disco : public DiscoSolaLettura {
     public:
      Path rifiutato;  // the first move to this name (the converted file's) is refused
      bool RenameNoReplace(const Path& from, const Path& to) override {
        if (!rifiutato.empty() && to == rifiutato) {
          rifiutato.clear();
          return false;
        }
        return DiscoSolaLettura::RenameNoReplace(from, to);
      }
    } disco;
    disco.sola_lettura.insert(Tabella("AllegatoH.dat"));
    if (!commit_riuscito) disco.rifiutato = Tabella("AllegatoH.dat");
    TConversione conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();
    {
      ScopedFileSystem scope(disco);
      conversione.BtnConvertiClick();
    }
    EXPECT_FALSE(fs::exists(installazione / kCartellaTransito));
    if (commit_riuscito) {
      EXPECT_TRUE(display.boxes.empty()) << display.boxes[0].text;
      EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
      EXPECT_EQ(RecordIn("AllegatoH.dat"), 1);
      EXPECT_TRUE(disco.sola_lettura.empty()) << "the converted file is a new one";
      EXPECT_THAT(Riepilogo(), HasSubstr("Sola lettura: Tabelle\\AllegatoH.dat era di sola "
                                         "lettura ed \xE8 stato sostituito dal file convertito"));
    } else {
      EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
      EXPECT_EQ(disco.sola_lettura, std::set<Path>{Tabella("AllegatoH.dat")}) << "as it was";
      EXPECT_THAT(Riepilogo(), Not(HasSubstr("Sola lettura:")));
    }
  }
}

}  // namespace
}  // namespace qp
