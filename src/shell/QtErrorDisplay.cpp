#include "shell/QtErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/Text.h"

namespace qp {

namespace {

QMessageBox::Icon IconaQt(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Error:
      return QMessageBox::Critical;
    case TMsgIcon::Warning:
      return QMessageBox::Warning;
    case TMsgIcon::Information:
      return QMessageBox::Information;
    case TMsgIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::Critical;
}

}  // namespace

void QtErrorDisplay::ShowMessageBox(const std::string& text, const std::string& caption,
                                    TMsgIcon icon) {
  QMessageBox box(IconaQt(icon), QString::fromStdString(Cp1252ToUtf8(caption)),
                  QString::fromStdString(Cp1252ToUtf8(text)), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace qp
