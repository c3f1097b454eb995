// The drawing surface a hint box paints on, kept small so the box's layout runs without a
// window system: the Qt widget implements it with a QPainter, the tests with a recorder.
// Colours are TColor values: 0x00BBGGRR for plain colours, 0x80000000 | index for the
// system colours of the Windows palette (COLOR_WINDOWTEXT = 8, COLOR_INFOBK = 24, ...).
// Texts are Windows-1252 bytes; the surface converts them if it needs to.
#pragma once

#include <cstdint>
#include <string_view>

namespace qp {

using TColor = std::int32_t;

constexpr TColor kSystemColorFlag = static_cast<TColor>(0x80000000u);
constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor clInfoBk = static_cast<TColor>(0x80000018u);

constexpr bool IsSystemColor(TColor color) { return (color & kSystemColorFlag) != 0; }
// The palette index of a system colour (24 for clInfoBk).
constexpr int SystemColorIndex(TColor color) { return color & 0xFF; }

// Font style switches; any combination.
using TFontStyles = unsigned;
constexpr TFontStyles fsBold = 1u << 0;
constexpr TFontStyles fsItalic = 1u << 1;
constexpr TFontStyles fsUnderline = 1u << 2;
constexpr TFontStyles fsStrikeOut = 1u << 3;

// Right and bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

struct TSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

class THintCanvas {
 public:
  virtual ~THintCanvas() = default;

  // Fills `rect` with `color` (already resolved to a plain colour).
  virtual void FillRect(const TRect& rect, TColor color) = 0;
  // A one-pixel black outline along the edges of `rect`, its inside filled with `interior`.
  virtual void Rectangle(const TRect& rect, TColor interior) = 0;
  // The area the current paint may change.
  virtual TRect ClipRect() const = 0;

  // Draws `text` with its top-left corner at (x, y) in the current font colour and style, on
  // an opaque background of the current fill colour.
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  // Width and height of `text` in the current font and style.
  virtual TSize TextExtent(std::string_view text) = 0;

  virtual void SetFillColor(TColor color) = 0;
  virtual void SetFontColor(TColor color) = 0;
  virtual TFontStyles FontStyle() const = 0;
  virtual void SetFontStyle(TFontStyles style) = 0;

  // The background colour of the control's parent, as a plain colour.
  virtual TColor ParentColor() const = 0;
  // Plain colours come back unchanged; system colours become the platform's current value.
  virtual TColor ColorToRGB(TColor color) const = 0;
};

}  // namespace qp
