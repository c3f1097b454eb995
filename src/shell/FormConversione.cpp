#include "shell/FormConversione.h"

#include <qdrawutil.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "hintbox/HintBoxWidget.h"
#include "platform/Text.h"
#include "shell/FormConversioneTesti.h"

namespace qp {

namespace {

QString Testo(const std::string& cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

// A panel whose border is a lowered outer bevel around a raised inner one, one pixel each.
class TPannelloBevel : public QFrame {
 public:
  explicit TPannelloBevel(QWidget* parent) : QFrame(parent) { setContentsMargins(2, 2, 2, 2); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), /*sunken=*/true, 1);
    qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), palette(), /*sunken=*/false, 1);
  }
};

void Colloca(QWidget* widget, const char* name) {
  widget->setObjectName(name);
  const TPosizioneControllo& posizione = PosizioneControllo(name);
  widget->setGeometry(posizione.x, posizione.y, posizione.larghezza, posizione.altezza);
}

template <typename T>
T* Crea(QWidget* parent, const char* name) {
  T* widget = new T(parent);
  Colloca(widget, name);
  return widget;
}

QPushButton* CreaPulsante(QWidget* parent, const char* name, const char* caption) {
  auto* button = Crea<QPushButton>(parent, name);
  button->setText(caption);
  QFont bold = button->font();
  bold.setBold(true);
  button->setFont(bold);
  // Enter presses the button that has the focus and no other; Esc presses none.
  button->setAutoDefault(true);
  button->setDefault(false);
  return button;
}

// Refuses the window's close (the close box, Alt+F4, "Chiudi") while `rifiuta` says so.
class TFiltroChiusura : public QObject {
 public:
  explicit TFiltroChiusura(std::function<bool()> rifiuta) : rifiuta_(std::move(rifiuta)) {}

 protected:
  bool eventFilter(QObject* oggetto, QEvent* evento) override {
    if (evento->type() == QEvent::Close && rifiuta_()) {
      evento->ignore();
      return true;
    }
    return QObject::eventFilter(oggetto, evento);
  }

 private:
  std::function<bool()> rifiuta_;
};

constexpr int kPassiBarra = 1000;

}  // namespace

// The GUI thread is the one of the window's object. Calls from the run's thread are handed
// over in a queue of our own, under our own lock; Qt only wakes the GUI thread, with an event
// that carries nothing. Qt's own hand-over (its queue of calls, its blocking wait) is compiled
// without the thread sanitizer, which would not see it order the two threads' work.
class TFormConversione::ThreadGui : public TThreadGui {
 public:
  // Made on the GUI thread, as the window is.
  explicit ThreadGui(QObject* finestra) : finestra_(finestra), ricevitore_(*this) {}
  bool Corrente() const override { return QThread::currentThread() == finestra_->thread(); }
  void Invia(const std::function<void()>& azione) override {
    bool eseguita = false;
    std::unique_lock<std::mutex> blocco(blocco_);
    in_coda_.push_back([&] {
      azione();
      const std::lock_guard<std::mutex> fine(blocco_);
      eseguita = true;
      fatto_.notify_all();
    });
    Sveglia();
    fatto_.wait(blocco, [&] { return eseguita; });
  }
  // Runs `azione` on the GUI thread, from its message loop, without waiting for it. The window
  // outlives every run (its destructor waits for the run to end), so it does run.
  void Posta(std::function<void()> azione) {
    const std::lock_guard<std::mutex> blocco(blocco_);
    in_coda_.push_back(std::move(azione));
    Sveglia();
  }

 private:
  // Receives the events that wake the GUI thread; lives on it.
  class Ricevitore : public QObject {
   public:
    explicit Ricevitore(ThreadGui& gui) : gui_(gui) {}

   protected:
    void customEvent(QEvent*) override { gui_.EseguiCoda(); }

   private:
    ThreadGui& gui_;
  };

  void Sveglia() { QCoreApplication::postEvent(&ricevitore_, new QEvent(QEvent::User)); }
  // On the GUI thread: the calls queued, in order, each outside the lock (a call may show a box,
  // whose message loop runs this again).
  void EseguiCoda() {
    for (;;) {
      std::function<void()> azione;
      {
        const std::lock_guard<std::mutex> blocco(blocco_);
        if (in_coda_.empty()) return;
        azione = std::move(in_coda_.front());
        in_coda_.pop_front();
      }
      azione();
    }
  }

  QObject* finestra_;
  std::mutex blocco_;
  std::condition_variable fatto_;
  std::deque<std::function<void()>> in_coda_;
  Ricevitore ricevitore_;
};

// What the driver sees of the window, and the window's state during a run.
class TFormConversione::VistaFinestra : public TVistaConversione {
 public:
  QWidget* finestra = nullptr;
  QLineEdit* edit_backup = nullptr;
  QAction* sfoglia = nullptr;
  QLabel* lbl_status = nullptr;
  QProgressBar* barra = nullptr;
  QPushButton* btn_converti = nullptr;
  QPushButton* btn_annulla = nullptr;
  QPalette palette_predefinita;

  std::string TestoBackup() const override {
    return Utf8ToCp1252(edit_backup->text().toStdString());
  }

  // From the field's own text, through UTF-8, which every name the field can hold has.
  Path CartellaBackup() const override { return PathFromUtf8(edit_backup->text().toStdString()); }

  void ImpostaStato(const std::string& testo) override {
    lbl_status->setText(Testo(testo));
    // The run holds the event loop until it ends; paint the line now (no input is
    // processed) so the user sees which phase is running.
    lbl_status->repaint();
  }

  void ImpostaColoreStato(TColoreStato colore) override {
    QPalette palette = palette_predefinita;
    if (colore == TColoreStato::Rosso) palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    if (colore == TColoreStato::Verde) palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    lbl_status->setPalette(palette);
    lbl_status->repaint();
  }

  // During a run the driver's wish is kept, and the button follows it when the run ends.
  void AbilitaConverti(bool abilitato) override {
    converti_abilitato_ = abilitato;
    btn_converti->setEnabled(abilitato && !bloccata_);
  }

  void ImpostaAvanzamento(double frazione) override {
    if (frazione < 0) {
      barra->setRange(0, 0);  // the toolkit's sign of work without a measure
      return;
    }
    barra->setRange(0, kPassiBarra);
    barra->setValue(static_cast<int>(std::lround(std::min(frazione, 1.0) * kPassiBarra)));
  }

  // The window as a run leaves it to the user: nothing that starts, ends or changes the run
  // takes input; clicks on it are dropped, not kept for later. The busy cursor tells that the
  // program is working, not stuck.
  void Blocca() {
    bloccata_ = true;
    focus_esecuzione_ = finestra->focusWidget();
    btn_converti->setEnabled(false);
    btn_annulla->setEnabled(false);
    edit_backup->setEnabled(false);
    sfoglia->setEnabled(false);
    finestra->setCursor(Qt::BusyCursor);
    edit_backup->setCursor(Qt::BusyCursor);  // it has a cursor of its own
    barra->setRange(0, kPassiBarra);
    barra->setValue(0);
    barra->show();
  }

  void Sblocca() {
    bloccata_ = false;
    barra->hide();
    finestra->unsetCursor();
    edit_backup->setCursor(Qt::IBeamCursor);
    edit_backup->setEnabled(true);
    sfoglia->setEnabled(true);
    btn_annulla->setEnabled(true);
    btn_converti->setEnabled(converti_abilitato_);
    // The focus goes back where it was, or on to "Chiudi" when that control is now disabled.
    QWidget* focus = focus_esecuzione_ != nullptr && focus_esecuzione_->isEnabled()
                         ? focus_esecuzione_.data()
                         : btn_annulla;
    focus->setFocus();
  }

  bool Bloccata() const { return bloccata_; }

 private:
  bool bloccata_ = false;
  bool converti_abilitato_ = true;
  QPointer<QWidget> focus_esecuzione_;
};

const std::vector<std::string>& TFormConversione::RigheSuggerimento() {
  return RigheSuggerimentoConversione();
}

TFormConversione::TFormConversione(TApplication& applicazione, const Path& cartella_installazione,
                                   const CreaDriver& crea_driver)
    : TComponent(&applicazione),
      applicazione_(applicazione),
      finestra_(std::make_unique<QWidget>(
          nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowCloseButtonHint)),
      vista_finestra_(std::make_unique<VistaFinestra>()) {
  SetName("FormConversione");
  QWidget* w = finestra_.get();
  w->setObjectName("FormConversione");
  w->setWindowTitle(kCaptionFormConversione);
  // Where "MS Sans Serif" is missing, a narrow face keeps the explanatory text inside its box
  // as it fits on Windows; a wider fallback would push the last line out of the box.
  QFont::insertSubstitutions(
      "MS Sans Serif", {"Microsoft Sans Serif", "DejaVu Sans Condensed", "Liberation Sans Narrow"});
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  w->setFont(font);
  w->setFixedSize(kLarghezzaClient, kAltezzaClient);

  auto* panel3 = Crea<TPannelloBevel>(w, "Panel3");
  auto* panel4 = Crea<QFrame>(panel3, "Panel4");
  auto* hint = new THintBoxWidget(RigheSuggerimento(), panel4);
  Colloca(hint, "HintBox1");
  hint->setFocusPolicy(Qt::NoFocus);

  auto* panel5 = Crea<TPannelloBevel>(w, "Panel5");
  auto* label2 = new QLabel(kCaptionLabel2, panel5);
  label2->setObjectName("Label2");
  label2->move(kXLabel2, kYLabel2);
  label2->adjustSize();
  auto* edit_backup = Crea<QLineEdit>(panel5, "EditBackup");
  QAction* sfoglia = edit_backup->addAction(w->style()->standardIcon(QStyle::SP_DirOpenIcon),
                                            QLineEdit::TrailingPosition);
  sfoglia->setObjectName("SfogliaBackup");
  QObject::connect(sfoglia, &QAction::triggered, w, [w, edit_backup] {
    const QString cartella =
        QFileDialog::getExistingDirectory(w, kCaptionLabel2, edit_backup->text());
    if (!cartella.isEmpty()) edit_backup->setText(QDir::toNativeSeparators(cartella));
  });

  auto* panel1 = Crea<TPannelloBevel>(w, "Panel1");
  auto* panel6 = Crea<QFrame>(panel1, "Panel6");
  auto* barra = Crea<QProgressBar>(panel6, "BarraAvanzamento");
  barra->setTextVisible(false);
  barra->hide();
  auto* lbl_status = Crea<QLabel>(panel1, "LblStatus");
  lbl_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont bold = lbl_status->font();
  bold.setBold(true);
  lbl_status->setFont(bold);

  auto* panel2 = Crea<QFrame>(w, "Panel2");
  auto* btn_annulla = CreaPulsante(panel2, "BtnAnnulla", kCaptionBtnAnnulla);
  auto* btn_converti = CreaPulsante(panel2, "BtnConverti", kCaptionBtnConverti);
  QObject::connect(btn_converti, &QPushButton::clicked, w, [this] { BtnConvertiClick(); });
  QObject::connect(btn_annulla, &QPushButton::clicked, w, [this] { BtnAnnullaClick(); });

  QWidget::setTabOrder(btn_converti, btn_annulla);
  QWidget::setTabOrder(btn_annulla, edit_backup);
  btn_converti->setFocus();

  vista_finestra_->finestra = w;
  vista_finestra_->edit_backup = edit_backup;
  vista_finestra_->sfoglia = sfoglia;
  vista_finestra_->lbl_status = lbl_status;
  vista_finestra_->barra = barra;
  vista_finestra_->btn_converti = btn_converti;
  vista_finestra_->btn_annulla = btn_annulla;
  vista_finestra_->palette_predefinita = lbl_status->palette();
  filtro_chiusura_ =
      std::make_unique<TFiltroChiusura>([this] { return vista_finestra_->Bloccata(); });
  w->installEventFilter(filtro_chiusura_.get());
  thread_gui_ = std::make_unique<ThreadGui>(w);
  vista_driver_ = std::make_unique<TVistaSulThreadGui>(*vista_finestra_, *thread_gui_);
  conversione_ = crea_driver ? crea_driver(applicazione, cartella_installazione, *vista_driver_)
                             : std::make_unique<TConversione>(applicazione, cartella_installazione,
                                                              *vista_driver_);

  try {
    conversione_->FormCreate();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
}

TFormConversione::~TFormConversione() {
  AttendiConversione();
  MarkDestroying();
  DestroyComponents();
}

void TFormConversione::Mostra() {
  QWidget* w = finestra_.get();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    w->move(screen->availableGeometry().center() - w->rect().center());
  }
  w->show();
}

void TFormConversione::AttendiConversione() {
  while (InEsecuzione()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TFormConversione::BtnConvertiClick() {
  if (InEsecuzione()) return;
  vista_finestra_->Blocca();
  // Qt must not see an exception leave a slot: errors go to the application's default
  // handler, which shows them and carries on.
  try {
    esecuzione_ = std::make_unique<TEsecuzioneConversione>(
        applicazione_, *conversione_, *thread_gui_,
        [this] { thread_gui_->Posta([this] { FineConversione(); }); });
  } catch (const std::exception& e) {  // no thread for the run
    vista_finestra_->Sblocca();
    applicazione_.HandleException(e);
  }
}

void TFormConversione::FineConversione() {
  if (!InEsecuzione()) return;
  try {
    esecuzione_->Concludi();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
  esecuzione_.reset();
  vista_finestra_->Sblocca();
}

void TFormConversione::BtnAnnullaClick() { finestra_->close(); }

}  // namespace qp
