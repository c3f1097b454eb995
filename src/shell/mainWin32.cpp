// Quenipor.exe on Windows: a GUI program without a console; it reads no arguments of its own
// and always ends with exit code 0. The boxes are Windows' own; the dialog is native.
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/WindowsApi.h"
#include "shell/FormConversioneWin32.h"
#include "shell/Startup.h"
#include "shell/Win32ErrorDisplay.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qp::Win32ErrorDisplay display;
  qp::TApplication app(display);
  qp::TFormConversione* form = nullptr;
  return qp::AvviaTarvelonica(
      app, qp::ExecutableFolder(),
      [&form, &display](qp::TApplication& a, const qp::Path& folder) {
        form = new qp::TFormConversione(a, folder);
        display.SetOwner(form->Finestra());
      },
      [&form](qp::TApplication&) {
        form->Mostra();
        form->EseguiCicloMessaggi();
      });
}
