// The native dialog on a display of its own (Wine under Xvfb): its controls by component name,
// their places, captions and fonts, the focus and the keys as the message loop hands them over,
// the driver reached through the buttons (its run on a worker thread, the window answering
// meanwhile), and scaling to another dpi. Boxes are recorded, never shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "FaseTrattenuta.h"
#include "PosizioniControlli.h"
#include "hintbox/HintBoxGdi.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "platform/WindowsApi.h"
// After windows.h, which it builds on.
#include <commctrl.h>

#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/FormConversioneTesti.h"
#include "shell/FormConversioneWin32.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::Ansi;
using ::testing::Contains;
using ::testing::IsEmpty;

struct Rettangolo {
  int x, y, larghezza, altezza;
  friend bool operator==(const Rettangolo&, const Rettangolo&) = default;
};

void PrintTo(const Rettangolo& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ", " << p.larghezza << " x " << p.altezza << ")";
}

// A control's rectangle in its parent's client coordinates.
Rettangolo RettangoloDi(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::string TestoDi(HWND hwnd) {
  // The extra character makes room for the terminator that GetWindowTextW writes. Resizing to the
  // number of characters copied removes it again, so an empty window text gives an empty string.
  std::wstring testo(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  testo.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, testo.data(), static_cast<int>(testo.size()))));
  // wchar_t has 16 bits on Windows, so the UTF-16 units can be copied one by one.
  return Utf16ToCp1252(std::u16string(testo.begin(), testo.end()));
}

void ImpostaTesto(HWND hwnd, const std::string& cp1252) {
  const std::u16string utf16 = Cp1252ToUtf16(cp1252);
  SetWindowTextW(hwnd, std::wstring(utf16.begin(), utf16.end()).c_str());
}

LOGFONTW FontDi(HWND hwnd) {
  LOGFONTW font{};
  // A control that still uses the system font answers WM_GETFONT with null, which the check
  // reports; the returned structure then stays all zero. The handle is only borrowed from the
  // control and must not be deleted here.
  const auto hfont = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  EXPECT_NE(hfont, nullptr);
  GetObjectW(hfont, sizeof(font), &font);
  return font;
}

// What the window shows of `hwnd`, as 0x00RRGGBB pixels, drawn through WM_PRINT.
struct Immagine {
  int larghezza = 0;
  int altezza = 0;
  std::vector<DWORD> pixel;
  // A COLORREF keeps red in its lowest byte while the pixels keep blue there, so the colour is
  // rebuilt first: RGB(255, 0, 0) is 0x0000FF and is searched for as 0xFF0000. The mask drops the
  // top byte of each pixel, which carries no colour.
  int Conta(COLORREF colore) const {
    const DWORD cercato = (GetRValue(colore) << 16) | (GetGValue(colore) << 8) | GetBValue(colore);
    int n = 0;
    for (DWORD p : pixel) n += (p & 0xFFFFFF) == cercato ? 1 : 0;
    return n;
  }
};

Immagine Cattura(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  Immagine immagine;
  immagine.larghezza = r.right - r.left;
  immagine.altezza = r.bottom - r.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = immagine.larghezza;
  // A negative height makes the bitmap top-down, so the first pixel is the upper left one.
  info.bmiHeader.biHeight = -immagine.altezza;
  info.bmiHeader.biPlanes = 1;
  // With 32 bits per pixel the rows have no padding, so the whole image is one run of width times
  // height DWORDs.
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ prima = SelectObject(dc, bitmap);
  SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc),
               PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
  // GDI may hold drawing calls back in a batch; they must be finished before the bits are read
  // directly.
  GdiFlush();
  const auto* p = static_cast<const DWORD*>(bits);
  // The bits belong to the bitmap and vanish with DeleteObject, so they are copied first.
  immagine.pixel.assign(p, p + immagine.larghezza * immagine.altezza);
  // A bitmap cannot be deleted properly while it is selected into a device context, so the
  // previous one goes back in before the cleanup.
  SelectObject(dc, prima);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return immagine;
}

// Text of the status line at every paint, recorded by a window procedure put in front of the
// label's own.
std::vector<std::string>* g_dipinti = nullptr;
// Holds the label's own procedure while RegistraDipinto stands in front of it; every message is
// forwarded through it, so it has to be valid for as long as the hook is installed.
WNDPROC g_procedura_stato = nullptr;
LRESULT CALLBACK RegistraDipinto(HWND hwnd, UINT messaggio, WPARAM wparam, LPARAM lparam) {
  // The text is taken before the label draws. A null g_dipinti turns recording off while messages
  // still pass through.
  if (messaggio == WM_PAINT && g_dipinti != nullptr) g_dipinti->push_back(TestoDi(hwnd));
  // The value that SetWindowLongPtrW returns may be a handle rather than a plain function address,
  // so it has to be called through CallWindowProcW.
  return CallWindowProcW(g_procedura_stato, hwnd, messaggio, wparam, lparam);
}

class DialogWin32Test : public ::testing::Test {
 protected:
  DialogWin32Test() : app(display) {
    app.SetTitle("Quenipor");
    test::WriteFile(installazione / "Tarvelonica.exe", "");
    for (const char* folder : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
      fs::create_directories(installazione / folder);
    }
    // As at start-up: the phases and the registry find the data modules by name.
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    form = new TFormConversione(app, installazione.path() / "");
  }
  // A run still held by a failed test goes on, so that the dialog can end it.
  ~DialogWin32Test() override {
    fase.Rilascia();
    CloseHandle(entrata);
  }

  // The dialog whose run is held in its first phase by `fase`, in place of `form`.
  void ConFaseTrattenuta() {
    form = new TFormConversione(app, installazione.path() / "",
                                fase.Driver<TFormConversione::CreaDriver>());
  }
  // Dispatches messages until the run has entered the held phase (the bound only catches a
  // hang).
  bool AttendiEntrata() {
    for (;;) {
      const DWORD esito =
          MsgWaitForMultipleObjectsEx(1, &entrata, 30'000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (esito == WAIT_OBJECT_0) return true;
      if (esito != WAIT_OBJECT_0 + 1) return false;
      Pompa();
    }
  }

  // A name without a window is reported as a failure, but the null handle is still returned and
  // the test goes on.
  HWND C(const char* nome) const {
    const HWND hwnd = form->Controllo(nome);
    EXPECT_NE(hwnd, nullptr) << nome;
    return hwnd;
  }
  std::string Stato() const { return TestoDi(C("LblStatus")); }

  // Dispatches what is queued, as the program's loop does; a WM_QUIT is noted, not obeyed.
  void Pompa() {
    MSG messaggio{};
    while (PeekMessageW(&messaggio, nullptr, 0, 0, PM_REMOVE)) {
      if (messaggio.message == WM_QUIT) {
        quit = true;
        continue;
      }
      if (!form->ElaboraTasto(messaggio)) {
        TranslateMessage(&messaggio);
        DispatchMessageW(&messaggio);
      }
    }
  }
  // A key pressed and released on the control that has the focus, through the queue.
  void Tasto(WPARAM tasto) {
    const HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr);
    PostMessageW(focus, WM_KEYDOWN, tasto, 1);
    PostMessageW(focus, WM_KEYUP, tasto, static_cast<LPARAM>(0xC0000001u));
    Pompa();
  }
  void Mostra() {
    form->Mostra();
    Pompa();
  }
  // Presses a button and lets a run it started come to its end.
  void Premi(const char* nome) {
    SendMessageW(C(nome), BM_CLICK, 0, 0);
    form->AttendiConversione();
    Pompa();
  }

  test::TempDir installazione;
  test::TempDir backup;
  test::RecordingErrorDisplay display;
  HANDLE entrata = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set when the phase is entered
  test::FaseTrattenuta fase{[this] { SetEvent(entrata); }};      // outlives the dialogs
  TApplication app;
  TFormConversione* form;  // owned by app
  bool quit = false;
};

TEST_F(DialogWin32Test, IsAComponentOfTheApplicationNamedFormConversione) {
  EXPECT_EQ(form->Owner(), &app);
  EXPECT_EQ(app.FindComponent("FormConversione"), form);
  // Lookup ignores case, and the form's own name gives its window.
  EXPECT_EQ(form->Controllo("formconversione"), form->Finestra());
  // Called on the form directly, because C would report the expected null as a failure.
  EXPECT_EQ(form->Controllo("ZipBackup"), nullptr);
}

TEST_F(DialogWin32Test, MalformedRegisterIsShownAndTheWindowStillOpens) {
  test::WriteFile(installazione / "Presets" / "DocRegister.ini", "[A]\nNumeroElementi=due\nId=A\n");
  TFormConversione* second = new TFormConversione(app, installazione.path() / "");
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Quenipor");
  EXPECT_EQ(display.boxes[0].text, "'due' is not a valid integer value.");
  second->Mostra();
  EXPECT_TRUE(IsWindowVisible(second->Finestra()));
  // C searches only the fixture's form, so the second one is asked itself.
  EXPECT_EQ(TestoDi(second->Controllo("LblStatus")), "");
}

TEST_F(DialogWin32Test, ControlsSitWhereTheLayoutPutsThem) {
  for (const test::TPosizioneAttesa& c : test::kPosizioniAttese) {
    SCOPED_TRACE(c.nome);
    const HWND hwnd = C(c.nome);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetParent(hwnd), C(c.genitore));
    EXPECT_EQ(RettangoloDi(hwnd), (Rettangolo{c.x, c.y, c.larghezza, c.altezza}));
  }
  const Rettangolo label2 = RettangoloDi(C("Label2"));
  EXPECT_EQ(GetParent(C("Label2")), C("Panel5"));
  EXPECT_EQ(label2.x, 6);
  EXPECT_EQ(label2.y, 13);
  EXPECT_GT(label2.larghezza, 40);  // the caption's own width
  EXPECT_LT(6 + label2.larghezza, 112);

  // The browse button: inside the field, at its right end, out of the tab order.
  const HWND sfoglia = C("SfogliaBackup");
  EXPECT_EQ(GetParent(sfoglia), C("EditBackup"));
  RECT interno{};
  GetClientRect(C("EditBackup"), &interno);
  const Rettangolo bottone = RettangoloDi(sfoglia);
  EXPECT_EQ(bottone.x + bottone.larghezza, interno.right);
  EXPECT_EQ(bottone.altezza, interno.bottom);
  EXPECT_GT(bottone.larghezza, 10);
  EXPECT_FALSE(GetWindowLongPtrW(sfoglia, GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongPtrW(C("HintBox1"), GWL_STYLE) & WS_TABSTOP);

  // A fixed window without minimise or maximise box, its client area exactly 332 x 274.
  RECT client{};
  GetClientRect(form->Finestra(), &client);
  EXPECT_EQ(client.right, 332);
  EXPECT_EQ(client.bottom, 274);
  const LONG_PTR stile = GetWindowLongPtrW(form->Finestra(), GWL_STYLE);
  EXPECT_FALSE(stile & WS_THICKFRAME);
  EXPECT_FALSE(stile & WS_MINIMIZEBOX);
  EXPECT_FALSE(stile & WS_MAXIMIZEBOX);
  EXPECT_TRUE(stile & WS_SYSMENU);
}

TEST_F(DialogWin32Test, CaptionsFontsAndInitialState) {
  EXPECT_EQ(TestoDi(form->Finestra()), "Convertitore Tarvelonica");
  EXPECT_EQ(TestoDi(C("Label2")), "Percorso backup");
  EXPECT_EQ(TestoDi(C("BtnAnnulla")), "Chiudi");
  EXPECT_EQ(TestoDi(C("BtnConverti")), "Converti");
  struct Caso {
    const char* nome;
    bool grassetto;
  };
  for (const Caso& c :
       {Caso{"Label2", false}, Caso{"EditBackup", false}, Caso{"HintBox1", false},
        Caso{"BtnAnnulla", true}, Caso{"BtnConverti", true}, Caso{"LblStatus", true}}) {
    SCOPED_TRACE(c.nome);
    const LOGFONTW font = FontDi(C(c.nome));
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    // A negative lfHeight gives the height of the characters themselves, without the internal
    // leading of the font.
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_EQ(font.lfWeight >= FW_BOLD, c.grassetto);
  }
  EXPECT_TRUE(GetWindowLongPtrW(C("LblStatus"), GWL_STYLE) & SS_CENTER);
  for (const char* etichetta : {"LblStatus", "Label2"}) {
    // An '&' in a status text (a folder name, say) is shown, not taken for an accelerator.
    EXPECT_TRUE(GetWindowLongPtrW(C(etichetta), GWL_STYLE) & SS_NOPREFIX) << etichetta;
  }
  EXPECT_EQ(Stato(), "");
  EXPECT_EQ(TestoDi(C("EditBackup")), "");
  EXPECT_TRUE(IsWindowEnabled(C("BtnConverti")));
  EXPECT_FALSE(IsWindowVisible(form->Finestra()));  // until Mostra

  const THintBox& hint = form->HintBox1().Box();
  ASSERT_EQ(hint.Lines().size(), 5u);
  EXPECT_EQ(hint.Lines()[0].rfind("Questo processo converte l'archivio di Tarvelonica", 0), 0u);
  EXPECT_NE(hint.Lines()[0].find(Ansi("effettuerà")), std::string::npos);
  EXPECT_EQ(hint.Lines()[1], "");
  EXPECT_EQ(hint.Lines()[2], "* Indicare una directory di destinazione del backup");
  EXPECT_EQ(hint.Lines()[3], "");
  EXPECT_EQ(hint.Lines()[4],
            "Premere <b>Converti</b> per avviare la conversione, <b>Chiudi</b> per uscire "
            "senza convertire.");
  EXPECT_TRUE(hint.HTMLFormatting());
  EXPECT_EQ(hint.Width(), 320);
  EXPECT_EQ(hint.Height(), 151);
}

TEST_F(DialogWin32Test, OpensCentredWithFocusOnConvertiAndTabWalksConvertiChiudiEdit) {
  Mostra();
  EXPECT_TRUE(IsWindowVisible(form->Finestra()));
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size of the structure is filled in beforehand.
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(form->Finestra(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT finestra{};
  GetWindowRect(form->Finestra(), &finestra);
  // Left plus right is twice the centre, which avoids halves. A window 339 wide on a work area of
  // 1920 starts at 790 and ends at 1129; the sum 1919 differs by 1, hence the tolerance.
  EXPECT_NEAR(finestra.left + finestra.right, monitor.rcWork.left + monitor.rcWork.right, 1);
  EXPECT_NEAR(finestra.top + finestra.bottom, monitor.rcWork.top + monitor.rcWork.bottom, 1);

  EXPECT_EQ(GetFocus(), C("BtnConverti"));
  for (const char* prossimo : {"BtnAnnulla", "EditBackup", "BtnConverti"}) {
    Tasto(VK_TAB);
    EXPECT_EQ(GetFocus(), C(prossimo)) << prossimo;
  }
  // The focused button shows itself as the one Enter presses; the other does not.
  EXPECT_EQ(GetWindowLongPtrW(C("BtnConverti"), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  // Button types are numbers within the mask and not separate flags, so the style is masked and
  // compared as a whole.
  EXPECT_EQ(GetWindowLongPtrW(C("BtnAnnulla"), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
}

TEST_F(DialogWin32Test, FocusComesBackToItsControlWhenTheWindowIsActivatedAgain) {
  Mostra();
  Tasto(VK_TAB);
  ASSERT_EQ(GetFocus(), C("BtnAnnulla"));
  SendMessageW(form->Finestra(), WM_ACTIVATE, WA_INACTIVE, 0);
  // Takes the focus off the button between the two activation messages; without it the last check
  // would pass even if the form restored nothing.
  SetFocus(form->Finestra());
  SendMessageW(form->Finestra(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), C("BtnAnnulla"));
}

TEST_F(DialogWin32Test, EnterPressesOnlyTheFocusedButtonAndEscDoesNothing) {
  Mostra();
  Tasto(VK_ESCAPE);
  EXPECT_TRUE(IsWindow(form->Finestra()));
  EXPECT_THAT(display.boxes, IsEmpty());

  // Converti has the focus: Enter runs the driver, which complains about the empty field.
  Tasto(VK_RETURN);
  form->AttendiConversione();
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Directory inesistente");

  // With the field focused, Enter presses no button; nor does Esc.
  SetFocus(C("EditBackup"));
  Tasto(VK_RETURN);
  Tasto(VK_ESCAPE);
  EXPECT_EQ(display.boxes.size(), 1u);
  EXPECT_TRUE(IsWindow(form->Finestra()));

  // With Chiudi focused, Enter closes the window and does not run the driver.
  SetFocus(C("BtnAnnulla"));
  Tasto(VK_RETURN);
  EXPECT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(form->Finestra(), nullptr);
  EXPECT_TRUE(quit);
}

TEST_F(DialogWin32Test, BrowseButtonStaysInSightWhenTheFieldRepaintsItsFrame) {
  Mostra();
  const HWND sfoglia = C("SfogliaBackup");
  // What the window shows where the button is: its face, not the field's white.
  auto faccia_visibile = [&] {
    const HDC dc = GetDC(sfoglia);
    RECT area{};
    GetClientRect(sfoglia, &area);
    int faccia = 0;
    // Reads one row, two pixels below the top edge, and leaves out two pixels at either end to
    // avoid the border. A single pixel in the face colour is enough.
    for (int x = 2; x < area.right - 2; ++x) {
      faccia += GetPixel(dc, x, 2) == GetSysColor(COLOR_BTNFACE) ? 1 : 0;
    }
    ReleaseDC(sfoglia, dc);
    return faccia > 0;
  };
  ASSERT_TRUE(faccia_visibile());
  // The field gets the focus (which repaints its frame), then the user types.
  SetFocus(C("EditBackup"));
  Pompa();
  EXPECT_TRUE(faccia_visibile());
  for (wchar_t c : std::wstring(L"C:\\una\\cartella\\piuttosto\\lunga\\per\\il\\backup")) {
    // WM_CHAR is posted directly, so the text does not depend on the keyboard layout.
    PostMessageW(C("EditBackup"), WM_CHAR, c, 1);
  }
  Pompa();
  EXPECT_EQ(TestoDi(C("EditBackup")), "C:\\una\\cartella\\piuttosto\\lunga\\per\\il\\backup");
  // RDW_FRAME includes the non-client frame, and RDW_UPDATENOW paints before the call returns, so
  // the pixels read next are current.
  RedrawWindow(C("EditBackup"), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  EXPECT_TRUE(faccia_visibile());
}

TEST_F(DialogWin32Test, ConvertiWithoutABackupFolderShowsTheBoxAndLeavesTheStatus) {
  // A path that exists but is a file has to be refused just like a missing folder.
  test::WriteFile(backup / "un-file", "x");
  struct Caso {
    std::string digitato;  // Windows-1252, as the box quotes it
  };
  const Caso casi[] = {
      {""},
      {Ansi("C:\\non\\esiste\\Società")},
      {TextFromPath(backup / "un-file")},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.digitato);
    display.boxes.clear();
    ImpostaTesto(C("EditBackup"), c.digitato);
    Premi("BtnConverti");
    ASSERT_EQ(display.boxes.size(), 1u);
    EXPECT_EQ(display.boxes[0].caption, "Directory inesistente");
    EXPECT_EQ(display.boxes[0].text, "La directory '" + c.digitato + "' non esiste.");
    EXPECT_EQ(display.boxes[0].icon, TMsgIcon::Error);
    EXPECT_EQ(Stato(), "");
    EXPECT_TRUE(IsWindowEnabled(C("BtnConverti")));
  }
}

TEST_F(DialogWin32Test, CompleteRunTurnsTheStatusGreenDisablesConvertiAndHandsTheFocusOn) {
  Mostra();
  ImpostaTesto(C("EditBackup"), TextFromPath(backup.path()));
  const int verdi_prima = Cattura(C("LblStatus")).Conta(RGB(0, 128, 0));
  Tasto(VK_RETURN);  // Converti has the focus
  form->AttendiConversione();
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Stato(), "Conversione terminata.");
  EXPECT_EQ(verdi_prima, 0);
  EXPECT_GT(Cattura(C("LblStatus")).Conta(RGB(0, 128, 0)), 20);
  EXPECT_FALSE(IsWindowEnabled(C("BtnConverti")));
  EXPECT_EQ(GetFocus(), C("BtnAnnulla"));
  EXPECT_TRUE(fs::exists(installazione / "Versione1.1.0.ver"));
  EXPECT_TRUE(fs::exists(backup / "TarvelonicaBackup1.1.0.qbz"));
}

// A folder whose name Windows-1252 cannot spell, as the folder picker gives a profile folder
// "C:\Users\Ștefan": the run reaches it by the field's UTF-16 text (in Windows-1252 the text
// would name no folder), and the box names it as far as Windows-1252 can.
TEST_F(DialogWin32Test, RunBacksUpIntoAFolderWindows1252CannotSpell) {
  const fs::path cartella = backup.path() / L"\u0218tefan \u03A9mega";
  SetWindowTextW(C("EditBackup"), cartella.c_str());
  Premi("BtnConverti");
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].text,
            "La directory '" + TextFromPath(backup.path()) + "\\?tefan ?mega' non esiste.");

  display.boxes.clear();
  fs::create_directories(cartella);
  ASSERT_FALSE(fs::is_directory(PathFromText(TestoDi(C("EditBackup")))));
  Premi("BtnConverti");
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Stato(), "Conversione terminata.");
  EXPECT_EQ(form->Conversione().Riepilogo().archivio_backup,
            cartella / "TarvelonicaBackup1.1.0.qbz");
  EXPECT_TRUE(fs::is_regular_file(cartella / "TarvelonicaBackup1.1.0.qbz"));
}

TEST_F(DialogWin32Test, FailedRunLeavesTheStatusRed) {
  // A customers' file that is no table file: the import stops the run.
  test::WriteFile(installazione / "Tabelle" / "Clienti.dat", "not a table file");
  ImpostaTesto(C("EditBackup"), TextFromPath(backup.path()));
  // The window is not shown in this test: the click is sent straight to the button, and Cattura
  // has the label draw itself through WM_PRINT.
  Premi("BtnConverti");
  // At least one box must come before the final "Errore conversione"; how many is left open.
  ASSERT_GE(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes.back().caption, "Errore conversione");
  EXPECT_EQ(Stato(), "Errore nella conversione.");
  EXPECT_GT(Cattura(C("LblStatus")).Conta(RGB(255, 0, 0)), 20);
  // Unlike after a complete run, the button stays usable and the conversion can be started again.
  EXPECT_TRUE(IsWindowEnabled(C("BtnConverti")));
}

TEST_F(DialogWin32Test, StatusLineIsPaintedForEveryPhaseOfTheRun) {
  Mostra();
  std::vector<std::string> dipinti;
  g_dipinti = &dipinti;
  g_procedura_stato = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      C("LblStatus"), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RegistraDipinto)));
  ImpostaTesto(C("EditBackup"), TextFromPath(backup.path()));
  SendMessageW(C("BtnConverti"), BM_CLICK, 0, 0);
  form->AttendiConversione();
  SetWindowLongPtrW(C("LblStatus"), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_procedura_stato));
  g_dipinti = nullptr;
  for (const char* stato :
       {"Creazione backup in corso...", "Rinominazione tabelle in corso...",
        "Importazione tabelle in corso...", "Salvataggio tabelle in corso (fase 1)...",
        "Caricamento tabelle in corso...", "Conversione tabelle in corso...",
        "Salvataggio tabelle in corso (fase 2)...", "Conversione terminata."}) {
    EXPECT_THAT(dipinti, Contains(stato));
  }
}

// Set by a thread timer's callback: the message loop ran it.
bool g_timer_scattato = false;
void CALLBACK TimerScattato(HWND, UINT, UINT_PTR, DWORD) { g_timer_scattato = true; }

bool GrigioNelMenu(HWND finestra, UINT comando) {
  return (GetMenuState(GetSystemMenu(finestra, FALSE), comando, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// A left click with the real mouse, through the system's input queue, at the middle of `hwnd`.
void ClicDelMouse(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT clic[2]{};
  clic[0].type = clic[1].type = INPUT_MOUSE;
  clic[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clic[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clic, sizeof(INPUT));
}

TEST_F(DialogWin32Test, WindowAnswersDuringARunAndWhatIsClickedMeanwhileNeverActs) {
  ConFaseTrattenuta();
  Mostra();
  ImpostaTesto(C("EditBackup"), TextFromPath(backup.path()));
  SendMessageW(C("BtnConverti"), BM_CLICK, 0, 0);  // returns with the run under way
  EXPECT_TRUE(form->InEsecuzione());
  ASSERT_TRUE(AttendiEntrata());

  // Held inside the backup: the phase's status, in red, and the run's progress in view.
  EXPECT_EQ(Stato(), "Creazione backup in corso...");
  EXPECT_GT(Cattura(C("LblStatus")).Conta(RGB(255, 0, 0)), 20);
  const HWND barra = C("BarraAvanzamento");
  EXPECT_EQ(GetParent(barra), C("Panel6"));
  EXPECT_TRUE(IsWindowVisible(barra));
  const LRESULT posizione = SendMessageW(barra, PBM_GETPOS, 0, 0);
  EXPECT_GT(posizione, 0);  // the check before the backup is done
  EXPECT_LT(posizione, SendMessageW(barra, PBM_GETRANGE, FALSE, 0));
  // Nothing that starts, ends or changes the run takes input, the close box neither.
  for (const char* nome : {"BtnConverti", "BtnAnnulla", "EditBackup", "SfogliaBackup"}) {
    EXPECT_FALSE(IsWindowEnabled(C(nome))) << nome;
  }
  EXPECT_TRUE(GrigioNelMenu(form->Finestra(), SC_CLOSE));
  EXPECT_FALSE(SendMessageW(form->Finestra(), WM_QUERYENDSESSION, 0, 0));  // no shutdown now
  // Over any part of the window, the cursor says that the program works.
  for (const char* nome : {"Panel2", "Panel1", "HintBox1"}) {
    SetCursor(nullptr);
    const HWND sotto = C(nome);
    EXPECT_TRUE(SendMessageW(sotto, WM_SETCURSOR, reinterpret_cast<WPARAM>(sotto),
                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)))
        << nome;
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)))
        << nome;
  }

  // The window processes messages meanwhile: a timer fires, the status line is repainted.
  std::vector<std::string> dipinti;
  g_dipinti = &dipinti;
  g_procedura_stato = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      C("LblStatus"), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RegistraDipinto)));
  g_timer_scattato = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 1, &TimerScattato);
  InvalidateRect(C("LblStatus"), nullptr, TRUE);
  for (int i = 0; i < 3000 && !(g_timer_scattato && !dipinti.empty()); ++i) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    Pompa();
  }
  KillTimer(nullptr, timer);
  SetWindowLongPtrW(C("LblStatus"), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_procedura_stato));
  g_dipinti = nullptr;
  EXPECT_TRUE(g_timer_scattato);
  ASSERT_FALSE(dipinti.empty());
  EXPECT_THAT(dipinti, ::testing::Each(std::string("Creazione backup in corso...")));

  // What the user does meanwhile: clicks on both buttons (with the mouse and as a button's
  // own click), Enter, Space, Tab, typing, the close box, Alt+F4.
  ClicDelMouse(C("BtnAnnulla"));
  ClicDelMouse(C("BtnConverti"));
  Pompa();
  PostMessageW(C("BtnAnnulla"), BM_CLICK, 0, 0);
  PostMessageW(C("BtnConverti"), BM_CLICK, 0, 0);
  for (WPARAM tasto : std::initializer_list<WPARAM>{VK_RETURN, VK_SPACE, VK_TAB, 'X'}) {
    Tasto(tasto);
  }
  PostMessageW(form->Finestra(), WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(form->Finestra(), WM_CLOSE, 0, 0);
  PostMessageW(form->Finestra(), WM_SYSKEYDOWN, VK_F4, 0x20000001);  // with Alt held
  Pompa();
  EXPECT_TRUE(IsWindow(form->Finestra()));
  EXPECT_TRUE(form->InEsecuzione());

  fase.Rilascia();
  form->AttendiConversione();
  Pompa();  // anything kept from the run would act now
  EXPECT_TRUE(IsWindow(form->Finestra()));
  EXPECT_FALSE(quit);
  EXPECT_EQ(fase.Entrate(), 1);  // no second run
  EXPECT_THAT(display.boxes, IsEmpty());
  EXPECT_EQ(Stato(), "Conversione terminata.");
  EXPECT_GT(Cattura(C("LblStatus")).Conta(RGB(0, 128, 0)), 20);
  EXPECT_EQ(TestoDi(C("EditBackup")), TextFromPath(backup.path()));
  EXPECT_FALSE(IsWindowEnabled(C("BtnConverti")));
  for (const char* nome : {"BtnAnnulla", "EditBackup", "SfogliaBackup"}) {
    EXPECT_TRUE(IsWindowEnabled(C(nome))) << nome;
  }
  EXPECT_FALSE(GrigioNelMenu(form->Finestra(), SC_CLOSE));
  EXPECT_TRUE(SendMessageW(form->Finestra(), WM_QUERYENDSESSION, 0, 0));
  EXPECT_FALSE(IsWindowVisible(barra));
  EXPECT_EQ(GetFocus(), C("BtnAnnulla"));
  EXPECT_FALSE(SendMessageW(C("Panel2"), WM_SETCURSOR, reinterpret_cast<WPARAM>(C("Panel2")),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_TRUE(fs::exists(installazione / "Versione1.1.0.ver"));
  // The window is the user's again: "Chiudi" closes it.
  Premi("BtnAnnulla");
  EXPECT_EQ(form->Finestra(), nullptr);
  EXPECT_TRUE(quit);
}

// Records each box with the thread it was shown on and what the run's phase had done by then.
class BoxSulThread : public ErrorDisplay {
 public:
  explicit BoxSulThread(const test::FaseTrattenuta& fase) : fase_(fase) {}
  void ShowMessageBox(const std::string& text, const std::string&, TMsgIcon) override {
    testi.push_back(text);
    sul_thread_gui.push_back(std::this_thread::get_id() == gui_);
    entrate_durante_il_box.push_back(fase_.Entrate());
  }
  std::vector<std::string> testi;
  std::vector<bool> sul_thread_gui;
  std::vector<int> entrate_durante_il_box;

 private:
  const test::FaseTrattenuta& fase_;
  const std::thread::id gui_ = std::this_thread::get_id();
};

TEST_F(DialogWin32Test, BoxesOfARunAreShownOnTheWindowsThreadWhileTheRunWaitsForThem) {
  ConFaseTrattenuta();
  fase.box_all_entrata = "dalla fase";
  BoxSulThread boxes(fase);
  app.SetDisplay(boxes);
  ImpostaTesto(C("EditBackup"), TextFromPath(backup.path()));
  SendMessageW(C("BtnConverti"), BM_CLICK, 0, 0);
  ASSERT_TRUE(AttendiEntrata());
  fase.Rilascia();
  form->AttendiConversione();
  app.SetDisplay(display);
  ASSERT_EQ(boxes.testi, std::vector<std::string>{"dalla fase"});
  EXPECT_TRUE(boxes.sul_thread_gui[0]);
  EXPECT_EQ(boxes.entrate_durante_il_box[0], 0);  // the phase went on only after the OK
  EXPECT_EQ(Stato(), "Conversione terminata.");
}

TEST_F(DialogWin32Test, ChiudiEndsTheMessageLoopWithoutTouchingFiles) {
  Mostra();
  // Posted and not sent, so the click is handled inside the loop started next; a sent click would
  // close the window before the loop began.
  PostMessageW(C("BtnAnnulla"), BM_CLICK, 0, 0);
  form->EseguiCicloMessaggi();  // returns once the window is gone
  EXPECT_EQ(form->Finestra(), nullptr);
  // The names of the controls must stop resolving too, so that no handle to a destroyed window is
  // given out.
  EXPECT_EQ(form->Controllo("BtnConverti"), nullptr);
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
  EXPECT_THAT(display.boxes, IsEmpty());
}

TEST_F(DialogWin32Test, ScalesItsLayoutAndFontsToTheDpiOfItsMonitor) {
  Mostra();
  struct Caso {
    int dpi;
    Rettangolo converti;
    Rettangolo edit;
    int altezza_font;
    const wchar_t* faccia;
  };
  const Caso casi[] = {
      {192, {482, 6, 180, 62}, {224, 20, 420, 42}, -22, L"Microsoft Sans Serif"},
      {120, {301, 4, 113, 39}, {140, 13, 263, 26}, -14, L"Microsoft Sans Serif"},
      {96, {241, 3, 90, 31}, {112, 10, 210, 21}, -11, L"MS Sans Serif"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.dpi);
    RECT suggerito{10, 20, 30, 40};
    SendMessageW(form->Finestra(), WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                 reinterpret_cast<LPARAM>(&suggerito));
    EXPECT_EQ(form->Dpi(), c.dpi);
    RECT client{};
    GetClientRect(form->Finestra(), &client);
    EXPECT_EQ(client.right, MulDiv(332, c.dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(274, c.dpi, 96));
    RECT finestra{};
    GetWindowRect(form->Finestra(), &finestra);
    EXPECT_EQ(finestra.left, 10);
    EXPECT_EQ(finestra.top, 20);
    EXPECT_EQ(RettangoloDi(C("BtnConverti")), c.converti);
    EXPECT_EQ(RettangoloDi(C("EditBackup")), c.edit);
    // Panels stay flush: each one starts where the one above it ends.
    EXPECT_EQ(RettangoloDi(C("Panel5")).y, RettangoloDi(C("Panel3")).altezza);
    EXPECT_EQ(RettangoloDi(C("Panel1")).y,
              RettangoloDi(C("Panel5")).y + RettangoloDi(C("Panel5")).altezza);
    EXPECT_EQ(RettangoloDi(C("Panel2")).y + RettangoloDi(C("Panel2")).altezza, client.bottom);
    for (const char* nome : {"BtnConverti", "Label2", "HintBox1"}) {
      const LOGFONTW font = FontDi(C(nome));
      EXPECT_EQ(font.lfHeight, c.altezza_font) << nome;
      EXPECT_STREQ(font.lfFaceName, c.faccia) << nome;
    }
    EXPECT_EQ(form->HintBox1().Box().Width(), MulDiv(320, c.dpi, 96));
  }
}

}  // namespace
}  // namespace qp
