#include "shell/Win32ErrorDisplay.h"

#include "platform/Text.h"

namespace qp {

namespace {

UINT IconFlag(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Error:
      return MB_ICONERROR;
    case TMsgIcon::Warning:
      return MB_ICONWARNING;
    case TMsgIcon::Information:
      return MB_ICONINFORMATION;
    case TMsgIcon::Question:
      return MB_ICONQUESTION;
  }
  return MB_ICONERROR;
}

std::wstring Wide(const std::string& cp1252) {
  const std::u16string utf16 = Cp1252ToUtf16(cp1252);
  return std::wstring(utf16.begin(), utf16.end());
}

}  // namespace

void Win32ErrorDisplay::ShowMessageBox(const std::string& text, const std::string& caption,
                                       TMsgIcon icon) {
  const HWND owner = owner_ != nullptr && IsWindow(owner_) ? owner_ : nullptr;
  UINT flags = MB_OK | IconFlag(icon);
  if (owner == nullptr) flags |= MB_TASKMODAL | MB_SETFOREGROUND;
  MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), flags);
}

}  // namespace qp
