// The driver behind "Converti": preconditions, the order of the phases and their status
// lines, what a failing phase leaves behind, the renames and the version marker.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/driver/DatiVirtualStore.h"
#include "migration/plan/PianoConversione.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"
#include "support/VirtualStoreProva.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using test::RecordedBox;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Remembers everything the driver did to the window.
class RecordingView : public TVistaConversione {
 public:
  std::string backup;
  std::vector<std::string> stati;
  std::vector<TColoreStato> colori;
  bool converti_abilitato = true;

  // When set, the folder as the field holds it; `backup` is then what the field's text says.
  std::optional<Path> cartella;

  std::string TestoBackup() const override { return backup; }
  Path CartellaBackup() const override {
    return cartella ? *cartella : TVistaConversione::CartellaBackup();
  }
  void ImpostaStato(const std::string& testo) override { stati.push_back(testo); }
  void ImpostaColoreStato(TColoreStato colore) override { colori.push_back(colore); }
  void AbilitaConverti(bool abilitato) override { converti_abilitato = abilitato; }
};

// The driver with its phases recorded; the phase run as step `fallisci_al_passo` (1-based,
// counting every phase call) fails the way a real one does: it shows its error and says so.
class ConversioneProva : public TConversione {
 public:
  using TConversione::TConversione;
  int fallisci_al_passo = 0;
  std::vector<std::string> fasi;

  bool ControllaArchivi() override {
    return Passo("ControllaArchivi") && TConversione::ControllaArchivi();
  }
  bool CreaBackup() override { return Passo("CreaBackup") && TConversione::CreaBackup(); }
  bool RinominaTabelle() override {
    return Passo("RinominaTabelle") && TConversione::RinominaTabelle();
  }
  bool ImportaTabelle() override {
    return Passo("ImportaTabelle") && TConversione::ImportaTabelle();
  }
  bool SalvaTabelle() override { return Passo("SalvaTabelle") && TConversione::SalvaTabelle(); }
  bool CaricaTabelle() override { return Passo("CaricaTabelle") && TConversione::CaricaTabelle(); }
  bool ConvertiTabelle() override {
    return Passo("ConvertiTabelle") && TConversione::ConvertiTabelle();
  }
  bool VerificaTabelle() override {
    return Passo("VerificaTabelle") && TConversione::VerificaTabelle();
  }
  bool ApplicaModifiche() override {
    return Passo("ApplicaModifiche") && TConversione::ApplicaModifiche();
  }

 private:
  // Records the phase; false (after showing an error) when it is the one meant to fail.
  bool Passo(const char* nome) {
    fasi.push_back(nome);
    if (static_cast<int>(fasi.size()) == fallisci_al_passo) {
      Applicazione().ShowException(std::string("Errore simulato in ") + nome);
      return false;
    }
    return true;
  }
};

const std::vector<std::string> kStatiFasi = {
    "Controllo archivi in corso...",
    "Creazione backup in corso...",
    "Rinominazione tabelle in corso...",
    "Importazione tabelle in corso...",
    "Salvataggio tabelle in corso (fase 1)...",
    "Caricamento tabelle in corso...",
    "Conversione tabelle in corso...",
    "Salvataggio tabelle in corso (fase 2)...",
    "Verifica delle tabelle convertite in corso...",
    "Applicazione delle modifiche in corso...",
};

const std::vector<std::string> kOrdineFasi = {
    "ControllaArchivi", "CreaBackup",      "RinominaTabelle", "ImportaTabelle",  "SalvaTabelle",
    "CaricaTabelle",    "ConvertiTabelle", "SalvaTabelle",    "VerificaTabelle", "ApplicaModifiche",
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : app(display), driver(app, installazione.path() / "", view) {
    app.SetTitle("Quenipor");
    // The table phases work on the data modules, which start-up creates before the dialog.
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    fs::create_directories(installazione / "Tabelle");
    fs::create_directories(cartella_backup.path());
    view.backup = TextFromPath(cartella_backup.path());
  }

  fs::path Marker() const { return installazione / "Versione1.1.0.ver"; }
  void WriteTabella(const std::string& name, const std::string& bytes) {
    test::WriteFile(installazione / "Tabelle" / name, bytes);
  }
  // "Clienti.dat" in the current layout, with `n` customers ("Cliente 1" and on), in name
  // order unless `al_contrario`: then the run's sort moves them, so the last save rewrites it.
  void ScriviClienti(int n, bool al_contrario = false) {
    auto& archivi = *dynamic_cast<TDcArchivi*>(app.FindComponent("DcArchivi"));
    TmtMemTable& clienti = *archivi.TabellaClienti;
    clienti.EmptyTable();
    for (int i = 1; i <= n; ++i) {
      const int id = al_contrario ? n + 1 - i : i;
      clienti.Append();
      clienti.FieldByName("IdCliente")->SetAsInteger(id);
      clienti.FieldByName("Denominazione")->SetAsString("Cliente " + std::to_string(id));
      clienti.Post();
    }
    clienti.SaveToFileViaFormat(installazione / "Tabelle" / "Clienti.dat", archivi.SaveFormat);
    clienti.EmptyTable();
  }
  std::vector<std::string> TabelleOnDisk() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installazione / "Tabelle")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  RecordingView view;
  ConversioneProva driver;
};

// The separator the archive's path puts between the backup folder and the archive's name.
const std::string kSep(1, static_cast<char>(Path::preferred_separator));

MATCHER_P2(IsBox, caption, text, "") {
  return arg.caption == caption && arg.text == text && arg.icon == TMsgIcon::Error;
}

TEST_F(PipelineTest, MissingBackupFolderStopsBeforeAnyPhase) {
  test::WriteFile(cartella_backup / "Archivio", "not a folder");
  struct Case {
    std::string typed;
  };
  const Case cases[] = {
      {""},
      {TextFromPath(cartella_backup / "NonEsiste")},
      {TextFromPath(cartella_backup / "Archivio")},  // a file, not a folder
      {" " + TextFromPath(cartella_backup.path())},  // the text is taken untrimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    display.boxes.clear();
    view.backup = c.typed;
    driver.BtnConvertiClick();
    EXPECT_THAT(display.boxes, ElementsAre(IsBox("Directory inesistente",
                                                 "La directory '" + c.typed + "' non esiste.")));
  }
  EXPECT_THAT(driver.fasi, IsEmpty());
  EXPECT_THAT(view.stati, IsEmpty());
  EXPECT_THAT(view.colori, IsEmpty());
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(PipelineTest, BackupFolderWithTrailingSeparatorIsAccepted) {
  view.backup = TextFromPath(cartella_backup.path()) + "/";
  EXPECT_TRUE(driver.VerificaPrerequisiti());
  EXPECT_THAT(display.boxes, IsEmpty());
}

// A backup folder whose name Windows-1252 cannot spell, as the folder picker gives a profile
// folder "C:\Users\Ștefan": the field's text can say it only with '?', so the run must go by
// the folder's path, and only its boxes and status lines quote it as text.
class PipelineCartellaFuori1252Test : public PipelineTest {
 protected:
  PipelineCartellaFuori1252Test() { Campo(cartella); }
  // The field holding `percorso`, and its text as the window would give it.
  void Campo(const Path& percorso) {
    view.cartella = percorso;
    view.backup = TextFromPath(percorso);
  }

  const Path cartella = cartella_backup.path() / u8"Ștefan Ωmega";
  // How the boxes quote it.
  const std::string testo = TextFromPath(cartella_backup.path()) + kSep + "?tefan ?mega";
};

TEST_F(PipelineCartellaFuori1252Test, RunBacksUpIntoTheFolderAndCompletes) {
  fs::create_directories(cartella);
  // The text alone names no folder: a run that went by it would stop at the preconditions.
  ASSERT_EQ(view.backup, testo);
  ASSERT_FALSE(fs::is_directory(PathFromText(view.backup)));

  driver.BtnConvertiClick();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_THAT(driver.fasi, ElementsAreArray(kOrdineFasi));
  ASSERT_FALSE(view.stati.empty());
  EXPECT_EQ(view.stati.back(), "Conversione terminata.");
  EXPECT_TRUE(fs::is_regular_file(cartella / "TarvelonicaBackup1.1.0.qbz"));
  EXPECT_EQ(driver.Riepilogo().archivio_backup, cartella / "TarvelonicaBackup1.1.0.qbz");
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(PipelineCartellaFuori1252Test, MissingFolderIsQuotedWithQuestionMarks) {
  // Not made: the box names it as far as Windows-1252 can.
  driver.BtnConvertiClick();
  EXPECT_THAT(display.boxes, ElementsAre(IsBox("Directory inesistente",
                                               "La directory '" + testo + "' non esiste.")));
  EXPECT_THAT(driver.fasi, IsEmpty());
  EXPECT_FALSE(fs::exists(Marker()));
}

// With its separator, as typed after a picked folder: the archive's path doubles it, and the
// status line names a numbered archive the same way.
TEST_F(PipelineCartellaFuori1252Test, TrailingSeparatorAndANumberedArchiveStillFindTheFolder) {
  fs::create_directories(cartella);
  Path con_separatore = cartella;
  con_separatore += Path::preferred_separator;
  Campo(con_separatore);
  EXPECT_TRUE(driver.VerificaPrerequisiti());
  ASSERT_TRUE(driver.CreaBackup());
  EXPECT_TRUE(fs::is_regular_file(cartella / "TarvelonicaBackup1.1.0.qbz"));

  WriteTabella("Nuova.dat", "changed since the first backup");
  ASSERT_TRUE(driver.CreaBackup());
  EXPECT_TRUE(fs::equivalent(driver.Riepilogo().archivio_backup,
                             cartella / "TarvelonicaBackup1.1.0 (2).qbz"));
  EXPECT_THAT(view.stati, ElementsAre("Backup creato in '" + testo + kSep + kSep +
                                      "TarvelonicaBackup1.1.0 (2).qbz'."));
  EXPECT_THAT(display.boxes, IsEmpty());
}

TEST_F(PipelineTest, MarkerWrittenAfterStartUpBlocksTheRun) {
  test::WriteFile(Marker(), "");
  view.backup = "";  // the marker is checked first: no second box about the folder
  driver.BtnConvertiClick();
  EXPECT_THAT(display.boxes,
              ElementsAre(IsBox(Ansi("Conversione già effettuata"),
                                Ansi("Gli archivi di Tarvelonica sembrano già essere stati "
                                     "convertiti. Se si desidera forzare nuovamente la "
                                     "conversione, contattare lo staff Belmoria."))));
  EXPECT_THAT(driver.fasi, IsEmpty());
  EXPECT_THAT(view.stati, IsEmpty());
}

// Tarvelonica, virtualized, wrote its tables into the VirtualStore after the dialog opened:
// the run must not convert the stale copies in the installation.
TEST(PipelineVirtualStoreTest, ArchiveInTheVirtualStoreStopsBeforeAnyPhase) {
  const test::VirtualStoreProva prova;
  const test::TempDir backup;
  test::RecordingErrorDisplay boxes;
  TApplication app(boxes);
  new TDcArchivi(&app);
  new TDcDocumentiGas(&app);
  RecordingView view;
  view.backup = TextFromPath(backup.path());
  ConversioneProva driver(app, prova.Installazione(), view);
  test::WriteFile(prova.Installazione() / "Versione1.1.0.ver", "");  // one box, not two

  fs::create_directories(prova.Mirror() / "Tabelle");  // an empty folder does not count
  EXPECT_FALSE(driver.VerificaPrerequisiti());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, Ansi("Conversione già effettuata"));

  boxes.boxes.clear();
  prova.ScriviNelMirror("Tabelle/Clienti.dat");
  driver.BtnConvertiClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Dati in VirtualStore");
  EXPECT_EQ(boxes.boxes[0].text, DatiInVirtualStore(prova.Installazione()));
  EXPECT_EQ(boxes.boxes[0].icon, TMsgIcon::Error);
  EXPECT_THAT(driver.fasi, IsEmpty());
  EXPECT_THAT(view.stati, IsEmpty());
  EXPECT_TRUE(fs::is_empty(backup.path()));
}

TEST_F(PipelineTest, CompleteRunRunsEveryPhaseInOrderAndLeavesAnEmptyMarker) {
  driver.BtnConvertiClick();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_THAT(driver.fasi, ElementsAreArray(kOrdineFasi));
  std::vector<std::string> stati = kStatiFasi;
  stati.push_back("Conversione terminata.");
  EXPECT_THAT(view.stati, ElementsAreArray(stati));
  EXPECT_THAT(view.colori, ElementsAre(TColoreStato::Rosso, TColoreStato::Verde));
  EXPECT_FALSE(view.converti_abilitato);
  ASSERT_TRUE(fs::is_regular_file(Marker()));
  EXPECT_EQ(fs::file_size(Marker()), 0u);
}

TEST_F(PipelineTest, FailingPhaseShowsTwoBoxesAndStopsWithoutMarker) {
  const std::string messages[] = {
      "Si è verificato un errore in fase di controllo degli archivi: la conversione non è "
      "iniziata e nessun file è stato modificato.",
      "Si è verificato un errore in fase di creazione del backup.",
      "Si è verificato un errore in fase di rinomina delle tabelle.",
      "Si è verificato un errore in fase di importazione delle tabelle.",
      "Si è verificato un errore in fase di salvataggio delle tabelle (fase 1).",
      "Si è verificato un errore in fase di caricamento delle tabelle.",
      "Si è verificato un errore in fase di conversione delle tabelle.",
      "Si è verificato un errore in fase di salvataggio delle tabelle (fase 2).",
      "Si è verificato un errore in fase di verifica delle tabelle convertite: la conversione "
      "non è stata completata.",
      "Si è verificato un errore in fase di applicazione delle modifiche: la conversione non è "
      "stata completata.",
  };
  for (int passo = 1; passo <= static_cast<int>(kOrdineFasi.size()); ++passo) {
    SCOPED_TRACE(passo);
    display.boxes.clear();
    view = RecordingView{};
    // A backup folder of its own: the earlier rounds changed the tables, so the folder they
    // used would get a numbered archive, announced in the status line.
    const test::TempDir cartella_passo;
    view.backup = TextFromPath(cartella_passo.path());
    driver.fasi.clear();
    driver.fallisci_al_passo = passo;

    driver.BtnConvertiClick();

    // The phase's own error first, then the driver's message for that row, which says that
    // the archive is as it was (the check's own text says it already) and, once the backup is
    // made, where it is.
    const std::string fase = kOrdineFasi[static_cast<size_t>(passo - 1)];
    std::string messaggio = Ansi(messages[passo - 1]);
    if (passo > 1) messaggio += Ansi("\n\nNessun file dell'archivio è stato modificato.");
    if (passo > 2) {
      messaggio += " Il backup '" +
                   TextFromPath(cartella_passo.path() / "TarvelonicaBackup1.1.0.qbz") +
                   Ansi("' contiene l'archivio com'era prima della conversione.");
    }
    EXPECT_THAT(display.boxes, ElementsAre(IsBox("Quenipor", "Errore simulato in " + fase + "."),
                                           IsBox("Errore conversione", messaggio)));
    EXPECT_EQ(driver.fasi.size(), static_cast<size_t>(passo));
    std::vector<std::string> stati(kStatiFasi.begin(), kStatiFasi.begin() + passo);
    stati.push_back("Errore nella conversione.");
    EXPECT_THAT(view.stati, ElementsAreArray(stati));
    EXPECT_THAT(view.colori, ElementsAre(TColoreStato::Rosso));
    EXPECT_TRUE(view.converti_abilitato);
    EXPECT_FALSE(fs::exists(Marker()));
  }
}

TEST_F(PipelineTest, RunAfterAFailedRunStartsAgainFromTheBackup) {
  driver.fallisci_al_passo = 3;
  driver.BtnConvertiClick();
  ASSERT_FALSE(fs::exists(Marker()));
  driver.fasi.clear();
  driver.fallisci_al_passo = 0;
  driver.BtnConvertiClick();
  EXPECT_THAT(driver.fasi, ElementsAreArray(kOrdineFasi));
  EXPECT_EQ(view.stati.back(), "Conversione terminata.");
  EXPECT_TRUE(fs::exists(Marker()));
}

TEST_F(PipelineTest, RenamesNeverReplaceAndIgnoreWhatTheyCannotDo) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // name, content
    std::vector<std::string> after;                           // sorted names
    std::vector<std::pair<std::string, std::string>> contents;
  };
  const Case cases[] = {
      {"every old name present",
       {{"AllegatoH_A.dat", "ha"},
        {"AllegatoH_Q.dat", "hq"},
        {"AllegatoG_A.dat", "ga"},
        {"AllegatoG_Q.dat", "gq"},
        {"RapportoProva_Apparecchio.dat", "ra"},
        {"RapportoProva_Dati.dat", "rd"},
        {"Clienti.dat", "c"}},
       {"AllegatoG.dat", "AllegatoG1.dat", "AllegatoH.dat", "AllegatoH1.dat", "Clienti.dat",
        "RapportoProva.dat", "RapportoProva1.dat"},
       {{"AllegatoH.dat", "ha"},
        {"AllegatoH1.dat", "hq"},
        {"AllegatoG.dat", "ga"},
        {"AllegatoG1.dat", "gq"},
        {"RapportoProva.dat", "ra"},
        {"RapportoProva1.dat", "rd"}}},
      {"new name already taken",
       {{"AllegatoH_A.dat", "old"}, {"AllegatoH.dat", "new"}},
       {"AllegatoH.dat", "AllegatoH_A.dat"},
       {{"AllegatoH_A.dat", "old"}, {"AllegatoH.dat", "new"}}},
      {"only one old name",
       {{"RapportoProva_Dati.dat", "rd"}},
       {"RapportoProva1.dat"},
       {{"RapportoProva1.dat", "rd"}}},
      {"nothing to rename", {{"Clienti.dat", "c"}}, {"Clienti.dat"}, {{"Clienti.dat", "c"}}},
      {"old name in other letter case",
       {{"allegatog_q.DAT", "gq"}},
       {"AllegatoG1.dat"},
       {{"AllegatoG1.dat", "gq"}}},
      {"new name taken in other letter case",
       {{"AllegatoG_A.dat", "old"}, {"ALLEGATOG.DAT", "new"}},
       {"ALLEGATOG.DAT", "AllegatoG_A.dat"},
       {{"AllegatoG_A.dat", "old"}, {"ALLEGATOG.DAT", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(installazione / "Tabelle");
    fs::create_directories(installazione / "Tabelle");
    for (const auto& [name, content] : c.before) WriteTabella(name, content);

    EXPECT_TRUE(driver.TConversione::RinominaTabelle());

    EXPECT_THAT(TabelleOnDisk(), ElementsAreArray(c.after));
    for (const auto& [name, content] : c.contents) {
      EXPECT_EQ(test::ReadFile(installazione / "Tabelle" / name), content) << name;
    }
  }
  EXPECT_THAT(display.boxes, IsEmpty());
}

TEST_F(PipelineTest, RenamesFindTheTablesFolderInAnyLetterCase) {
  fs::remove_all(installazione / "Tabelle");
  fs::create_directories(installazione / "TABELLE");
  test::WriteFile(installazione / "TABELLE" / "AllegatoH_Q.dat", "hq");
  EXPECT_TRUE(driver.TConversione::RinominaTabelle());
  EXPECT_EQ(test::ReadFile(installazione / "TABELLE" / "AllegatoH1.dat"), "hq");
}

TEST_F(PipelineTest, RenamesWithoutTablesFolderSucceedDoingNothing) {
  fs::remove_all(installazione / "Tabelle");
  EXPECT_TRUE(driver.TConversione::RinominaTabelle());
  EXPECT_THAT(display.boxes, IsEmpty());
}

// The file system the rename phase works through, except that renaming a table file raises
// one of the framework's errors.
class ThrowingRenameFileSystem : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool RenameNoReplace(const Path& from, const Path& to) override {
    if (from.extension() != ".dat") return target().RenameNoReplace(from, to);
    throw EInOutError("Accesso negato");
  }
};

TEST_F(PipelineTest, RenameErrorIsShownAndFailsThePhase) {
  WriteTabella("AllegatoH_A.dat", "ha");
  class RinominaCheFallisce : public ConversioneProva {
   public:
    using ConversioneProva::ConversioneProva;
    bool RinominaTabelle() override {
      ThrowingRenameFileSystem failing(CurrentFileSystem());
      ScopedFileSystem scope(failing);
      return ConversioneProva::RinominaTabelle();
    }
  } rinomina(app, installazione.path() / "", view);
  rinomina.BtnConvertiClick();
  ASSERT_THAT(display.boxes, SizeIs(2));
  EXPECT_EQ(display.boxes[0].text, "Accesso negato.");
  EXPECT_EQ(display.boxes[1].text.rfind(Ansi("Si è verificato un errore in fase di rinomina delle "
                                             "tabelle.\n\nNessun file dell'archivio è stato "
                                             "modificato."),
                                        0),
            0u)
      << display.boxes[1].text;
  EXPECT_THAT(rinomina.fasi, ElementsAre("ControllaArchivi", "CreaBackup", "RinominaTabelle"));
  EXPECT_EQ(view.stati.back(), "Errore nella conversione.");
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_THAT(TabelleOnDisk(), ElementsAre("AllegatoH_A.dat"));
  EXPECT_FALSE(fs::exists(installazione / kCartellaTransito)) << "what was staged goes";
}

TEST_F(PipelineTest, VersionMarkerIsCreatedOrTruncatedAndNeverReported) {
  driver.ScriviVersione("2.0.0");
  ASSERT_TRUE(fs::exists(installazione / "Versione2.0.0.ver"));
  EXPECT_EQ(fs::file_size(installazione / "Versione2.0.0.ver"), 0u);

  test::WriteFile(Marker(), "stale content");
  driver.ScriviVersione("1.1.0");
  EXPECT_EQ(fs::file_size(Marker()), 0u);

  // A marker that cannot be made (no such installation folder) is silently skipped.
  TConversione senza_cartella(app, installazione / "manca" / "", view);
  senza_cartella.ScriviVersione("1.1.0");
  EXPECT_FALSE(fs::exists(installazione / "manca"));
  EXPECT_THAT(display.boxes, IsEmpty());
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// A register that names a file another table owns must not turn that file into the other
// table's layout: the entry is left out, the user is told, and the file keeps its records.
TEST_F(PipelineTest, RegisterEntryNamingAnotherTablesFileIsLeftOut) {
  ScriviClienti(2);
  test::WriteFile(installazione / "Presets" / "DocRegister.ini",
                  "[Allegato]\nId=AllA\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
                  "Tabella1=TabellaAllegatoA\nFileTabella1=clienti.DAT\n");

  driver.FormCreate();
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Registro documenti");
  EXPECT_NE(display.boxes[0].text.find("TabellaClienti"), std::string::npos);
  display.boxes.clear();

  driver.BtnConvertiClick();
  EXPECT_TRUE(display.boxes.empty());
  ASSERT_TRUE(fs::is_regular_file(Marker()));
  TmtMemTable stored(nullptr);
  TmtBinaryStreamFormat format(nullptr);
  stored.LoadFromFileViaFormat(installazione / "Tabelle" / "Clienti.dat", &format);
  EXPECT_NE(stored.FindField("Denominazione"), nullptr);
  EXPECT_EQ(stored.FindField("DenominazioneDistributore"), nullptr);
  EXPECT_EQ(stored.RecordCount(), 2);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// The real file system, except that the Nth read-only open of a file of a given name fails,
// as when another program holds it for a moment.
class LockedOnceFileSystem : public test::ForwardingFileSystem {
 public:
  LockedOnceFileSystem(std::string name, int fail_at) : name_(std::move(name)), fail_at_(fail_at) {}
  std::unique_ptr<FileHandle> Open(const Path& p, FileMode m) override {
    if (m == FileMode::OpenRead && SameText(p.filename().string(), name_) && ++opens_ == fail_at_) {
      return nullptr;
    }
    return target().Open(p, m);
  }

 private:
  std::string name_;
  int fail_at_;
  int opens_ = 0;
};

// A run that fails while loading the customers leaves their table empty; pressing "Converti"
// again must not save that empty table over the customers' file.
TEST_F(PipelineTest, RetryAfterAFailedLoadKeepsEveryRecord) {
  auto& archivi = *dynamic_cast<TDcArchivi*>(app.FindComponent("DcArchivi"));
  TmtMemTable& clienti = *archivi.TabellaClienti;
  for (int id = 1; id <= 3; ++id) {
    clienti.Append();
    clienti.FieldByName("IdCliente")->SetAsInteger(id);
    clienti.Post();
  }
  const Path file = installazione / "Tabelle" / "Clienti.dat";
  clienti.SaveToFileViaFormat(file, archivi.SaveFormat);
  clienti.EmptyTable();
  // The load phase of the first run cannot open the customers' file.
  class LoadFailsOnce : public ConversioneProva {
   public:
    using ConversioneProva::ConversioneProva;
    bool CaricaTabelle() override {
      if (!first_) return ConversioneProva::CaricaTabelle();
      first_ = false;
      LockedOnceFileSystem locked("Clienti.dat", 1);
      ScopedFileSystem scope(locked);
      return ConversioneProva::CaricaTabelle();
    }

   private:
    bool first_ = true;
  } retry_driver(app, installazione.path() / "", view);
  retry_driver.FormCreate();
  retry_driver.BtnConvertiClick();
  ASSERT_FALSE(fs::exists(Marker()));
  ASSERT_EQ(display.boxes.size(), 2u);
  // The box names the file that could not be loaded.
  EXPECT_EQ(display.boxes[0].text.rfind("Tabelle\\Clienti.dat: ", 0), 0u) << display.boxes[0].text;
  display.boxes.clear();

  retry_driver.BtnConvertiClick();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_TRUE(fs::exists(Marker()));
  TmtMemTable stored(nullptr);
  TmtBinaryStreamFormat format(nullptr);
  stored.LoadFromFileViaFormat(file, &format);
  EXPECT_EQ(stored.RecordCount(), 3);
}

// Two entries whose file names differ only in the case of an accented letter name one file on
// Windows: the second is left out as well, not only when the letters are ASCII.
TEST_F(PipelineTest, RegisterEntriesNamingOneFileInAnyLetterCaseAreLeftOut) {
  test::WriteFile(installazione / "Presets" / "DocRegister.ini",
                  Ansi("[A]\nId=AllA\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
                       "Tabella1=TabellaAllegatoA\nFileTabella1=Città.dat\n"
                       "[B]\nId=AllB\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
                       "Tabella1=TabellaAllegatoB\nFileTabella1=CITTÀ.DAT\n"));
  driver.FormCreate();
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Registro documenti");
  EXPECT_THAT(display.boxes[0].text,
              ::testing::StartsWith(Ansi("Documento 'AllB': il file 'CITTÀ.DAT' della tabella "
                                         "TabellaAllegatoB appartiene già alla tabella "
                                         "TabellaAllegatoA")));
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// Every entry of the data folders below `radice` with what it is: the bytes of a regular file,
// the kind of anything else (a pipe is never opened, so the snapshot cannot hang on it).
std::map<std::string, std::string> Istantanea(const fs::path& radice) {
  std::map<std::string, std::string> voci;
  for (const auto& e : fs::recursive_directory_iterator(radice)) {
    const std::string nome = fs::relative(e.path(), radice).string();
    if (nome.rfind("Debug", 0) == 0) continue;  // the run's summary
    if (e.is_regular_file()) {
      voci[nome] = test::ReadFile(e.path());
    } else {
      voci[nome] = e.is_directory() ? "<cartella>" : "<altro>";
    }
  }
  return voci;
}

// Whatever the archive holds that a run cannot handle is found before anything is changed:
// no backup, no rename, no table written, no marker; the box names what is wrong.
TEST_F(PipelineTest, InputThatARunCannotHandleStopsItBeforeAnyChange) {
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    std::string testo;  // the start of the box's text
  };
  const Path tabelle = installazione / "Tabelle";
  const Caso casi[] = {
      {"register read in part",
       [&] {
         test::WriteFile(installazione / "Presets" / "DocRegister.ini",
                         "[A]\nNumeroElementi=abc\nTabella1=TabellaAllegatoA\n");
       },
       "Presets\\DocRegister.ini: 'abc' is not a valid integer value."},
#ifndef _WIN32  // Wine makes no pipes in folders
      {"pipe where a table file belongs",
       [&] { ASSERT_EQ(::mkfifo((tabelle / "Norme.dat").c_str(), 0600), 0); },
       Ansi("Tabelle\\Norme.dat: non è un file di tabella ma una pipe o un dispositivo.")},
#endif
      {"folder that a pattern lists",
       [&] { fs::create_directories(installazione / "Presets" / "Vecchi.tpa"); },
       Ansi("Presets\\Vecchi.tpa: non è un file di tabella ma una cartella.")},
      {"damaged table file", [&] { test::WriteFile(tabelle / "Caldaie.dat", "non una tabella"); },
       "Tabelle\\Caldaie.dat: "},
#ifndef _WIN32  // names on Windows are UTF-16: every one can be spelled, none in another encoding
      {"name on disk that is not UTF-8",
       [&] { test::WriteFile(installazione / "Presets" / "Vecchio\xE0.tpm", ""); },
       Ansi("Presets\\Vecchioà.tpm: il nome del file non è valido in questo sistema")},
#endif
      {"value the new layout cannot take",
       [&] {
         TmtMemTable vecchia(nullptr);
         CreateField(&vecchia, ftInteger, "IdCliente");
         CreateField(&vecchia, ftString, "Interno", 8);  // an integer today
         vecchia.Open();
         vecchia.Append();
         vecchia.FieldByName("IdCliente")->SetAsInteger(1);
         vecchia.FieldByName("Interno")->SetAsString("abc");
         vecchia.Post();
         TmtBinaryStreamFormat formato(nullptr);
         vecchia.SaveToFileViaFormat(tabelle / "Clienti.dat", &formato);
       },
       "Tabelle\\Clienti.dat: valore non convertibile: record 1, campo Interno: \"abc\""},
      {"integer the new layout's smaller integer field cannot hold",
       [&] {
         test::WriteFile(installazione / "Presets" / "DocRegister.ini",
                         "[A]\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
                         "Tabella1=TabellaSchedaImpianto\nFileTabella1=SchedaImpianto.dat\n");
         TmtMemTable vecchia(nullptr);
         CreateField(&vecchia, ftInteger, "IdDichiarazione");
         CreateField(&vecchia, ftInteger, "PianoLocale");  // a small integer today
         vecchia.Open();
         for (const int piano : {3, 70000}) {
           vecchia.Append();
           vecchia.FieldByName("IdDichiarazione")->SetAsInteger(piano);
           vecchia.FieldByName("PianoLocale")->SetAsInteger(piano);
           vecchia.Post();
         }
         TmtBinaryStreamFormat formato(nullptr);
         vecchia.SaveToFileViaFormat(tabelle / "SchedaImpianto.dat", &formato);
       },
       "Tabelle\\SchedaImpianto.dat: valore non convertibile: record 2, campo PianoLocale: "
       "\"70000\" (70000 is not a valid value for field 'PianoLocale'. The allowed range is "
       "-32768 to 32767)"},
#ifndef _WIN32
      {"register name held on disk in another encoding",
       [&] {
         test::WriteFile(installazione / "Presets" / "DocRegister.ini",
                         "[A]\nNumeroElementi=1\nModulo1=DcDocumentiGas\n"
                         "Tabella1=TabellaAllegatoA\nFileTabella1=Allegato\xE0.dat\n");
         test::WriteFile(tabelle / "Allegato\xE0.dat", "");
       },
       Ansi("Tabelle\\Allegatoà.dat: sul disco questo file ha un nome scritto in un'altra "
            "codifica")},
#endif
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    fs::remove_all(installazione.path());
    fs::create_directories(tabelle);
    fs::create_directories(installazione / "Presets");
    ScriviClienti(3);
    WriteTabella("AllegatoH_A.dat", "non ancora rinominato");
    caso.prepara();
    ConversioneProva conversione(app, installazione.path() / "", view);
    conversione.FormCreate();
    display.boxes.clear();
    const auto prima = Istantanea(installazione.path());

    conversione.BtnConvertiClick();

    EXPECT_THAT(conversione.fasi, ElementsAre("ControllaArchivi"));
    ASSERT_EQ(display.boxes.size(), 2u);
    EXPECT_EQ(display.boxes[0].caption, "Quenipor");
    EXPECT_EQ(display.boxes[0].text.rfind(caso.testo, 0), 0u) << display.boxes[0].text;
    EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
    EXPECT_EQ(view.stati.back(), "Errore nella conversione.");
    EXPECT_EQ(Istantanea(installazione.path()), prima);
    EXPECT_FALSE(fs::exists(cartella_backup / "TarvelonicaBackup1.1.0.qbz"));
    // The run's summary keeps why it stopped.
    const std::string riepilogo =
        test::ReadFile(installazione / "Debug" / "RiepilogoConversione.log");
    const std::string motivo = caso.testo.substr(0, caso.testo.find_last_not_of('.') + 1);
    EXPECT_NE(riepilogo.find("Errore: " + motivo), std::string::npos) << riepilogo;
  }
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// The real file system, except that what is written to a file has one customer's name changed
// on its way to the disk: the file still loads, with a value that is not the one saved.
class ValoreCambiatoSulDisco : public test::ForwardingFileSystem {
 public:
  class Handle : public test::ForwardingFileHandle {
   public:
    using ForwardingFileHandle::ForwardingFileHandle;
    int64_t Write(const void* buffer, int64_t count) override {
      std::string byte(static_cast<const char*>(buffer), static_cast<size_t>(count));
      if (const size_t i = byte.find("Cliente 2"); i != std::string::npos) byte[i + 8] = '9';
      return ForwardingFileHandle::Write(byte.data(), count);
    }
  };
  std::unique_ptr<FileHandle> Open(const Path& p, FileMode m) override {
    std::unique_ptr<FileHandle> handle = target().Open(p, m);
    if (handle && m == FileMode::Create) {
      return std::make_unique<Handle>(std::move(handle));
    }
    return handle;
  }
};

TEST_F(PipelineTest, AValueChangedOnItsWayToDiskFailsTheRunBeforeTheMarker) {
  // Out of name order, so that a save writes the file.
  ScriviClienti(3, /*al_contrario=*/true);
  ValoreCambiatoSulDisco disco;
  ScopedFileSystem scope(disco);
  driver.BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  // The box names the first records that differ, on either side, and the two values.
  EXPECT_NE(display.boxes[0].text.find(
                "Tabelle\\Clienti.dat: i valori dei campi Denominazione non corrispondono a "
                "quelli del file originale: il record 2 del file originale e il record 2 di "
                "quello convertito differiscono in Denominazione (\"Cliente 2\" invece di "
                "\"Cliente 9\")"),
            std::string::npos)
      << display.boxes[0].text;
  EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
  EXPECT_EQ(driver.fasi.back(), "VerificaTabelle");
  EXPECT_EQ(view.stati.back(), "Errore nella conversione.");
  EXPECT_FALSE(fs::exists(Marker()));
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// Two register elements, or an element and a fixed file, name one file when Windows would take
// their names for one file; an element of another table on that file is left out.
TEST_F(PipelineTest, ElementsOnAFileAnotherTableOwnsAreFoundAsWindowsComparesNames) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> elementi;  // table, file (Windows-1252)
    std::vector<std::string> esclusi;                           // their tables
  };
  const Caso casi[] = {
      {"a fixed file in other letter case",
       {{"TabellaAllegatoA", "clienti.DAT"}},
       {"TabellaAllegatoA"}},
      // Refused by the register reader already (Windows would open "Norme.dat"), so there is
      // no element left to exclude.
      {"a fixed file with a trailing dot", {{"TabellaAllegatoA", "Norme.dat."}}, {}},
      {"accented letters in other case",
       {{"TabellaAllegatoA", "Citt\xE0.dat"}, {"TabellaAllegatoB", "CITT\xC0.dat"}},
       {"TabellaAllegatoB"}},
      {"one table on one file twice",
       {{"TabellaAllegatoA", "A.dat"}, {"TabellaAllegatoA", "a.DAT"}},
       {}},
      {"different files", {{"TabellaAllegatoA", "A.dat"}, {"TabellaAllegatoB", "B.dat"}}, {}},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    std::string registro;
    for (size_t i = 0; i < caso.elementi.size(); ++i) {
      registro += "[D" + std::to_string(i) + "]\nId=D" + std::to_string(i) +
                  "\nNumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=" + caso.elementi[i].first +
                  "\nFileTabella1=" + caso.elementi[i].second + "\n";
    }
    test::WriteFile(installazione / "Presets" / "DocRegister.ini", registro);
    TDocumenti documenti;
    documenti.CaricaRegistro(app, installazione.path() / "");
    std::vector<std::string> esclusi;
    for (const TElementoConflitto& c :
         ElementiInConflitto(app, installazione.path() / "", documenti)) {
      esclusi.push_back(c.tabella);
    }
    EXPECT_EQ(esclusi, caso.esclusi);
  }
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

std::vector<std::string> Righe(const std::string& testo) {
  std::vector<std::string> righe;
  size_t inizio = 0;
  for (size_t fine; (fine = testo.find('\n', inizio)) != std::string::npos; inizio = fine + 1) {
    righe.push_back(testo.substr(inizio, fine - inizio));
  }
  righe.push_back(testo.substr(inizio));
  return righe;
}

// Each of `righe`, from `da` on, begins as `attese` says, one for one, as far as the list of
// problems shows them (ten at most, then how many more).
void EsigiInizi(const std::vector<std::string>& righe, size_t da,
                const std::vector<std::string>& attese) {
  const size_t mostrate = std::min<size_t>(attese.size(), 10);
  ASSERT_EQ(righe.size(), da + mostrate + (attese.size() > 10 ? 1 : 0));
  for (size_t k = 0; k < mostrate; ++k) {
    EXPECT_EQ(righe[da + k].rfind(attese[k], 0), 0u) << righe[da + k] << "\n" << attese[k];
  }
}

const int kLavoratori[] = {1, 2, 4};

// Files are checked on several threads; whichever finishes first, the problems are listed in
// the order of the plan, and the box says the same with any number of threads.
TEST_F(PipelineTest, TheCheckListsProblemsInThePlansOrderWithAnyNumberOfThreads) {
  ScriviClienti(3);
  fs::create_directories(installazione / "Presets");
  std::vector<std::string> guasti;
  for (int i = 0; i < 12; ++i) {
    const std::string nome = "Guasto" + std::to_string(i) + (i % 2 == 0 ? ".tpm" : ".tpa");
    // Of lengths that fail at different points of the read.
    test::WriteFile(installazione / "Presets" / nome,
                    std::string(static_cast<size_t>(1 + 37 * i), 'x'));
    guasti.push_back(nome);
  }
  WriteTabella("Caldaie.dat", "non una tabella");
  guasti.push_back("Caldaie.dat");
  driver.FormCreate();
  const TPianoConversione piano =
      PreparaPiano(app, installazione.path() / "", driver.RegistroDocumenti());
  std::vector<std::string> attese;
  for (const TFilePiano& file : piano.file) {
    const std::string nome = TextFromPath(file.attuale.filename());
    if (std::find(guasti.begin(), guasti.end(), nome) != guasti.end()) {
      attese.push_back(NomeRelativo(piano, file.attuale) + ": ");
    }
  }
  ASSERT_EQ(attese.size(), guasti.size());

  std::optional<std::string> primo_testo;
  for (const int lavoratori : kLavoratori) {
    SCOPED_TRACE(lavoratori);
    ConversioneProva conversione(app, installazione.path() / "", view);
    conversione.FormCreate();
    conversione.ImpostaLavoratori(lavoratori);
    display.boxes.clear();
    EXPECT_FALSE(conversione.ControllaArchivi());
    ASSERT_EQ(display.boxes.size(), 1u);
    const std::string& testo = display.boxes[0].text;
    EsigiInizi(Righe(testo), 0, attese);
    if (primo_testo) {
      EXPECT_EQ(testo, *primo_testo);
    } else {
      primo_testo = testo;
    }
  }
}

// Files are verified on several threads; the differences come in the order of the plan, the
// same with any number of threads.
TEST_F(PipelineTest, TheVerificationListsDifferencesInThePlansOrderWithAnyNumberOfThreads) {
  ScriviClienti(3);
  driver.FormCreate();
  const TPianoConversione piano =
      PreparaPiano(app, installazione.path() / "", driver.RegistroDocumenti());
  std::vector<Path> scritti;
  for (const TFilePiano& file : piano.file) {
    if (file.Scritto()) scritti.push_back(file.percorso);
  }
  ASSERT_GT(scritti.size(), 4u);
  // Every other file the run writes is found unreadable, the others missing.
  std::vector<std::string> attese{
      "La verifica dei file convertiti ha trovato differenze rispetto agli originali:"};
  for (size_t k = 0; k < scritti.size(); ++k) {
    attese.push_back(NomeRelativo(piano, scritti[k]) + ": " +
                     (k % 2 == 0 ? "il file scritto non si legge" : "il file non c'\xE8 pi\xF9"));
  }

  std::optional<std::string> primo_testo;
  for (const int lavoratori : kLavoratori) {
    SCOPED_TRACE(lavoratori);
    ScriviClienti(3);
    ConversioneProva conversione(app, installazione.path() / "", view);
    conversione.FormCreate();
    conversione.ImpostaLavoratori(lavoratori);
    ASSERT_TRUE(conversione.ControllaArchivi());
    for (size_t k = 0; k < scritti.size(); ++k) {
      fs::remove(scritti[k]);
      if (k % 2 == 0) test::WriteFile(scritti[k], "illeggibile");
    }
    display.boxes.clear();
    EXPECT_FALSE(conversione.VerificaTabelle());
    ASSERT_EQ(display.boxes.size(), 1u);
    const std::string& testo = display.boxes[0].text;
    const std::vector<std::string> righe = Righe(testo);
    ASSERT_FALSE(righe.empty());
    EXPECT_EQ(righe[0], attese[0]);
    EsigiInizi(righe, 1, std::vector<std::string>(attese.begin() + 1, attese.end()));
    if (primo_testo) {
      EXPECT_EQ(testo, *primo_testo);
    } else {
      primo_testo = testo;
    }
    for (const Path& file : scritti) fs::remove(file);
  }
}

}  // namespace
}  // namespace qp
