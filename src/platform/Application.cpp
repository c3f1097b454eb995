#include "platform/Application.h"

#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

namespace {
TApplication* g_application = nullptr;
}  // namespace

void StderrErrorDisplay::ShowMessageBox(const std::string& text, const std::string& caption,
                                        TMsgIcon icon) {
  WriteStandard(StandardStream::kError,
                "[" + Cp1252ToUtf8(caption) + "] " + Cp1252ToUtf8(text) + "\n");
}

TApplication::TApplication(ErrorDisplay& display) : TComponent(nullptr), display_(&display) {
  g_application = this;
}

TApplication::~TApplication() {
  MarkDestroying();
  DestroyComponents();
  if (g_application == this) g_application = nullptr;
}

void TApplication::MessageBox(const std::string& text, const std::string& caption) const {
  display_->ShowMessageBox(text, caption, TMsgIcon::Error);
}

std::string WithFullStop(const std::string& message) {
  // Messages ending in '.', a blank or anything that sorts before '.' get no full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  return message;
}

void TApplication::ShowException(const std::string& message) const {
  display_->ShowMessageBox(WithFullStop(message), title_, TMsgIcon::Error);
}

void TApplication::ShowException(const std::exception& error) const {
  if (const auto* e = dynamic_cast<const Exception*>(&error)) {
    ShowException(e->Message());
  } else {
    ShowException(std::string(error.what()));
  }
}

TApplication* CurrentApplication() { return g_application; }

}  // namespace qp
