// THintBox: a few lines of lightly marked-up text in a box with a drop shadow, as the
// migration dialog shows its explanation. This is the control's logic without a window
// system: properties and their repaint rules, the markup parse, wrapping, placement and the
// painting of styled runs on a THintCanvas. A window (THintBoxWidget) hosts it and hands it a
// canvas while it paints.
//
// Markup: <CENTER> and <RIGHT> centre or right-align the rest of their source line, </CENTER>
// and </RIGHT> end the aligned display line, <BR> breaks it; <B> <I> <U> <STRIKE> and their
// closing forms switch font styles while a display line is measured or drawn. Tag names ignore
// letter case; anything else between brackets is ordinary text.
//
// The box owns Lines, ParsedLines and LineAlignments. Everything runs on the GUI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hintbox/HintCanvas.h"

namespace qp {

// Alignment code of a display line.
enum class THintAlignment : int { Left = 0, Centred = 1, Right = 2 };

// What the box needs from the window that shows it.
class THintBoxHost {
 public:
  virtual ~THintBoxHost() = default;
  // The box wants to be painted but has no canvas to paint on right now.
  virtual void RequestPaint() = 0;
  // The box changed its own size (ShadowSize); the window should follow.
  virtual void SizeChanged(int width, int height) = 0;
};

class THintBox {
 public:
  THintBox();
  virtual ~THintBox();

  THintBox(const THintBox&) = delete;
  THintBox& operator=(const THintBox&) = delete;

  // The window, if any. It must outlive the box or be detached with nullptr.
  void SetHost(THintBoxHost* host) { host_ = host; }
  // The surface Paint() draws on; null while nothing can be drawn. While a canvas is attached
  // every setter paints on it at once, otherwise it asks the host for a paint.
  void SetCanvas(THintCanvas* canvas) { canvas_ = canvas; }

  // Client size in pixels; a new box is 200 x 200. SetBounds does not notify the host: it is
  // how the host tells the box its size.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int width, int height);

  // Properties (defaults: tooltip background, grey shadow, 4 pixels, markup on, box drawn).
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  TColor ShadowColor() const { return shadow_color_; }
  void SetShadowColor(TColor value);
  int ShadowSize() const { return shadow_size_; }
  // Ignored when equal or negative; otherwise the box grows (or shrinks) by the difference.
  void SetShadowSize(int value);
  bool HTMLFormatting() const { return html_formatting_; }
  void SetHTMLFormatting(bool value);
  bool DrawHintBox() const { return draw_hint_box_; }
  void SetHintBox(bool value);
  // The colour of the control's font; text is drawn in it.
  TColor FontColor() const { return font_color_; }
  void SetFontColor(TColor value);

  // The source lines. Changing them in place is not shown until Update(), SetLines or a
  // switch of markup mode; SetLines copies, parses in markup mode and always paints.
  std::vector<std::string>& Lines() { return lines_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void SetLines(const std::vector<std::string>& lines);

  // The display lines of the last parse and their alignments, always of the same length.
  // Before the first parse they do not exist (HasParsedLines() is false, both are empty).
  bool HasParsedLines() const { return parsed_; }
  const std::vector<std::string>& ParsedLines() const { return parsed_lines_; }
  const std::vector<THintAlignment>& LineAlignments() const { return line_alignments_; }

  // True when `line` is nothing but tags written back to back and one of them is a style tag.
  virtual bool OnlyContainsTags(const std::string& line);
  // Rebuilds ParsedLines and LineAlignments from Lines.
  virtual void Parse();
  // Appends the display lines of one source line (creating the lists if needed).
  virtual void ParseLine(const std::string& line);

  // Paints the whole control on the canvas. REQUIRES: a canvas is attached.
  virtual void Paint();
  // Paints the whole control on `canvas`, attached for the paint only (a window's paint
  // handler: the canvas lives no longer than the handler).
  void PaintOn(THintCanvas& canvas);
  // Parses again in markup mode, then paints (or asks for a paint).
  virtual void Update();

  // Size of a display line with its style tags applied; the canvas style is left as found.
  // REQUIRES: a canvas is attached.
  TSize TextExtentEx(const std::string& line);
  // Draws a display line with its style tags applied from (x, y); the style changes of its
  // tags stay in force afterwards. REQUIRES: a canvas is attached.
  void TextOutEx(int x, int y, const std::string& line);

  // The 1-based position of `pattern` in `text` at or after `start`, or 0.
  static int FindNext(std::string_view text, std::string_view pattern, int start);

 protected:
  // The two painters behind Paint(): plain text, and text with its markup interpreted.
  void DrawBox();
  void DrawBoxEx();

 private:
  struct TextArea;
  TextArea DrawFrame();
  // Cuts `line` into pieces that fit the area and places them from line `k` on; returns false
  // when a piece no longer fits and painting must stop altogether.
  template <typename Measure, typename Draw, typename DrawLast>
  bool Wrap(const std::string& line, const TextArea& area, int& k, Measure measure, Draw draw,
            DrawLast draw_last);
  int AlignedX(const TextArea& area, THintAlignment alignment, int width) const;
  void Repaint();
  void EnsureParsedLists();
  void AddDisplayLine(std::string line, THintAlignment alignment);

  THintBoxHost* host_ = nullptr;
  THintCanvas* canvas_ = nullptr;
  int width_ = 200;
  int height_ = 200;
  TColor color_ = clInfoBk;
  TColor shadow_color_ = clGray;
  TColor font_color_ = clWindowText;
  int shadow_size_ = 4;
  bool html_formatting_ = true;
  bool draw_hint_box_ = true;
  std::vector<std::string> lines_;
  bool parsed_ = false;
  std::vector<std::string> parsed_lines_;
  std::vector<THintAlignment> line_alignments_;
};

}  // namespace qp
