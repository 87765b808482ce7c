// The real Win32 window under wine (inside a virtual X display): its classes, controls and sizes,
// its private messages, DPI changes, the about box, and painting into its back buffer.
#include "platform/windows/window_win32.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/windows/win_text.hpp"
#include "window/fake_host.hpp"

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
  // Passing the last window found as the starting point goes through all top-level windows of the
  // class, until the call returns null.
  for (HWND f = nullptr; (f = FindWindowExW(nullptr, f, L"TamselVazeDealerStationWindow", nullptr)) != nullptr;) {
    found = found || f == h;
  }
  EXPECT_TRUE(found);
  // The window can be minimised but not maximised or resized by its border. WS_CLIPCHILDREN keeps
  // its own painting off the buttons and the pane.
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_CLIPCHILDREN);
  // The sizes below equal the logical sizes only at 96 DPI, so another setting stops the test
  // here.
  ASSERT_EQ(win->dpi(), 96u) << "this test expects wine's default 96 DPI";
  EXPECT_EQ(clientOf(h).cx, 680);
  EXPECT_EQ(clientOf(h).cy, 500);
  EXPECT_EQ(classOf(win->pane()), L"TamselVazeDealerStationPane");
  EXPECT_EQ(clientOf(win->pane()).cx, 680);
  EXPECT_TRUE(SendMessageW(h, WM_GETICON, ICON_BIG, 0) != 0);

  // Top to bottom: the four buttons in their Tab order, then the pane.
  std::vector<int> order;
  // Starts at the top of the Z order and goes down. Dialog keys move the focus in this same order,
  // so it decides where Tab leads; the pane comes last with id 0.
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) order.push_back(GetDlgCtrlID(c));
  EXPECT_EQ(order, (std::vector<int>{2004, 2005, 2006, 2007, 0}));
  for (int id : {2004, 2005, 2006, 2007}) {
    HWND b = win->button(id);
    ASSERT_TRUE(b);
    EXPECT_EQ(GetDlgItem(h, id), b);
    EXPECT_EQ(classOf(b), L"Button");
    const LONG_PTR bs = GetWindowLongPtrW(b, GWL_STYLE);
    // A button's type is a number in the low bits and not a flag of its own, so it is masked out
    // before comparing.
    EXPECT_EQ(bs & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_TRUE(bs & WS_TABSTOP);
    EXPECT_FALSE(IsWindowVisible(b));
  }

  // FALSE asks for the window's own copy of the system menu, which holds the added command; TRUE
  // would reset it to the standard one.
  HMENU menu = GetSystemMenu(h, FALSE);
  wchar_t item[64] = {};
  GetMenuStringW(menu, winplat::kAboutCommand, item, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::wstring(item), L"About Tamsel Vaze\u2026");
}

TEST_F(Win32WindowTest, PrivateMessagesRefreshTheWindowAndLabelTheButtons) {
  // Shown first, because a child counts as visible only while its parent is.
  win->show(false);
  ui.SignedIn(dealer());
  service.view = windowtest::viewOf("ready");
  service.view.State.PrimaryEnabled = true;
  // Signing in only posts a message. The view set after it still counts, since the refresh reads
  // the service when the message is handled here.
  pump();
  EXPECT_EQ(win->logic().scene().mode, paint::ScreenMode::guide);
  HWND primary = win->button(paint::control::primary);
  EXPECT_TRUE(IsWindowVisible(primary));
  EXPECT_TRUE(IsWindowEnabled(primary));
  EXPECT_EQ(textOf(primary), winplat::wide(service.view.Copy.Primary));
  EXPECT_EQ(textOf(win->button(paint::control::signOut)), L"Sign out");

  // The main window hands the keyboard focus to the primary button.
  SetFocus(win->button(paint::control::signOut));
  SetFocus(win->hwnd());
  EXPECT_EQ(GetFocus(), primary);

  // A pressed start disables the button until WM_APP+3.
  SendMessageW(win->hwnd(), WM_COMMAND, MAKEWPARAM(2004, BN_CLICKED), reinterpret_cast<LPARAM>(primary));
  // SendMessage returns after the press has been handled, so the button's new state can be read
  // without pumping.
  EXPECT_FALSE(IsWindowEnabled(primary));
  PostMessageW(win->hwnd(), WM_APP + 3, 0, 0);
  pump();
  EXPECT_TRUE(IsWindowEnabled(primary));
  // Enter, as the dialog keys hand it to the window, presses the focused button.
  SetFocus(primary);
  // No control here has the id IDOK, so the message names no button and the window has to find the
  // focused one itself.
  SendMessageW(win->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowEnabled(primary));

  ui.endWindow();  // WM_APP+5
  pump();
  EXPECT_FALSE(IsWindow(win->hwnd()));
}

TEST_F(Win32WindowTest, TheBackBufferFollowsTheDpi) {
  win->show(false);
  ASSERT_TRUE(win->paintBuffer());
  EXPECT_EQ(win->bufferSize().cx, 680);
  EXPECT_EQ(win->bufferSize().cy, 500);
  // The starting screen is painted: more than a blank fill.
  std::set<COLORREF> colours;
  // Samples every seventh pixel along the middle row and the middle column, 98 + 72 in all. A
  // blank fill would leave a single colour in the set.
  for (int x = 0; x < 680; x += 7) colours.insert(GetPixel(win->bufferDC(), x, 250));
  for (int y = 0; y < 500; y += 7) colours.insert(GetPixel(win->bufferDC(), 340, y));
  EXPECT_GT(colours.size(), 1u);

  RECT suggested{100, 100, 100 + 1030, 100 + 790};
  // Both halves of the first parameter carry the new DPI, and the second points to the suggested
  // outer rectangle. What must come out is the client size: 680 × 1.5 = 1020 and 500 × 1.5 = 750.
  SendMessageW(win->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(win->dpi(), 144u);
  EXPECT_EQ(clientOf(win->hwnd()).cx, 1020);
  EXPECT_EQ(clientOf(win->hwnd()).cy, 750);
  // The buffer is checked after another paint, which has to bring it to the new size.
  ASSERT_TRUE(win->paintBuffer());
  EXPECT_EQ(win->bufferSize().cx, 1020);
  EXPECT_EQ(win->bufferSize().cy, 750);

  ui.SignedIn(dealer());
  // The refresh posted by signing in shows and places the sign-out button, now at the new DPI.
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
  // The call returns with the box still open, so the test can examine it and send it messages.
  SendMessageW(win->hwnd(), WM_SYSCOMMAND, winplat::kAboutCommand, 0);
  HWND about = win->about();
  ASSERT_TRUE(about);
  EXPECT_EQ(classOf(about), L"TamselVazeAbout");
  EXPECT_EQ(textOf(about), L"About Tamsel Vaze");
  EXPECT_EQ(clientOf(about).cx, 380);
  EXPECT_EQ(clientOf(about).cy, 330);
  // Disabling the main window is what makes the box modal: it takes no mouse or keyboard input
  // until the box closes.
  EXPECT_FALSE(IsWindowEnabled(win->hwnd()));
  ASSERT_TRUE(GetDlgItem(about, 2101));
  ASSERT_TRUE(GetDlgItem(about, IDOK));
  EXPECT_EQ(GetFocus(), GetDlgItem(about, IDOK));
  EXPECT_EQ(textOf(GetDlgItem(about, IDOK)), L"OK");

  // A disabled window still handles messages sent to it directly, so the command does arrive and
  // the window itself has to refuse a second box.
  SendMessageW(win->hwnd(), WM_SYSCOMMAND, winplat::kAboutCommand, 0);  // a second one is not opened
  EXPECT_EQ(win->about(), about);

  SendMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(about, IDOK)));
  EXPECT_FALSE(win->about());
  EXPECT_FALSE(IsWindow(about));
  // The main window must be enabled again on closing, or it would stay out of reach for the user.
  EXPECT_TRUE(IsWindowEnabled(win->hwnd()));
}

}  // namespace
