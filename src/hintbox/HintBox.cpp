#include "hintbox/HintBox.h"

#include <algorithm>

#include "platform/Component.h"
#include "platform/Text.h"

namespace qp {

namespace {

// Positions in this file are 1-based, as the markup rules count them; Copy takes `count`
// characters from position `index`, clamped to the text.
std::string Copy(std::string_view text, int index, int count) {
  const int length = static_cast<int>(text.size());
  if (index < 1) index = 1;
  if (index > length || count <= 0) return {};
  count = std::min(count, length - index + 1);
  return std::string(text.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
}

// The text from position `index` to the end.
std::string From(std::string_view text, int index) {
  return Copy(text, index, static_cast<int>(text.size()));
}

// The characters strictly between positions `lt` and `gt`, upper-cased. Tag names are plain
// ASCII and no Windows-1252 letter upper-cases to an ASCII one, so ASCII upper-casing decides
// exactly as a locale-aware one would.
std::string TagName(std::string_view text, int lt, int gt) {
  return UpperCaseAscii(Copy(text, lt + 1, gt - lt - 1));
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return std::string(text.substr(i));
}

struct TStyleTag {
  const char* name;
  TFontStyles style;
  bool on;
};

constexpr TStyleTag kStyleTags[] = {
    {"B", fsBold, true},           {"/B", fsBold, false},           {"I", fsItalic, true},
    {"/I", fsItalic, false},       {"U", fsUnderline, true},        {"/U", fsUnderline, false},
    {"STRIKE", fsStrikeOut, true}, {"/STRIKE", fsStrikeOut, false},
};

const TStyleTag* FindStyleTag(std::string_view name) {
  for (const TStyleTag& tag : kStyleTags) {
    if (name == tag.name) return &tag;
  }
  return nullptr;
}

// Walks a display line into runs of equally styled text. `on_run` receives each run (empty
// ones included); style tags switch the canvas's font style between runs. A bracketed name
// that is no style tag stays in its run, brackets and all.
template <typename OnRun>
void ScanRuns(const std::string& line, THintCanvas& canvas, OnRun on_run) {
  std::string rest = line;
  int pos = 1;
  while (!rest.empty()) {
    const int lt = THintBox::FindNext(rest, "<", pos);
    if (lt == 0) {
      on_run(rest);
      return;
    }
    const int gt = THintBox::FindNext(rest, ">", pos);
    if (gt == 0) {
      on_run(rest);
      return;
    }
    pos = gt + 1;
    if (gt < lt) continue;  // a '>' before the next '<' is ordinary text
    if (const TStyleTag* tag = FindStyleTag(TagName(rest, lt, gt))) {
      on_run(Copy(rest, 1, lt - 1));
      const TFontStyles style = canvas.FontStyle();
      canvas.SetFontStyle(tag->on ? (style | tag->style) : (style & ~tag->style));
    } else {
      on_run(Copy(rest, 1, gt));
    }
    rest = From(rest, gt + 1);
    pos = 1;
  }
}

// Restores the canvas's font style when measuring ends, also if the canvas throws.
class StyleRestorer {
 public:
  explicit StyleRestorer(THintCanvas& canvas) : canvas_(canvas), style_(canvas.FontStyle()) {}
  ~StyleRestorer() { canvas_.SetFontStyle(style_); }
  StyleRestorer(const StyleRestorer&) = delete;
  StyleRestorer& operator=(const StyleRestorer&) = delete;

 private:
  THintCanvas& canvas_;
  TFontStyles style_;
};

}  // namespace

struct THintBox::TextArea {
  TRect rect;
  int available_width = 0;  // narrower than the rectangle by the shadow size
};

THintBox::THintBox() = default;
THintBox::~THintBox() = default;

void THintBox::SetBounds(int width, int height) {
  width_ = width;
  height_ = height;
}

// Outside a paint a Qt window cannot draw, so without a canvas "paint at once" becomes a
// request to the host, which repaints as soon as the window system lets it.
void THintBox::Repaint() {
  if (canvas_ != nullptr) {
    Paint();
  } else if (host_ != nullptr) {
    host_->RequestPaint();
  }
}

void THintBox::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Repaint();
}

void THintBox::SetShadowColor(TColor value) {
  if (value == shadow_color_) return;
  shadow_color_ = value;
  Repaint();
}

void THintBox::SetFontColor(TColor value) {
  if (value == font_color_) return;
  font_color_ = value;
  Repaint();
}

void THintBox::SetShadowSize(int value) {
  if (value == shadow_size_ || value < 0) return;
  const int delta = value - shadow_size_;
  width_ += delta;
  height_ += delta;
  if (host_ != nullptr) host_->SizeChanged(width_, height_);
  shadow_size_ = value;
  Repaint();
}

void THintBox::SetHTMLFormatting(bool value) {
  if (value == html_formatting_) return;
  html_formatting_ = value;
  if (html_formatting_) Parse();
  Repaint();
}

void THintBox::SetHintBox(bool value) {
  if (value == draw_hint_box_) return;
  draw_hint_box_ = value;
  Repaint();
}

void THintBox::SetLines(const std::vector<std::string>& lines) {
  lines_ = lines;
  if (html_formatting_) Parse();
  Repaint();
}

void THintBox::Update() {
  if (html_formatting_) Parse();
  Repaint();
}

int THintBox::FindNext(std::string_view text, std::string_view pattern, int start) {
  if (start < 1) start = 1;
  if (start > static_cast<int>(text.size())) return 0;
  const size_t found = text.find(pattern, static_cast<size_t>(start - 1));
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

void THintBox::EnsureParsedLists() { parsed_ = true; }

void THintBox::AddDisplayLine(std::string line, THintAlignment alignment) {
  parsed_lines_.push_back(std::move(line));
  line_alignments_.push_back(alignment);
}

void THintBox::Parse() {
  EnsureParsedLists();
  parsed_lines_.clear();
  line_alignments_.clear();
  for (const std::string& line : lines_) ParseLine(line);
}

void THintBox::ParseLine(const std::string& line) {
  EnsureParsedLists();
  std::string rest = line;
  int pos = 1;
  THintAlignment open = THintAlignment::Left;     // set by the last opening layout tag
  THintAlignment current = THintAlignment::Left;  // given to display lines as they are added
  for (;;) {
    if (rest.empty()) {
      AddDisplayLine(rest, current);
      return;
    }
    const int lt = FindNext(rest, "<", pos);
    if (lt == 0) {
      AddDisplayLine(rest, current);
      return;
    }
    // Searched from pos, not from lt: a '>' between them is judged on the next round.
    const int gt = FindNext(rest, ">", pos);
    if (gt == 0) {
      AddDisplayLine(rest, current);
      return;
    }
    pos = gt + 1;
    if (gt < lt) continue;

    const std::string name = TagName(rest, lt, gt);
    const std::string before = Copy(rest, 1, lt - 1);
    const std::string after = TrimLeft(From(rest, gt + 1));
    if (name == "CENTER" || name == "RIGHT") {
      if (lt > 1) AddDisplayLine(before, current);
      open = current = name == "CENTER" ? THintAlignment::Centred : THintAlignment::Right;
      rest = after;
      pos = 1;
    } else if (name == "BR") {
      AddDisplayLine(before, current);
      rest = after;
      pos = 1;
    } else if (name == "/CENTER" || name == "/RIGHT") {
      AddDisplayLine(before, open);
      rest = after;
      pos = 1;
      current = THintAlignment::Left;
      if (rest.empty()) return;  // no empty display line after a closing tag at the end
    } else {
      pos = lt + 1;  // not a layout tag: it stays in the line as text
    }
  }
}

bool THintBox::OnlyContainsTags(const std::string& line) {
  std::string rest = line;
  bool found = false;
  for (;;) {
    if (rest.empty()) return found;
    if (rest.front() != '<') return false;
    const int lt = FindNext(rest, "<", 1);
    const int gt = FindNext(rest, ">", 1);
    if (lt == 0 || gt == 0) return false;
    if (FindStyleTag(TagName(rest, lt, gt)) != nullptr) found = true;
    rest = From(rest, gt + 1);
  }
}

TSize THintBox::TextExtentEx(const std::string& line) {
  TSize size;
  if (line.empty()) return size;
  StyleRestorer restore(*canvas_);
  ScanRuns(line, *canvas_, [&](const std::string& run) {
    const TSize run_size = canvas_->TextExtent(run);
    size.cx += run_size.cx;
    size.cy = std::max(size.cy, run_size.cy);
  });
  return size;
}

void THintBox::TextOutEx(int x, int y, const std::string& line) {
  int offset = 0;
  ScanRuns(line, *canvas_, [&](const std::string& run) {
    canvas_->TextOut(x + offset, y, run);
    offset += canvas_->TextExtent(run).cx;
  });
}

void THintBox::PaintOn(THintCanvas& canvas) {
  canvas_ = &canvas;
  struct Detach {
    THintCanvas*& canvas;
    ~Detach() { canvas = nullptr; }
  } detach{canvas_};
  Paint();
}

void THintBox::Paint() {
  if (canvas_ == nullptr) return;
  if (html_formatting_) {
    DrawBoxEx();
  } else {
    DrawBox();
  }
}

THintBox::TextArea THintBox::DrawFrame() {
  const int w = width_;
  const int h = height_;
  const int s = shadow_size_;
  TextArea area;
  TColor fill;
  if (draw_hint_box_) {
    canvas_->FillRect({s, s, w, h}, canvas_->ColorToRGB(shadow_color_));
    fill = canvas_->ColorToRGB(color_);
    canvas_->Rectangle({0, 0, w - s, h - s}, fill);
    area.rect = {4, 4, w - s, h - s};
  } else {
    fill = canvas_->ParentColor();
    canvas_->FillRect(canvas_->ClipRect(), fill);
    area.rect = {0, 0, w, h};
  }
  canvas_->SetFillColor(fill);
  canvas_->SetFontColor(canvas_->ColorToRGB(font_color_));
  area.available_width = (area.rect.Right - area.rect.Left) - s;
  return area;
}

int THintBox::AlignedX(const TextArea& area, THintAlignment alignment, int width) const {
  const TRect& r = area.rect;
  switch (alignment) {
    case THintAlignment::Centred:
      return r.Left + (r.Right - r.Left - width) / 2 - 4;
    case THintAlignment::Right:
      return r.Right - width - 4;
    case THintAlignment::Left:
      break;
  }
  return r.Left;
}

template <typename Measure, typename Draw, typename DrawLast>
bool THintBox::Wrap(const std::string& line, const TextArea& area, int& k, Measure measure,
                    Draw draw, DrawLast draw_last) {
  const int length = static_cast<int>(line.size());
  int start = 1;  // first character of the current piece
  int brk = 0;    // last blank seen in it
  int i = 1;
  do {
    ++i;
    const TSize candidate = measure(Copy(line, start, i - start));
    if (line[static_cast<size_t>(i - 2)] == ' ') brk = i - 1;
    if (candidate.cx > area.available_width) {
      int last;  // last character of the piece
      int next;  // first character of the next piece
      if (brk != 0) {
        last = brk - 1;  // the blank itself is dropped
        next = brk + 1;
      } else if (i - 1 > start) {
        last = i - 2;
        next = i - 1;
      } else {
        // A single character wider than the whole area: it gets a line of its own and
        // overflows it, so that it is still shown and wrapping always moves on.
        last = start;
        next = start + 1;
      }
      if (area.rect.Top + (k + 1) * candidate.cy >= area.rect.Bottom) return false;
      draw(Copy(line, start, last - start + 1), k, candidate.cy);
      ++k;
      start = next;
      i = start;
      brk = 0;
    }
  } while (i <= length);
  draw_last(From(line, start), k);
  return true;
}

void THintBox::DrawBox() {
  const TextArea area = DrawFrame();
  const TRect& r = area.rect;
  auto measure = [this](const std::string& text) { return canvas_->TextExtent(text); };
  auto draw = [&](const std::string& piece, int k, int h) {
    canvas_->TextOut(r.Left, r.Top + k * h, piece);
  };
  auto draw_last = [&](const std::string& piece, int k) {
    const int h = canvas_->TextExtent(piece).cy;
    if (r.Top + (k + 1) * h < r.Bottom) canvas_->TextOut(r.Left, r.Top + k * h, piece);
  };
  int k = 0;
  for (const std::string& line : lines_) {
    if (!line.empty() && !Wrap(line, area, k, measure, draw, draw_last)) return;
    ++k;
  }
}

void THintBox::DrawBoxEx() {
  if (!parsed_) Parse();
  const TextArea area = DrawFrame();
  if (parsed_lines_.empty()) return;
  canvas_->SetFontStyle(0);

  const TRect& r = area.rect;
  THintAlignment alignment = THintAlignment::Left;
  // Candidates are measured as raw text, tags included, in whatever style is in force.
  auto measure = [this](const std::string& text) { return canvas_->TextExtent(text); };
  auto draw = [&](const std::string& piece, int k, int) {
    const TSize size = TextExtentEx(piece);
    TextOutEx(AlignedX(area, alignment, size.cx), r.Top + k * size.cy, piece);
  };
  auto draw_last = [&](const std::string& piece, int k) {
    const TSize size = TextExtentEx(piece);
    if (r.Top + (k + 1) * size.cy < r.Bottom) {
      TextOutEx(AlignedX(area, alignment, size.cx), r.Top + k * size.cy, piece);
    }
  };

  int k = 0;
  for (size_t index = 0; index < parsed_lines_.size(); ++index) {
    const std::string& line = parsed_lines_[index];
    alignment = line_alignments_[index];
    const TSize size = TextExtentEx(line);
    if (line.empty()) {
      ++k;
      continue;
    }
    if (OnlyContainsTags(line)) {
      // Takes no vertical space; drawing it off the area only applies its style switches.
      TextOutEx(-1, -1, line);
      continue;
    }
    if (size.cx > area.available_width) {
      if (!Wrap(line, area, k, measure, draw, draw_last)) return;
    } else {
      draw_last(line, k);
    }
    ++k;
  }
}

}  // namespace qp
