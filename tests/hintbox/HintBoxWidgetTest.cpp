// The hint box widget rendered offscreen at the dialog's size with the dialog's text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <cstdlib>
#include <string>
#include <vector>

#include "RigheDialogo.h"
#include "hintbox/HintBoxWidget.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

class HintBoxWidgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "hintbox_widget_tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives until the process ends
    }
  }

  HintBoxWidgetTest() {
    // Linux has no MS Sans Serif. Its usual stand-in, DejaVu Sans, is wider: the first line of
    // the text then needs six rows and the last sentence no longer fits in the box. The
    // condensed face is about as wide as the Windows font.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                              QStringLiteral("DejaVu Sans Condensed"));
    panel.setFont(QFont("MS Sans Serif", 8));
    panel.resize(328, 159);
  }

  QWidget panel;  // stands in for the dialog's panel
};

TEST_F(HintBoxWidgetTest, RendersBoxShadowAndTextAtTheDialogSize) {
  auto* widget = new THintBoxWidget(test::RigheDialogo(), &panel);
  widget->setGeometry(4, 4, 320, 151);
  // Rendered through its parent so that what the box leaves unpainted shows the panel.
  QImage whole(panel.size(), QImage::Format_RGB32);
  whole.fill(Qt::magenta);
  panel.render(&whole);
  const QImage image = whole.copy(widget->geometry());

  const QDir dir(QStringLiteral(QUENIPOR_SCREENSHOT_DIR));
  ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
  EXPECT_TRUE(image.save(dir.filePath(QStringLiteral("hintbox.png"))));

  const QRgb grey = qRgb(128, 128, 128);
  const QRgb black = qRgb(0, 0, 0);
  const QRgb parent = panel.palette().color(panel.backgroundRole()).rgb();
  const QRgb inside = widget->palette().color(QPalette::ToolTipBase).rgb();
  ASSERT_NE(inside, black);

  // The shadow: a band 4 pixels wide along the right and bottom edges, starting 4 pixels in.
  for (int y = 4; y < 151; ++y) {
    for (int x = 316; x < 320; ++x) ASSERT_EQ(image.pixel(x, y), grey) << x << "," << y;
  }
  for (int x = 4; x < 320; ++x) {
    for (int y = 147; y < 151; ++y) ASSERT_EQ(image.pixel(x, y), grey) << x << "," << y;
  }
  EXPECT_EQ(image.pixel(318, 1), parent);
  EXPECT_EQ(image.pixel(1, 149), parent);

  // The box: a black outline around 316 x 147 pixels.
  for (int x = 0; x < 316; ++x) {
    ASSERT_EQ(image.pixel(x, 0), black) << x;
    ASSERT_EQ(image.pixel(x, 146), black) << x;
  }
  for (int y = 0; y < 147; ++y) {
    ASSERT_EQ(image.pixel(0, y), black) << y;
    ASSERT_EQ(image.pixel(315, y), black) << y;
  }
  EXPECT_EQ(image.pixel(1, 1), inside);

  // Text is drawn from the top-left of the area and never beyond the wrap width (4 + 308).
  int dark_in_first_row = 0;
  for (int y = 4; y < 16; ++y) {
    for (int x = 4; x < 60; ++x) dark_in_first_row += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
  }
  EXPECT_GT(dark_in_first_row, 20);
  // ... down to the last sentence ("Chiudi per uscire senza convertire."), on the tenth row.
  const int row_height = QFontMetrics(panel.font()).height();
  int dark_in_tenth_row = 0;
  for (int y = 4 + 9 * row_height; y < 4 + 10 * row_height; ++y) {
    for (int x = 4; x < 60; ++x) dark_in_tenth_row += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
  }
  EXPECT_GT(dark_in_tenth_row, 20);
  for (int y = 1; y < 146; ++y) {
    for (int x = 313; x < 315; ++x) ASSERT_EQ(image.pixel(x, y), inside) << x << "," << y;
  }
}

TEST_F(HintBoxWidgetTest, ShadowSizeResizesTheWidget) {
  auto* widget = new THintBoxWidget(&panel);
  widget->setGeometry(4, 4, 320, 151);
  widget->Box().SetShadowSize(10);
  EXPECT_EQ(widget->size(), QSize(326, 157));
  EXPECT_EQ(widget->sizeHint(), QSize(326, 157));
  EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus);
}

}  // namespace
}  // namespace qp
