// Quenipor.exe: a GUI program without a console; it reads no arguments of its own and
// always ends with exit code 0.
#include <QApplication>

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "shell/FormConversione.h"
#include "shell/QtErrorDisplay.h"
#include "shell/Startup.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  qp::QtErrorDisplay display;
  qp::TApplication app(display);
  qp::TFormConversione* form = nullptr;
  return qp::AvviaTarvelonica(
      app, qp::ExecutableFolder(),
      [&form](qp::TApplication& a, const qp::Path& folder) {
        form = new qp::TFormConversione(a, folder);
      },
      [&form](qp::TApplication&) {
        form->Mostra();
        QApplication::exec();
      });
}
