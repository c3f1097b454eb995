// A hint box canvas that records what is drawn and measures text in a fixed-width font:
// every character is 6 pixels wide (7 in bold) and every text is 13 pixels high, so layouts
// can be worked out by hand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hintbox/HintCanvas.h"

namespace qp::test {

constexpr int kCharWidth = 6;
constexpr int kBoldCharWidth = 7;
constexpr int kLineHeight = 13;
// What the recorder resolves system colours and the parent's colour to.
constexpr TColor kInfoBkRGB = 0xE1FFFF;
constexpr TColor kWindowTextRGB = 0x101010;
constexpr TColor kParentRGB = 0xC0C0C0;

struct DrawOp {
  enum Kind { Fill, Rectangle, Text } kind = Fill;
  TRect rect{};      // Fill, Rectangle
  TColor color = 0;  // Fill colour, Rectangle interior; for Text the fill colour behind it
  int x = 0;         // Text
  int y = 0;
  std::string text{};
  TFontStyles style = 0;
  TColor font_color = 0;
};

class RecordingCanvas : public THintCanvas {
 public:
  void FillRect(const TRect& rect, TColor color) override {
    ops.push_back({.kind = DrawOp::Fill, .rect = rect, .color = color});
  }
  void Rectangle(const TRect& rect, TColor interior) override {
    ops.push_back({.kind = DrawOp::Rectangle, .rect = rect, .color = interior});
  }
  TRect ClipRect() const override { return clip; }
  void TextOut(int x, int y, std::string_view text) override {
    ops.push_back({.kind = DrawOp::Text,
                   .color = fill_,
                   .x = x,
                   .y = y,
                   .text = std::string(text),
                   .style = style_,
                   .font_color = font_color_});
  }
  TSize TextExtent(std::string_view text) override {
    const int per_char = (style_ & fsBold) != 0 ? kBoldCharWidth : kCharWidth;
    return {static_cast<int>(text.size()) * per_char, kLineHeight};
  }
  void SetFillColor(TColor color) override { fill_ = color; }
  void SetFontColor(TColor color) override { font_color_ = color; }
  TFontStyles FontStyle() const override { return style_; }
  void SetFontStyle(TFontStyles style) override { style_ = style; }
  TColor ParentColor() const override { return kParentRGB; }
  TColor ColorToRGB(TColor color) const override {
    if (color == clInfoBk) return kInfoBkRGB;
    if (color == clWindowText) return kWindowTextRGB;
    return IsSystemColor(color) ? 0x123456 : color;
  }

  // The texts drawn that show something (empty runs left out), in order.
  std::vector<DrawOp> VisibleTexts() const {
    std::vector<DrawOp> texts;
    for (const DrawOp& op : ops) {
      if (op.kind == DrawOp::Text && !op.text.empty()) texts.push_back(op);
    }
    return texts;
  }

  std::vector<DrawOp> ops;
  TRect clip{0, 0, 320, 151};

 private:
  TColor fill_ = 0;
  TColor font_color_ = 0;
  TFontStyles style_ = 0;
};

}  // namespace qp::test
