// Measuring and drawing styled runs, the box and its shadow, wrapping and line placement,
// and what each property change does. Drawn on a recording canvas with a fixed-width font
// (6 pixels a character, 7 in bold, 13 high) at the dialog's size, 320 x 151.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hintbox/HintBox.h"
#include "hintbox/RecordingCanvas.h"

namespace qp {
namespace {

using test::DrawOp;
using test::kLineHeight;

// Fixture whose box is 320 x 151 and already has the recording canvas attached, so a setter that
// repaints draws on the recorder at once. Tests that need a clean recording go through PaintLines
// or Repaint, which empty the list of operations before the one paint they look at.
class HintBoxPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.SetBounds(320, 151);
    box.SetCanvas(&canvas);
  }

  // Sets the lines without painting on the recorder, then paints once.
  void PaintLines(const std::vector<std::string>& lines) {
    // With a canvas attached, SetLines would paint immediately. Detaching it keeps that extra
    // paint off the recorder and leaves the canvas font style as the test set it, so only the
    // paint in Repaint is seen.
    box.SetCanvas(nullptr);
    box.SetLines(lines);
    box.SetCanvas(&canvas);
    Repaint();
  }

  void Repaint() {
    // Clearing comes first because the tests index operations from the start: ops[0] has to be the
    // first one of this paint. The font style on the canvas is not reset here.
    canvas.ops.clear();
    box.Paint();
  }

  // Joins the pieces with nothing between them, so it tells which text was drawn but not where a
  // row ended.
  std::string AllVisibleText() const {
    std::string text;
    for (const DrawOp& op : canvas.VisibleTexts()) text += op.text;
    return text;
  }

  // Top of display row k, counted from 0: the text starts 4 pixels down and each row is one line
  // height. With 13 pixels, row 1 is at 17 and row 9 at 121.
  static int Row(int k) { return 4 + k * kLineHeight; }

  // Declared before the box, which keeps a pointer to it: members are destroyed in reverse order,
  // so the canvas outlives the box.
  test::RecordingCanvas canvas;
  THintBox box;
};

// One expected call to the canvas: the text, its left edge and the style in force. The defaulted
// comparison lets whole vectors of runs be checked in one EXPECT_EQ.
struct StyledRun {
  std::string text;
  int x;
  TFontStyles style;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// GoogleTest finds this by argument lookup and uses it when a comparison fails; without it a run
// would be printed as raw bytes.
void PrintTo(const StyledRun& run, std::ostream* os) {
  *os << "{\"" << run.text << "\", " << run.x << ", " << run.style << "}";
}

TEST_F(HintBoxPaintTest, StyleTagsSplitALineIntoRuns) {
  // In the first case "a" takes 6 pixels, so "bc" starts at 16; bold makes it 14 wide, so the next
  // run starts at 30. The unknown <x> is kept as text but still ends its run: "d<x>" is 24 wide
  // and "e" starts at 54. A tag at the start gives an empty run before it, while one at the end
  // changes the style without adding a run.
  const struct {
    const char* line;
    std::vector<StyledRun> runs;  // drawn from x = 10
    TFontStyles style_after;
  } cases[] = {
      {"a<b>bc</b>d<x>e<I>f",
       {{"a", 10, 0}, {"bc", 16, fsBold}, {"d<x>", 30, 0}, {"e", 54, 0}, {"f", 60, fsItalic}},
       fsItalic},
      {"a>b<B>c", {{"a>b", 10, 0}, {"c", 28, fsBold}}, fsBold},
      {"<u><STRIKE>x</u>",
       {{"", 10, 0}, {"", 10, fsUnderline}, {"x", 10, fsUnderline | fsStrikeOut}},
       fsStrikeOut},
      {"<b>x<b>y</i>z",
       {{"", 10, 0}, {"x", 10, fsBold}, {"y", 17, fsBold}, {"z", 24, fsBold}},
       fsBold},
      {"a < b", {{"a < b", 10, 0}}, 0},
  };
  for (const auto& c : cases) {
    canvas.ops.clear();
    // TextOutEx leaves the last style on the canvas, so each case has to start again from plain.
    canvas.SetFontStyle(0);
    box.TextOutEx(10, 20, c.line);
    std::vector<StyledRun> runs;
    for (const DrawOp& op : canvas.ops) {
      EXPECT_EQ(op.y, 20) << c.line;
      runs.push_back({op.text, op.x, op.style});
    }
    EXPECT_EQ(runs, c.runs) << c.line;
    EXPECT_EQ(canvas.FontStyle(), c.style_after) << c.line;
  }
}

// The width adds up run by run: "a" 6, bold "bc" 14, "d<x>" 24 and "e" 6 make 50. Measurement
// starts from the style found on the canvas, so with bold on, "ab</B>c" is 7 + 7 + 6, and that
// style is put back afterwards.
TEST_F(HintBoxPaintTest, MeasuringAppliesTagsButLeavesTheStyleAlone) {
  canvas.SetFontStyle(fsItalic);
  EXPECT_EQ(box.TextExtentEx("a<b>bc</b>d<x>e"), (TSize{6 + 14 + 24 + 6, kLineHeight}));
  EXPECT_EQ(canvas.FontStyle(), fsItalic);
  canvas.SetFontStyle(fsBold);
  EXPECT_EQ(box.TextExtentEx("ab</B>c"), (TSize{7 + 7 + 6, kLineHeight}));
  EXPECT_EQ(canvas.FontStyle(), fsBold);
  // Even the height is 0 here, although an empty line still takes a full row when painted.
  EXPECT_EQ(box.TextExtentEx(""), (TSize{0, 0}));
}

// The order matters: the shadow rectangle is filled first and the box, 4 pixels smaller each way,
// covers all of it but the band at the right and bottom. Text comes last, on the box colour
// already resolved to RGB.
TEST_F(HintBoxPaintTest, BoxShadowAndTextAtTheDialogSize) {
  PaintLines({"Ciao"});
  ASSERT_EQ(canvas.ops.size(), 3u);
  EXPECT_EQ(canvas.ops[0].kind, DrawOp::Fill);
  EXPECT_EQ(canvas.ops[0].rect, (TRect{4, 4, 320, 151}));
  EXPECT_EQ(canvas.ops[0].color, clGray);
  EXPECT_EQ(canvas.ops[1].kind, DrawOp::Rectangle);
  EXPECT_EQ(canvas.ops[1].rect, (TRect{0, 0, 316, 147}));  // 316 x 147
  EXPECT_EQ(canvas.ops[1].color, test::kInfoBkRGB);
  const DrawOp& text = canvas.ops[2];
  EXPECT_EQ(text.text, "Ciao");
  EXPECT_EQ(text.x, 4);
  EXPECT_EQ(text.y, 4);
  EXPECT_EQ(text.color, test::kInfoBkRGB);  // background behind the text
  EXPECT_EQ(text.font_color, test::kWindowTextRGB);
}

TEST_F(HintBoxPaintTest, EmptyLinesDrawOnlyBoxAndShadow) {
  PaintLines({});
  ASSERT_EQ(canvas.ops.size(), 2u);
  EXPECT_EQ(canvas.ops[0].kind, DrawOp::Fill);
  EXPECT_EQ(canvas.ops[1].kind, DrawOp::Rectangle);
}

TEST_F(HintBoxPaintTest, WrapsAt308PixelsAndDrawsEveryCharacterOnce) {
  // 308 pixels hold 51 characters of 6 pixels (306), so this word splits into 51, 51 and 28
  // characters, with none lost or repeated at the cuts.
  std::string word;  // no blanks: 130 characters, 780 pixels
  for (int i = 0; i < 130; ++i) word += static_cast<char>('a' + i % 26);
  for (bool markup : {true, false}) {
    // Detached before the mode switch, which would otherwise paint; PaintLines attaches the canvas
    // again.
    box.SetCanvas(nullptr);
    box.SetHTMLFormatting(markup);
    PaintLines({std::string(51, 'x'), std::string(52, 'y'), word});
    const std::vector<DrawOp> texts = canvas.VisibleTexts();
    ASSERT_EQ(texts.size(), 6u) << markup;
    EXPECT_EQ(texts[0].text, std::string(51, 'x')) << "306 pixels fit";
    EXPECT_EQ(texts[1].text, std::string(51, 'y')) << "312 pixels do not";
    EXPECT_EQ(texts[2].text, "y");
    EXPECT_EQ(texts[3].text, word.substr(0, 51));
    EXPECT_EQ(texts[4].text, word.substr(51, 51));
    EXPECT_EQ(texts[5].text, word.substr(102));
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(texts[i].x, 4);
      EXPECT_EQ(texts[i].y, Row(static_cast<int>(i)));
    }
  }
}

TEST_F(HintBoxPaintTest, WrapsAtTheLastBlankAndDropsIt) {
  // The line is 58 characters, 348 pixels. The limit is passed among the b's, so the cut goes back
  // to the blank after the a's. That blank belongs to neither piece, while the one before "c" is
  // no cut point and stays.
  PaintLines({std::string(45, 'a') + " " + std::string(10, 'b') + " c"});
  const std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, std::string(45, 'a'));
  EXPECT_EQ(texts[1].text, std::string(10, 'b') + " c");
  EXPECT_EQ(texts[1].y, Row(1));
}

// A piece takes at least one character even when none fits, which keeps the wrapping moving
// forward through the text.
TEST_F(HintBoxPaintTest, ACharacterWiderThanTheAreaGetsALineOfItsOwn) {
  box.SetBounds(16, 151);  // (12 - 4) - 4 = 4 pixels available, less than one character
  PaintLines({"abc"});
  const std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(texts[i].text, std::string(1, "abc"[i]));
    EXPECT_EQ(texts[i].y, Row(static_cast<int>(i)));
  }
}

// Each piece of a wrapped line keeps the alignment of its line but is placed by its own drawn
// width, tags left out. Centred, 280 pixels start at 16 and 140 at 86; to the right they start at
// 32 and 172.
TEST_F(HintBoxPaintTest, AlignedPiecesArePlacedByTheirOwnWidths) {
  // The candidates are measured raw, tags included, in the style in force: the first cut
  // comes at 52 raw plain characters (the blank after the a's), the rest is measured bold.
  const std::string body = "<b>" + std::string(40, 'a') + " " + std::string(20, 'b') + "</b>";
  const struct {
    const char* tag;
    int first_x;  // 40 bold characters, 280 pixels
    int last_x;   // 20 bold characters, 140 pixels
  } cases[] = {
      {"CENTER", (312 - 280) / 2, (312 - 140) / 2},
      {"RIGHT", 312 - 280, 312 - 140},
  };
  for (const auto& c : cases) {
    // The second line repeats the alignment tag. It is measured plain, 18 pixels, because the </b>
    // closing the first line has ended the bold.
    PaintLines({std::string("<") + c.tag + ">" + body, "<" + std::string(c.tag) + ">abc"});
    const std::vector<DrawOp> texts = canvas.VisibleTexts();
    ASSERT_EQ(texts.size(), 3u) << c.tag;
    EXPECT_EQ(texts[0].text, std::string(40, 'a'));
    EXPECT_EQ(texts[0].style, fsBold);
    EXPECT_EQ(texts[0].x, c.first_x) << c.tag;
    EXPECT_EQ(texts[0].y, Row(0));
    EXPECT_EQ(texts[1].text, std::string(20, 'b'));
    EXPECT_EQ(texts[1].x, c.last_x) << c.tag;
    EXPECT_EQ(texts[1].y, Row(1));
    EXPECT_EQ(texts[2].text, "abc");
    EXPECT_EQ(texts[2].x, std::string(c.tag) == "CENTER" ? (312 - 18) / 2 : 312 - 18);
    EXPECT_EQ(texts[2].y, Row(2));
  }
}

// Since the closing tag is broken in two, it never takes effect, and the second piece is still
// underlined.
TEST_F(HintBoxPaintTest, ACutCanFallInsideATag) {
  // Raw, "<u>" and the a's fill 48 of the 51 characters that fit, so the cut comes inside
  // "</u>" before any blank is seen; both halves of the tag are then drawn as text.
  PaintLines({"<u>" + std::string(45, 'a') + "</u> " + std::string(10, 'b')});
  const std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, std::string(45, 'a') + "</u");
  EXPECT_EQ(texts[0].style, fsUnderline);
  EXPECT_EQ(texts[1].text, "> " + std::string(10, 'b'));
  EXPECT_EQ(texts[1].style, fsUnderline);
  EXPECT_EQ(texts[1].y, Row(1));
}

TEST_F(HintBoxPaintTest, APieceThatWouldNotFitStopsThePaint) {
  // Ten rows fit between 4 and 147. A wrapped line whose second piece would land on the
  // eleventh row ends the paint: not even the style switch of the next line is applied.
  std::vector<std::string> lines;
  for (int i = 0; i < 9; ++i) lines.push_back("riga" + std::to_string(i));
  // This line starts on row 9, the last that fits; its second piece would need row 10, at y = 134.
  lines.push_back(std::string(130, 'x'));
  lines.push_back("<b>");
  lines.push_back("dopo");
  PaintLines(lines);
  const DrawOp& last = canvas.ops.back();
  EXPECT_EQ(last.kind, DrawOp::Text);
  EXPECT_EQ(last.text, std::string(51, 'x'));
  EXPECT_EQ(last.y, Row(9));

  // A last piece that does not fit is only skipped: painting goes on with the next line.
  lines[9] = "x";
  // The extra first line pushes "riga8" to row 9 and "x" to row 10, where it is left out.
  lines.insert(lines.begin(), "prima");
  PaintLines(lines);
  EXPECT_EQ(canvas.VisibleTexts().back().text, "riga8");
  EXPECT_EQ(canvas.VisibleTexts().back().y, Row(9));
  // A line of tags alone is drawn at (-1, -1), off the box, just to switch the style. Finding it
  // last shows that the paint went on after the skipped "x".
  const DrawOp& tags = canvas.ops.back();
  EXPECT_EQ(tags.x, -1);
  EXPECT_EQ(tags.y, -1);
}

TEST_F(HintBoxPaintTest, EmptyLinesTakeARowAndTagOnlyLinesNone) {
  // Row 2 for "b" means the middle line took a row, row 1 that it did not. An unknown <x> alone
  // counts as text, but between known tags at both ends the line takes no row.
  const struct {
    std::vector<std::string> lines;
    int row_of_b;
    TFontStyles style_of_b;
  } cases[] = {
      {{"a", "", "b"}, 2, 0},
      {{"a", "<b>", "b"}, 1, fsBold},
      {{"a", "<b><x></b>", "b"}, 1, 0},
      {{"a", "<x>", "b"}, 2, 0},  // not only tags: drawn as text
  };
  for (const auto& c : cases) {
    PaintLines(c.lines);
    const DrawOp b = canvas.VisibleTexts().back();  // a copy: the list is a temporary
    EXPECT_EQ(b.text, "b");
    EXPECT_EQ(b.y, Row(c.row_of_b)) << c.lines[1];
    EXPECT_EQ(b.style, c.style_of_b) << c.lines[1];
  }
}

TEST_F(HintBoxPaintTest, BoldCarriesOverDisplayLinesUntilTheNextPaint) {
  PaintLines({"x", "<b>abc", "def"});
  std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].style, 0u);
  EXPECT_EQ(texts[1].style, fsBold);
  EXPECT_EQ(texts[2].style, fsBold);
  // Checks that bold is really left on the canvas; otherwise the plain first row after the repaint
  // would prove nothing.
  ASSERT_EQ(canvas.FontStyle(), fsBold);

  Repaint();
  texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].style, 0u);
}

// A change of shadow size resizes the control by the difference, so the box itself keeps its size.
// SetBounds does the opposite: the control is fixed and the box gets what the shadow leaves.
TEST_F(HintBoxPaintTest, ShadowSize) {
  // 0: the control shrinks by 4; at 320 x 151 the box takes all of it and hides the shadow.
  box.SetShadowSize(0);
  EXPECT_EQ(box.Width(), 316);
  EXPECT_EQ(box.Height(), 147);
  box.SetBounds(320, 151);
  // 53 characters need 318 pixels and wrap; 52 need 312 and fit.
  PaintLines({std::string(53, 'a')});
  EXPECT_EQ(canvas.ops[0].rect, (TRect{0, 0, 320, 151}));
  EXPECT_EQ(canvas.ops[1].rect, (TRect{0, 0, 320, 151}));
  EXPECT_EQ(canvas.VisibleTexts()[0].text, std::string(52, 'a'));  // 316 pixels available

  // Negative: nothing happens, not even a paint.
  canvas.ops.clear();
  box.SetShadowSize(-1);
  EXPECT_EQ(box.ShadowSize(), 0);
  EXPECT_EQ(box.Width(), 320);
  EXPECT_TRUE(canvas.ops.empty());

  // 4 -> 10: six pixels wider and taller, painted at once.
  box.SetShadowSize(4);
  // Going from 0 to 4 has just widened the control to 324 x 155, so the starting size is set again
  // before the step to 10.
  box.SetBounds(320, 151);
  canvas.ops.clear();
  box.SetShadowSize(10);
  EXPECT_EQ(box.Width(), 326);
  EXPECT_EQ(box.Height(), 157);
  ASSERT_GE(canvas.ops.size(), 2u);
  EXPECT_EQ(canvas.ops[0].rect, (TRect{10, 10, 326, 157}));
  EXPECT_EQ(canvas.ops[1].rect, (TRect{0, 0, 316, 147}));
}

TEST_F(HintBoxPaintTest, WithoutTheBoxTheAreaTakesTheParentsColour) {
  // Without the box, the area filled is the canvas's clip rectangle, so the test sets it to the
  // whole control.
  canvas.clip = {0, 0, 320, 151};
  box.SetCanvas(nullptr);
  box.SetHintBox(false);
  PaintLines({std::string(52, 'a')});
  ASSERT_EQ(canvas.ops[0].kind, DrawOp::Fill);
  EXPECT_EQ(canvas.ops[0].rect, canvas.clip);
  EXPECT_EQ(canvas.ops[0].color, test::kParentRGB);
  for (const DrawOp& op : canvas.ops) EXPECT_NE(op.kind, DrawOp::Rectangle);
  const std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 1u);  // 312 pixels fit in 320 - 4
  EXPECT_EQ(texts[0].x, 0);
  EXPECT_EQ(texts[0].y, 0);
  EXPECT_EQ(texts[0].color, test::kParentRGB);
}

// With markup off a paint does not reset the font style, unlike a markup paint, so the italic set
// beforehand stays. The empty line gives no visible text but uses row 1, which puts the last line
// on row 2.
TEST_F(HintBoxPaintTest, PlainModeDrawsTagsAsTextInTheStyleItFinds) {
  box.SetCanvas(nullptr);
  box.SetHTMLFormatting(false);
  canvas.SetFontStyle(fsItalic);
  PaintLines({"<b>Converti</b>", "", "<CENTER>x"});
  const std::vector<DrawOp> texts = canvas.VisibleTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "<b>Converti</b>");
  EXPECT_EQ(texts[0].style, fsItalic);
  EXPECT_EQ(texts[1].text, "<CENTER>x");
  EXPECT_EQ(texts[1].x, 4);
  EXPECT_EQ(texts[1].y, Row(2));
}

TEST_F(HintBoxPaintTest, LinesChangedInPlaceShowAfterUpdate) {
  PaintLines({"vecchio"});
  // Writing through Lines() bypasses the setter, so the parsed copy that Paint draws from stays
  // old until Update parses again.
  box.Lines()[0] = "nuovo";
  Repaint();
  EXPECT_EQ(AllVisibleText(), "vecchio");
  canvas.ops.clear();
  box.Update();
  EXPECT_EQ(AllVisibleText(), "nuovo");
}

// A paint parses by itself only when nothing has been parsed yet; this is what makes lines filled
// in place before the first paint appear.
TEST_F(HintBoxPaintTest, FirstPaintParsesLinesSetInPlace) {
  THintBox fresh;
  fresh.SetBounds(320, 151);
  fresh.Lines() = {"<CENTER>abc"};
  EXPECT_FALSE(fresh.HasParsedLines());
  fresh.SetCanvas(&canvas);
  fresh.Paint();
  EXPECT_TRUE(fresh.HasParsedLines());
  ASSERT_EQ(canvas.VisibleTexts().size(), 1u);
  EXPECT_EQ(canvas.VisibleTexts()[0].text, "abc");
  EXPECT_EQ(canvas.VisibleTexts()[0].x, (312 - 18) / 2);
}

TEST(HintBoxPropertiesTest, Defaults) {
  THintBox box;
  EXPECT_EQ(box.Width(), 200);
  EXPECT_EQ(box.Height(), 200);
  EXPECT_EQ(box.Color(), -2147483624);
  // The same default read as unsigned: the colour type is signed, so a value with the top bit set
  // shows as negative.
  EXPECT_EQ(static_cast<std::uint32_t>(box.Color()), 0x80000018u);
  EXPECT_EQ(box.ShadowColor(), 8421504);
  EXPECT_EQ(box.ShadowSize(), 4);
  EXPECT_TRUE(box.HTMLFormatting());
  EXPECT_TRUE(box.DrawHintBox());
  EXPECT_TRUE(box.Lines().empty());
  EXPECT_FALSE(box.HasParsedLines());
}

// Counts paints and parses.
class CountingBox : public THintBox {
 public:
  // Counts the call and then passes it on, so the box behaves as usual. This works because the
  // setters reach Paint and Parse through virtual calls.
  void Paint() override {
    ++paints;
    THintBox::Paint();
  }
  void Parse() override {
    ++parses;
    THintBox::Parse();
  }
  int paints = 0;
  int parses = 0;
};

TEST(HintBoxPropertiesTest, WhichChangesParseAndPaint) {
  // The markup field is the mode before the change. Setting an equal colour, size or flag does
  // nothing, but SetLines does not compare and always parses and paints. Parsing happens only when
  // markup is on after the change, so switching it off costs one paint and no parse.
  const struct {
    const char* what;
    bool markup;
    std::function<void(THintBox&)> change;
    int paints;
    int parses;
  } cases[] = {
      {"same colour", true, [](THintBox& b) { b.SetColor(clInfoBk); }, 0, 0},
      {"new colour", true, [](THintBox& b) { b.SetColor(0xFF); }, 1, 0},
      {"same shadow colour", true, [](THintBox& b) { b.SetShadowColor(clGray); }, 0, 0},
      {"new shadow colour", true, [](THintBox& b) { b.SetShadowColor(0); }, 1, 0},
      {"same lines, markup", true, [](THintBox& b) { b.SetLines(b.Lines()); }, 1, 1},
      {"lines, plain", false, [](THintBox& b) { b.SetLines({"<b>x"}); }, 1, 0},
      {"markup off", true, [](THintBox& b) { b.SetHTMLFormatting(false); }, 1, 0},
      {"markup on", false, [](THintBox& b) { b.SetHTMLFormatting(true); }, 1, 1},
      {"markup unchanged", true, [](THintBox& b) { b.SetHTMLFormatting(true); }, 0, 0},
      {"box off", true, [](THintBox& b) { b.SetHintBox(false); }, 1, 0},
      {"box unchanged", true, [](THintBox& b) { b.SetHintBox(true); }, 0, 0},
      {"same shadow size", true, [](THintBox& b) { b.SetShadowSize(4); }, 0, 0},
      {"negative shadow size", true, [](THintBox& b) { b.SetShadowSize(-1); }, 0, 0},
      {"new shadow size", true, [](THintBox& b) { b.SetShadowSize(2); }, 1, 0},
      {"update, markup", true, [](THintBox& b) { b.Update(); }, 1, 1},
      {"update, plain", false, [](THintBox& b) { b.Update(); }, 1, 0},
      {"lines changed in place", true, [](THintBox& b) { b.Lines().push_back("x"); }, 0, 0},
  };
  for (const auto& c : cases) {
    CountingBox box;
    test::RecordingCanvas canvas;
    box.SetHTMLFormatting(c.markup);
    box.SetLines({"a"});
    box.SetCanvas(&canvas);
    // Preparing the box may already have parsed, so the counts start only here, with the canvas
    // attached.
    box.paints = box.parses = 0;
    c.change(box);
    EXPECT_EQ(box.paints, c.paints) << c.what;
    EXPECT_EQ(box.parses, c.parses) << c.what;
  }
}

// Only records what the box asks for and never paints in reply, so a paint counted by the box
// would be one it started itself.
class RecordingHost : public THintBoxHost {
 public:
  void RequestPaint() override { ++paint_requests; }
  void SizeChanged(int width, int height) override { sizes.push_back({width, height}); }
  int paint_requests = 0;
  std::vector<TSize> sizes;
};

// Both setters turn into requests, giving 2 with no direct paint. Only the shadow change reports a
// size: from 4 to 10 adds 6 to the default 200 x 200.
TEST(HintBoxPropertiesTest, WithoutACanvasTheHostIsAskedToPaint) {
  CountingBox box;
  RecordingHost host;
  box.SetHost(&host);
  box.SetColor(0xFF);
  box.SetShadowSize(10);
  EXPECT_EQ(host.paint_requests, 2);
  EXPECT_EQ(box.paints, 0);
  EXPECT_EQ(host.sizes, (std::vector<TSize>{{206, 206}}));
}

}  // namespace
}  // namespace qp
