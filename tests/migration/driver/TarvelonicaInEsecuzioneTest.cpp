// Tarvelonica open, on this PC or on another of the network, would save its tables back over a
// run in the old layout: "Converti" refuses before anything happens, and a run during which it
// was opened stops at the commit with every file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArchivioDemo.h"
#include "engine/Collation.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/RunningProgram.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ConversioneProva.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the conversion form on a small generated installation while a replaced detector answers
// whether Tarvelonica is open. The flag `aperto` is the shared state: the detector returns it and
// notes each path it is asked about in `chiesti`, and the derived driver raises it through a
// pointer when a chosen step ends. Each run starts from a fresh view, empty boxes and an empty
// `chiesti`, then needs FormCreate before BtnConvertiClick. The outcome is read from the boxes,
// the recorded states and a snapshot of the folder tree.
const std::string kCaption = "Tarvelonica in esecuzione";
const std::string kTestoConverti = Ansi(
    "Tarvelonica è aperto su questo PC o su un altro PC della rete che usa questa "
    "installazione, e gli archivi non si possono convertire mentre Tarvelonica li usa.\n\n"
    "Chiudere Tarvelonica su tutti i PC, poi premere di nuovo Converti.");

using Vista = test::VistaRegistrata;

// The driver with Tarvelonica started by the user right after one of its steps.
class ConversioneConApertura : public TConversione {
 public:
  using TConversione::TConversione;
  // Must match the name a step passes to Dopo; left empty it matches none of the three, and the
  // run goes on undisturbed.
  std::string dopo;  // "ControllaArchivi", "ImportaTabelle" or "VerificaTabelle"
  // Points at the fixture's flag, the one the detector returns; while it is null no step changes
  // anything.
  bool* aperto = nullptr;

  bool ControllaArchivi() override {
    return Dopo("ControllaArchivi", TConversione::ControllaArchivi());
  }
  bool ImportaTabelle() override { return Dopo("ImportaTabelle", TConversione::ImportaTabelle()); }
  bool VerificaTabelle() override {
    return Dopo("VerificaTabelle", TConversione::VerificaTabelle());
  }

 private:
  // The base step is an argument of this call, so it has already finished when the flag goes up.
  // Its result passes through unchanged: the opening itself never makes a step fail, and only a
  // later question to the detector can notice it.
  bool Dopo(const std::string& passo, bool riuscito) {
    if (passo == dopo && aperto != nullptr) *aperto = true;
    return riuscito;
  }
};

class TarvelonicaInEsecuzioneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUserDefaultLocale("it_IT"); }

  TarvelonicaInEsecuzioneTest()
      : app(display), detector([this](const Path& exe) {
          chiesti.push_back(exe);
          return aperto;
        }) {
    app.SetTitle("Quenipor");
    demo::TParametriArchivio parametri;
    parametri.cartella = installazione.path();
    parametri.clienti = 20;
    parametri.dichiarazioni = 30;
    parametri.righe_documento = 4;
    parametri.seme = 11;
    demo::GeneraArchivio(parametri);
    // Two bytes are enough, as nothing here starts the program: the detector answers from
    // `aperto`, whatever the file holds.
    test::WriteFile(installazione / "Tarvelonica.exe", "MZ");
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    vista.backup = TextFromPath(cartella_backup.path());
    // Has to come last, so that the generated archive and the executable are both in the
    // reference. The backup folder is a separate temporary directory and does not appear in it.
    prima = Istantanea(installazione.path());
  }

  // Every file and folder below `cartella`, with the files' bytes.
  static std::map<std::string, std::string> Istantanea(const Path& cartella) {
    std::map<std::string, std::string> albero;
    for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
      const std::string nome = voce.path().lexically_relative(cartella).generic_string();
      // Folders get a fixed text in place of bytes, so an empty folder added or removed also makes
      // two snapshots differ. The executable, for example, becomes "Tarvelonica.exe" -> "MZ".
      albero[nome] = voce.is_directory() ? std::string("<cartella>") : test::ReadFile(voce.path());
    }
    return albero;
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  Vista vista;
  bool aperto = false;
  std::vector<Path> chiesti;
  // Declared after `aperto` and `chiesti`, which its function uses: members are destroyed in
  // reverse order, so the detector goes before they do.
  const ScopedRunningProgramDetector detector;
  // Taken once per test, so the three stopped runs are all compared with the state before the
  // first one, and a change left by any of them shows.
  std::map<std::string, std::string> prima;
};

TEST_F(TarvelonicaInEsecuzioneTest, ConvertiRefusesWhileItRunsBeforeAnyOtherCheck) {
  struct Case {
    const char* what;
    bool backup_esiste;
    bool marcatore;
  };
  const Case cases[] = {
      {"everything else in order", true, false},
      {"and the backup folder missing", false, false},
      {"and the marker present", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the marker of an earlier case; removing a file that is not there is no error.
    fs::remove(installazione / kFileVersione);
    if (c.marcatore) test::WriteFile(installazione / kFileVersione, "");
    // After the marker is written and before the click, or the third case would count its own
    // marker as a change.
    const auto atteso = Istantanea(installazione.path());
    vista = Vista{};
    vista.backup = c.backup_esiste ? TextFromPath(cartella_backup.path())
                                   : TextFromPath(cartella_backup / "manca");
    display.boxes.clear();
    chiesti.clear();
    aperto = true;
    TConversione conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();
    // Drops whatever FormCreate recorded, so that the check for no states below speaks of the
    // click alone.
    vista.stati.clear();

    conversione.BtnConvertiClick();

    // One box even with the folder missing or the marker present: the running program is the only
    // reason given, so it is looked at first.
    ASSERT_EQ(display.boxes.size(), 1u);
    EXPECT_EQ(display.boxes[0].caption, kCaption);
    EXPECT_EQ(display.boxes[0].text, kTestoConverti);
    EXPECT_EQ(chiesti, std::vector<Path>{installazione.path() / "" / "Tarvelonica.exe"});
    // No step started, nothing written, not even the run's summary; the button stays.
    EXPECT_THAT(vista.stati, IsEmpty());
    EXPECT_TRUE(vista.converti_abilitato);
    // Compared inside EXPECT_TRUE so that a failure does not print the bytes of every file.
    EXPECT_TRUE(Istantanea(installazione.path()) == atteso);
    EXPECT_TRUE(fs::is_empty(cartella_backup.path()));
  }
}

TEST_F(TarvelonicaInEsecuzioneTest, OpenedDuringARunStopsItAtTheCommitWithEveryFileAsItWas) {
  for (const char* passo : {"ControllaArchivi", "ImportaTabelle", "VerificaTabelle"}) {
    SCOPED_TRACE(std::string("Tarvelonica opened after ") + passo);
    // A new folder for each step, so no run finds the backup of the one before.
    const test::TempDir backup_caso;
    vista = Vista{};
    vista.backup = TextFromPath(backup_caso.path());
    display.boxes.clear();
    chiesti.clear();
    // The previous pass left it true, and the run would then be refused at the first question,
    // before any step.
    aperto = false;
    ConversioneConApertura conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();
    conversione.dopo = passo;
    conversione.aperto = &aperto;

    // The first question gets false and the steps run; the chosen one raises the flag, and the
    // second question gets true. Opened after "ControllaArchivi", the program stays open through
    // import and verification, and still the stop comes only at the commit.
    conversione.BtnConvertiClick();

    // Asked before the run and again just before the commit.
    EXPECT_EQ(chiesti.size(), 2u);
    ASSERT_GE(vista.stati.size(), 2u);
    EXPECT_THAT(
        std::vector<std::string>(vista.stati.end() - 2, vista.stati.end()),
        ElementsAre("Applicazione delle modifiche in corso...", "Errore nella conversione."));
    ASSERT_EQ(display.boxes.size(), 2u);
    EXPECT_EQ(display.boxes[0].text, kTestoConverti);
    EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
    EXPECT_THAT(display.boxes[1].text, HasSubstr("applicazione delle modifiche"));
    EXPECT_THAT(display.boxes[1].text,
                HasSubstr("Nessun file dell'archivio \xE8 stato modificato. Il backup '"));
    EXPECT_TRUE(vista.converti_abilitato);
    std::map<std::string, std::string> dopo = Istantanea(installazione.path());
    // The run's summary is the one thing written, in the folder kept for support.
    std::erase_if(dopo, [](const auto& voce) { return voce.first.starts_with("Debug"); });
    // Filtered in the same way as `dopo`, so that the Debug folder counts on neither side.
    std::map<std::string, std::string> atteso = prima;
    std::erase_if(atteso, [](const auto& voce) { return voce.first.starts_with("Debug"); });
    EXPECT_TRUE(dopo == atteso) << "every file as before";
    EXPECT_FALSE(fs::exists(installazione / kCartellaTransito));
  }

  // Once it is closed, "Converti" again goes through.
  aperto = false;
  // Works on the same installation the three stopped runs used, so it also shows that they left
  // nothing behind that would block a later conversion.
  vista = Vista{};
  vista.backup = TextFromPath(cartella_backup.path());
  display.boxes.clear();
  TConversione conversione(app, installazione.path() / "", vista);
  conversione.FormCreate();
  conversione.BtnConvertiClick();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
  EXPECT_TRUE(fs::exists(installazione / kFileVersione));
}

}  // namespace
}  // namespace qp
