#include "hintbox/HintBoxWidget.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include "platform/Text.h"

namespace qp {

namespace {

QColor ToQColor(TColor color) {
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor FromQColor(const QColor& color) {
  return static_cast<TColor>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

// The Windows system colour indices mapped onto the nearest role of the widget's palette.
QPalette::ColorRole SystemColorRole(int index) {
  switch (index) {
    case 5:  // COLOR_WINDOW
      return QPalette::Base;
    case 7:  // COLOR_MENUTEXT
    case 8:  // COLOR_WINDOWTEXT
      return QPalette::WindowText;
    case 13:  // COLOR_HIGHLIGHT
      return QPalette::Highlight;
    case 14:  // COLOR_HIGHLIGHTTEXT
      return QPalette::HighlightedText;
    case 15:  // COLOR_BTNFACE
      return QPalette::Button;
    case 16:  // COLOR_BTNSHADOW
      return QPalette::Dark;
    case 18:  // COLOR_BTNTEXT
      return QPalette::ButtonText;
    case 20:  // COLOR_BTNHIGHLIGHT
      return QPalette::Light;
    case 21:  // COLOR_3DDKSHADOW
      return QPalette::Shadow;
    case 22:  // COLOR_3DLIGHT
      return QPalette::Midlight;
    case 23:  // COLOR_INFOTEXT
      return QPalette::ToolTipText;
    case 24:  // COLOR_INFOBK
      return QPalette::ToolTipBase;
    default:
      return QPalette::Window;
  }
}

QString ToQString(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

// The box's canvas for the length of one paint event.
class PainterCanvas : public THintCanvas {
 public:
  PainterCanvas(QWidget& widget, QPainter& painter, const QRect& clip)
      : widget_(widget), painter_(painter), clip_(clip), font_(widget.font()) {
    painter_.setFont(font_);
    style_ = (font_.bold() ? fsBold : 0) | (font_.italic() ? fsItalic : 0) |
             (font_.underline() ? fsUnderline : 0) | (font_.strikeOut() ? fsStrikeOut : 0);
  }

  void FillRect(const TRect& rect, TColor color) override {
    painter_.fillRect(ToQRect(rect), ToQColor(color));
  }

  // Filled in two steps rather than stroked with a pen, so the outline lands exactly on the
  // outer pixels of the rectangle whatever the painter's pen geometry.
  void Rectangle(const TRect& rect, TColor interior) override {
    painter_.fillRect(ToQRect(rect), Qt::black);
    painter_.fillRect(ToQRect({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1}),
                      ToQColor(interior));
  }

  TRect ClipRect() const override {
    return {clip_.left(), clip_.top(), clip_.right() + 1, clip_.bottom() + 1};
  }

  void TextOut(int x, int y, std::string_view text) override {
    if (text.empty()) return;
    const QString s = ToQString(text);
    const QFontMetrics metrics(font_);
    painter_.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), fill_);
    painter_.setPen(font_color_);
    painter_.drawText(x, y + metrics.ascent(), s);
  }

  TSize TextExtent(std::string_view text) override {
    const QFontMetrics metrics(font_);
    return {metrics.horizontalAdvance(ToQString(text)), metrics.height()};
  }

  void SetFillColor(TColor color) override { fill_ = ToQColor(color); }
  void SetFontColor(TColor color) override { font_color_ = ToQColor(color); }
  TFontStyles FontStyle() const override { return style_; }

  void SetFontStyle(TFontStyles style) override {
    style_ = style;
    font_.setBold((style & fsBold) != 0);
    font_.setItalic((style & fsItalic) != 0);
    font_.setUnderline((style & fsUnderline) != 0);
    font_.setStrikeOut((style & fsStrikeOut) != 0);
    painter_.setFont(font_);
  }

  TColor ParentColor() const override {
    const QWidget* parent = widget_.parentWidget();
    if (parent == nullptr) return FromQColor(widget_.palette().color(QPalette::Window));
    return FromQColor(parent->palette().color(parent->backgroundRole()));
  }

  TColor ColorToRGB(TColor color) const override {
    if (!IsSystemColor(color)) return color;
    return FromQColor(widget_.palette().color(SystemColorRole(SystemColorIndex(color))));
  }

 private:
  static QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  }

  QWidget& widget_;
  QPainter& painter_;
  QRect clip_;
  QFont font_;
  TFontStyles style_ = 0;
  QColor fill_;
  QColor font_color_;
};

}  // namespace

// Qt lets a widget draw only inside its paint event, so the box's "paint at once" becomes
// update(): the paint follows as soon as control returns to the event loop.
void THintBoxWidget::Host::RequestPaint() { widget_.update(); }

void THintBoxWidget::Host::SizeChanged(int width, int height) { widget_.resize(width, height); }

THintBoxWidget::THintBoxWidget(QWidget* parent) : QWidget(parent) {
  // Not opaque: the two corners beside the shadow show the parent's background.
  setFocusPolicy(Qt::NoFocus);
  box_.SetHost(&host_);
  resize(box_.Width(), box_.Height());
}

THintBoxWidget::THintBoxWidget(const std::vector<std::string>& lines, QWidget* parent)
    : THintBoxWidget(parent) {
  box_.SetLines(lines);
}

THintBoxWidget::~THintBoxWidget() { box_.SetHost(nullptr); }

THintBox& THintBoxWidget::Box() {
  box_.SetBounds(width(), height());
  return box_;
}

QSize THintBoxWidget::sizeHint() const { return QSize(box_.Width(), box_.Height()); }

void THintBoxWidget::paintEvent(QPaintEvent* event) {
  box_.SetBounds(width(), height());
  QPainter painter(this);
  PainterCanvas canvas(*this, painter, event->rect());
  box_.PaintOn(canvas);
}

void THintBoxWidget::resizeEvent(QResizeEvent* event) {
  box_.SetBounds(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

}  // namespace qp
