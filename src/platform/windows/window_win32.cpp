// The Win32 window host.
//
// Everything here runs on the thread that created the window, except post(). The window
// procedures find the host through one process-wide pointer (there is one window per process);
// messages that arrive while the window is still being made, before its logic exists, get the
// default handling.
#include "platform/windows/window_win32.hpp"

#include <objbase.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/build_settings.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "paint/footer.hpp"
#include "paint/signin.hpp"
#include "platform/windows/canvas_gdiplus.hpp"
#include "platform/windows/pane_msaa.hpp"
#include "platform/windows/win_text.hpp"
#include "station/local.hpp"

namespace winplat {

namespace {

using window::scaled;

// There is no sizing border and no maximize box, so the user cannot resize the window; fitClient
// decides its size.
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
// WS_VISIBLE is left out, so a button stays hidden until showButton shows it.
constexpr DWORD kButtonStyle = WS_CHILD | WS_TABSTOP | BS_OWNERDRAW;
constexpr UINT kPrivateBase = WM_APP;

// The logic's message-box flags and answers are the system's own, handed to MessageBoxW as they are.
static_assert(window::box::buttonsOK == MB_OK && window::box::buttonsOKCancel == MB_OKCANCEL &&
              window::box::buttonsYesNoCancel == MB_YESNOCANCEL && window::box::buttonsYesNo == MB_YESNO);
static_assert(window::box::iconStop == MB_ICONSTOP && window::box::iconQuestion == MB_ICONQUESTION &&
              window::box::iconWarning == MB_ICONWARNING && window::box::iconInformation == MB_ICONINFORMATION);
static_assert(window::box::defaultFirst == MB_DEFBUTTON1 && window::box::defaultSecond == MB_DEFBUTTON2 &&
              window::box::defaultThird == MB_DEFBUTTON3 && window::box::setForeground == MB_SETFOREGROUND);
static_assert(window::box::buttonsMask == MB_TYPEMASK && window::box::iconMask == MB_ICONMASK &&
              window::box::defaultMask == MB_DEFMASK);
static_assert(window::box::idOK == IDOK && window::box::idCancel == IDCANCEL && window::box::idYes == IDYES &&
              window::box::idNo == IDNO);
// The about box's OK is the dialog keys' IDOK, so that Enter presses it.
static_assert(paint::control::ok == IDOK);

// Not an owner. create sets it before the first window exists, and the destructor clears it.
Win32Window* g_window = nullptr;
// The seal as the windows' icon: made once, destroyed with the window.
HICON g_sealIcon = nullptr;

// A procedure of user32 that older systems lack, looked up once.
template <class Fn>
Fn* user32(const char* name) {
  // The module handle is borrowed and must not be freed. A missing procedure gives null, so
  // callers have to test the result before calling through it.
  HMODULE dll = GetModuleHandleW(L"user32.dll");
  return dll ? reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
}

// Asks for the window's own DPI first, then the screen's, then settles for 96, so the result is
// never 0 and can be used for scaling.
unsigned dpiOf(HWND h) {
  using GetDpiForWindowFn = UINT WINAPI(HWND);
  static auto* getDpi = user32<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpi) {
    if (UINT d = getDpi(h)) return d;
  }
  if (HDC dc = GetDC(nullptr)) {
    const int d = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    if (d > 0) return static_cast<unsigned>(d);
  }
  return 96;
}

// The outer size of a window whose client area is w × h device pixels at dpi.
SIZE outerSize(int w, int h, DWORD style, DWORD exStyle, unsigned dpi) {
  // The rectangle starts as the client area and the API pushes its edges outward, so left and top
  // usually turn negative. If 700 × 540 becomes {-3, -26, 703, 543}, the outer size is 706 × 569.
  RECT r{0, 0, w, h};
  using AdjustFn = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto* adjustForDpi = user32<AdjustFn>("AdjustWindowRectExForDpi");
  if (!adjustForDpi || !adjustForDpi(&r, style, FALSE, exStyle, dpi)) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

base::Error registerClass(const wchar_t* name, UINT style, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  if (RegisterClassExW(&wc)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_CLASS_ALREADY_EXISTS) return {};
  return lastError(base::cat("could not register the window class ", shownUtf8(name)), code);
}

// An icon of size × size pixels drawn from the picture; null when it cannot be made.
HICON iconFrom(const paint::Image& picture, int size) {
  auto bmp = paint::newBitmap(size, size);
  if (!bmp) return nullptr;
  (*bmp)->setup(paint::TextQuality::standard, 1);
  (*bmp)->drawImage(picture, paint::RectF{0, 0, static_cast<float>(size), static_cast<float>(size)}, 1);
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = size;
  bi.bV5Height = -size;  // top-down
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  // The masks lay a pixel out as 0xAARRGGBB, so 0xFF336699 is opaque with red 0x33, green 0x66 and
  // blue 0x99. The copy loop stores pixel() values unchanged and relies on this layout.
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  // Rows of 32-bit pixels have no padding, so y * size + x finds a pixel: in an icon 32 wide, (3,
  // 2) is px[67].
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) px[y * size + x] = (*bmp)->pixel(x, y);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = colour;
  ii.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&ii) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
  // made.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace

namespace {

// What an owner-drawn button's item says of its state and size.
window::ItemState itemStateOf(const DRAWITEMSTRUCT& item) {
  window::ItemState st;
  st.focused = (item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT);
  st.pressed = item.itemState & ODS_SELECTED;
  st.disabled = item.itemState & ODS_DISABLED;
  st.width = item.rcItem.right - item.rcItem.left;
  st.height = item.rcItem.bottom - item.rcItem.top;
  return st;
}

}  // namespace

// Draws an owner-drawn item through a bitmap of its size.
void drawBuffered(HDC target, int w, int h, const std::function<void(paint::Canvas&)>& draw);

// The about box: at most one at a time.
struct AboutBox {
  HWND hwnd = nullptr;
  HWND owner = nullptr;

  void close() {
    // The owner comes back before the box goes, so the focus returns to it.
    EnableWindow(owner, TRUE);
    // This has to be the last statement: the WM_DESTROY it sends makes aboutProc reset g_about,
    // which frees this object before DestroyWindow returns.
    DestroyWindow(hwnd);
  }
};

namespace {
std::unique_ptr<AboutBox> g_about;
}  // namespace

// ---- making the window ---------------------------------------------------------------------

base::Result<std::unique_ptr<Win32Window>> Win32Window::create(window::WindowUI& ui, window::Service* service,
                                                               base::Ctx ctx, base::Clock& clock) {
  using SetAwarenessFn = BOOL WINAPI(HANDLE);
  if (auto* setAwareness = user32<SetAwarenessFn>("SetProcessDpiAwarenessContext")) {
    setAwareness(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, version 2
  }
  if (auto err = registerClass(kMainClass, CS_HREDRAW | CS_VREDRAW, wndProc)) return err;
  if (auto err = registerClass(kPaneClass, 0, paneProc)) return err;

  std::unique_ptr<Win32Window> w(new Win32Window(ui));
  g_window = w.get();
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // Sized for the pane at 96 DPI until the window's own DPI is known; fitClient sizes it for that.
  const SIZE first = outerSize(scaled(paint::paneWidth, 96), scaled(paint::paneHeight, 96), kMainStyle, 0, 96);
  w->hwnd_ = CreateWindowExW(0, kMainClass, L"Tamsel Vaze", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, first.cx,
                             first.cy, nullptr, nullptr, inst, nullptr);
  if (!w->hwnd_) {
    g_window = nullptr;
    return lastError("could not create the window", GetLastError());
  }
  w->dpi_ = dpiOf(w->hwnd_);
  w->setSealIcon(w->hwnd_);
  if (HMENU menu = GetSystemMenu(w->hwnd_, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kAboutCommand, L"About Tamsel Vaze\u2026");
  }
  for (int id : window::buttonIds) {
    HWND b = CreateWindowExW(0, L"BUTTON", L"", kButtonStyle, 0, 0, 0, 0, w->hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    if (!b) return lastError("could not create the window's buttons", GetLastError());
    w->buttons_[id] = b;
  }
  w->pane_ = CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, w->hwnd_,
                             nullptr, inst, nullptr);
  if (!w->pane_) return lastError("could not create the window's pane", GetLastError());
  w->startSpeech();
  // The pane at the bottom, the buttons above it; their order is also the Tab order.
  constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  SetWindowPos(w->pane_, HWND_BOTTOM, 0, 0, 0, 0, keep);
  HWND after = HWND_TOP;
  for (int id : window::buttonIds) {
    SetWindowPos(w->buttons_[id], after, 0, 0, 0, 0, keep);
    after = w->buttons_[id];
  }
  if (HDC screen = GetDC(nullptr)) {
    w->measureDC_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
  }

  w->logic_ = std::make_unique<window::Window>(*w, ui, service, std::move(ctx), clock);
  ui.attach(w.get());
  w->fitClient();
  w->logic_->refresh();
  return w;
}

Win32Window::~Win32Window() {
  if (g_about) DestroyWindow(g_about->hwnd);
  if (hwnd_ && !destroyed_) DestroyWindow(hwnd_);
  ui_.attach(nullptr);
  logic_.reset();
  freeBuffer();
  if (ctlFont_) DeleteObject(ctlFont_);
  if (measureDC_) DeleteDC(measureDC_);
  if (g_sealIcon) DestroyIcon(g_sealIcon);
  g_sealIcon = nullptr;
  g_window = nullptr;
  speech_.reset();
  if (comStarted_) CoUninitialize();
}

// The minimized form does not activate the window, so the program in front keeps the focus.
void Win32Window::show(bool minimized) { ShowWindow(hwnd_, minimized ? SW_SHOWMINNOACTIVE : SW_SHOW); }

void Win32Window::run() {
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT, which handle() posts on WM_DESTROY, and -1 on an error; both
  // end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab, the arrow keys, Space and Enter reach the buttons as in a dialog.
    HWND dialog = g_about ? g_about->hwnd : hwnd_;
    // A message taken by IsDialogMessageW has already been dispatched, so going on would deliver
    // it twice. While the about box is open it gets the dialog keys in place of the main window.
    if (dialog && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HWND Win32Window::button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

HWND Win32Window::about() const { return g_about ? g_about->hwnd : nullptr; }

void Win32Window::fitClient() {
  const int cw = scaled(paint::paneWidth, dpi_), ch = scaled(paint::paneHeight, dpi_);
  const SIZE outer = outerSize(cw, ch, kMainStyle, 0, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame the system really draws can differ from the one computed for the DPI (a system
  // that does not scale frames per monitor): the client area is measured and the size corrected.
  RECT client{};
  if (GetClientRect(hwnd_, &client) && (client.right != cw || client.bottom != ch)) {
    // Adds the shortfall to the outer size. If 700 is wanted, outer.cx is 706 and the client
    // measures 696, the new width is 706 + 700 - 696 = 710.
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx + cw - client.right, outer.cy + ch - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  MoveWindow(pane_, 0, 0, cw, ch, TRUE);
  // A negative height asks for the height of the characters, without the internal leading that a
  // positive cell height includes.
  HFONT font = CreateFontW(-scaled(13, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  // Without a new font the buttons keep the one they have.
  if (!font) return;
  for (auto& [id, b] : buttons_) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // A control does not own the font it gets through WM_SETFONT, so the old one is deleted only
  // after the buttons have switched to the new one.
  if (ctlFont_) DeleteObject(ctlFont_);
  ctlFont_ = font;
}

void Win32Window::setSealIcon(HWND h) {
  // The program's own icon group (the seal, 16 to 256 pixels), in the two sizes the system asks
  // for at this window's DPI; a program built without it (the test programs) draws one instead.
  using MetricsForDpiFn = int WINAPI(int, UINT);
  static auto* metricsForDpi = user32<MetricsForDpiFn>("GetSystemMetricsForDpi");
  auto side = [&](int metric) { return metricsForDpi ? metricsForDpi(metric, dpi_) : GetSystemMetrics(metric); };
  auto fromResource = [&](int metric) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, side(metric),
                                         side(metric), LR_SHARED));
  };
  if (HICON smallIcon = fromResource(SM_CXSMICON), bigIcon = fromResource(SM_CXICON); smallIcon && bigIcon) {
    SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    return;
  }
  if (!g_sealIcon) {
    std::shared_ptr<const paint::Image> seal = paint::sealImage();
    if (!seal) return;
    g_sealIcon = iconFrom(*seal, std::max(32, GetSystemMetrics(SM_CXICON)));
  }
  if (!g_sealIcon) return;
  SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_sealIcon));
  SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_sealIcon));
}

// ---- window::Host --------------------------------------------------------------------------

void Win32Window::invalidate() { InvalidateRect(pane_, nullptr, FALSE); }

std::unique_ptr<paint::Canvas> Win32Window::layoutCanvas() {
  // Callers have to accept null: showAbout then opens the box without placing any buttons.
  if (!measureDC_) return nullptr;
  auto g = paint::canvasFromHDC(measureDC_);
  if (!g) return nullptr;
  (*g)->setup(paint::TextQuality::high, window::scaleOf(dpi_));
  return std::move(*g);
}

void Win32Window::moveButton(int id, const window::DeviceRect& r) {
  if (HWND b = button(id)) MoveWindow(b, r.x, r.y, r.w, r.h, TRUE);
}

void Win32Window::setButtonLabel(int id, const std::string& label) {
  if (HWND b = button(id)) SetWindowTextW(b, shownWide(label).c_str());
}

void Win32Window::enableButton(int id, bool enabled) {
  if (HWND b = button(id)) EnableWindow(b, enabled ? TRUE : FALSE);
}

void Win32Window::showButton(int id, bool shown) {
  // SW_SHOWNA shows the button without activating it.
  if (HWND b = button(id)) ShowWindow(b, shown ? SW_SHOWNA : SW_HIDE);
}

void Win32Window::invalidateButton(int id) {
  if (HWND b = button(id)) InvalidateRect(b, nullptr, FALSE);
}

// Returns 0 when the focus is on the window itself, in the about box or elsewhere. Callers read 0
// as "no button", so it cannot serve as a button id.
int Win32Window::focusedButton() const {
  HWND f = GetFocus();
  for (const auto& [id, b] : buttons_) {
    if (b == f) return id;
  }
  return 0;
}

void Win32Window::focusButton(int id) {
  // Id 0 stands for the main window, matching what focusedButton returns when no button has the
  // focus.
  HWND b = id == 0 ? hwnd_ : button(id);
  if (b) SetFocus(b);
}

void Win32Window::startTimer(window::TimerId timer, base::Duration every) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(every).count();
  // The timer belongs to the pane, so its ticks arrive in paneProc, which accepts only ids 1 to 3.
  // Intervals below USER_TIMER_MINIMUM, 10 ms, are raised to it, and starting a running id again
  // replaces its interval.
  SetTimer(pane_, static_cast<UINT_PTR>(timer), static_cast<UINT>(std::max<long long>(ms, USER_TIMER_MINIMUM)), nullptr);
}

void Win32Window::stopTimer(window::TimerId timer) { KillTimer(pane_, static_cast<UINT_PTR>(timer)); }

void Win32Window::post(window::Message m) {
  // Only queues the message and returns at once; handle() later subtracts kPrivateBase on the
  // window's thread. This is what makes the call usable from other threads.
  PostMessageW(hwnd_, kPrivateBase + static_cast<UINT>(m), 0, 0);
}

int Win32Window::messageBox(std::string_view text, unsigned flags) {
  window::box::logShown(text);
  const int answer = MessageBoxW(hwnd_, shownWide(text).c_str(), L"Tamsel Vaze", flags);
  window::box::logAnswered(text, answer);
  return answer;
}

void Win32Window::raise() {
  // Coming to the foreground does not open a minimized window, so it is restored first.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
  BringWindowToTop(hwnd_);
}

void Win32Window::destroy() {
  // WM_DESTROY sets destroyed_, so a second call, or the destructor after a normal close, does not
  // destroy the window again.
  if (hwnd_ && !destroyed_) DestroyWindow(hwnd_);
}

// ---- screen readers ------------------------------------------------------------------------

void Win32Window::startSpeech() {
  // Readers in other processes reach the objects through COM, marshalled onto this thread.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  comStarted_ = hr == S_OK || hr == S_FALSE;
  speech_ = std::make_unique<PaneSpeech>(pane_);
  for (const auto& [id, b] : buttons_) speakAsButton(b, id == paint::control::primary);
}

void Win32Window::describe(const paint::Outline& outline, bool newScreen) {
  if (speech_) speech_->say(outline, newScreen);
}

// ---- painting ------------------------------------------------------------------------------

bool Win32Window::ensureBuffer() {
  const int w = scaled(paint::paneWidth, dpi_), h = scaled(paint::paneHeight, dpi_);
  // The buffer is reused until the scaled pane size changes, for instance after a DPI change.
  if (memDC_ && memW_ == w && memH_ == h) return true;
  freeBuffer();
  HDC screen = GetDC(pane_);
  if (!screen) return false;
  memDC_ = CreateCompatibleDC(screen);
  // The bitmap is made from the screen DC because a new memory DC holds a monochrome bitmap, and
  // one made to match that would have no colours.
  memBmp_ = memDC_ ? CreateCompatibleBitmap(screen, w, h) : nullptr;
  ReleaseDC(pane_, screen);
  if (!memBmp_) {
    // Also releases a half-made buffer, such as a DC without a bitmap, so the next attempt starts
    // clean.
    freeBuffer();
    return false;
  }
  memOld_ = SelectObject(memDC_, memBmp_);
  memW_ = w;
  memH_ = h;
  return true;
}

void Win32Window::freeBuffer() {
  // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
  // first.
  if (memDC_ && memOld_) SelectObject(memDC_, memOld_);
  if (memBmp_) DeleteObject(memBmp_);
  if (memDC_) DeleteDC(memDC_);
  memDC_ = nullptr;
  memBmp_ = nullptr;
  memOld_ = nullptr;
  memW_ = memH_ = 0;
}

bool Win32Window::paintBuffer() {
  // False means that nothing usable was drawn into the buffer, and paintPane then tries to paint
  // straight to the target.
  if (!logic_ || !ensureBuffer()) return false;
  auto g = paint::canvasFromHDC(memDC_);
  if (!g) return false;
  logic_->paint(**g);
  return true;
}

void Win32Window::paintPane(HDC target) {
  if (!logic_) return;
  if (paintBuffer()) {
    BitBlt(target, 0, 0, memW_, memH_, memDC_, 0, 0, SRCCOPY);
  } else if (auto g = paint::canvasFromHDC(target)) {
    logic_->paint(**g);
  }
  // The start-up time is logged once per process, at the first paint that finds logic_ in place.
  static bool first = true;
  if (first) {
    first = false;
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
      GetSystemTimeAsFileTime(&now);
      auto ticks = [](FILETIME f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
      // FILETIME counts units of 100 ns, 10000 to a millisecond: a difference of 2500000 ticks is
      // logged as 250 ms.
      base::logLine(base::cat("the window painted first ", (ticks(now) - ticks(created)) / 10000, " ms after start"));
    }
  }
}

void Win32Window::drawItem(const DRAWITEMSTRUCT& item) {
  const window::ItemState st = itemStateOf(item);
  drawBuffered(item.hDC, st.width, st.height, [&](paint::Canvas& g) { logic_->drawItem(static_cast<int>(item.CtlID), g, st); });
}

void drawBuffered(HDC target, int w, int h, const std::function<void(paint::Canvas&)>& draw) {
  // Drawn whole in a bitmap of the item's size and copied in one block: no flicker while a
  // button repaints, and no edge lost to the item's clipping.
  HDC mem = w > 0 && h > 0 ? CreateCompatibleDC(target) : nullptr;
  HBITMAP bmp = mem ? CreateCompatibleBitmap(target, w, h) : nullptr;
  // Without a bitmap, because the size is empty or GDI refused one, the item is drawn directly on
  // the target.
  if (bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    if (auto g = paint::canvasFromHDC(mem)) draw(**g);
    BitBlt(target, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    // The original bitmap is selected again so that bmp can be deleted below.
    SelectObject(mem, old);
  } else if (auto g = paint::canvasFromHDC(target)) {
    draw(**g);
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
}

// ---- the window procedures -----------------------------------------------------------------

LRESULT CALLBACK Win32Window::wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Window* w = g_window;
  // Besides the time before logic_ exists, this covers messages sent while CreateWindowExW is
  // running, when hwnd_ is not yet assigned. Past this check, handle() can use logic_ without
  // testing it.
  if (!w || !w->logic_ || h != w->hwnd_) return DefWindowProcW(h, msg, wp, lp);
  return w->handle(msg, wp, lp);
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
      destroyed_ = true;
      ui_.attach(nullptr);
      PostQuitMessage(0);
      return 0;
    case WM_SETFOCUS:
      logic_->focusEntered();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // never hold up a log-off
    case WM_ENDSESSION:
      // Windows may end the process once its windows have answered. The shutdown runs on this
      // thread after the loop, so this answer cannot wait for it: it asks, and the hidden session
      // window holds its own answer until shutdown has run.
      if (wp && sessionEnding_) sessionEnding_();
      return 0;
    case WM_CLOSE:
      if (logic_->closeRequested()) destroy();
      return 0;
    case WM_DRAWITEM:
      drawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && lp != 0) {
        logic_->pressed(LOWORD(wp));
      } else if (LOWORD(wp) == IDOK && lp == 0) {
        // Enter, as the dialog keys hand it over: it presses the button that has the focus, or
        // with none focused the default one, the primary button, as GTK's default does.
        const int focused = focusedButton();
        const int id = focused != 0 ? focused : paint::control::primary;
        if (logic_->usable(id)) logic_->pressed(id);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == kAboutCommand) {
        logic_->aboutChosen();
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      fitClient();
      logic_->dpiChanged();
      return 0;
    }
    default:
      if (msg >= kPrivateBase && window::isMessage(msg - kPrivateBase)) {
        logic_->message(static_cast<window::Message>(msg - kPrivateBase));
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Win32Window::paneProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Window* w = g_window;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (w && dc) w->paintPane(dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_GETOBJECT:
      if (w && w->speech_) {
        if (const LRESULT r = w->speech_->object(wp, lp)) return r;
      }
      return DefWindowProcW(h, msg, wp, lp);
    case WM_TIMER:
      if (w && w->logic_ && window::isTimer(static_cast<long long>(wp))) {
        w->logic_->timer(static_cast<window::TimerId>(wp));
      }
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- the about box -------------------------------------------------------------------------

void Win32Window::openAbout(const window::AboutLayout& layout) {
  if (g_about) {
    raiseAbout();
    return;
  }
  if (auto err = registerClass(kAboutClass, 0, aboutProc)) {
    base::logLine(err.text());
    // No box came: the logic is told, as of any box that ends.
    logic_->aboutClosed();
    return;
  }
  auto box = std::make_unique<AboutBox>();
  box->owner = hwnd_;
  const SIZE outer = outerSize(layout.width, layout.height, kAboutStyle, 0, dpi_);
  RECT main{};
  GetWindowRect(hwnd_, &main);
  const int x = main.left + ((main.right - main.left) - outer.cx) / 2;
  const int y = main.top + ((main.bottom - main.top) - outer.cy) / 2;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  AboutBox* b = box.get();
  g_about = std::move(box);
  b->hwnd = CreateWindowExW(0, kAboutClass, L"About Tamsel Vaze", kAboutStyle, x, y, outer.cx, outer.cy, hwnd_,
                            nullptr, inst, nullptr);
  if (!b->hwnd) {
    base::logLine(lastError("could not open the about box", GetLastError()).text());
    g_about.reset();
    logic_->aboutClosed();
    return;
  }
  setSealIcon(b->hwnd);
  HWND focus = nullptr;
  for (const window::AboutLayout::Button& c : layout.buttons) {
    HWND btn = CreateWindowExW(0, L"BUTTON", shownWide(c.label).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                               c.rect.x, c.rect.y, c.rect.w, c.rect.h, b->hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), inst, nullptr);
    if (!btn) continue;
    if (ctlFont_) SendMessageW(btn, WM_SETFONT, reinterpret_cast<WPARAM>(ctlFont_), FALSE);
    // The box's painted words reach a reader with its default button, which has the focus as the
    // box opens.
    const bool isDefault = c.id == layout.defaultId;
    speakAsButton(btn, isDefault, isDefault ? layout.said.text() : std::string());
    if (isDefault) focus = btn;
  }
  EnableWindow(hwnd_, FALSE);
  ShowWindow(b->hwnd, SW_SHOW);
  if (focus) SetFocus(focus);
}

void Win32Window::raiseAbout() {
  if (g_about) SetForegroundWindow(g_about->hwnd);
}

void Win32Window::closeAbout() {
  if (g_about) g_about->close();
}

LRESULT CALLBACK Win32Window::aboutProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  AboutBox* b = g_about.get();
  Win32Window* w = g_window;
  if (!b || b->hwnd != h || !w || !w->logic_) {
    if (msg == WM_DESTROY && b && b->hwnd == h) g_about.reset();
    return DefWindowProcW(h, msg, wp, lp);
  }
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (auto g = paint::canvasFromHDC(dc)) w->logic_->paintAbout(**g);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      const window::ItemState st = itemStateOf(item);
      drawBuffered(item.hDC, st.width, st.height,
                   [&](paint::Canvas& g) { w->logic_->drawAboutItem(static_cast<int>(item.CtlID), g, st); });
      return TRUE;
    }
    case WM_COMMAND:
      // Escape comes as IDCANCEL (no button has that ID); Enter as the default button's press.
      if (LOWORD(wp) == IDCANCEL) {
        w->logic_->aboutCancelled();
      } else {
        w->logic_->aboutPressed(LOWORD(wp));
      }
      return 0;
    case WM_CLOSE:
      w->logic_->aboutCancelled();
      return 0;
    case WM_DESTROY:
      g_about.reset();
      w->logic_->aboutClosed();
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace winplat

namespace window {

// A Windows desktop does not go away under a running program the way an X server can.
bool displayLost() { return false; }

base::Error runWindow(const WindowStart& start, const std::function<void()>& opened) {
  if (!start.ui) return base::Error("no UI bridge was given");
  std::unique_ptr<Service> service = start.client ? serviceOf(*start.client) : nullptr;
  auto w = winplat::Win32Window::create(*start.ui, service.get(), start.ctx);
  if (!w) return w.error();
  (*w)->onSessionEnding(start.sessionEnding);
  (*w)->show(start.minimized);
  opened();
  (*w)->run();
  return {};
}

}  // namespace window
