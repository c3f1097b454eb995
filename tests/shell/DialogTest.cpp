// The dialog offscreen: its controls by object name, their places and captions, the focus
// and keys, and the driver reached through the buttons, which runs on a worker thread while
// the window goes on answering. Boxes are recorded, never shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaseTrattenuta.h"
#include "PosizioniControlli.h"
#include "hintbox/HintBoxWidget.h"
#include "platform/Application.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/FormConversione.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using ::testing::IsEmpty;

// One QApplication for the whole run, made before the first test and destroyed before
// main returns (a static one would outlive parts of Qt and crash at exit).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // These tests never need a display, whatever the environment says.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before this, because Qt picks its platform plugin during
    // construction. QApplication also keeps using argc_ and argv_, so they are members that live
    // longer than the object.
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  // The 21 characters of the name and the terminating zero fill the array exactly; a longer name
  // needs a larger size.
  char name_[22] = "quenipor_dialog_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// Registration happens while statics are initialised, so main needs no code for it. The variable
// exists only to make the call run, and googletest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() : app(display) {
    app.SetTitle("Quenipor");
    test::WriteFile(installazione / "Tarvelonica.exe", "");
    for (const char* folder : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
      fs::create_directories(installazione / folder);
    }
    // As at start-up: the phases and the registry find the data modules by name.
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    form = new TFormConversione(app, installazione.path() / "");
  }
  // A run still held by a failed test goes on, so that the dialog can end it.
  ~DialogTest() override { fase.Rilascia(); }

  // The dialog whose run is held in its first phase by `fase`, in place of `form`.
  void ConFaseTrattenuta() {
    form = new TFormConversione(app, installazione.path() / "",
                                fase.Driver<TFormConversione::CreaDriver>());
  }
  // Presses "Converti" and lets the run, on its own thread, come to its end.
  void Converti() {
    W<QPushButton>("BtnConverti")->click();
    form->AttendiConversione();
  }
  // Processes events until `fatto` holds (the bound only catches a hang).
  static bool Attendi(const std::function<bool()>& fatto) {
    return QTest::qWaitFor(fatto, /*timeout=*/30'000);
  }

  // findChild looks only at descendants, so the window itself is matched by name first. A missing
  // name or a widget of another type is reported but null is still returned, because a fatal
  // assertion cannot be used in a function that returns a value.
  template <typename T = QWidget>
  T* W(const char* name) const {
    if (form->Finestra()->objectName() == name) return qobject_cast<T*>(form->Finestra());
    T* widget = form->Finestra()->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Status() const { return W<QLabel>("LblStatus")->text(); }
  // Waits until the window is exposed and active, since focusWidget is only meaningful in an
  // active window. A failed ASSERT leaves this method but not the test that called it.
  void Show() {
    form->Mostra();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Finestra()));
    form->Finestra()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Finestra()));
  }

  test::TempDir installazione;
  test::TempDir backup;
  test::RecordingErrorDisplay display;
  test::FaseTrattenuta fase;  // outlives the dialogs, which wait for their runs
  TApplication app;
  TFormConversione* form;  // owned by app
};

TEST_F(DialogTest, IsAComponentOfTheApplicationNamedFormConversione) {
  EXPECT_EQ(form->Owner(), &app);
  EXPECT_EQ(app.FindComponent("FormConversione"), form);
}

TEST_F(DialogTest, MalformedRegisterIsShownAndTheWindowStillOpens) {
  // The form of the fixture was built before this file existed, so the one box expected below
  // comes from the second form.
  test::WriteFile(installazione / "Presets" / "DocRegister.ini", "[A]\nNumeroElementi=due\nId=A\n");
  TFormConversione* second = new TFormConversione(app, installazione.path() / "");
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Quenipor");
  EXPECT_EQ(display.boxes[0].text, "'due' is not a valid integer value.");
  second->Mostra();
  EXPECT_TRUE(second->Finestra()->isVisible());
  // Searched directly, because W looks only in the window of the fixture's form.
  EXPECT_TRUE(second->Finestra()->findChild<QLabel*>("LblStatus")->text().isEmpty());
}

TEST_F(DialogTest, ControlsSitWhereTheLayoutPutsThem) {
  for (const test::TPosizioneAttesa& c : test::kPosizioniAttese) {
    SCOPED_TRACE(c.nome);
    QWidget* w = W(c.nome);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.genitore);
    EXPECT_EQ(w->geometry(), QRect(c.x, c.y, c.larghezza, c.altezza));
  }
  EXPECT_EQ(W("Label2")->pos(), QPoint(6, 13));
  EXPECT_EQ(W("Label2")->parentWidget()->objectName(), "Panel5");
  QWidget* window = form->Finestra();
  EXPECT_EQ(window->minimumSize(), QSize(332, 274));
  EXPECT_EQ(window->maximumSize(), QSize(332, 274));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(DialogTest, CaptionsFontsAndInitialState) {
  EXPECT_EQ(form->Finestra()->windowTitle(), "Convertitore Tarvelonica");
  EXPECT_EQ(form->Finestra()->font().family(), "MS Sans Serif");
  EXPECT_EQ(form->Finestra()->font().pointSize(), 8);
  EXPECT_EQ(W<QLabel>("Label2")->text(), "Percorso backup");
  EXPECT_EQ(W<QPushButton>("BtnAnnulla")->text(), "Chiudi");
  EXPECT_EQ(W<QPushButton>("BtnConverti")->text(), "Converti");
  for (const char* bold : {"BtnAnnulla", "BtnConverti", "LblStatus"}) {
    EXPECT_TRUE(W(bold)->font().bold()) << bold;
  }
  EXPECT_FALSE(W("Label2")->font().bold());
  EXPECT_TRUE(W<QLabel>("LblStatus")->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(Status().isEmpty());
  EXPECT_TRUE(W<QLineEdit>("EditBackup")->text().isEmpty());
  EXPECT_TRUE(W("BtnConverti")->isEnabled());
  const std::vector<std::string>& hint =
      dynamic_cast<THintBoxWidget*>(W("HintBox1"))->Box().Lines();
  ASSERT_EQ(hint.size(), 5u);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // line starts with this text.
  EXPECT_EQ(hint[0].rfind("Questo processo converte l'archivio di Tarvelonica", 0), 0u);
  EXPECT_NE(hint[0].find(Ansi("effettuerà")), std::string::npos);
  EXPECT_EQ(hint[1], "");
  EXPECT_EQ(hint[2], "* Indicare una directory di destinazione del backup");
  EXPECT_EQ(hint[3], "");
  EXPECT_EQ(hint[4],
            "Premere <b>Converti</b> per avviare la conversione, <b>Chiudi</b> per uscire "
            "senza convertire.");
  EXPECT_TRUE(dynamic_cast<THintBoxWidget*>(W("HintBox1"))->Box().HTMLFormatting());
}

TEST_F(DialogTest, FocusStartsOnConvertiAndTabWalksConvertiChiudiEdit) {
  Show();
  EXPECT_EQ(QApplication::focusWidget(), W("BtnConverti"));
  // Three presses from Converti reach Chiudi, then the field, then Converti again, so the
  // wrap-around is covered as well.
  for (const char* next : {"BtnAnnulla", "EditBackup", "BtnConverti"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), W(next)) << next;
  }
}

TEST_F(DialogTest, EnterPressesOnlyTheFocusedButtonAndEscDoesNothing) {
  Show();
  QTest::keyClick(form->Finestra(), Qt::Key_Escape);
  EXPECT_TRUE(form->Finestra()->isVisible());

  // Converti has the focus: Enter runs the driver, which complains about the empty field.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  form->AttendiConversione();
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Directory inesistente");
  EXPECT_TRUE(form->Finestra()->isVisible());

  // With the field focused, Enter presses no button.
  W("EditBackup")->setFocus();
  QTest::keyClick(W("EditBackup"), Qt::Key_Return);
  EXPECT_EQ(display.boxes.size(), 1u);
  EXPECT_TRUE(form->Finestra()->isVisible());

  // With Chiudi focused, Enter closes the window and does not run the driver.
  W("BtnAnnulla")->setFocus();
  QTest::keyClick(W("BtnAnnulla"), Qt::Key_Return);
  EXPECT_EQ(display.boxes.size(), 1u);
  EXPECT_FALSE(form->Finestra()->isVisible());
}

TEST_F(DialogTest, ConvertiWithoutABackupFolderShowsTheBoxAndLeavesTheStatus) {
  struct Case {
    QString typed;
    std::string shown;  // the folder as the box quotes it (Windows-1252)
  };
  const Case cases[] = {
      {"", ""},
      {QString::fromUtf8("/non/esiste/Società"), Ansi("/non/esiste/Società")},
  };
  for (const Case& c : cases) {
    display.boxes.clear();
    W<QLineEdit>("EditBackup")->setText(c.typed);
    Converti();
    ASSERT_EQ(display.boxes.size(), 1u);
    EXPECT_EQ(display.boxes[0].caption, "Directory inesistente");
    EXPECT_EQ(display.boxes[0].text, "La directory '" + c.shown + "' non esiste.");
    EXPECT_TRUE(Status().isEmpty());
    EXPECT_TRUE(W("BtnConverti")->isEnabled());
  }
}

TEST_F(DialogTest, CompleteRunTurnsTheStatusGreenAndDisablesConverti) {
  W<QLineEdit>("EditBackup")->setText(QString::fromStdString(backup.path().string()));
  Converti();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Status(), "Conversione terminata.");
  EXPECT_EQ(W("LblStatus")->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_FALSE(W("BtnConverti")->isEnabled());
  EXPECT_TRUE(fs::exists(installazione / "Versione1.1.0.ver"));
}

// Records the text a label shows each time it is painted.
// A folder whose name Windows-1252 cannot spell, typed or picked: the run reaches it by the
// field's own text, and the backup is written there.
TEST_F(DialogTest, RunBacksUpIntoAFolderWindows1252CannotSpell) {
  const fs::path cartella = backup.path() / u8"Ștefan Ωmega";
  fs::create_directories(cartella);
  const std::u8string nome = cartella.u8string();
  W<QLineEdit>("EditBackup")
      ->setText(QString::fromUtf8(reinterpret_cast<const char*>(nome.data()),
                                  static_cast<qsizetype>(nome.size())));
  Converti();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Status(), "Conversione terminata.");
  EXPECT_EQ(form->Conversione().Riepilogo().archivio_backup,
            cartella / "TarvelonicaBackup1.1.0.qbz");
  EXPECT_TRUE(fs::is_regular_file(cartella / "TarvelonicaBackup1.1.0.qbz"));
}

// Records the text a label shows each time it is painted.
class PaintRecorder : public QObject {
 public:
  std::vector<std::string> painted;
  // Called before the label handles the event, so the text recorded is the one about to be drawn.
  // Returning false passes the event on; true would swallow it and the label would not be painted.
  // The cast is not checked, so the filter may be installed only on a QLabel.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted.push_back(qobject_cast<QLabel*>(watched)->text().toStdString());
    }
    return false;
  }
};

TEST_F(DialogTest, StatusLineIsPaintedForEveryPhaseOfTheRun) {
  Show();
  QApplication::processEvents();
  PaintRecorder recorder;
  W("LblStatus")->installEventFilter(&recorder);
  W<QLineEdit>("EditBackup")->setText(QString::fromStdString(backup.path().string()));
  Converti();
  W("LblStatus")->removeEventFilter(&recorder);
  for (const char* status :
       {"Creazione backup in corso...", "Rinominazione tabelle in corso...",
        "Importazione tabelle in corso...", "Salvataggio tabelle in corso (fase 1)...",
        "Caricamento tabelle in corso...", "Conversione tabelle in corso...",
        "Salvataggio tabelle in corso (fase 2)...", "Conversione terminata."}) {
    EXPECT_THAT(recorder.painted, ::testing::Contains(status));
  }
}

TEST_F(DialogTest, WindowAnswersDuringARunAndWhatIsClickedMeanwhileNeverActs) {
  ConFaseTrattenuta();
  Show();
  const QString cartella = QString::fromStdString(backup.path().string());
  W<QLineEdit>("EditBackup")->setText(cartella);
  W<QPushButton>("BtnConverti")->click();  // returns with the run under way
  ASSERT_TRUE(Attendi([&] { return fase.Entrate() == 1; }));

  // Held inside the backup: the phase's status, in red, and the run's progress in view.
  EXPECT_TRUE(form->InEsecuzione());
  EXPECT_EQ(Status(), "Creazione backup in corso...");
  EXPECT_EQ(W("LblStatus")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  auto* barra = W<QProgressBar>("BarraAvanzamento");
  EXPECT_TRUE(barra->isVisible());
  EXPECT_EQ(barra->parentWidget(), W("Panel6"));
  EXPECT_GT(barra->value(), barra->minimum());  // the check before the backup is done
  EXPECT_LT(barra->value(), barra->maximum());
  // Nothing that starts, ends or changes the run takes input; the cursor says the program works.
  for (const char* nome : {"BtnConverti", "BtnAnnulla", "EditBackup"}) {
    EXPECT_FALSE(W(nome)->isEnabled()) << nome;
  }
  EXPECT_FALSE(W<QLineEdit>("EditBackup")->findChild<QAction*>("SfogliaBackup")->isEnabled());
  EXPECT_EQ(form->Finestra()->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(W("EditBackup")->cursor().shape(), Qt::BusyCursor);

  // The window processes events meanwhile: a queued call is made, the status line repainted.
  bool chiamata = false;
  QMetaObject::invokeMethod(
      form->Finestra(), [&chiamata] { chiamata = true; }, Qt::QueuedConnection);
  PaintRecorder recorder;
  W("LblStatus")->installEventFilter(&recorder);
  W("LblStatus")->update();
  EXPECT_TRUE(Attendi([&] { return chiamata && !recorder.painted.empty(); }));
  W("LblStatus")->removeEventFilter(&recorder);
  EXPECT_THAT(recorder.painted, ::testing::Each(std::string("Creazione backup in corso...")));

  // What the user does meanwhile: clicks on both buttons, Enter, typing, the close box.
  QTest::mouseClick(W("BtnAnnulla"), Qt::LeftButton);
  QTest::mouseClick(W("BtnConverti"), Qt::LeftButton);
  QTest::keyClick(form->Finestra(), Qt::Key_Return);
  QTest::keyClicks(W("EditBackup"), "xyz");
  EXPECT_FALSE(form->Finestra()->close());
  QApplication::processEvents();
  EXPECT_TRUE(form->Finestra()->isVisible());
  EXPECT_TRUE(form->InEsecuzione());

  fase.Rilascia();
  form->AttendiConversione();
  QApplication::processEvents();  // anything kept from the run would act now
  EXPECT_TRUE(form->Finestra()->isVisible());
  EXPECT_EQ(fase.Entrate(), 1);  // no second run
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Status(), "Conversione terminata.");
  EXPECT_EQ(W("LblStatus")->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(W<QLineEdit>("EditBackup")->text(), cartella);
  EXPECT_FALSE(W("BtnConverti")->isEnabled());
  EXPECT_TRUE(W("BtnAnnulla")->isEnabled());
  EXPECT_TRUE(W("EditBackup")->isEnabled());
  EXPECT_FALSE(barra->isVisible());
  EXPECT_NE(form->Finestra()->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(fs::exists(installazione / "Versione1.1.0.ver"));
  // The window is the user's again: "Chiudi" closes it.
  W<QPushButton>("BtnAnnulla")->click();
  EXPECT_FALSE(form->Finestra()->isVisible());
}

// Records each box with the thread it was shown on and what the run's phase had done by then.
class BoxSulThread : public ErrorDisplay {
 public:
  explicit BoxSulThread(const test::FaseTrattenuta& fase) : fase_(fase) {}
  void ShowMessageBox(const std::string& text, const std::string&, TMsgIcon) override {
    testi.push_back(text);
    sul_thread_gui.push_back(std::this_thread::get_id() == gui_);
    entrate_durante_il_box.push_back(fase_.Entrate());
  }
  std::vector<std::string> testi;
  std::vector<bool> sul_thread_gui;
  std::vector<int> entrate_durante_il_box;

 private:
  const test::FaseTrattenuta& fase_;
  const std::thread::id gui_ = std::this_thread::get_id();
};

TEST_F(DialogTest, BoxesOfARunAreShownOnTheGuiThreadWhileTheRunWaitsForThem) {
  ConFaseTrattenuta();
  fase.box_all_entrata = "dalla fase";
  BoxSulThread boxes(fase);
  app.SetDisplay(boxes);
  W<QLineEdit>("EditBackup")->setText(QString::fromStdString(backup.path().string()));
  W<QPushButton>("BtnConverti")->click();
  ASSERT_TRUE(Attendi([&] { return fase.Entrate() == 1; }));
  fase.Rilascia();
  form->AttendiConversione();
  app.SetDisplay(display);
  ASSERT_EQ(boxes.testi, std::vector<std::string>{"dalla fase"});
  EXPECT_TRUE(boxes.sul_thread_gui[0]);
  EXPECT_EQ(boxes.entrate_durante_il_box[0], 0);  // the phase went on only after the OK
  EXPECT_EQ(Status(), "Conversione terminata.");

  // The preconditions' box too, now that the marker is there.
  W<QPushButton>("BtnConverti")->setEnabled(true);
  app.SetDisplay(boxes);
  Converti();
  app.SetDisplay(display);
  ASSERT_EQ(boxes.testi.size(), 2u);
  EXPECT_EQ(boxes.testi[1].rfind("Gli archivi di Tarvelonica sembrano", 0), 0u);
  EXPECT_TRUE(boxes.sul_thread_gui[1]);
}

TEST_F(DialogTest, ChiudiClosesTheWindowWithoutTouchingFiles) {
  Show();
  W<QPushButton>("BtnAnnulla")->click();
  EXPECT_FALSE(form->Finestra()->isVisible());
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
  EXPECT_THAT(display.boxes, IsEmpty());
}

TEST_F(DialogTest, RendersToAPicture) {
  W<QLabel>("LblStatus")->setText("Creazione backup in corso...");
  // grab renders the widget into a pixmap by itself, so the window need not be shown.
  const QImage image = form->Finestra()->grab().toImage();
  // The image is measured in device pixels: at a ratio of 2 it is 664 x 548, and dividing gives
  // 332 x 274 again.
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(332, 274));
  fs::create_directories(QUENIPOR_SCREENSHOT_DIR);
  // The folder macro must be a string literal, as it is joined to the file name at compile time.
  EXPECT_TRUE(image.save(QUENIPOR_SCREENSHOT_DIR "/dialog.png"));
}

}  // namespace
}  // namespace qp
