// The hint box's GDI surface and window on a display of their own (Wine under Xvfb): the box
// drawn at the dialog's size with the dialog's text and font, the styles and colours of the
// canvas, and the window following the box's own size changes and repaints.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RigheDialogo.h"
#include "hintbox/HintBoxGdi.h"
#include "platform/WindowsApi.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

constexpr COLORREF kColoreGenitore = RGB(0x12, 0x34, 0x56);

// A 32-bit top-down bitmap selected into a memory DC, pixels readable as COLORREF.
class Bitmap {
 public:
  Bitmap(int larghezza, int altezza, COLORREF sfondo) : larghezza_(larghezza) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = larghezza;
    info.bmiHeader.biHeight = -altezza;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ =
        CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    prima_ = SelectObject(dc_, bitmap_);
    const RECT tutto{0, 0, larghezza, altezza};
    SetDCBrushColor(dc_, sfondo);
    FillRect(dc_, &tutto, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }
  ~Bitmap() {
    SelectObject(dc_, prima_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  HDC Dc() const { return dc_; }
  COLORREF Pixel(int x, int y) const {
    GdiFlush();
    const DWORD p = bits_[y * larghezza_ + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  bool Scuro(int x, int y) const {
    const COLORREF c = Pixel(x, y);
    return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 96;
  }

 private:
  int larghezza_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ prima_ = nullptr;
  DWORD* bits_ = nullptr;
};

class HintBoxGdiTest : public ::testing::Test {
 protected:
  HintBoxGdiTest() {
    const HINSTANCE istanza = GetModuleHandleW(nullptr);
    WNDCLASSEXW classe{};
    if (!GetClassInfoExW(istanza, L"PannelloDiProva", &classe)) {
      classe.cbSize = sizeof(classe);
      classe.lpfnWndProc = DefWindowProcW;
      classe.hInstance = istanza;
      classe.hbrBackground = CreateSolidBrush(kColoreGenitore);
      classe.lpszClassName = L"PannelloDiProva";
      RegisterClassExW(&classe);
    }
    // Stands in for the dialog's panel, 328 x 159 of client area.
    pannello = CreateWindowExW(0, L"PannelloDiProva", L"", WS_POPUP | WS_CLIPCHILDREN, 100, 100,
                               328, 159, nullptr, nullptr, istanza, nullptr);
    font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  }
  ~HintBoxGdiTest() override {
    DestroyWindow(pannello);
    DeleteObject(font);
  }

  std::unique_ptr<THintBoxGdi> Crea(const std::vector<std::string>& righe) {
    auto box = std::make_unique<THintBoxGdi>(pannello, 4, 4, 320, 151, righe);
    SendMessageW(box->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return box;
  }

  // The box as WM_PRINTCLIENT draws it, on magenta so that any pixel left out shows.
  static std::unique_ptr<Bitmap> Disegna(THintBoxGdi& box) {
    RECT area{};
    GetClientRect(box.Handle(), &area);
    auto immagine = std::make_unique<Bitmap>(area.right, area.bottom, RGB(255, 0, 255));
    SendMessageW(box.Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(immagine->Dc()),
                 PRF_CLIENT);
    return immagine;
  }

  HWND pannello = nullptr;
  HFONT font = nullptr;
};

TEST_F(HintBoxGdiTest, DrawsBoxShadowAndTextAtTheDialogSize) {
  const auto box = Crea(test::RigheDialogo());
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(box->Handle(), WM_GETFONT, 0, 0)), font);
  const auto immagine = Disegna(*box);
  const COLORREF grigio = RGB(128, 128, 128);
  const COLORREF nero = RGB(0, 0, 0);
  const COLORREF dentro = GetSysColor(COLOR_INFOBK);
  ASSERT_NE(dentro, nero);

  // The shadow: a band 4 pixels wide along the right and bottom edges, starting 4 pixels in;
  // the two corners beside it show the parent.
  for (int y = 4; y < 151; ++y) {
    for (int x = 316; x < 320; ++x) ASSERT_EQ(immagine->Pixel(x, y), grigio) << x << "," << y;
  }
  for (int x = 4; x < 320; ++x) {
    for (int y = 147; y < 151; ++y) ASSERT_EQ(immagine->Pixel(x, y), grigio) << x << "," << y;
  }
  EXPECT_EQ(immagine->Pixel(318, 1), kColoreGenitore);
  EXPECT_EQ(immagine->Pixel(1, 149), kColoreGenitore);

  // The box: a black outline around 316 x 147 pixels, the tooltip colour inside.
  for (int x = 0; x < 316; ++x) {
    ASSERT_EQ(immagine->Pixel(x, 0), nero) << x;
    ASSERT_EQ(immagine->Pixel(x, 146), nero) << x;
  }
  for (int y = 0; y < 147; ++y) {
    ASSERT_EQ(immagine->Pixel(0, y), nero) << y;
    ASSERT_EQ(immagine->Pixel(315, y), nero) << y;
  }
  EXPECT_EQ(immagine->Pixel(1, 1), dentro);

  // Text from the top-left of the area down to the last sentence ("Chiudi per uscire senza
  // convertire.", the tenth row), and never beyond the wrap width (4 + 308).
  TEXTMETRICW metriche{};
  const HDC dc = GetDC(box->Handle());
  const HGDIOBJ prima = SelectObject(dc, font);
  GetTextMetricsW(dc, &metriche);
  SelectObject(dc, prima);
  ReleaseDC(box->Handle(), dc);
  auto scuri_nella_riga = [&](int riga) {
    int n = 0;
    for (int y = 4 + riga * metriche.tmHeight; y < 4 + (riga + 1) * metriche.tmHeight; ++y) {
      for (int x = 4; x < 60; ++x) n += immagine->Scuro(x, y) ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(scuri_nella_riga(0), 20);
  EXPECT_EQ(scuri_nella_riga(5), 0);  // the empty source line
  EXPECT_GT(scuri_nella_riga(9), 20);
  EXPECT_EQ(scuri_nella_riga(10), 0);
  for (int y = 1; y < 146; ++y) {
    for (int x = 313; x < 315; ++x) ASSERT_EQ(immagine->Pixel(x, y), dentro) << x << "," << y;
  }
}

TEST_F(HintBoxGdiTest, CanvasMeasuresAndDrawsEachStyleInItsOwnFont) {
  Bitmap immagine(200, 40, RGB(255, 255, 255));
  {
    THintCanvasGdi canvas(immagine.Dc(), font, {0, 0, 200, 40}, kColoreGenitore);
    EXPECT_EQ(canvas.FontStyle(), 0u);
    const TSize normale = canvas.TextExtent("Converti");
    EXPECT_GT(normale.cx, 20);
    EXPECT_GT(normale.cy, 8);
    canvas.SetFontStyle(fsBold);
    EXPECT_EQ(canvas.FontStyle(), fsBold);
    EXPECT_GT(canvas.TextExtent("Converti").cx, normale.cx);
    canvas.SetFontStyle(0);
    EXPECT_EQ(canvas.TextExtent("Converti"), normale);
    EXPECT_EQ(canvas.TextExtent("").cx, 0);

    // Text in the font colour on an opaque background of the fill colour, from (x, y).
    canvas.SetFillColor(RGB(0, 0, 255));
    canvas.SetFontColor(RGB(255, 0, 0));
    canvas.TextOut(10, 5, "MMMM");
    const TSize mmmm = canvas.TextExtent("MMMM");
    int blu = 0;
    int rossi = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 200; ++x) {
        const COLORREF c = immagine.Pixel(x, y);
        const bool dentro = x >= 10 && x < 10 + mmmm.cx && y >= 5 && y < 5 + mmmm.cy;
        if (!dentro) {
          ASSERT_EQ(c, RGB(255, 255, 255)) << x << "," << y;
          continue;
        }
        blu += c == RGB(0, 0, 255) ? 1 : 0;
        rossi += c == RGB(255, 0, 0) ? 1 : 0;
      }
    }
    EXPECT_GT(blu, 0);
    EXPECT_GT(rossi, 0);

    // Windows-1252 text reaches GDI as the characters it stands for.
    SIZE wide{};
    GetTextExtentPoint32W(immagine.Dc(), L"\u00E0\u00E8\u20AC", 3, &wide);
    EXPECT_EQ(canvas.TextExtent(test::Ansi("àè€")).cx, wide.cx);

    EXPECT_EQ(canvas.ColorToRGB(clInfoBk), static_cast<TColor>(GetSysColor(COLOR_INFOBK)));
    EXPECT_EQ(canvas.ColorToRGB(clWindowText), static_cast<TColor>(GetSysColor(COLOR_WINDOWTEXT)));
    EXPECT_EQ(canvas.ColorToRGB(0x00336699), 0x00336699);
    EXPECT_EQ(canvas.ParentColor(), static_cast<TColor>(kColoreGenitore));
  }
}

TEST_F(HintBoxGdiTest, WindowFollowsTheBoxSizeAndPaintsSetterChangesAtOnce) {
  const auto box = Crea(test::RigheDialogo());
  ShowWindow(pannello, SW_SHOWNOACTIVATE);
  UpdateWindow(pannello);
  EXPECT_FALSE(GetWindowLongPtrW(box->Handle(), GWL_STYLE) & WS_TABSTOP);

  // A new colour is on the window as soon as the setter returns, without a trip through the
  // message queue.
  box->Box().SetColor(0x0000FF00);
  const HDC dc = GetDC(box->Handle());
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 255, 0));
  ReleaseDC(box->Handle(), dc);

  box->Box().SetShadowSize(10);
  RECT area{};
  GetClientRect(box->Handle(), &area);
  EXPECT_EQ(area.right, 326);
  EXPECT_EQ(area.bottom, 157);
  EXPECT_EQ(box->Box().Width(), 326);
}

TEST_F(HintBoxGdiTest, WindowDestroyedWithItsParentLeavesTheBoxAlone) {
  auto box = Crea(test::RigheDialogo());
  DestroyWindow(pannello);
  pannello = nullptr;
  EXPECT_EQ(box->Handle(), nullptr);
  box->Box().SetColor(0x000000FF);  // no window to paint: nothing happens
  box.reset();
}

}  // namespace
}  // namespace qp
