// How the system shows its message boxes. The Qt shell implements it with real boxes; tests
// and the command-line tool implement it headlessly. Texts arrive as Windows-1252 and are
// converted by the implementation.
#pragma once

#include <string>

namespace qp {

enum class TMsgIcon { Error, Warning, Information, Question };

class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  // A modal box with the given icon and one OK button; returns once the user closed it.
  virtual void ShowMessageBox(const std::string& text, const std::string& caption,
                              TMsgIcon icon) = 0;
};

// Writes each box to standard error as "[caption] text" (UTF-8); for headless runs.
class StderrErrorDisplay : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;
};

}  // namespace qp
