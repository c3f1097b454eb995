// The message boxes of the Qt shell: a modal QMessageBox with the icon asked for, the caption,
// the text converted from Windows-1252, and one OK button.
#pragma once

#include <string>

#include "platform/ErrorDisplay.h"

namespace qp {

class QtErrorDisplay : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;
};

}  // namespace qp
