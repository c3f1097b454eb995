#include "shell/FormConversione.h"

#include <qdrawutil.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <exception>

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
  const TPosto& posto = PostoDi(name);
  widget->setGeometry(posto.x, posto.y, posto.larghezza, posto.altezza);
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

}  // namespace

// What the driver sees of the window.
class TFormConversione::Vista : public ConversioneView {
 public:
  QLineEdit* edit_backup = nullptr;
  QLabel* lbl_status = nullptr;
  QPushButton* btn_converti = nullptr;
  QPalette palette_predefinita;

  std::string TestoBackup() const override {
    return Utf8ToCp1252(edit_backup->text().toStdString());
  }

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

  void AbilitaConverti(bool abilitato) override { btn_converti->setEnabled(abilitato); }
};

const std::vector<std::string>& TFormConversione::RigheSuggerimento() {
  return RigheSuggerimentoConversione();
}

TFormConversione::TFormConversione(TApplication& applicazione, const Path& cartella_installazione)
    : TComponent(&applicazione),
      applicazione_(applicazione),
      finestra_(std::make_unique<QWidget>(
          nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowCloseButtonHint)),
      vista_(std::make_unique<Vista>()) {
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
  Crea<QFrame>(panel1, "Panel6");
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

  vista_->edit_backup = edit_backup;
  vista_->lbl_status = lbl_status;
  vista_->btn_converti = btn_converti;
  vista_->palette_predefinita = lbl_status->palette();
  conversione_ = std::make_unique<TConversione>(applicazione, cartella_installazione, *vista_);

  try {
    conversione_->FormCreate();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
}

TFormConversione::~TFormConversione() {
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

void TFormConversione::BtnConvertiClick() {
  // Qt must not see an exception leave a slot: errors go to the application's default
  // handler, which shows them and carries on.
  try {
    conversione_->BtnConvertiClick();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
}

void TFormConversione::BtnAnnullaClick() { finestra_->close(); }

}  // namespace qp
