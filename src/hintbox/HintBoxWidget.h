// THintBoxWidget: the Qt window of a hint box. It owns a THintBox, tells it its size, and
// paints it with a QPainter whenever Qt asks; the box's setters request those paints. The
// widget takes no focus and draws with the font its parent gives it.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "hintbox/HintBox.h"

namespace qp {

class THintBoxWidget : public QWidget {
 public:
  explicit THintBoxWidget(QWidget* parent = nullptr);
  // A widget showing `lines` (Windows-1252 text, markup interpreted) with every other
  // property at its default.
  explicit THintBoxWidget(const std::vector<std::string>& lines, QWidget* parent = nullptr);
  ~THintBoxWidget() override;

  // The box, told the widget's current size first: a hidden widget gets no resize events,
  // and the box's own size changes (ShadowSize) grow from the size the widget really has.
  THintBox& Box();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Host : public THintBoxHost {
   public:
    explicit Host(THintBoxWidget& widget) : widget_(widget) {}
    void RequestPaint() override;
    void SizeChanged(int width, int height) override;

   private:
    THintBoxWidget& widget_;
  };

  Host host_{*this};
  THintBox box_;
};

}  // namespace qp
