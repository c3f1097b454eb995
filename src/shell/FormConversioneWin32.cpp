#include "shell/FormConversioneWin32.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "hintbox/HintBoxGdi.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "shell/FormConversioneTesti.h"

namespace qp {

namespace {

constexpr wchar_t kClasseForm[] = L"TFormConversione";
constexpr wchar_t kClassePannello[] = L"TPanel";
constexpr wchar_t kClasseEditCartella[] = L"TDirectoryEdit";

// Control ids. None is IDOK (1) or IDCANCEL (2): the dialog has no default or cancel button.
constexpr int kIdEditBackup = 101;
constexpr int kIdSfoglia = 102;
constexpr int kIdBtnConverti = 103;
constexpr int kIdBtnAnnulla = 104;

// Posted when the focus reaches or leaves a button.
constexpr UINT kMsgPulsanteEvidenziato = WM_APP + 1;
// Sent by the run's worker: lparam points to a std::function<void()> to call on the window's
// thread; the worker waits until it has run.
constexpr UINT kMsgEseguiSulThread = WM_APP + 2;
// Posted by the run's worker as its last act.
constexpr UINT kMsgFineConversione = WM_APP + 3;

// Why the program asks Windows not to shut down or log off now.
constexpr char kMotivoBloccoChiusura[] =
    "Conversione degli archivi di Tarvelonica in corso: attenderne la fine.";

// The progress bar's range: a run's fraction in thousandths.
constexpr int kPassiBarra = 1000;

constexpr DWORD kStileForm = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kStileEstesoForm = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

constexpr int kLarghezzaSfoglia = 20;

std::wstring Wide(std::string_view cp1252) {
  const std::u16string utf16 = Cp1252ToUtf16(cp1252);
  return std::wstring(utf16.begin(), utf16.end());
}

// A window's text as the window holds it (UTF-16), and as the system's text (Windows-1252, '?'
// for what it lacks).
std::wstring TestoFinestraW(HWND hwnd) {
  std::wstring testo(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  testo.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, testo.data(), static_cast<int>(testo.size()))));
  return testo;
}

std::string TestoFinestra(HWND hwnd) {
  const std::wstring testo = TestoFinestraW(hwnd);
  return Utf16ToCp1252(std::u16string(testo.begin(), testo.end()));
}

// Functions of newer Windows versions, looked up at run time so that the program still starts
// on Windows 7 and 8, which lack them.
template <typename Funzione>
Funzione FunzioneUser32(const char* nome) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through void(*)(): the one function pointer type every other may be cast from and to.
  return reinterpret_cast<Funzione>(reinterpret_cast<void (*)()>(GetProcAddress(user32, nome)));
}

int DpiDi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = FunzioneUser32<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr) {
    const UINT dpi = get_dpi_for_window(hwnd);
    if (dpi != 0) return static_cast<int>(dpi);
  }
  const HDC schermo = GetDC(nullptr);
  const int dpi = GetDeviceCaps(schermo, LOGPIXELSY);
  ReleaseDC(nullptr, schermo);
  return dpi > 0 ? dpi : 96;
}

void AdattaAllaCornice(RECT& rettangolo, int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = FunzioneUser32<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi != nullptr &&
      adjust_for_dpi(&rettangolo, kStileForm, FALSE, kStileEstesoForm, static_cast<UINT>(dpi))) {
    return;
  }
  AdjustWindowRectEx(&rettangolo, kStileForm, FALSE, kStileEstesoForm);
}

// "MS Sans Serif" 8 point, 11 pixels high at 96 dpi and in proportion with the layout at any
// other. It is a bitmap face, drawn best at 96 dpi; at other densities its outline twin keeps
// the text in proportion too.
HFONT CreaFontDialogo(int dpi, bool grassetto) {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(11, dpi, 96);
  font.lfWeight = grassetto ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  lstrcpynW(font.lfFaceName, dpi == 96 ? L"MS Sans Serif" : L"Microsoft Sans Serif", LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

COLORREF ColoreStato(TColoreStato colore) {
  switch (colore) {
    case TColoreStato::Rosso:
      return RGB(255, 0, 0);
    case TColoreStato::Verde:
      return RGB(0, 128, 0);
    case TColoreStato::Predefinito:
      break;
  }
  return GetSysColor(COLOR_WINDOWTEXT);
}

void RegistraClasse(const wchar_t* nome, WNDPROC procedura) {
  const HINSTANCE istanza = GetModuleHandleW(nullptr);
  WNDCLASSEXW classe{};
  if (GetClassInfoExW(istanza, nome, &classe)) return;
  classe.cbSize = sizeof(classe);
  classe.lpfnWndProc = procedura;
  classe.hInstance = istanza;
  classe.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  classe.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  classe.lpszClassName = nome;
  RegisterClassExW(&classe);
}

// The system's edit class under a name of its own, whose window procedure is
// TFormConversione::ProceduraEdit. The system's class draws through its parent's clipping
// (CS_PARENTDC), which would paint the field over the browse button that lives inside it; the
// copy clips its children like any other window.
WNDPROC ProceduraEditDiSistema(WNDPROC nuova = nullptr) {
  static WNDPROC originale = nullptr;
  if (originale != nullptr || nuova == nullptr) return originale;
  const HINSTANCE istanza = GetModuleHandleW(nullptr);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof(classe);
  if (!GetClassInfoExW(nullptr, L"EDIT", &classe)) return nullptr;
  originale = classe.lpfnWndProc;
  classe.style &= ~static_cast<UINT>(CS_PARENTDC | CS_GLOBALCLASS);
  classe.hInstance = istanza;
  classe.lpfnWndProc = nuova;
  classe.lpszClassName = kClasseEditCartella;
  if (RegisterClassExW(&classe) == 0) originale = nullptr;
  return originale;
}

// A panel: the dialog's face colour, with a lowered outer and a raised inner bevel, one pixel
// each, when made with a non-null creation parameter. It hands what its controls report
// (commands, colour requests) on to the dialog, and lets Tab walk into it.
LRESULT CALLBACK ProceduraPannello(HWND hwnd, UINT messaggio, WPARAM wparam, LPARAM lparam) {
  switch (messaggio) {
    case WM_NCCREATE:
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_PAINT: {
      PAINTSTRUCT disegno{};
      const HDC dc = BeginPaint(hwnd, &disegno);
      RECT area{};
      GetClientRect(hwnd, &area);
      FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
      if (GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0) {
        DrawEdge(dc, &area, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
      }
      EndPaint(hwnd, &disegno);
      return 0;
    }
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
      return SendMessageW(GetAncestor(hwnd, GA_ROOT), messaggio, wparam, lparam);
    default:
      break;
  }
  return DefWindowProcW(hwnd, messaggio, wparam, lparam);
}

// Window redrawn now, not when the queue gets to it: the run holds the thread.
void RidisegnaOra(HWND hwnd) {
  if (hwnd != nullptr) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
}

// COM for the length of one folder picker, unless the thread has it already.
class ComThread {
 public:
  ComThread()
      : inizializzato_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComThread() {
    if (inizializzato_) CoUninitialize();
  }
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

 private:
  bool inizializzato_;
};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace

// The window's thread, reached by messages sent to the window.
class TFormConversione::ThreadGui : public TThreadGui {
 public:
  explicit ThreadGui(HWND finestra)
      : finestra_(finestra), thread_(GetWindowThreadProcessId(finestra, nullptr)) {}
  bool Corrente() const override { return GetCurrentThreadId() == thread_; }
  void Invia(const std::function<void()>& azione) override {
    SendMessageW(finestra_, kMsgEseguiSulThread, 0, reinterpret_cast<LPARAM>(&azione));
  }

 private:
  HWND finestra_;
  DWORD thread_;
};

// The run's progress on the program's taskbar button, for as long as it lives; nothing where
// the shell offers no ITaskbarList3 (before Windows 7, or a shell without a taskbar).
class TFormConversione::BarraApplicazione {
 public:
  explicit BarraApplicazione(HWND finestra) : finestra_(finestra) {
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                lista_.out_void())) ||
        FAILED(lista_->HrInit())) {
      lista_.reset();
    }
  }
  ~BarraApplicazione() {
    if (lista_) lista_->SetProgressState(finestra_, TBPF_NOPROGRESS);
  }
  BarraApplicazione(const BarraApplicazione&) = delete;
  BarraApplicazione& operator=(const BarraApplicazione&) = delete;

  // A fraction from 0 to 1, or a negative value for work without a measure.
  void Imposta(double frazione) {
    if (!lista_) return;
    if (frazione < 0) {
      lista_->SetProgressState(finestra_, TBPF_INDETERMINATE);
      return;
    }
    lista_->SetProgressState(finestra_, TBPF_NORMAL);
    lista_->SetProgressValue(finestra_, static_cast<ULONGLONG>(std::lround(frazione * kPassiBarra)),
                             kPassiBarra);
  }

 private:
  ComThread com_;  // first: COM goes only after the list is released
  HWND finestra_;
  ComPtr<ITaskbarList3> lista_;
};

// What the driver sees of the window, and the window's state during a run.
class TFormConversione::VistaFinestra : public TVistaConversione {
 public:
  explicit VistaFinestra(TFormConversione& form) : form_(form) {}

  std::string TestoBackup() const override {
    const HWND edit = form_.Controllo("EditBackup");
    return edit != nullptr ? TestoFinestra(edit) : std::string();
  }

  // The field's UTF-16 text unchanged: what was typed or picked, whatever its characters.
  Path CartellaBackup() const override {
    const HWND edit = form_.Controllo("EditBackup");
    return edit != nullptr ? Path(TestoFinestraW(edit)) : Path();
  }

  void ImpostaStato(const std::string& testo) override {
    const HWND stato = form_.Controllo("LblStatus");
    if (stato == nullptr) return;
    SetWindowTextW(stato, Wide(testo).c_str());
    RidisegnaOra(stato);
  }

  void ImpostaColoreStato(TColoreStato colore) override {
    colore_ = colore;
    RidisegnaOra(form_.Controllo("LblStatus"));
  }

  // A button that loses the focus by being disabled hands it on, as the next one in the tab
  // order, so the keyboard still reaches the window. During a run the wish is kept, and the
  // button follows it when the run ends.
  void AbilitaConverti(bool abilitato) override {
    converti_abilitato_ = abilitato;
    const HWND converti = form_.Controllo("BtnConverti");
    if (converti == nullptr || bloccata_) return;
    const bool aveva_focus = GetFocus() == converti;
    EnableWindow(converti, abilitato ? TRUE : FALSE);
    if (aveva_focus && !abilitato) {
      SetFocus(GetNextDlgTabItem(form_.Finestra(), converti, FALSE));
    }
  }

  void ImpostaAvanzamento(double frazione) override {
    const HWND barra = form_.Controllo("BarraAvanzamento");
    if (barra == nullptr) return;
    const bool marquee = frazione < 0;
    const LONG_PTR stile = GetWindowLongPtrW(barra, GWL_STYLE);
    if (((stile & PBS_MARQUEE) != 0) != marquee) {
      SetWindowLongPtrW(barra, GWL_STYLE, marquee ? stile | PBS_MARQUEE : stile & ~PBS_MARQUEE);
      SendMessageW(barra, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 0);
    }
    if (!marquee) {
      SendMessageW(barra, PBM_SETPOS, static_cast<WPARAM>(std::lround(frazione * kPassiBarra)), 0);
    }
    if (form_.barra_applicazione_ != nullptr) form_.barra_applicazione_->Imposta(frazione);
  }

  COLORREF Colore() const { return ColoreStato(colore_); }
  bool converti_abilitato() const { return converti_abilitato_; }
  void Blocca(bool bloccata) { bloccata_ = bloccata; }

 private:
  TFormConversione& form_;
  TColoreStato colore_ = TColoreStato::Predefinito;
  bool converti_abilitato_ = true;
  bool bloccata_ = false;  // a run holds the window
};

const std::vector<std::string>& TFormConversione::RigheSuggerimento() {
  return RigheSuggerimentoConversione();
}

TFormConversione::TFormConversione(TApplication& applicazione, const Path& cartella_installazione,
                                   const CreaDriver& crea_driver)
    : TComponent(&applicazione),
      applicazione_(applicazione),
      vista_finestra_(std::make_unique<VistaFinestra>(*this)) {
  SetName("FormConversione");
  // The standard controls in the look of common controls 6, which the manifest asks for.
  INITCOMMONCONTROLSEX controlli_comuni{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controlli_comuni);
  RegistraClasse(kClasseForm, &TFormConversione::ProceduraFinestra);
  RegistraClasse(kClassePannello, &ProceduraPannello);
  // Made at the origin of the primary monitor, so that its dpi is the one the window opens on.
  CreateWindowExW(kStileEstesoForm, kClasseForm, Wide(kCaptionFormConversione).c_str(), kStileForm,
                  0, 0, kLarghezzaClient, kAltezzaClient, nullptr, nullptr,
                  GetModuleHandleW(nullptr), this);
  if (finestra_ == nullptr) {
    throw Exception("Impossibile creare la finestra \"" + std::string(kCaptionFormConversione) +
                    "\".");
  }
  try {
    controlli_.emplace_back("FormConversione", finestra_);
    dpi_ = DpiDi(finestra_);
    CreaControlli();
    CreaFont();
    Disponi();
    DimensionaFinestra(0, 0);
    Centra();
    thread_gui_ = std::make_unique<ThreadGui>(finestra_);
    vista_driver_ = std::make_unique<TVistaSulThreadGui>(*vista_finestra_, *thread_gui_);
    conversione_ = crea_driver ? crea_driver(applicazione, cartella_installazione, *vista_driver_)
                               : std::make_unique<TConversione>(
                                     applicazione, cartella_installazione, *vista_driver_);
  } catch (...) {
    Rilascia();
    throw;
  }

  try {
    conversione_->FormCreate();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
}

TFormConversione::~TFormConversione() {
  AttendiConversione();
  MarkDestroying();
  DestroyComponents();
  Rilascia();
}

void TFormConversione::Rilascia() {
  in_distruzione_ = true;
  if (finestra_ != nullptr) DestroyWindow(finestra_);
  hint_box_.reset();
  for (HFONT* font : {&font_normale_, &font_grassetto_}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
  if (icona_cartella_ != nullptr) DestroyIcon(icona_cartella_);
  icona_cartella_ = nullptr;
}

HWND TFormConversione::Controllo(std::string_view nome) const {
  for (const auto& [nome_controllo, hwnd] : controlli_) {
    if (SameText(nome_controllo, nome)) return hwnd;
  }
  return nullptr;
}

int TFormConversione::Scala(int valore) const { return MulDiv(valore, dpi_, 96); }

HWND TFormConversione::Crea(const char* nome, const wchar_t* classe, const std::string& testo,
                            DWORD stile, DWORD stile_esteso, HWND genitore, int id,
                            void* parametro) {
  const HWND hwnd = CreateWindowExW(stile_esteso, classe, Wide(testo).c_str(), stile, 0, 0, 0, 0,
                                    genitore, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                    GetModuleHandleW(nullptr), parametro);
  if (hwnd == nullptr) {
    throw Exception(std::string("Impossibile creare il controllo ") + nome + ".");
  }
  controlli_.emplace_back(nome, hwnd);
  return hwnd;
}

// Created in tab order: a control's place in the walk of Tab follows its creation, panel by
// panel. The walk is a cycle, so EditBackup, Converti, Chiudi is the same as Converti,
// Chiudi, EditBackup.
void TFormConversione::CreaControlli() {
  constexpr DWORD kFiglio = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  constexpr DWORD kPannello = kFiglio | WS_CLIPCHILDREN;
  void* const bevel = reinterpret_cast<void*>(1);

  const HWND panel3 =
      Crea("Panel3", kClassePannello, "", kPannello, WS_EX_CONTROLPARENT, finestra_, 0, bevel);
  const HWND panel4 =
      Crea("Panel4", kClassePannello, "", kPannello, WS_EX_CONTROLPARENT, panel3, 0);
  hint_box_ = std::make_unique<THintBoxGdi>(panel4, 0, 0, 0, 0, RigheSuggerimento());
  controlli_.emplace_back("HintBox1", hint_box_->Handle());

  const HWND panel5 =
      Crea("Panel5", kClassePannello, "", kPannello, WS_EX_CONTROLPARENT, finestra_, 0, bevel);
  Crea("Label2", L"STATIC", kCaptionLabel2, kFiglio | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, panel5,
       0);
  if (ProceduraEditDiSistema(&TFormConversione::ProceduraEdit) == nullptr) {
    throw Exception("Impossibile creare il controllo EditBackup.");
  }
  const HWND edit = Crea("EditBackup", kClasseEditCartella, "",
                         kFiglio | WS_TABSTOP | WS_CLIPCHILDREN | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                         panel5, kIdEditBackup);
  SetWindowLongPtrW(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Inside the field and out of the tab order, as the directory edit's own glyph button.
  Crea("SfogliaBackup", L"BUTTON", "", kFiglio | BS_OWNERDRAW, 0, edit, kIdSfoglia);
  // The shell's icon for any folder (by attributes only: no disk is touched).
  SHFILEINFOW cartella{};
  if (SHGetFileInfoW(L"Cartella", FILE_ATTRIBUTE_DIRECTORY, &cartella, sizeof(cartella),
                     SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0) {
    icona_cartella_ = cartella.hIcon;
  }

  const HWND panel1 =
      Crea("Panel1", kClassePannello, "", kPannello, WS_EX_CONTROLPARENT, finestra_, 0, bevel);
  const HWND panel6 = Crea("Panel6", kClassePannello, "", kPannello, 0, panel1, 0);
  // Out of sight until a run starts.
  Crea("BarraAvanzamento", PROGRESS_CLASSW, "", WS_CHILD | WS_CLIPSIBLINGS, 0, panel6, 0);
  SendMessageW(Controllo("BarraAvanzamento"), PBM_SETRANGE32, 0, kPassiBarra);
  Crea("LblStatus", L"STATIC", "", kFiglio | SS_CENTER | SS_NOPREFIX, 0, panel1, 0);

  const HWND panel2 =
      Crea("Panel2", kClassePannello, "", kPannello, WS_EX_CONTROLPARENT, finestra_, 0);
  constexpr DWORD kPulsante = kFiglio | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY;
  Crea("BtnConverti", L"BUTTON", kCaptionBtnConverti, kPulsante, 0, panel2, kIdBtnConverti);
  Crea("BtnAnnulla", L"BUTTON", kCaptionBtnAnnulla, kPulsante, 0, panel2, kIdBtnAnnulla);
}

// New fonts for the current dpi, handed to every control; the old ones go once no control
// uses them.
void TFormConversione::CreaFont() {
  const HFONT vecchio = font_normale_;
  const HFONT vecchio_grassetto = font_grassetto_;
  font_normale_ = CreaFontDialogo(dpi_, false);
  font_grassetto_ = CreaFontDialogo(dpi_, true);
  for (const auto& [nome, hwnd] : controlli_) {
    const bool grassetto = SameText(nome, "BtnConverti") || SameText(nome, "BtnAnnulla") ||
                           SameText(nome, "LblStatus");
    SendMessageW(hwnd, WM_SETFONT,
                 reinterpret_cast<WPARAM>(grassetto ? font_grassetto_ : font_normale_), TRUE);
  }
  if (vecchio != nullptr) DeleteObject(vecchio);
  if (vecchio_grassetto != nullptr) DeleteObject(vecchio_grassetto);
}

// Places every control for the current dpi. Edges are scaled rather than sizes, so that
// neighbours stay flush at any dpi.
void TFormConversione::Disponi() {
  constexpr UINT kSoloPosizione = SWP_NOZORDER | SWP_NOACTIVATE;
  for (const TPosizioneControllo& posizione : kPosizioniControlli) {
    const int sinistra = Scala(posizione.x);
    const int alto = Scala(posizione.y);
    SetWindowPos(Controllo(posizione.nome), nullptr, sinistra, alto,
                 Scala(posizione.x + posizione.larghezza) - sinistra,
                 Scala(posizione.y + posizione.altezza) - alto, kSoloPosizione);
  }

  const HWND label2 = Controllo("Label2");
  const HDC dc = GetDC(label2);
  const HGDIOBJ prima = SelectObject(dc, font_normale_);
  const std::wstring testo = Wide(kCaptionLabel2);
  SIZE misura{};
  GetTextExtentPoint32W(dc, testo.c_str(), static_cast<int>(testo.size()), &misura);
  SelectObject(dc, prima);
  ReleaseDC(label2, dc);
  SetWindowPos(label2, nullptr, Scala(kXLabel2), Scala(kYLabel2), misura.cx, misura.cy,
               kSoloPosizione);

  const HWND edit = Controllo("EditBackup");
  RECT interno{};
  GetClientRect(edit, &interno);
  const int larghezza = std::min<int>(Scala(kLarghezzaSfoglia), interno.right);
  SetWindowPos(Controllo("SfogliaBackup"), nullptr, interno.right - larghezza, 0, larghezza,
               interno.bottom, kSoloPosizione);
  // Typed text stops short of the button.
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, larghezza + 1));
}

// The window's outer size for the fixed client area at the current dpi; top-left at (x, y).
// The frame is estimated for the dpi, then corrected by what the client area really came to,
// whatever frame the system drew.
void TFormConversione::DimensionaFinestra(int x, int y) {
  const int larghezza = Scala(kLarghezzaClient);
  const int altezza = Scala(kAltezzaClient);
  RECT rettangolo{0, 0, larghezza, altezza};
  AdattaAllaCornice(rettangolo, dpi_);
  int esterna_x = rettangolo.right - rettangolo.left;
  int esterna_y = rettangolo.bottom - rettangolo.top;
  constexpr UINT kSenzaOrdine = SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(finestra_, nullptr, x, y, esterna_x, esterna_y, kSenzaOrdine);
  RECT client{};
  GetClientRect(finestra_, &client);
  if (client.right != larghezza || client.bottom != altezza) {
    esterna_x += larghezza - client.right;
    esterna_y += altezza - client.bottom;
    SetWindowPos(finestra_, nullptr, x, y, esterna_x, esterna_y, kSenzaOrdine);
  }
}

void TFormConversione::Centra() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(finestra_, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& lavoro = monitor.rcWork;
  RECT finestra{};
  GetWindowRect(finestra_, &finestra);
  const int larghezza = finestra.right - finestra.left;
  const int altezza = finestra.bottom - finestra.top;
  SetWindowPos(finestra_, nullptr, lavoro.left + (lavoro.right - lavoro.left - larghezza) / 2,
               lavoro.top + (lavoro.bottom - lavoro.top - altezza) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFormConversione::Mostra() {
  if (finestra_ == nullptr) return;
  Centra();
  focus_salvato_ = Controllo("BtnConverti");
  ShowWindow(finestra_, SW_SHOWNORMAL);
  SetForegroundWindow(finestra_);
  SetFocus(focus_salvato_);
}

bool TFormConversione::ElaboraTasto(MSG& messaggio) {
  if (finestra_ == nullptr ||
      (messaggio.hwnd != finestra_ && !IsChild(finestra_, messaggio.hwnd))) {
    return false;
  }
  if (messaggio.message == WM_KEYDOWN) {
    if (messaggio.wParam == VK_ESCAPE) return true;
    if (messaggio.wParam == VK_RETURN) {
      const HWND focus = GetFocus();
      const bool pulsante = focus != nullptr &&
                            (focus == Controllo("BtnConverti") || focus == Controllo("BtnAnnulla"));
      if (pulsante && IsWindowEnabled(focus)) {
        SendMessageW(finestra_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                     reinterpret_cast<LPARAM>(focus));
      }
      return true;
    }
  }
  // The characters of the two keys, which the field would answer with a beep.
  if (messaggio.message == WM_CHAR && (messaggio.wParam == L'\r' || messaggio.wParam == 0x1B)) {
    return true;
  }
  return IsDialogMessageW(finestra_, &messaggio) != FALSE;
}

void TFormConversione::EseguiCicloMessaggi() {
  MSG messaggio{};
  while (GetMessageW(&messaggio, nullptr, 0, 0) > 0) {
    if (!ElaboraTasto(messaggio)) {
      TranslateMessage(&messaggio);
      DispatchMessageW(&messaggio);
    }
  }
}

void TFormConversione::Comando(int id, int notifica, HWND controllo) {
  switch (id) {
    case kIdBtnConverti:
    case kIdBtnAnnulla:
      if (notifica == BN_CLICKED) {
        id == kIdBtnConverti ? BtnConvertiClick() : BtnAnnullaClick();
      } else if (notifica == BN_SETFOCUS || notifica == BN_KILLFOCUS) {
        // Settled once the focus has moved: the keyboard's own handling restyles the buttons
        // while it moves the focus.
        PostMessageW(finestra_, kMsgPulsanteEvidenziato, 0, 0);
      }
      break;
    case kIdSfoglia:
      if (notifica == BN_CLICKED) ScegliCartella();
      break;
    default:
      break;
  }
}

void TFormConversione::AttendiConversione() {
  bool uscita = false;
  WPARAM codice = 0;
  while (InEsecuzione()) {
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG messaggio{};
    while (InEsecuzione() && PeekMessageW(&messaggio, nullptr, 0, 0, PM_REMOVE)) {
      if (messaggio.message == WM_QUIT) {
        uscita = true;
        codice = messaggio.wParam;
        continue;
      }
      if (!ElaboraTasto(messaggio)) {
        TranslateMessage(&messaggio);
        DispatchMessageW(&messaggio);
      }
    }
  }
  if (uscita) PostQuitMessage(static_cast<int>(codice));
}

void TFormConversione::BtnConvertiClick() {
  // The boxes of a run are modal and pump messages, and so does the window meanwhile: a
  // second press must not start a run beside the first.
  if (InEsecuzione()) return;
  Blocca();
  try {
    const HWND finestra = finestra_;
    esecuzione_ = std::make_unique<TEsecuzioneConversione>(
        applicazione_, *conversione_, *thread_gui_,
        [finestra] { PostMessageW(finestra, kMsgFineConversione, 0, 0); });
  } catch (const std::exception& e) {  // no thread for the run
    Sblocca();
    applicazione_.HandleException(e);
  }
}

void TFormConversione::FineConversione() {
  if (!InEsecuzione()) return;
  try {
    esecuzione_->Concludi();
  } catch (const std::exception& e) {
    applicazione_.HandleException(e);
  }
  esecuzione_.reset();
  Sblocca();
}

namespace {

// Whether the mouse is over the window now, where the cursor is the window's to choose.
bool CursoreSopra(HWND finestra) {
  POINT punto{};
  if (!GetCursorPos(&punto)) return false;
  const HWND sotto = WindowFromPoint(punto);
  return sotto != nullptr && (sotto == finestra || IsChild(finestra, sotto));
}

}  // namespace

// Nothing that starts, ends or changes the run takes input: the system drops clicks on the
// disabled controls, keys go to the window itself (which does nothing with them), and the
// close is refused, so nothing is kept to act once the run is over.
void TFormConversione::Blocca() {
  vista_finestra_->Blocca(true);
  const HWND focus = GetFocus();
  focus_esecuzione_ = focus != nullptr && IsChild(finestra_, focus) ? focus : focus_salvato_;
  if (focus != nullptr && IsChild(finestra_, focus)) SetFocus(finestra_);
  for (const char* nome : {"BtnConverti", "BtnAnnulla", "EditBackup", "SfogliaBackup"}) {
    EnableWindow(Controllo(nome), FALSE);
  }
  EnableMenuItem(GetSystemMenu(finestra_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // What Windows shows when the user shuts down or logs off meanwhile (see WM_QUERYENDSESSION).
  ShutdownBlockReasonCreate(finestra_, Wide(kMotivoBloccoChiusura).c_str());
  barra_applicazione_ = std::make_unique<BarraApplicazione>(finestra_);
  vista_finestra_->ImpostaAvanzamento(0);
  ShowWindow(Controllo("BarraAvanzamento"), SW_SHOWNA);
  if (CursoreSopra(finestra_))
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)));
}

void TFormConversione::Sblocca() {
  vista_finestra_->Blocca(false);
  ShowWindow(Controllo("BarraAvanzamento"), SW_HIDE);
  barra_applicazione_.reset();
  for (const char* nome : {"EditBackup", "SfogliaBackup", "BtnAnnulla"}) {
    EnableWindow(Controllo(nome), TRUE);
  }
  EnableWindow(Controllo("BtnConverti"), vista_finestra_->converti_abilitato() ? TRUE : FALSE);
  EnableMenuItem(GetSystemMenu(finestra_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  ShutdownBlockReasonDestroy(finestra_);
  // The focus goes back where it was, or on to the next control when that one is now
  // disabled ("Converti" after a completed run hands it to "Chiudi").
  HWND focus = focus_esecuzione_;
  if (focus == nullptr || !IsWindow(focus)) focus = Controllo("BtnConverti");
  if (!IsWindowEnabled(focus)) focus = GetNextDlgTabItem(finestra_, focus, FALSE);
  focus_esecuzione_ = nullptr;
  if (GetActiveWindow() == finestra_) {
    SetFocus(focus);
  } else {
    focus_salvato_ = focus;
  }
  if (CursoreSopra(finestra_))
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void TFormConversione::BtnAnnullaClick() { SendMessageW(finestra_, WM_CLOSE, 0, 0); }

// The Windows folder picker, opened on the folder typed so far; the chosen folder replaces the
// text. A picker that cannot be opened leaves the field as it is, for typing.
void TFormConversione::ScegliCartella() {
  const HWND edit = Controllo("EditBackup");
  const ComThread com;
  ComPtr<IFileOpenDialog> dialogo;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, dialogo.out_void()))) {
    SetFocus(edit);
    return;
  }
  FILEOPENDIALOGOPTIONS opzioni = 0;
  dialogo->GetOptions(&opzioni);
  dialogo->SetOptions(opzioni | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialogo->SetTitle(Wide(kCaptionLabel2).c_str());
  const std::wstring attuale = TestoFinestraW(edit);  // a folder Windows-1252 cannot spell too
  if (!attuale.empty()) {
    ComPtr<IShellItem> cartella;
    if (SUCCEEDED(SHCreateItemFromParsingName(attuale.c_str(), nullptr, IID_IShellItem,
                                              cartella.out_void()))) {
      dialogo->SetFolder(cartella.get());
    }
  }
  if (SUCCEEDED(dialogo->Show(finestra_))) {
    ComPtr<IShellItem> scelta;
    PWSTR percorso = nullptr;
    if (SUCCEEDED(dialogo->GetResult(scelta.out())) &&
        SUCCEEDED(scelta->GetDisplayName(SIGDN_FILESYSPATH, &percorso))) {
      SetWindowTextW(edit, percorso);
      CoTaskMemFree(percorso);
    }
  }
  SetFocus(edit);
}

void TFormConversione::DisegnaSfoglia(const DRAWITEMSTRUCT& disegno) const {
  RECT area = disegno.rcItem;
  FillRect(disegno.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
  const bool premuto = (disegno.itemState & ODS_SELECTED) != 0;
  DrawEdge(disegno.hDC, &area, premuto ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
  const int lato =
      std::min<int>({Scala(16), area.right - area.left - 2, area.bottom - area.top - 2});
  if (icona_cartella_ != nullptr && lato > 0) {
    const int spinta = premuto ? 1 : 0;
    const int x = area.left + (area.right - area.left - lato) / 2 + spinta;
    const int y = area.top + (area.bottom - area.top - lato) / 2 + spinta;
    if ((disegno.itemState & ODS_DISABLED) != 0) {  // greyed, as the field around it
      DrawStateW(disegno.hDC, nullptr, nullptr, reinterpret_cast<LPARAM>(icona_cartella_), 0, x, y,
                 lato, lato, DST_ICON | DSS_DISABLED);
    } else {
      DrawIconEx(disegno.hDC, x, y, icona_cartella_, lato, lato, 0, nullptr, DI_NORMAL);
    }
  }
}

LRESULT CALLBACK TFormConversione::ProceduraEdit(HWND hwnd, UINT messaggio, WPARAM wparam,
                                                 LPARAM lparam) {
  auto* form = reinterpret_cast<TFormConversione*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form != nullptr) {
    try {
      if (messaggio == WM_COMMAND && LOWORD(wparam) == kIdSfoglia) {
        form->Comando(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
        return 0;
      }
      if (messaggio == WM_DRAWITEM && wparam == kIdSfoglia) {
        form->DisegnaSfoglia(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
    } catch (const std::exception& e) {
      form->applicazione_.HandleException(e);
      return 0;
    }
  }
  const LRESULT risultato =
      CallWindowProcW(ProceduraEditDiSistema(), hwnd, messaggio, wparam, lparam);
  // The themed field paints its frame across its whole window, over the button inside it
  // (when it gets or loses the focus, say): the button is drawn again on top.
  if (messaggio == WM_NCPAINT && form != nullptr) {
    RedrawWindow(form->Controllo("SfogliaBackup"), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW);
  }
  return risultato;
}

LRESULT CALLBACK TFormConversione::ProceduraFinestra(HWND hwnd, UINT messaggio, WPARAM wparam,
                                                     LPARAM lparam) {
  if (messaggio == WM_NCCREATE) {
    auto* form =
        static_cast<TFormConversione*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->finestra_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TFormConversione*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(hwnd, messaggio, wparam, lparam);
  if (messaggio == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    form->finestra_ = nullptr;
    form->controlli_.clear();
    form->focus_salvato_ = nullptr;
    return DefWindowProcW(hwnd, messaggio, wparam, lparam);
  }
  // No error may cross the window system's frames: it goes to the application's default
  // handler, which shows it, and the program carries on.
  try {
    return form->Gestisci(messaggio, wparam, lparam);
  } catch (const std::exception& e) {
    form->applicazione_.HandleException(e);
    return 0;
  }
}

LRESULT TFormConversione::Gestisci(UINT messaggio, WPARAM wparam, LPARAM lparam) {
  switch (messaggio) {
    case WM_COMMAND:
      Comando(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;

    case WM_CTLCOLORSTATIC: {
      const auto controllo = reinterpret_cast<HWND>(lparam);
      if (controllo != Controllo("LblStatus") && controllo != Controllo("Label2")) break;
      const auto dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, controllo == Controllo("LblStatus") ? vista_finestra_->Colore()
                                                           : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }

    // Windows gives a reactivated window the focus itself; the dialog hands it back to the
    // control that had it (after a box, say), or to "Converti" the first time. During a run
    // the window keeps it.
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && InEsecuzione()) {
        SetFocus(finestra_);
        return 0;
      }
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(finestra_, focus)) focus_salvato_ = focus;
        break;
      }
      if (HIWORD(wparam) == 0) {  // not minimised
        HWND focus = focus_salvato_;
        if (focus == nullptr || !IsWindow(focus) || !IsWindowEnabled(focus)) {
          focus = Controllo("BtnConverti");
          if (focus != nullptr && !IsWindowEnabled(focus)) focus = Controllo("BtnAnnulla");
        }
        if (focus == nullptr) break;
        SetFocus(focus);
        return 0;
      }
      break;

    // The focused button shows the heavy border of the button that Enter presses; the other
    // shows none, and neither does when the focus is elsewhere.
    case kMsgPulsanteEvidenziato: {
      const HWND focus = GetFocus();
      for (const char* nome : {"BtnConverti", "BtnAnnulla"}) {
        const HWND pulsante = Controllo(nome);
        const LONG_PTR tipo = pulsante == focus ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (pulsante != nullptr && (GetWindowLongPtrW(pulsante, GWL_STYLE) & BS_TYPEMASK) != tipo) {
          SendMessageW(pulsante, BM_SETSTYLE, static_cast<WPARAM>(tipo), TRUE);
        }
      }
      return 0;
    }

    case WM_CLOSE:
      if (!InEsecuzione()) DestroyWindow(finestra_);
      return 0;

    // A shutdown or log-off would end the run half-way, the archive left half converted: it is
    // refused while a run is in progress, and Windows tells the user why.
    case WM_QUERYENDSESSION:
      if (InEsecuzione()) return FALSE;
      break;

    // Over the whole window during a run: the program is working and still answers.
    case WM_SETCURSOR:
      if (InEsecuzione() && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)));
        return TRUE;
      }
      break;

    case kMsgEseguiSulThread:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;

    case kMsgFineConversione:
      FineConversione();
      return 0;

    case WM_DESTROY:
      if (!in_distruzione_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      CreaFont();
      Disponi();
      const auto* suggerito = reinterpret_cast<const RECT*>(lparam);
      DimensionaFinestra(suggerito->left, suggerito->top);
      RedrawWindow(finestra_, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
      return 0;
    }

    default:
      break;
  }
  return DefWindowProcW(finestra_, messaggio, wparam, lparam);
}

}  // namespace qp
