// The message boxes of the Windows shell: MessageBoxW with the icon asked for, the caption and
// the text converted from Windows-1252, and one OK button.
//
// A box is owned by the dialog once there is one (SetOwner): it is then modal to the dialog,
// which takes no clicks while the box is up, even when the user has switched to another
// program meanwhile. Before the dialog exists (the refusals at start-up) or after it is gone,
// the box is modal to every window of the thread.
#pragma once

#include <string>

#include "platform/ErrorDisplay.h"
#include "platform/WindowsApi.h"

namespace qp {

class Win32ErrorDisplay : public ErrorDisplay {
 public:
  // `owner` may be destroyed before the display; it is checked before every box.
  void SetOwner(HWND owner) { owner_ = owner; }

  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace qp
