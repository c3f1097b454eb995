// The application object: the root of the component tree (it owns the data modules and the
// dialog), the title shown on error boxes, the request to terminate, and the standard error
// display that every phase uses to show what went wrong.
#pragma once

#include <exception>
#include <string>

#include "platform/Component.h"
#include "platform/ErrorDisplay.h"

namespace qp {

class TApplication : public TComponent {
 public:
  // `display` is where boxes go; it must outlive the application.
  explicit TApplication(ErrorDisplay& display);
  ~TApplication() override;

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  ErrorDisplay& Display() const { return *display_; }
  // Where boxes go from now on; `display` must outlive its use. REQUIRES: no other thread
  // shows a box, or starts to, until this returns (a worker is started after it, joined
  // before it).
  void SetDisplay(ErrorDisplay& display) { display_ = &display; }

  // A box with the error icon, one OK button and an explicit caption.
  void MessageBox(const std::string& text, const std::string& caption) const;

  // The standard error display: an error box captioned with the title whose text is
  // `message`, with a full stop appended when its last character sorts after '.'.
  void ShowException(const std::string& message) const;
  void ShowException(const std::exception& error) const;

  // The default handler for errors escaping an event handler: shows them and carries on.
  void HandleException(const std::exception& error) const { ShowException(error); }

 private:
  ErrorDisplay* display_;
  std::string title_;
  bool terminated_ = false;
};

// The message text the standard error display shows for `message`.
std::string WithFullStop(const std::string& message);

// The process's application object while one exists (set by its constructor, cleared by its
// destructor); null otherwise. Only code that must reach "the application's exception handler"
// from deep inside the engine uses it.
TApplication* CurrentApplication();

}  // namespace qp
