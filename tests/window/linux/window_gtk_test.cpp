// The GTK window host on a real display (Xvfb in CI: ctest runs these again under xvfb-run).
// Without a display every test is skipped, saying so.
#include "platform/linux/window_gtk.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "paint/accessible.hpp"
#include "paint/footer.hpp"
#include "paint/signin.hpp"

namespace window {
namespace {

using namespace std::chrono_literals;

// The keys the tests type are sent as core X events, which GDK reads only when it is not listening
// to the input extension's events instead. Set before the display is opened.
const bool coreEvents = setenv("GDK_CORE_DEVICE_EVENTS", "1", 0) == 0;

// This has to be a macro: ASSERT_TRUE and GTEST_SKIP return from the function they stand in, so
// inside a helper they would leave the helper and the test would go on. The setenv behind
// coreEvents does not overwrite a value that is already set, and still reports success.
#define NEED_DISPLAY()                                                                      \
  do {                                                                                      \
    ASSERT_TRUE(coreEvents);                                                                \
    if (base::Error why = openDisplay()) GTEST_SKIP() << "no GTK window test: " << why.text(); \
  } while (0)

// Runs the GTK loop until done() holds. The limit only ends a failing test; a passing one returns
// as soon as GTK has handled what was asked.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  // The steady clock keeps a change of the system time from shortening or stretching the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // done() is asked before the time is checked, so a condition that already holds returns true
    // without running the loop at all, even with a limit of zero.
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration must not block: with no event coming it could sleep past the limit. It returns
    // FALSE when there was nothing to do, and the short sleep then keeps the wait from using a
    // whole processor.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Handles what is ready now and returns as soon as nothing is. It does not wait for answers still
// on their way from the display, so anything that depends on those needs pumpUntil with a
// condition.
void pumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// What the host told the logic.
struct Record {
  std::vector<int> pressed;
  std::vector<Message> messages;
  std::vector<TimerId> timers;
  // One entry for each time a button was drawn, the newest last; the same id turns up again after
  // each repaint.
  std::vector<std::pair<int, ItemState>> items;
  int paints = 0;
  int closeAsks = 0;
  // The answer given to a close request. False keeps the window open, so a test has to allow
  // closing explicitly.
  bool allowClose = false;
  // The about box's events.
  int aboutChoices = 0, aboutPaints = 0, aboutCancels = 0, aboutCloses = 0;
  std::vector<int> aboutItems, aboutPresses;
};

// The handlers keep a reference to r, so the Record must outlive the host. The tests declare it
// before the host, which makes it go last.
GtkEvents recording(Record& r) {
  GtkEvents ev;
  ev.paint = [&r](paint::Canvas& g) {
    ++r.paints;
    // Covers just the corner, so a test can look at one pixel inside the square and one outside
    // it.
    g.fillRect(0xFF112233, 0, 0, 20, 20);
  };
  ev.drawItem = [&r](int id, paint::Canvas& g, const ItemState& item) {
    r.items.emplace_back(id, item);
    g.fillRect(0xFFCC0000, 0, 0, static_cast<float>(item.width), static_cast<float>(item.height));
  };
  ev.pressed = [&r](int id) { r.pressed.push_back(id); };
  ev.timer = [&r](TimerId t) { r.timers.push_back(t); };
  ev.message = [&r](Message m) { r.messages.push_back(m); };
  ev.closeRequested = [&r] {
    ++r.closeAsks;
    return r.allowClose;
  };
  ev.aboutChosen = [&r] { ++r.aboutChoices; };
  ev.paintAbout = [&r](paint::Canvas&) { ++r.aboutPaints; };
  ev.drawAboutItem = [&r](int id, paint::Canvas&, const ItemState&) { r.aboutItems.push_back(id); };
  ev.aboutPressed = [&r](int id) { r.aboutPresses.push_back(id); };
  ev.aboutCancelled = [&r] { ++r.aboutCancels; };
  ev.aboutClosed = [&r] { ++r.aboutCloses; };
  return ev;
}

// Returns null after recording the failure, so callers must check the pointer before using it.
std::unique_ptr<GtkHost> openHost(Record& r) {
  auto host = GtkHost::create(recording(r));
  if (!host.ok()) {
    ADD_FAILURE() << host.error().text();
    return nullptr;
  }
  (*host)->show(false);
  // The window is mapped by the loop, not within show(). The tests read sizes and move the focus
  // right afterwards, which needs a mapped window.
  pumpUntil([&] { return gtk_widget_get_mapped((*host)->widget()); });
  return std::move(*host);
}

// The button widget of a control ID: the window's focus answers which one it is.
GtkWidget* buttonOf(GtkHost& host, int id) {
  // This really moves the focus. The button must be shown and enabled first; otherwise the focus
  // stays where it was and the widget returned is another one, or null.
  host.focusButton(id);
  return gtk_window_get_focus(GTK_WINDOW(host.widget()));
}

// Relies on the pane being the first child of the container, before the buttons. The list belongs
// to the caller and is freed here, but the widgets in it are still owned by the container.
GtkWidget* paneOf(GtkHost& host) {
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(host.widget()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  auto* pane = static_cast<GtkWidget*>(children->data);
  g_list_free(children);
  return pane;
}

TEST(GtkHost, PaneIsTheLogicalSizeAtTheWindowsDpiAndIsPaintedByTheLogic) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  ASSERT_TRUE(pumpUntil([&] { return r.paints > 0; })) << "the pane was never painted";
  const unsigned dpi = host->dpi();
  const int whole = gtk_widget_get_scale_factor(host->widget());
  GtkAllocation a;
  gtk_widget_get_allocation(paneOf(*host), &a);
  // GTK allocates in its own units while the host's DPI already includes the scale factor, hence
  // the multiplication. With a factor of 2 the DPI doubles, and so does the expected size in
  // device pixels.
  EXPECT_EQ(a.width * whole, scaled(paint::paneWidth, dpi));
  EXPECT_EQ(a.height * whole, scaled(paint::paneHeight, dpi));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(host->widget())));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host->widget())), "Tamsel Vaze");

  // What the logic painted reaches the screen, in device pixels.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
  cairo_t* cr = cairo_create(s);
  // Runs the paint handler once more, this time into memory, so the pixels can be read without a
  // screenshot.
  gtk_widget_draw(paneOf(*host), cr);
  cairo_surface_flush(s);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  // The stride is in bytes and a pixel takes four of them, so the index is row * stride / 4 +
  // column. For a surface 400 pixels wide the stride is 1600, and row 5, column 5 is at 5 * 400 +
  // 5 = 2005. The colour is opaque, so cairo's premultiplied alpha leaves its value unchanged.
  EXPECT_EQ(px[5 * cairo_image_surface_get_stride(s) / 4 + 5], 0xFF112233u);
  // A new image surface starts fully transparent. An alpha of zero at (25, 25) therefore means
  // that nothing was drawn outside the 20 by 20 square.
  EXPECT_EQ(px[25 * cairo_image_surface_get_stride(s) / 4 + 25] & 0xFF000000u, 0u) << "painted past its shape";
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// ctest runs the GTK tests once more with GDK_DPI_SCALE=1.5, as a display set to 150 % would be.
TEST(GtkHost, At150PercentTheWindowIs144DpiAndThePaneHalfAgainAsLarge) {
  NEED_DISPLAY();
  const char* dpiScale = std::getenv("GDK_DPI_SCALE");
  if (!dpiScale || std::string(dpiScale) != "1.5") GTEST_SKIP() << "runs with GDK_DPI_SCALE=1.5";
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  const int whole = gtk_widget_get_scale_factor(host->widget());
  // 96 * 1.5 = 144, times the display's whole scale factor. The allocations below are in GTK's
  // units, where that factor does not appear, so they are compared with 1.5 times the logical size
  // alone.
  EXPECT_EQ(host->dpi(), 144u * static_cast<unsigned>(whole));
  GtkAllocation a;
  gtk_widget_get_allocation(paneOf(*host), &a);
  EXPECT_EQ(a.width, std::lround(1.5 * paint::paneWidth));
  EXPECT_EQ(a.height, std::lround(1.5 * paint::paneHeight));
}

// Each edge of a control is rounded on its own, so at 150 % a button that ends at the pane's edge
// can reach a device pixel past it. The window must not grow by that pixel: it would show an
// unpainted strip beside the pane.
TEST(GtkHost, AButtonPastThePanesEdgeDoesNotGrowTheWindow) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  const int whole = gtk_widget_get_scale_factor(host->widget());
  const int w = scaled(paint::paneWidth, host->dpi()), h = scaled(paint::paneHeight, host->dpi());
  // The right edge falls at w - 60 * whole + 60 * whole + 1 = w + 1, one device pixel outside the
  // pane, and the bottom edge at h + 1 in the same way.
  host->moveButton(paint::control::primary, DeviceRect{w - 60 * whole, h - 30 * whole, 60 * whole + 1, 30 * whole + 1});
  host->showButton(paint::control::primary, true);
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(host->widget()));
  GtkAllocation pane{}, all{}, a{};
  GtkWidget* primary = buttonOf(*host, paint::control::primary);
  ASSERT_TRUE(primary);
  ASSERT_TRUE(pumpUntil([&] {
    gtk_widget_get_allocation(primary, &a);
    // A widget that has not been laid out yet reports a width of 1, so a larger one shows that the
    // real allocation has arrived.
    return a.width > 1 && gtk_widget_get_mapped(primary);
  }));
  // Lets a resize that the button may have caused finish first; measured earlier, a window about
  // to grow would still look right.
  pumpPending();
  gtk_widget_get_allocation(paneOf(*host), &pane);
  gtk_widget_get_allocation(fixed, &all);
  EXPECT_EQ(all.width, pane.width);
  EXPECT_EQ(all.height, pane.height);
  EXPECT_EQ(a.x - pane.x + a.width, pane.width) << "the button ends at the pane's edge";
  EXPECT_EQ(a.y - pane.y + a.height, pane.height);
}

TEST(GtkHost, ButtonsArePlacedNamedFocusableAndPressedFromTheKeyboard) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  const int whole = gtk_widget_get_scale_factor(host->widget());
  // Multiples of the scale factor turn into whole GTK units, so the allocation can be compared
  // exactly with 40, 60, 150 and 32 below.
  const DeviceRect rect{40 * whole, 60 * whole, 150 * whole, 32 * whole};
  host->moveButton(paint::control::primary, rect);
  host->setButtonLabel(paint::control::primary, "Install Tamsel Vaze");
  host->showButton(paint::control::primary, true);
  host->moveButton(paint::control::walkNext, DeviceRect{300, 60, 80, 32});
  host->showButton(paint::control::walkNext, true);
  // Shown but disabled, for the check further down that such a button refuses the focus.
  host->enableButton(paint::control::walkNext, false);
  pumpPending();

  GtkWidget* primary = buttonOf(*host, paint::control::primary);
  ASSERT_TRUE(primary && GTK_IS_BUTTON(primary));
  EXPECT_EQ(host->focusedButton(), paint::control::primary);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(primary)), "Install Tamsel Vaze");
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(primary)), ATK_ROLE_PUSH_BUTTON);
  // Allocations are counted from the top-level's own surface, title bar included: the pane's
  // corner is the origin.
  GtkAllocation pane, a{};
  ASSERT_TRUE(pumpUntil([&] {
    gtk_widget_get_allocation(paneOf(*host), &pane);
    gtk_widget_get_allocation(primary, &a);
    return a.x - pane.x == 40 && a.y - pane.y == 60 && a.width == 150 && a.height == 32;
  })) << "the theme moved or grew the button: " << a.x - pane.x << "," << a.y - pane.y << " " << a.width << "x"
      << a.height;
  // Searches from the end to find the latest drawing. The pointer goes into r.items, which can
  // move its contents when another item is added, so it is asked for anew at each use and not
  // kept.
  auto drawn = [&]() -> const ItemState* {
    for (auto it = r.items.rbegin(); it != r.items.rend(); ++it) {
      if (it->first == paint::control::primary) return &it->second;
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return drawn() != nullptr; })) << "the button was never drawn by the logic";
  // The logic is given device pixels, so this compares with rect itself and not with the
  // allocation, which is in GTK's units.
  EXPECT_EQ(drawn()->width, rect.w);
  EXPECT_EQ(drawn()->height, rect.h);
  EXPECT_FALSE(drawn()->disabled);

  // Enter and Space press the focused button, as a click does.
  gtk_test_widget_send_key(primary, GDK_KEY_Return, static_cast<GdkModifierType>(0));
  gtk_test_widget_send_key(primary, GDK_KEY_space, static_cast<GdkModifierType>(0));
  // The keys travel through the display and come back as events, so both presses are waited for.
  ASSERT_TRUE(pumpUntil([&] { return r.pressed.size() >= 2; })) << "keyboard presses were not forwarded";
  EXPECT_EQ(r.pressed, (std::vector<int>{paint::control::primary, paint::control::primary}));

  // A disabled button takes no focus; the window can take the focus back from a button.
  host->focusButton(paint::control::walkNext);
  EXPECT_EQ(host->focusedButton(), paint::control::primary);
  // Zero stands for no button at all, both when setting the focus and when reading it.
  host->focusButton(0);
  EXPECT_EQ(host->focusedButton(), 0);
  host->showButton(paint::control::primary, false);
  host->focusButton(paint::control::primary);
  EXPECT_EQ(host->focusedButton(), 0) << "a hidden button took the focus";

  // Moved and resized while hidden (the sign-in screen's wide button becoming the footer's):
  // shown again, it has the new size, not the one it had before.
  host->moveButton(paint::control::primary, DeviceRect{200 * whole, 400 * whole, 90 * whole, 28 * whole});
  host->showButton(paint::control::primary, true);
  ASSERT_TRUE(pumpUntil([&] {
    gtk_widget_get_allocation(paneOf(*host), &pane);
    gtk_widget_get_allocation(primary, &a);
    return a.x - pane.x == 200 && a.y - pane.y == 400 && a.width == 90 && a.height == 28;
  })) << "shown at " << a.x - pane.x << "," << a.y - pane.y << " " << a.width << "x" << a.height;
}

TEST(GtkHost, PostedMessagesArriveInOrderLaterAndFromAnyThread) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  host->post(Message::refresh);
  // The loop has not run since the post, so a message seen here could only have been delivered
  // from inside post() itself.
  EXPECT_TRUE(r.messages.empty()) << "a post from the window thread ran inside the call";
  std::thread other([&] {
    host->post(Message::askSimple);
    host->post(Message::started);
  });
  // Joining before the loop runs means all three messages are queued by then, with refresh first,
  // and so their order is certain.
  other.join();
  ASSERT_TRUE(pumpUntil([&] { return r.messages.size() == 3; }));
  EXPECT_EQ(r.messages, (std::vector<Message>{Message::refresh, Message::askSimple, Message::started}));

  // A message still queued when the host goes away is dropped.
  host->post(Message::refresh);
  // The Record outlives the host, so a message delivered late would show up as a fourth entry
  // instead of touching freed memory.
  host.reset();
  pumpPending();
  EXPECT_EQ(r.messages.size(), 3u);
}

TEST(GtkHost, TimersRepeatUntilStopped) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  host->startTimer(TimerId::spinner, 1ms);
  // Two firings are needed: a single one would not show that the timer repeats.
  ASSERT_TRUE(pumpUntil([&] { return r.timers.size() >= 2; }));
  host->stopTimer(TimerId::spinner);
  // The loop does not run between the stop and this count, so it marks the border exactly. If
  // fired is 2, entries 0 and 1 must be the spinner and everything from 2 on the walk timer; a
  // spinner that fired after its stop would land among the latter.
  const std::size_t fired = r.timers.size();
  host->startTimer(TimerId::walk, 1ms);
  ASSERT_TRUE(pumpUntil([&] { return r.timers.size() > fired; }));
  host->stopTimer(TimerId::walk);
  for (std::size_t i = 0; i < r.timers.size(); ++i) {
    EXPECT_EQ(r.timers[i], i < fired ? TimerId::spinner : TimerId::walk);
  }
}

TEST(GtkHost, CloseAsksTheLogicAndEndsTheLoopOnlyWhenAllowed) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  GtkWidget* win = host->widget();
  // The close request is handled from the loop, so the logic is not asked until the loop runs.
  gtk_window_close(GTK_WINDOW(win));
  ASSERT_TRUE(pumpUntil([&] { return r.closeAsks == 1; }));
  EXPECT_TRUE(host->widget()) << "closed although the logic said no";

  r.allowClose = true;
  bool ran = false;
  // run() blocks until the window is gone, so the request has to be made from inside its loop. The
  // plus sign turns the lambda into the plain function pointer GLib takes; it can capture nothing,
  // so the window is passed as the data argument.
  g_idle_add(+[](gpointer w) -> gboolean {
    gtk_window_close(GTK_WINDOW(w));
    return G_SOURCE_REMOVE;
  }, win);
  host->run();  // returns once the window is destroyed
  ran = true;
  EXPECT_TRUE(ran);
  EXPECT_EQ(r.closeAsks, 2);
  // The host object outlives its window. The widget is then null, and a later post must be dropped
  // quietly.
  EXPECT_EQ(host->widget(), nullptr);
  host->post(Message::refresh);
  pumpPending();
  EXPECT_TRUE(r.messages.empty()) << "a message reached a destroyed window";
}

// The message dialog open now, or null.
GtkWidget* openDialog() {
  GtkWidget* found = nullptr;
  // The list is the caller's to free, but it holds no references to the windows, so the result is
  // good only while the dialog stays open.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = static_cast<GtkWidget*>(l->data);
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// What the dialog looked like just before it was answered. defaultId is the button that had the
// focus, or 0 if none of the four known ones did.
struct DialogSeen {
  std::string title, head, rest;
  std::vector<std::string> buttons;
  int defaultId = 0;
  GtkMessageType type = GTK_MESSAGE_OTHER;
};

// Answers the next message dialog from inside its loop: with a button id, or closes it (0).
void answerNextDialog(int answer, DialogSeen& seen) {
  // The job lives on the heap because this function returns before the timer fires; GLib deletes
  // it when the timer goes. The caller's DialogSeen is only pointed to, so it must last until the
  // dialog has been answered.
  struct Job {
    int answer;
    DialogSeen* seen;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 1, +[](gpointer p) -> gboolean {
    auto* job = static_cast<Job*>(p);
    GtkWidget* dlg = openDialog();
    // The timer is set before messageBox() opens anything, so it tries again every millisecond
    // until the dialog is on the screen.
    if (!dlg || !gtk_widget_get_mapped(dlg)) return G_SOURCE_CONTINUE;
    DialogSeen& s = *job->seen;
    s.title = gtk_window_get_title(GTK_WINDOW(dlg));
    gchar *text = nullptr, *secondary = nullptr;
    // GLib hands out copies of the two strings, which have to be freed below; the message type is
    // written straight into the result.
    g_object_get(dlg, "text", &text, "secondary-text", &secondary, "message-type", &s.type, nullptr);
    s.head = text ? text : "";
    s.rest = secondary ? secondary : "";
    g_free(text);
    g_free(secondary);
    // The order of this list decides the order in seen.buttons, whatever the layout on the screen.
    // That is why the expected lists have Cancel before Yes. A response the dialog does not have
    // gives null and is passed over.
    for (int id : {box::idOK, box::idCancel, box::idYes, box::idNo}) {
      if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), id)) {
        s.buttons.push_back(gtk_button_get_label(GTK_BUTTON(b)));
        if (gtk_window_get_focus(GTK_WINDOW(dlg)) == b) s.defaultId = id;
      }
    }
    if (job->answer) {
      gtk_dialog_response(GTK_DIALOG(dlg), job->answer);
    } else {
      // Closing sends no button's answer, so the host has to choose one: the cases below expect No
      // for a confirmation, Cancel where there is one, and OK for a box with nothing else.
      gtk_window_close(GTK_WINDOW(dlg));
    }
    return G_SOURCE_REMOVE;
  }, new Job{answer, &seen}, +[](gpointer p) { delete static_cast<Job*>(p); });
}

TEST(GtkHost, MessageBoxesHaveTheButtonsDefaultsAndAnswersOfTheirFlags) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  struct Case {
    const char* name;
    unsigned flags;
    int answer;  // 0: closed with Escape or the title bar
    int expected;
    std::vector<std::string> buttons;
    int defaultId;
    GtkMessageType type;
  };
  const Case cases[] = {
      {"confirm, Yes", box::confirm, box::idYes, box::idYes, {"_Yes", "_No"}, box::idNo, GTK_MESSAGE_WARNING},
      {"confirm, closed", box::confirm, 0, box::idNo, {"_Yes", "_No"}, box::idNo, GTK_MESSAGE_WARNING},
      {"level, No", box::levelYesNoCancel, box::idNo, box::idNo, {"_Cancel", "_Yes", "_No"}, box::idCancel,
       GTK_MESSAGE_INFO},
      {"level, closed", box::levelYesNoCancel, 0, box::idCancel, {"_Cancel", "_Yes", "_No"}, box::idCancel,
       GTK_MESSAGE_INFO},
      {"texts only, OK", box::levelOkCancel, box::idOK, box::idOK, {"_OK", "_Cancel"}, box::idCancel,
       GTK_MESSAGE_INFO},
      {"warning, closed", box::iconWarning, 0, box::idOK, {"_OK"}, box::idOK, GTK_MESSAGE_WARNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogSeen seen;
    // Must come before messageBox(), which runs its own loop and does not return until the dialog
    // is answered.
    answerNextDialog(c.answer, seen);
    EXPECT_EQ(host->messageBox("Close Tamsel Vaze?\n\n<b>Phone</b> & more\n\nLast line.", c.flags), c.expected);
    EXPECT_EQ(seen.title, "Tamsel Vaze");
    EXPECT_EQ(seen.head, "Close Tamsel Vaze?");
    // The text is split at its first blank line: what comes before is the heading, and the rest
    // keeps its later blank lines. Read as markup, the tags would vanish and the bare ampersand
    // would be an error.
    EXPECT_EQ(seen.rest, "<b>Phone</b> & more\n\nLast line.") << "the text must stay plain text";
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.defaultId, c.defaultId);
    EXPECT_EQ(seen.type, c.type);
  }
}

// The about box is made as the logic laid it out: modal over the window, its picture and buttons
// at the given device pixels, OK focused and the default, the painted words readable. It forwards
// presses, Escape and its close box, and closes only when told, saying so once.
TEST(GtkHost, TheAboutBoxIsMadeAsLaidOutForwardsItsKeysAndClosesWhenTold) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  // Finds the box by its title, since the host gives no access to the widget; null means that none
  // is open.
  auto aboutBox = []() -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = static_cast<GtkWidget*>(l->data);
      const char* title = GTK_IS_WINDOW(w) ? gtk_window_get_title(GTK_WINDOW(w)) : nullptr;
      if (title && std::string(title) == "About Tamsel Vaze") found = w;
    }
    g_list_free(all);
    return found;
  };
  const unsigned dpi = host->dpi();
  const int whole = gtk_widget_get_scale_factor(host->widget());
  // Rounds down to a multiple of the scale factor, so that converting to GTK's units and back
  // loses nothing. With a factor of 2, a scaled 301 becomes 300, which is 150 units; 301 itself
  // could not be matched below.
  const auto device = [&](int logical) { return scaled(static_cast<float>(logical), dpi) / whole * whole; };
  AboutLayout layout;
  layout.width = device(380);
  layout.height = device(330);
  layout.buttons = {{paint::control::support, "support@tamsel.example", {device(80), device(200), device(150), device(20)}},
                    {paint::control::ok, "OK", {device(296), device(288), device(64), device(32)}}};
  layout.defaultId = paint::control::ok;
  layout.said = paint::aboutOutline(paint::kVersion, "https://dealers.tamsel.example");

  host->openAbout(layout);
  host->raiseAbout();  // brings the open one forward, no second box
  GtkWidget* about = aboutBox();
  ASSERT_TRUE(about);
  // Two drawn items might be the same button twice, so the checks after the accessible lines look
  // for each id separately.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(about) && r.aboutPaints > 0 && r.aboutItems.size() >= 2; }))
      << "the box and its two buttons were not painted by the logic";
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(about)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)), GTK_WINDOW(host->widget()));
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(about));
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  std::vector<GtkWidget*> kids;
  for (GList* l = children; l; l = l->next) kids.push_back(static_cast<GtkWidget*>(l->data));
  g_list_free(children);
  ASSERT_EQ(kids.size(), 3u) << "the picture, the support link and OK";
  const auto rectOf = [&](GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    return DeviceRect{a.x * whole, a.y * whole, a.width * whole, a.height * whole};
  };
  EXPECT_EQ(rectOf(kids[0]), (DeviceRect{0, 0, layout.width, layout.height}));
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    // The picture is child 0 and the buttons follow in the order of the layout, so button i is
    // child i + 1 and OK, the second button, is kids[2].
    EXPECT_EQ(rectOf(kids[i + 1]), layout.buttons[i].rect) << layout.buttons[i].label;
    EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(kids[i + 1])), layout.buttons[i].label);
  }
  GtkWidget* ok = gtk_window_get_focus(GTK_WINDOW(about));
  ASSERT_EQ(ok, kids[2]) << "OK should have the focus";
  EXPECT_TRUE(gtk_widget_has_default(ok)) << "OK is the box's default button";
  // The painted words are read too: the picture's accessible lines.
  AtkObject* picture = gtk_widget_get_accessible(kids[0]);
  std::string said;
  for (int i = 0; i < atk_object_get_n_accessible_children(picture); ++i) {
    // Each call returns a reference of its own, released once the name has been copied.
    AtkObject* line = atk_object_ref_accessible_child(picture, i);
    said += std::string(atk_object_get_name(line)) + "\n";
    g_object_unref(line);
  }
  EXPECT_EQ(said, layout.said.text());
  EXPECT_NE(std::find(r.aboutItems.begin(), r.aboutItems.end(), paint::control::support), r.aboutItems.end());
  EXPECT_NE(std::find(r.aboutItems.begin(), r.aboutItems.end(), paint::control::ok), r.aboutItems.end());

  // Enter on OK, Escape and the close box are told to the logic; the box stays until it is closed.
  gtk_test_widget_send_key(ok, GDK_KEY_Return, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(pumpUntil([&] { return !r.aboutPresses.empty(); })) << "Enter on OK was not forwarded";
  EXPECT_EQ(r.aboutPresses, std::vector<int>{paint::control::ok});
  gtk_test_widget_send_key(about, GDK_KEY_Escape, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(pumpUntil([&] { return r.aboutCancels == 1; })) << "Escape was not forwarded";
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  // Freeing the event also releases its window, so the event needs a reference of its own; without
  // it the box would lose one it still uses.
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(about)));
  gtk_main_do_event(del);
  gdk_event_free(del);
  // gtk_main_do_event handles the event before it returns, so the count can be checked without
  // running the loop. Escape was the first cancel and this is the second.
  EXPECT_EQ(r.aboutCancels, 2);
  pumpPending();
  // The same widget as before: neither closed nor replaced by a new box.
  EXPECT_EQ(aboutBox(), about);
  EXPECT_EQ(r.aboutCloses, 0);

  host->closeAbout();
  ASSERT_TRUE(pumpUntil([&] { return aboutBox() == nullptr; })) << "closeAbout did not close the box";
  EXPECT_EQ(r.aboutCloses, 1);
  host->closeAbout();  // none open: nothing
  EXPECT_EQ(r.aboutCloses, 1);

  // The window menu's item is forwarded, and opens nothing by itself.
  GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(host->widget()));
  ASSERT_TRUE(bar && GTK_IS_HEADER_BAR(bar));
  GtkWidget* menuButton = nullptr;
  GList* barKids = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = barKids; l; l = l->next) {
    if (GTK_IS_MENU_BUTTON(l->data)) menuButton = static_cast<GtkWidget*>(l->data);
  }
  g_list_free(barKids);
  ASSERT_TRUE(menuButton);
  GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_button_get_popup(GTK_MENU_BUTTON(menuButton))));
  ASSERT_TRUE(items);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "About Tamsel Vaze…");
  // Activates the item directly, without opening the menu. Only the recorder hears of it here, so
  // no box may appear.
  gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
  g_list_free(items);
  EXPECT_EQ(r.aboutChoices, 1);
  pumpPending();
  EXPECT_EQ(aboutBox(), nullptr);
}

// The pane's ATK objects follow the outline the logic gives: lines change in place, come and go;
// the panel is named by the headline; the primary button is the window's default while it shows.
TEST(GtkHost, ThePanesAccessibleObjectsSayTheOutline) {
  NEED_DISPLAY();
  Record r;
  auto host = openHost(r);
  ASSERT_TRUE(host);
  AtkObject* pane = gtk_widget_get_accessible(paneOf(*host));
  ASSERT_TRUE(pane);
  // Reads the pane's children as a screen reader would, and checks on the way that each knows its
  // position and its parent. Both the text and the child are handed over to the caller, so both
  // are released.
  const auto said = [&] {
    std::vector<std::pair<AtkRole, std::string>> out;
    for (int i = 0; i < atk_object_get_n_accessible_children(pane); ++i) {
      AtkObject* c = atk_object_ref_accessible_child(pane, i);
      char* text = atk_text_get_text(ATK_TEXT(c), 0, -1);
      EXPECT_STREQ(text, atk_object_get_name(c)) << "its text and its name agree";
      EXPECT_EQ(atk_object_get_index_in_parent(c), i);
      EXPECT_EQ(atk_object_get_parent(c), pane);
      out.emplace_back(atk_object_get_role(c), text);
      g_free(text);
      g_object_unref(c);
    }
    return out;
  };
  using paint::Said;
  paint::Outline o{{{Said::headline, "Secure your phone"}, {Said::text, "Sign in."}, {Said::step, "1. Sign in"},
                    {Said::footer, "Version 1"}}};
  host->describe(o, false);
  EXPECT_EQ(said(), (std::vector<std::pair<AtkRole, std::string>>{{ATK_ROLE_HEADING, "Secure your phone"},
                                                                  {ATK_ROLE_PARAGRAPH, "Sign in."},
                                                                  {ATK_ROLE_LIST_ITEM, "1. Sign in"},
                                                                  {ATK_ROLE_STATUSBAR, "Version 1"}}));
  EXPECT_STREQ(atk_object_get_name(pane), "Secure your phone");
  EXPECT_EQ(atk_object_get_role(pane), ATK_ROLE_PANEL);
  // This reference is kept across the next describe(), so the object can be compared afterwards
  // even if the host had dropped it.
  AtkObject* first = atk_object_ref_accessible_child(pane, 0);
  AtkStateSet* states = atk_object_ref_state_set(first);
  EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_SHOWING)) << "shown with the window";
  g_object_unref(states);
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(first), &x, &y, &w, &h, ATK_XY_WINDOW);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);

  int added = 0, removed = 0;
  // The swapped form passes the counter as the first argument, so a handler that takes only that
  // pointer is enough and the signal's own arguments are ignored.
  const gulong onAdd = g_signal_connect_swapped(pane, "children-changed::add", G_CALLBACK(+[](int* n) { ++*n; }), &added);
  const gulong onRemove =
      g_signal_connect_swapped(pane, "children-changed::remove", G_CALLBACK(+[](int* n) { ++*n; }), &removed);
  paint::Outline shorter{{{Said::banner, "Dealer: Corner Phones"}, {Said::headline, "Plug the phone in"}}};
  host->describe(shorter, true);
  EXPECT_EQ(said(), (std::vector<std::pair<AtkRole, std::string>>{{ATK_ROLE_LABEL, "Dealer: Corner Phones"},
                                                                  {ATK_ROLE_HEADING, "Plug the phone in"}}));
  // Going from four lines to two takes away two objects and adds none: the first two are reused,
  // although their roles and texts change. The first turns from a heading into the dealer's label.
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(atk_object_get_index_in_parent(first), 0) << "a line that stays is the same object";
  host->describe(o, false);
  // Back from two lines to four, again with the first two kept.
  EXPECT_EQ(added, 2);
  // The handlers point at local counters, which go out of scope before the host does, so they must
  // be disconnected while the counters still exist.
  g_signal_handler_disconnect(pane, onAdd);
  g_signal_handler_disconnect(pane, onRemove);
  g_object_unref(first);

  host->moveButton(paint::control::primary, DeviceRect{10, 10, 80, 30});
  host->showButton(paint::control::primary, true);
  GtkWidget* primary = buttonOf(*host, paint::control::primary);
  ASSERT_TRUE(primary);
  AtkStateSet* b = atk_object_ref_state_set(gtk_widget_get_accessible(primary));
  // The default is checked through ATK while the button shows, and through GTK once it is hidden:
  // a hidden button must not stay the one that Enter activates.
  EXPECT_TRUE(atk_state_set_contains_state(b, ATK_STATE_DEFAULT));
  g_object_unref(b);
  host->showButton(paint::control::primary, false);
  EXPECT_FALSE(gtk_widget_has_default(primary));
}

}  // namespace
}  // namespace window
