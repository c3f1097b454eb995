// Start-up in-process: the refusals, the components it makes and their order, and the
// last-resort handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "migration/driver/DatiVirtualStore.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/RunningProgram.h"
#include "shell/ErrorLog.h"
#include "shell/Startup.h"
#include "support/TestSupport.h"
#include "support/VirtualStoreProva.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : app(display) {}

  // Runs start-up with a dialog stand-in and a loop that only records that it ran.
  int Avvia() {
    return AvviaTarvelonica(
        app, cartella.path() / "",
        [this](TApplication& a, const Path& folder) {
          eventi.push_back("form");
          cartella_vista = folder;
          (new TComponent(&a))->SetName("FormConversione");
        },
        [this](TApplication&) { eventi.push_back("loop"); });
  }

  std::vector<std::string> Componenti() const {
    std::vector<std::string> names;
    for (int i = 0; i < app.ComponentCount(); ++i) names.push_back(app.Components(i)->Name());
    return names;
  }

  test::TempDir cartella;
  test::RecordingErrorDisplay display;
  TApplication app;
  std::vector<std::string> eventi;
  Path cartella_vista;
};

TEST_F(StartupTest, RefusesOutsideAnInstallationOrAfterTheMigration) {
  const std::string percorso_errato =
      "Questa non sembra essere la cartella di installazione di Tarvelonica. Copiare il file "
      "'Quenipor.exe' nella cartella di installazione di Tarvelonica e succesivamente "
      "eseguirlo.";
  const std::string gia_convertito = Ansi(
      "Gli archivi di Tarvelonica sembrano già essere stati convertiti. Se si desidera "
      "forzare nuovamente la conversione, contattare lo staff Belmoria.");
  struct Case {
    const char* what;
    bool exe_file, exe_folder, marker;
    std::string caption, text;
    bool marker_is_dangling_link = false;
  };
  const Case cases[] = {
      {"no Tarvelonica.exe, marker present", false, false, true, "Percorso errato",
       percorso_errato},
      {"a folder named Tarvelonica.exe", false, true, false, "Percorso errato", percorso_errato},
      {"installation already migrated", true, false, true, Ansi("Conversione già effettuata"),
       gia_convertito},
      // A run would write the marker through the link, outside the installation.
      {"a link where the marker belongs", true, false, false, Ansi("Conversione già effettuata"),
       gia_convertito, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.exe_file) test::WriteFile(dir / "Tarvelonica.exe", "");
    if (c.exe_folder) fs::create_directory(dir / "Tarvelonica.exe");
    if (c.marker) test::WriteFile(dir / "Versione1.1.0.ver", "");
    if (c.marker_is_dangling_link) {
      std::error_code ec;
      fs::create_symlink(dir / "altrove" / "marcatore", dir / "Versione1.1.0.ver", ec);
      if (ec) {  // Windows gives the right to make links to few users (Wine to none)
        std::printf("case skipped, no link could be made: %s\n", ec.message().c_str());
        continue;
      }
    }
    test::RecordingErrorDisplay boxes;
    TApplication a(boxes);
    bool made = false;
    const int rc = AvviaTarvelonica(
        a, dir.path() / "", [&](TApplication&, const Path&) { made = true; },
        [&](TApplication&) { made = true; });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, c.caption);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
    EXPECT_EQ(boxes.boxes[0].icon, TMsgIcon::Error);
    EXPECT_TRUE(a.Terminated());
    EXPECT_FALSE(made);
    EXPECT_EQ(a.ComponentCount(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "Debug" / kNomeFileLog));  // refusals are not logged
  }
}

// Tarvelonica under Program Files, run by a standard user: its newer copies are in the
// VirtualStore. Refused before the marker is looked at: a run made before, not virtualized,
// left them unconverted.
TEST_F(StartupTest, RefusesWhileTheArchiveIsInTheVirtualStore) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // in the mirror
    bool marker;
    std::string caption;  // "" when start-up goes on
  };
  const Case cases[] = {
      {"a table in the VirtualStore", {"Tabelle/Clienti.dat"}, false, "Dati in VirtualStore"},
      {"and the marker too", {"Presets/Preset1.tpa"}, true, "Dati in VirtualStore"},
      {"only the program's own files there", {"Tarvelonica.ini"}, false, ""},
      {"nothing there, marker present", {}, true, Ansi("Conversione già effettuata")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::VirtualStoreProva prova;
    for (const char* f : c.files) prova.ScriviNelMirror(f);
    if (c.marker) test::WriteFile(prova.Installazione() / "Versione1.1.0.ver", "");
    const std::string atteso = DatiInVirtualStore(prova.Installazione());
    test::RecordingErrorDisplay boxes;
    TApplication a(boxes);
    bool made = false;
    const auto nessuno = [](TApplication&, const Path&) {};
    AvviaTarvelonica(
        a, prova.Installazione(), nessuno, nessuno,
        [&](TApplication&, const Path&) { made = true; }, [](TApplication&) {});
    if (c.caption.empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_TRUE(made);
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, c.caption);
    if (c.caption == "Dati in VirtualStore") {
      EXPECT_EQ(boxes.boxes[0].text, atteso);
    }
    EXPECT_TRUE(a.Terminated());
    EXPECT_FALSE(made);
  }
}

// Tarvelonica open, here or on another PC, would save its tables back over a run in the old
// layout: refused right after the check of the installation, before an interrupted run is
// recovered (a recovery may complete a commit) and before the marker is looked at.
TEST_F(StartupTest, RefusesWhileTarvelonicaRunsBeforeRecoveringOrLookingAtTheMarker) {
  const std::string in_esecuzione = Ansi(
      "Tarvelonica è aperto su questo PC o su un altro PC della rete che usa questa "
      "installazione, e gli archivi non si possono convertire mentre Tarvelonica li usa.\n\n"
      "Chiudere Tarvelonica su tutti i PC, poi avviare di nuovo Quenipor.");
  struct Case {
    const char* what;
    bool exe, marker, staging, running;
    std::string caption;  // the box shown, "" for none
  };
  const Case cases[] = {
      {"running", true, false, false, true, "Tarvelonica in esecuzione"},
      {"running, an interrupted run left", true, false, true, true, "Tarvelonica in esecuzione"},
      {"running, already migrated", true, true, false, true, "Tarvelonica in esecuzione"},
      {"running, but no Tarvelonica.exe here", false, false, false, true, "Percorso errato"},
      {"not running", true, false, false, false, ""},
      {"not running, an interrupted run left", true, false, true, false, "Conversione interrotta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.exe) test::WriteFile(dir / "Tarvelonica.exe", "");
    if (c.marker) test::WriteFile(dir / "Versione1.1.0.ver", "");
    // What a run that crashed before its commit leaves: the recovery would remove it.
    if (c.staging) test::WriteFile(dir / "QueniporTransito" / "Tabelle" / "Clienti.dat", "nuovo");
    std::vector<Path> chiesti;
    const ScopedRunningProgramDetector detector([&](const Path& exe) {
      chiesti.push_back(exe);
      return c.running;
    });
    test::RecordingErrorDisplay boxes;
    TApplication a(boxes);
    bool made = false;
    AvviaTarvelonica(
        a, dir.path() / "", [&](TApplication&, const Path&) { made = true; }, [](TApplication&) {});
    // Not asked at all outside an installation.
    EXPECT_EQ(chiesti,
              c.exe ? std::vector<Path>{dir.path() / "" / "Tarvelonica.exe"} : std::vector<Path>{});
    if (!c.running) {
      // The recovery has done its part, and start-up goes on.
      ASSERT_EQ(boxes.boxes.size(), c.caption.empty() ? 0u : 1u);
      for (const test::RecordedBox& box : boxes.boxes) EXPECT_EQ(box.caption, c.caption);
      EXPECT_FALSE(fs::exists(dir / "QueniporTransito"));
      EXPECT_TRUE(made);
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, c.caption);
    if (c.exe) {
      EXPECT_EQ(boxes.boxes[0].text, in_esecuzione);
    }
    EXPECT_EQ(boxes.boxes[0].icon, TMsgIcon::Error);
    EXPECT_TRUE(a.Terminated());
    EXPECT_FALSE(made);
    EXPECT_EQ(a.ComponentCount(), 0);
    EXPECT_EQ(fs::exists(dir / "QueniporTransito" / "Tabelle" / "Clienti.dat"), c.staging);
  }
}

TEST_F(StartupTest, CreatesModulesThenDialogOwnedByTheApplication) {
  struct Case {
    const char* what;
    const char* extra;  // a name present beside Tarvelonica.exe that must not block
    bool as_folder;
  };
  const Case cases[] = {
      {"nothing else", nullptr, false},
      {"marker of another version", "Versione1.2.0.ver", false},
      {"folder named as the marker", "Versione1.1.0.ver", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFile(dir / "Tarvelonica.exe", "");
    if (c.extra && c.as_folder) fs::create_directory(dir / c.extra);
    if (c.extra && !c.as_folder) test::WriteFile(dir / c.extra, "");
    test::RecordingErrorDisplay boxes;
    TApplication a(boxes);
    std::vector<std::string> seen_at_form;
    bool looped = false;
    const int rc = AvviaTarvelonica(
        a, dir.path() / "",
        [&](TApplication& owner, const Path&) {
          for (int i = 0; i < owner.ComponentCount(); ++i) {
            seen_at_form.push_back(owner.Components(i)->Name());
          }
          (new TComponent(&owner))->SetName("FormConversione");
        },
        [&](TApplication&) { looped = true; });
    EXPECT_EQ(rc, 0);
    EXPECT_THAT(boxes.boxes, IsEmpty());
    EXPECT_EQ(a.Title(), "Quenipor");
    EXPECT_FALSE(a.Terminated());
    EXPECT_TRUE(looped);
    // Both modules exist, by name, when the dialog is made: its registry looks them up.
    EXPECT_THAT(seen_at_form, ElementsAre("DcArchivi", "DcDocumentiGas"));
    ASSERT_EQ(a.ComponentCount(), 3);
    EXPECT_EQ(a.Components(0)->Name(), "DcArchivi");
    EXPECT_EQ(a.Components(1)->Name(), "DcDocumentiGas");
    EXPECT_EQ(a.Components(2)->Name(), "FormConversione");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Components(i)->Owner(), &a);
  }
}

TEST_F(StartupTest, DialogGetsTheInstallationFolder) {
  test::WriteFile(cartella / "Tarvelonica.exe", "");
  Avvia();
  EXPECT_EQ(cartella_vista, cartella.path() / "");
  EXPECT_THAT(eventi, ElementsAre("form", "loop"));
}

TEST_F(StartupTest, ErrorWhileAModuleIsMadeIsLoggedShownAndEndsWithZero) {
  test::WriteFile(cartella / "Tarvelonica.exe", "");
  bool form_made = false;
  const int rc = AvviaTarvelonica(
      app, cartella.path() / "", [](TApplication& a, const Path&) { new TComponent(&a); },
      [](TApplication&, const Path&) { throw EDatabaseError("Tabella non apribile"); },
      [&](TApplication&, const Path&) { form_made = true; },
      [&](TApplication&) { form_made = true; });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(form_made);
  EXPECT_THAT(display.boxes,
              ElementsAre(::testing::Field(&test::RecordedBox::text, "Tabella non apribile.")));
  EXPECT_EQ(display.boxes[0].caption, "Quenipor");

  const std::string log = test::ReadFile(cartella.path() / "Debug" / kNomeFileLog);
  EXPECT_THAT(log, HasSubstr("Errore livello 0 in Quenipor"));
  EXPECT_THAT(log, HasSubstr(": 'Tabella non apribile'."));
  EXPECT_THAT(log, HasSubstr("PromptedMessage: \r\n"));
  EXPECT_THAT(log, HasSubstr("Exception: EDatabaseError, modulo , riga 0."));
  EXPECT_THAT(log, HasSubstr("Catch: Modulo Tarvelonica, riga 45, funzione WinMain."));
}

TEST_F(StartupTest, ErrorEscapingTheLoopIsLoggedAndShown) {
  test::WriteFile(cartella / "Tarvelonica.exe", "");
  const int rc = AvviaTarvelonica(
      app, cartella.path() / "", [](TApplication&, const Path&) {},
      [](TApplication&) { throw std::runtime_error("guasto"); });
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(display.boxes, ElementsAre(::testing::Field(&test::RecordedBox::text, "guasto.")));
  const std::string log = test::ReadFile(cartella.path() / "Debug" / kNomeFileLog);
  EXPECT_THAT(log, HasSubstr("Exception: std::runtime_error, modulo , riga 0."));
}

}  // namespace
}  // namespace qp
