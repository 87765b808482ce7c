// The real Win32 window under wine (inside a virtual X display): its classes, controls and sizes,
// its private messages, DPI changes, the about box, and painting into its back buffer.
#include "platform/windows/window_win32.hpp"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <set>

#include "base/files.hpp"
#include "paint/accessible.hpp"
#include "paint/footer.hpp"
#include "paint/scene.hpp"
#include "platform/windows/win_text.hpp"
#include "support/paths.hpp"
#include "window/fake_host.hpp"
#include "window/host.hpp"

namespace {

using winplat::Win32Window;

std::wstring classOf(HWND h) {
  // The buffer starts as zeros, so a failed call gives an empty name.
  wchar_t name[128] = {};
  GetClassNameW(h, name, 128);
  return name;
}

std::wstring textOf(HWND h) {
  // Text beyond 255 characters is cut off, as the last place holds the terminating zero.
  wchar_t text[256] = {};
  GetWindowTextW(h, text, 256);
  return text;
}

// The size without frame and title bar, which is what the layout's pixels refer to.
SIZE clientOf(HWND h) {
  RECT r{};
  GetClientRect(h, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Handles everything queued, as the message loop would.
void pump() {
  MSG msg;
  // Takes messages for all windows of this thread and returns once the queue is empty, instead of
  // waiting for more. Messages posted while one is being handled are handled too.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drawing is started before the window is created and stopped after it is gone; TearDown keeps
    // the reverse order.
    auto started = paint::startDrawing();
    ASSERT_TRUE(started) << started.error().text();
    // Stored at once, because TearDown runs even when SetUp skips or fails further down. If
    // drawing never started, this stays empty, which TearDown checks for.
    stopDrawing_ = *started;
    auto w = Win32Window::create(ui, &service, base::Context::background(), clock);
    // A screen width of 0 means there is no display, and the test is skipped. With a display, a
    // window that cannot be created is a failure.
    if (!w && GetSystemMetrics(SM_CXSCREEN) == 0) GTEST_SKIP() << "no display for top-level windows";
    ASSERT_TRUE(w) << w.error().text();
    win = std::move(*w);
  }
  void TearDown() override {
    win.reset();
    if (stopDrawing_) stopDrawing_();
  }

  base::ManualClock clock;
  windowtest::FakeService service;
  window::WindowUI ui{"https://tamsel.example", nullptr, clock};
  std::unique_ptr<Win32Window> win;
  std::function<void()> stopDrawing_;
};

station::Credentials dealer() {
  station::Credentials c;
  c.AccountName = "Corner Phones";
  c.DealerNumber = 42;
  return c;
}

TEST_F(Win32WindowTest, TheWindowHasItsClassesControlsAndSize) {
  HWND h = win->hwnd();
  EXPECT_EQ(classOf(h), L"TamselVazeDealerStationWindow");
  EXPECT_EQ(textOf(h), L"Tamsel Vaze");
  // What a second start looks for (other programs' windows of this class may run beside the test).
  bool found = false;
  for (HWND f = nullptr; (f = FindWindowExW(nullptr, f, L"TamselVazeDealerStationWindow", nullptr)) != nullptr;) {
    found = found || f == h;
  }
  EXPECT_TRUE(found);
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_CLIPCHILDREN);
  ASSERT_EQ(win->dpi(), 96u) << "this test expects wine's default 96 DPI";
  EXPECT_EQ(clientOf(h).cx, window::scaled(paint::paneWidth, 96));
  EXPECT_EQ(clientOf(h).cy, window::scaled(paint::paneHeight, 96));
  EXPECT_EQ(classOf(win->pane()), L"TamselVazeDealerStationPane");
  EXPECT_EQ(clientOf(win->pane()).cx, window::scaled(paint::paneWidth, 96));
  EXPECT_TRUE(SendMessageW(h, WM_GETICON, ICON_BIG, 0) != 0);

  // Top to bottom: the four buttons in their Tab order, then the pane.
  std::vector<int> order;
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) order.push_back(GetDlgCtrlID(c));
  EXPECT_EQ(order, (std::vector<int>{2004, 2005, 2006, 2007, 0}));
  for (int id : {2004, 2005, 2006, 2007}) {
    HWND b = win->button(id);
    ASSERT_TRUE(b);
    EXPECT_EQ(GetDlgItem(h, id), b);
    EXPECT_EQ(classOf(b), L"Button");
    const LONG_PTR bs = GetWindowLongPtrW(b, GWL_STYLE);
    EXPECT_EQ(bs & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_TRUE(bs & WS_TABSTOP);
    EXPECT_FALSE(IsWindowVisible(b));
  }

  HMENU menu = GetSystemMenu(h, FALSE);
  wchar_t item[64] = {};
  GetMenuStringW(menu, winplat::kAboutCommand, item, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::wstring(item), L"About Tamsel Vaze\u2026");
}

TEST_F(Win32WindowTest, PrivateMessagesRefreshTheWindowAndLabelTheButtons) {
  win->show(false);
  ui.SignedIn(dealer());
  service.view = windowtest::viewOf("ready");
  service.view.State.PrimaryEnabled = true;
  pump();
  EXPECT_EQ(win->logic().scene().mode, paint::ScreenMode::guide);
  HWND primary = win->button(paint::control::primary);
  EXPECT_TRUE(IsWindowVisible(primary));
  EXPECT_TRUE(IsWindowEnabled(primary));
  EXPECT_EQ(textOf(primary), winplat::toWide(service.view.Copy.Primary).value());
  EXPECT_EQ(textOf(win->button(paint::control::signOut)), L"Sign out");

  // The main window hands the keyboard focus to the primary button.
  SetFocus(win->button(paint::control::signOut));
  SetFocus(win->hwnd());
  EXPECT_EQ(GetFocus(), primary);

  // A pressed start disables the button until WM_APP+3.
  SendMessageW(win->hwnd(), WM_COMMAND, MAKEWPARAM(2004, BN_CLICKED), reinterpret_cast<LPARAM>(primary));
  EXPECT_FALSE(IsWindowEnabled(primary));
  PostMessageW(win->hwnd(), WM_APP + 3, 0, 0);
  pump();
  EXPECT_TRUE(IsWindowEnabled(primary));
  // Enter, as the dialog keys hand it to the window, presses the focused button.
  SetFocus(primary);
  SendMessageW(win->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowEnabled(primary));
  // With no button focused, Enter presses the default one: the primary button.
  PostMessageW(win->hwnd(), WM_APP + 3, 0, 0);
  pump();
  ASSERT_TRUE(IsWindowEnabled(primary));
  SetFocus(nullptr);  // no button has the keyboard focus
  SendMessageW(win->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowEnabled(primary));

  ui.endWindow();  // WM_APP+5
  pump();
  EXPECT_FALSE(IsWindow(win->hwnd()));
}

TEST_F(Win32WindowTest, TheBackBufferFollowsTheDpi) {
  win->show(false);
  ASSERT_TRUE(win->paintBuffer());
  const int w = window::scaled(paint::paneWidth, 96), h = window::scaled(paint::paneHeight, 96);
  EXPECT_EQ(win->bufferSize().cx, w);
  EXPECT_EQ(win->bufferSize().cy, h);
  // The starting screen is painted: more than a blank fill.
  std::set<COLORREF> colours;
  for (int x = 0; x < w; x += 7) colours.insert(GetPixel(win->bufferDC(), x, h / 2));
  for (int y = 0; y < h; y += 7) colours.insert(GetPixel(win->bufferDC(), w / 2, y));
  EXPECT_GT(colours.size(), 1u);

  RECT suggested{100, 100, 100 + 1030, 100 + 790};
  SendMessageW(win->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(win->dpi(), 144u);
  EXPECT_EQ(clientOf(win->hwnd()).cx, window::scaled(paint::paneWidth, 144));
  EXPECT_EQ(clientOf(win->hwnd()).cy, window::scaled(paint::paneHeight, 144));
  ASSERT_TRUE(win->paintBuffer());
  EXPECT_EQ(win->bufferSize().cx, window::scaled(paint::paneWidth, 144));
  EXPECT_EQ(win->bufferSize().cy, window::scaled(paint::paneHeight, 144));

  ui.SignedIn(dealer());
  pump();
  RECT r{};
  GetWindowRect(win->button(paint::control::signOut), &r);
  EXPECT_EQ(r.bottom - r.top, 36);  // the banner link's 24 logical pixels at 1.5 ×
  EXPECT_TRUE(IsWindowVisible(win->button(paint::control::signOut)));
}

TEST_F(Win32WindowTest, ClosingWhileSignedOutAsksNothing) {
  win->show(false);
  // Nobody is signed in and no job runs, so the window is gone when the call returns. A question
  // would hold the test in a message box.
  SendMessageW(win->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(win->hwnd()));
}

TEST_F(Win32WindowTest, TheAboutBoxShowsTheDealersAddressAndClosesWithOk) {
  win->show(false);
  ui.SignedIn(dealer());
  pump();
  SendMessageW(win->hwnd(), WM_SYSCOMMAND, winplat::kAboutCommand, 0);
  HWND about = win->about();
  ASSERT_TRUE(about);
  EXPECT_EQ(classOf(about), L"TamselVazeAbout");
  EXPECT_EQ(textOf(about), L"About Tamsel Vaze");
  EXPECT_EQ(clientOf(about).cx, 380);
  EXPECT_EQ(clientOf(about).cy, 330);
  EXPECT_FALSE(IsWindowEnabled(win->hwnd()));
  ASSERT_TRUE(GetDlgItem(about, 2101));
  ASSERT_TRUE(GetDlgItem(about, IDOK));
  EXPECT_EQ(GetFocus(), GetDlgItem(about, IDOK));
  EXPECT_EQ(textOf(GetDlgItem(about, IDOK)), L"OK");

  SendMessageW(win->hwnd(), WM_SYSCOMMAND, winplat::kAboutCommand, 0);  // a second one is not opened
  EXPECT_EQ(win->about(), about);

  SendMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(about, IDOK)));
  EXPECT_FALSE(win->about());
  EXPECT_FALSE(IsWindow(about));
  EXPECT_TRUE(IsWindowEnabled(win->hwnd()));

  // Escape (the dialog keys' IDCANCEL) and the close box close it too; a box opened after the
  // dealer signed out is the shorter one, without the address.
  ui.SignedOut();
  pump();
  for (const auto& [what, close] : {std::pair{"Escape", +[](HWND h) { SendMessageW(h, WM_COMMAND, IDCANCEL, 0); }},
                                    std::pair{"the close box", +[](HWND h) { SendMessageW(h, WM_CLOSE, 0, 0); }}}) {
    SCOPED_TRACE(what);
    SendMessageW(win->hwnd(), WM_SYSCOMMAND, winplat::kAboutCommand, 0);
    about = win->about();
    ASSERT_TRUE(about);
    EXPECT_EQ(clientOf(about).cy, 246);
    close(about);
    EXPECT_FALSE(IsWindow(about));
    EXPECT_FALSE(win->about());
    EXPECT_TRUE(IsWindowEnabled(win->hwnd()));
  }
}

// What a screen reader asks the window through MSAA, asked as one asks it: the pane's object says
// the outline and follows the screen, the buttons are push buttons named by their labels with the
// primary one the default, and a new screen raises the alert and name-change events readers follow.
VARIANT child(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// A text property of an object or one of its children: name or description.
std::wstring textOf(IAccessible* acc, LONG id, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
  BSTR text = nullptr;
  if (FAILED((acc->*get)(child(id), &text)) || !text) return {};
  std::wstring out(text);
  SysFreeString(text);
  return out;
}
std::wstring nameOf(IAccessible* acc, LONG id) { return textOf(acc, id, &IAccessible::get_accName); }
std::wstring descriptionOf(IAccessible* acc, LONG id) { return textOf(acc, id, &IAccessible::get_accDescription); }

LONG roleOf(IAccessible* acc, LONG id) {
  VARIANT v;
  VariantInit(&v);
  return SUCCEEDED(acc->get_accRole(child(id), &v)) && v.vt == VT_I4 ? v.lVal : -1;
}

LONG stateOf(IAccessible* acc, LONG id) {
  VARIANT v;
  VariantInit(&v);
  return SUCCEEDED(acc->get_accState(child(id), &v)) && v.vt == VT_I4 ? v.lVal : -1;
}

IAccessible* objectOf(HWND h) {
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&acc)))) {
    return nullptr;
  }
  return acc;
}

struct Heard {
  DWORD event;
  HWND hwnd;
  LONG object, child;
};
std::vector<Heard> g_heard;

void CALLBACK onWinEvent(HWINEVENTHOOK, DWORD event, HWND h, LONG object, LONG childId, DWORD, DWORD) {
  g_heard.push_back({event, h, object, childId});
}

TEST_F(Win32WindowTest, ScreenReadersReadThePaneFollowItAndFindTheDefaultButton) {
  win->show(false);
  pump();
  IAccessible* pane = objectOf(win->pane());
  ASSERT_TRUE(pane) << "the pane answers WM_GETOBJECT";
  EXPECT_EQ(roleOf(pane, CHILDID_SELF), ROLE_SYSTEM_PANE);
  const auto expectSays = [&](const paint::Outline& o) {
    LONG n = -1;
    ASSERT_EQ(pane->get_accChildCount(&n), S_OK);
    ASSERT_EQ(n, static_cast<LONG>(o.lines.size()));
    for (LONG i = 1; i <= n; ++i) {
      EXPECT_EQ(nameOf(pane, i), winplat::toWide(o.lines[std::size_t(i - 1)].text).value()) << i;
    }
    EXPECT_EQ(nameOf(pane, CHILDID_SELF), winplat::toWide(o.headline()).value());
    EXPECT_EQ(descriptionOf(pane, CHILDID_SELF), winplat::toWide(o.text()).value());
  };
  expectSays(win->logic().outline());

  HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, onWinEvent, GetCurrentProcessId(), 0,
                                       WINEVENT_OUTOFCONTEXT);
  g_heard.clear();
  ui.SignedIn(dealer());
  service.view = windowtest::viewOf("ready");
  service.view.State.PrimaryEnabled = true;
  pump();
  ASSERT_EQ(win->logic().scene().mode, paint::ScreenMode::guide);
  const paint::Outline& ready = win->logic().outline();
  ASSERT_EQ(ready.headline(), paint::squeezed(service.view.Copy.Headline));
  expectSays(ready);
  LONG headline = 0;
  for (std::size_t i = 0; i < ready.lines.size(); ++i) {
    if (ready.lines[i].kind == paint::Said::headline) headline = LONG(i + 1);
  }
  ASSERT_GT(headline, 0);
  EXPECT_EQ(roleOf(pane, headline), ROLE_SYSTEM_ALERT);
  EXPECT_EQ(descriptionOf(pane, headline), winplat::toWide(paint::squeezed(service.view.Copy.Body)).value());
  EXPECT_EQ(roleOf(pane, LONG(ready.lines.size()) + 1), -1) << "no child past the last line";

  // The events a reader follows: wine delivers WinEvents to out-of-context hooks of the same process.
  ASSERT_TRUE(hook);
  pump();
  const auto heard = [&](DWORD event, LONG id) {
    return std::any_of(g_heard.begin(), g_heard.end(), [&](const Heard& h) {
      return h.event == event && h.hwnd == win->pane() && h.object == OBJID_CLIENT && h.child == id;
    });
  };
  EXPECT_TRUE(heard(EVENT_SYSTEM_ALERT, headline));
  EXPECT_TRUE(heard(EVENT_OBJECT_NAMECHANGE, CHILDID_SELF));
  UnhookWinEvent(hook);

  for (int id : {paint::control::primary, paint::control::signOut}) {
    IAccessible* b = objectOf(win->button(id));
    ASSERT_TRUE(b) << id;
    EXPECT_EQ(roleOf(b, CHILDID_SELF), ROLE_SYSTEM_PUSHBUTTON) << id;
    EXPECT_EQ(nameOf(b, CHILDID_SELF), textOf(win->button(id))) << id;
    EXPECT_EQ((stateOf(b, CHILDID_SELF) & STATE_SYSTEM_DEFAULT) != 0, id == paint::control::primary) << id;
    b->Release();
  }
  IAccessible* primary = objectOf(win->button(paint::control::primary));
  ASSERT_TRUE(primary);
  EXPECT_EQ(nameOf(primary, CHILDID_SELF), winplat::toWide(service.view.Copy.Primary).value());
  primary->Release();

  // The about box's painted words are said with its OK button, the box's default.
  const std::string host = "https://tamsel.example";  // the signed-in dealer's service
  win->logic().aboutChosen();
  IAccessible* ok = objectOf(GetDlgItem(win->about(), IDOK));
  ASSERT_TRUE(ok);
  EXPECT_EQ(descriptionOf(ok, CHILDID_SELF),
            winplat::toWide(paint::aboutOutline(paint::kVersion, host).text()).value());
  EXPECT_TRUE(stateOf(ok, CHILDID_SELF) & STATE_SYSTEM_DEFAULT);
  EXPECT_EQ(roleOf(ok, CHILDID_SELF), ROLE_SYSTEM_PUSHBUTTON);
  ok->Release();

  // A reader that keeps the object past the window is told it is gone, not given freed memory.
  win.reset();
  LONG n = 0;
  EXPECT_EQ(pane->get_accChildCount(&n), RPC_E_DISCONNECTED);
  pane->Release();
}

// What msaa_reader, in a process of its own, read of a window's object: a line per object.
std::vector<std::string> readFromAnotherProcess(HWND h) {
  const auto dir = testing_support::tempDir("msaa_reader");
  const auto out = dir / "read.txt";
  std::wstring command = L"\"" + testing_support::programPath("msaa_reader").wstring() + L"\" " +
                         std::to_wstring(reinterpret_cast<INT_PTR>(h)) + L" \"" + out.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "could not start msaa_reader: " << GetLastError();
    return {};
  }
  // The reader's calls come to this thread through COM: the loop must run while it reads.
  const ULONGLONG end = GetTickCount64() + 60000;
  while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 && GetTickCount64() < end) {
    pump();
  }
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u) << "msaa_reader could not read the object";
  std::vector<std::string> lines;
  auto text = base::readFile(out);
  if (text.ok()) {
    std::string all = *text;
    for (std::size_t at = 0, next; at < all.size(); at = next + 1) {
      next = all.find('\n', at);
      if (next == std::string::npos) next = all.size();
      lines.push_back(all.substr(at, next - at));
    }
  }
  std::filesystem::remove_all(dir);
  return lines;
}

// Narrator and NVDA read from processes of their own: the objects cross over through COM.
TEST_F(Win32WindowTest, AReaderInAnotherProcessReadsThePaneAndTheDefaultButton) {
  win->show(false);
  ui.SignedIn(dealer());
  service.view = windowtest::viewOf("ready");
  service.view.State.PrimaryEnabled = true;
  pump();
  const paint::Outline& o = win->logic().outline();
  const auto pane = readFromAnotherProcess(win->pane());
  ASSERT_EQ(pane.size(), o.lines.size() + 1);
  EXPECT_EQ(pane[0].substr(0, pane[0].find(' ')), std::to_string(ROLE_SYSTEM_PANE));
  EXPECT_TRUE(pane[0].ends_with(" " + o.headline())) << pane[0];
  for (std::size_t i = 0; i < o.lines.size(); ++i) EXPECT_TRUE(pane[i + 1].ends_with(" " + o.lines[i].text)) << pane[i + 1];

  const auto primary = readFromAnotherProcess(win->button(paint::control::primary));
  ASSERT_FALSE(primary.empty());
  const std::string& b = primary[0];
  EXPECT_EQ(b.substr(0, b.find(' ')), std::to_string(ROLE_SYSTEM_PUSHBUTTON)) << b;
  const long state = std::strtol(b.c_str() + b.find(' ') + 1, nullptr, 10);
  EXPECT_TRUE(state & STATE_SYSTEM_DEFAULT) << b;
  EXPECT_TRUE(b.ends_with(" " + paint::squeezed(service.view.Copy.Primary))) << b;
}

}  // namespace
