/*
 * Shows a THintBox in a native child window and paints it with GDI. WindowProc finds the C++
 * object behind the window handle and passes messages to OnMessage, which keeps the box's size and
 * font current and sends paint requests to PaintTo. PaintTo draws the box on an off-screen bitmap
 * through a short-lived THintCanvasGdi, then copies the clip area to the target. In the other
 * direction, the box reaches the window through Host, which repaints or resizes it. The link
 * between the two is hwnd_, set by the window's first messages and cleared by its last; while it
 * is null, painting and host calls do nothing.
 */
#include "hintbox/HintBoxGdi.h"

#include <cstdint>
#include <exception>

#include "platform/Text.h"

namespace qp {

namespace {

constexpr wchar_t kClassName[] = L"THintBox";

RECT ToRect(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }

std::wstring Wide(std::string_view cp1252) {
  const std::u16string utf16 = Cp1252ToUtf16(cp1252);
  return std::wstring(utf16.begin(), utf16.end());
}

// Only weights from FW_BOLD (700) up count as bold: a font of weight 600 yields no fsBold, yet is
// still drawn at 600 as the base font.
TFontStyles StyleOf(const LOGFONTW& font) {
  return (font.lfWeight >= FW_BOLD ? fsBold : 0) | (font.lfItalic ? fsItalic : 0) |
         (font.lfUnderline ? fsUnderline : 0) | (font.lfStrikeOut ? fsStrikeOut : 0);
}

// An off-screen bitmap of one paint: the box is drawn there whole and copied in one go, so
// the window never shows the box half drawn.
class OffscreenDc {
 public:
  // The bitmap is made from the target, not from the new memory DC, whose initial bitmap is
  // monochrome and would give a monochrome result.
  OffscreenDc(HDC target, int width, int height)
      : dc_(CreateCompatibleDC(target)), bitmap_(CreateCompatibleBitmap(target, width, height)) {
    if (dc_ != nullptr && bitmap_ != nullptr) original_ = SelectObject(dc_, bitmap_);
  }
  ~OffscreenDc() {
    // GDI does not delete a bitmap that is still selected into a DC, so the original goes back
    // first.
    if (original_ != nullptr) SelectObject(dc_, original_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  OffscreenDc(const OffscreenDc&) = delete;
  OffscreenDc& operator=(const OffscreenDc&) = delete;

  // SelectObject returns null on failure, so original_ stays null if any of the three steps
  // failed.
  bool Ready() const { return original_ != nullptr; }
  HDC Dc() const { return dc_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ original_ = nullptr;
};

}  // namespace

// --- THintCanvasGdi ------------------------------------------------------------------------

THintCanvasGdi::THintCanvasGdi(HDC dc, HFONT font, const TRect& clip, TColor parent_color)
    : dc_(dc), clip_(clip), parent_color_(parent_color) {
  // GetObjectW returns the number of bytes it stored, so a handle that does not describe a
  // LOGFONTW also falls back to the stock font.
  if (font == nullptr || GetObjectW(font, sizeof(base_), &base_) != sizeof(base_)) {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(base_), &base_);
  }
  style_ = StyleOf(base_);
  // The base font fills the slot of its own style, so switching back to that style restores its
  // exact weight instead of a rebuilt variant.
  fonts_[style_] = CreateFontIndirectW(&base_);
  original_font_ = SelectObject(dc_, fonts_[style_]);
}

THintCanvasGdi::~THintCanvasGdi() {
  // Deselects the canvas's font before the loop deletes it. The DC must therefore outlive the
  // canvas.
  SelectObject(dc_, original_font_);
  for (HFONT font : fonts_) {
    if (font != nullptr) DeleteObject(font);
  }
}

// The cast resolves no system colours, so `color` must be plain, as ColorToRGB returns it. The
// stock DC brush takes its colour from the DC, so no brush has to be created or freed.
void THintCanvasGdi::FillRect(const TRect& rect, TColor color) {
  const RECT r = ToRect(rect);
  SetDCBrushColor(dc_, static_cast<COLORREF>(color));
  ::FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Filled in two steps rather than drawn with a pen, so the outline lands exactly on the outer
// pixels of the rectangle (right and bottom exclusive).
void THintCanvasGdi::Rectangle(const TRect& rect, TColor interior) {
  FillRect(rect, clBlack);
  FillRect({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1}, interior);
}

void THintCanvasGdi::TextOut(int x, int y, std::string_view text) {
  if (text.empty()) return;
  const std::wstring wide = Wide(text);
  // OPAQUE fills the background of the text with fill_ as the glyphs are drawn.
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, static_cast<COLORREF>(fill_));
  SetTextColor(dc_, static_cast<COLORREF>(font_color_));
  SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  TextOutW(dc_, x, y, wide.data(), static_cast<int>(wide.size()));
}

TSize THintCanvasGdi::TextExtent(std::string_view text) {
  // An empty piece is 0 wide but keeps the height of the selected font, so a blank line still has
  // a height.
  if (text.empty()) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc_, &metrics);
    return {0, metrics.tmHeight};
  }
  const std::wstring wide = Wide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc_, wide.data(), static_cast<int>(wide.size()), &size);
  return {size.cx, size.cy};
}

void THintCanvasGdi::SetFontStyle(TFontStyles style) {
  // The mask keeps the index within the 16 slots of fonts_, one for each combination of the four
  // styles.
  style_ = style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  // A reference, so a font created below is stored in its slot, reused on the next switch and
  // freed by the destructor.
  HFONT& font = fonts_[style_];
  if (font == nullptr) {
    LOGFONTW variant = base_;
    variant.lfWeight = (style_ & fsBold) != 0 ? FW_BOLD : FW_NORMAL;
    variant.lfItalic = (style_ & fsItalic) != 0;
    variant.lfUnderline = (style_ & fsUnderline) != 0;
    variant.lfStrikeOut = (style_ & fsStrikeOut) != 0;
    font = CreateFontIndirectW(&variant);
  }
  SelectObject(dc_, font);
}

TColor THintCanvasGdi::ColorToRGB(TColor color) const {
  if (!IsSystemColor(color)) return color;
  return static_cast<TColor>(GetSysColor(SystemColorIndex(color)));
}

// --- THintBoxGdi ---------------------------------------------------------------------------

THintBoxGdi::THintBoxGdi(HWND parent, int x, int y, int width, int height,
                         const std::vector<std::string>& lines) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  if (!GetClassInfoExW(instance, kClassName, &window_class)) {
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &THintBoxGdi::WindowProc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);
  }
  box_.SetHost(&host_);
  box_.SetBounds(width, height);
  // The window does not exist yet, so the paint request this causes is dropped by the host; the
  // first WM_PAINT shows the lines.
  box_.SetLines(lines);
  // No WS_TABSTOP: the box never takes the focus.
  CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr,
                  instance, this);
}

THintBoxGdi::~THintBoxGdi() {
  // Detached first, so the box cannot call the host during teardown. DestroyWindow then sends
  // WM_NCDESTROY, which clears hwnd_ while the members are still alive.
  box_.SetHost(nullptr);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

THintBox& THintBoxGdi::Box() {
  SyncBounds();
  return box_;
}

void THintBoxGdi::SyncBounds() {
  if (hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  // A client rectangle starts at (0, 0), so right and bottom are the width and height.
  box_.SetBounds(client.right, client.bottom);
}

TColor THintBoxGdi::ParentBackground(HWND window) {
  const HWND parent = GetParent(window);
  if (parent != nullptr) {
    const auto brush = static_cast<std::uintptr_t>(GetClassLongPtrW(parent, GCLP_HBRBACKGROUND));
    // A class may name a system colour as its brush: the colour's index plus one.
    if (brush != 0 && brush <= COLOR_MENUBAR + 1) {
      // For example, a class brush of COLOR_BTNFACE + 1 = 16 gives index 15, the dialog face
      // colour.
      return static_cast<TColor>(GetSysColor(static_cast<int>(brush) - 1));
    }
    // Larger values are real brush handles. Pattern and hollow brushes have no single colour and
    // end at the fallback below.
    LOGBRUSH solid{};
    if (brush != 0 &&
        GetObjectW(reinterpret_cast<HGDIOBJ>(brush), sizeof(solid), &solid) == sizeof(solid) &&
        solid.lbStyle == BS_SOLID) {
      return static_cast<TColor>(solid.lbColor);
    }
  }
  return static_cast<TColor>(GetSysColor(COLOR_BTNFACE));
}

void THintBoxGdi::PaintTo(HDC dc, const RECT& clip) {
  if (hwnd_ == nullptr) return;
  SyncBounds();
  RECT client{};
  GetClientRect(hwnd_, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  OffscreenDc offscreen(dc, client.right, client.bottom);
  if (!offscreen.Ready()) return;
  const TColor parent_color = ParentBackground(hwnd_);
  // A new bitmap's contents are undefined, so the whole of it gets the parent's colour first; the
  // corners the box leaves unpainted keep it.
  SetDCBrushColor(offscreen.Dc(), static_cast<COLORREF>(parent_color));
  FillRect(offscreen.Dc(), &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  {
    // The inner scope ends the canvas before the copy, giving the off-screen DC its font back
    // while that DC still exists.
    THintCanvasGdi canvas(offscreen.Dc(), font_, {clip.left, clip.top, clip.right, clip.bottom},
                          parent_color);
    box_.PaintOn(canvas);
  }
  // Both sides use the same client coordinates: a clip of (10, 20, 60, 50) copies 50 x 30 pixels
  // at (10, 20).
  BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, offscreen.Dc(),
         clip.left, clip.top, SRCCOPY);
}

// GDI may draw at any time: "paint at once" is a synchronous repaint of the whole window
// (nothing happens while the window is hidden; it paints when shown).
void THintBoxGdi::Host::RequestPaint() {
  if (owner_.hwnd_ != nullptr) {
    RedrawWindow(owner_.hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
}

void THintBoxGdi::Host::SizeChanged(int width, int height) {
  if (owner_.hwnd_ != nullptr) {
    // The resize comes back as WM_SIZE, which calls SetBounds; that does not notify the host, so
    // there is no loop.
    SetWindowPos(owner_.hwnd_, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

LRESULT CALLBACK THintBoxGdi::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<THintBoxGdi*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    // Set here rather than from CreateWindowExW's result, because messages sent during creation
    // already need hwnd_.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<THintBoxGdi*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // Also reached when the parent destroys its children; the null handle keeps the destructor
    // from destroying the window twice.
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  try {
    return self->OnMessage(message, wparam, lparam);
  } catch (const std::exception&) {
    // Out of memory while painting: the area stays as it was. The paint must not be asked
    // for again and again, and no error may cross the window system's frames.
    ValidateRect(hwnd, nullptr);
    return 0;
  }
}

LRESULT THintBoxGdi::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(hwnd_, &paint);
      if (dc != nullptr) {
        PaintTo(dc, paint.rcPaint);
        EndPaint(hwnd_, &paint);
      }
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(hwnd_, &client);
      PaintTo(reinterpret_cast<HDC>(wparam), client);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_SIZE:
      box_.SetBounds(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_SETFONT:
      // The handle is only borrowed, so it must stay valid while the window may paint with it.
      // Null selects the canvas's fallback font.
      font_ = reinterpret_cast<HFONT>(wparam);
      if (LOWORD(lparam) != 0) InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace qp
