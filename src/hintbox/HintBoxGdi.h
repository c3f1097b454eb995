// The hint box on Windows: THintCanvasGdi, the box's drawing surface on a GDI device context,
// and THintBoxGdi, the native child window ("THintBox" class) that owns a THintBox, tells it
// its size and paints it with GDI. The layout (markup, wrapping, placement) is the box's own;
// only the surface is Windows'.
//
// The window draws with the font its parent gives it (WM_SETFONT); the font is not owned. It
// never takes the focus. Everything runs on the thread that created the window.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "hintbox/HintBox.h"
#include "hintbox/HintCanvas.h"
#include "platform/WindowsApi.h"

namespace qp {

// The canvas for the length of one paint. TColor plain colours are COLORREF values already.
// Style variants of `font` are made on demand and freed with the canvas; the device context
// gets its original font back when the canvas goes.
class THintCanvasGdi : public THintCanvas {
 public:
  // `clip` is the area this paint may change; `parent_color` the background of the window's
  // parent, a plain colour.
  THintCanvasGdi(HDC dc, HFONT font, const TRect& clip, TColor parent_color);
  ~THintCanvasGdi() override;
  THintCanvasGdi(const THintCanvasGdi&) = delete;
  THintCanvasGdi& operator=(const THintCanvasGdi&) = delete;

  void FillRect(const TRect& rect, TColor color) override;
  void Rectangle(const TRect& rect, TColor interior) override;
  TRect ClipRect() const override { return clip_; }
  void TextOut(int x, int y, std::string_view text) override;
  TSize TextExtent(std::string_view text) override;
  void SetFillColor(TColor color) override { fill_ = color; }
  void SetFontColor(TColor color) override { font_color_ = color; }
  TFontStyles FontStyle() const override { return style_; }
  void SetFontStyle(TFontStyles style) override;
  TColor ParentColor() const override { return parent_color_; }
  TColor ColorToRGB(TColor color) const override;

 private:
  HDC dc_;
  LOGFONTW base_{};
  HGDIOBJ original_font_ = nullptr;
  std::array<HFONT, 16> fonts_{};  // by style bits; null until first used
  TFontStyles style_ = 0;
  TRect clip_;
  TColor parent_color_;
  TColor fill_ = 0;
  TColor font_color_ = 0;
};

class THintBoxGdi {
 public:
  // Creates the child window at (x, y, width × height) in `parent`'s client area, visible,
  // showing `lines` (Windows-1252, markup interpreted) with every other property at its
  // default.
  THintBoxGdi(HWND parent, int x, int y, int width, int height,
              const std::vector<std::string>& lines);
  // Destroys the window unless its parent already took it along.
  ~THintBoxGdi();
  THintBoxGdi(const THintBoxGdi&) = delete;
  THintBoxGdi& operator=(const THintBoxGdi&) = delete;

  // Null once the window is destroyed.
  HWND Handle() const { return hwnd_; }
  // The box, told the window's current client size first.
  THintBox& Box();

  // Paints the whole control onto `dc` (client coordinates), the corners beside the shadow in
  // the parent's colour: what WM_PAINT and WM_PRINTCLIENT draw.
  void PaintTo(HDC dc, const RECT& clip);

  // The background colour of `window`'s parent: the colour of the brush its class erases
  // with, or the dialog face colour when that is no solid brush.
  static TColor ParentBackground(HWND window);

 private:
  class Host : public THintBoxHost {
   public:
    explicit Host(THintBoxGdi& owner) : owner_(owner) {}
    void RequestPaint() override;
    void SizeChanged(int width, int height) override;

   private:
    THintBoxGdi& owner_;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void SyncBounds();

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  Host host_{*this};
  THintBox box_;
};

}  // namespace qp
