#pragma once
// What a window host offers the window's logic: one fixed-size top-level window with a painted
// pane, four real buttons on it, timers, posted messages, modal message boxes and the about box
// with its two buttons.
//
// A host is platform code (window_win32 on Windows, window_gtk on Linux); the logic above it
// (window.hpp) decides what the pane shows and what the buttons say and do, and the host only
// forwards events to it and carries out its calls. Hosts are driven on the window thread only,
// with one exception: post() may be called from any thread, and is how background work reaches
// the window.
//
// Coordinates: the logic lays out in logical pixels of a 96-DPI screen and hands the host device
// pixels, scaled with scaled() below; the pane is paint::paneWidth × paint::paneHeight logical pixels.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "paint/accessible.hpp"
#include "paint/canvas.hpp"
#include "paint/scene.hpp"

namespace window {

// A logical length at a DPI: round(v × dpi ÷ 96), halves away from zero. Used for the window
// size, the back buffer, every control's rectangle and the control font.
[[nodiscard]] inline int scaled(float v, unsigned dpi) {
  return static_cast<int>(std::lround(static_cast<double>(v) * dpi / 96.0));
}
// Device pixels per logical pixel at a DPI: what painting and measuring are given.
[[nodiscard]] inline float scaleOf(unsigned dpi) { return static_cast<float>(dpi) / 96.0f; }

// The window's private messages, numbered as their WM_APP offsets on Windows.
enum class Message : int {
  refresh = 1,       // take a new snapshot and repaint
  pictures = 2,      // fetched pictures are waiting in the picture hand-over
  started = 3,       // a start from the window has ended (its error, if any, is in the bridge)
  raise = 4,         // bring the window to the front
  end = 5,           // close the window without questions (the program is being stopped)
  askSimple = 6,     // a simple-phone question is pending in the bridge
  askLevel = 7,      // a texts/email question is pending in the bridge
  levelRefused = 8,  // a level refusal text is waiting in the bridge
  // Not a message: one past the last, numbered without a gap from the first, so that a host that
  // carries messages as numbers knows where they end. A new message goes right before it.
  pastLast,
};

// The window's timers.
enum class TimerId : int {
  spinner = 1,  // every 50 ms while the spinner turns
  walk = 2,     // the walkthrough's checking phase, 12 s (the logic stops it when it fires)
  signOut = 3,  // the automatic sign-out countdown, every second
  // Not a timer: one past the last, as Message::pastLast.
  pastLast,
};

// Whether a number is that of a message (a timer): what a host carrying them as numbers checks
// before it hands one to the logic.
[[nodiscard]] constexpr bool isMessage(long long n) {
  return n >= static_cast<int>(Message::refresh) && n < static_cast<int>(Message::pastLast);
}
[[nodiscard]] constexpr bool isTimer(long long n) {
  return n >= static_cast<int>(TimerId::spinner) && n < static_cast<int>(TimerId::pastLast);
}

// Message-box flags (the Windows MB_ values, which every host understands) and the answers.
namespace box {
// The parts of a flag set, for hosts that build their own boxes: the buttons,
inline constexpr unsigned buttonsMask = 0xF;
inline constexpr unsigned buttonsOK = 0, buttonsOKCancel = 1, buttonsYesNoCancel = 3, buttonsYesNo = 4;
// the icon,
inline constexpr unsigned iconMask = 0xF0;
inline constexpr unsigned iconStop = 16, iconQuestion = 32, iconWarning = 48, iconInformation = 64;
// the default button (its place among the buttons, from the first),
inline constexpr unsigned defaultMask = 0xF00;
inline constexpr unsigned defaultFirst = 0, defaultSecond = 0x100, defaultThird = 0x200;
[[nodiscard]] constexpr unsigned defaultPlace(unsigned flags) { return (flags & defaultMask) / defaultSecond; }
// and whether the box comes to the front of every window.
inline constexpr unsigned setForeground = 0x10000;

// The boxes the window shows.
inline constexpr unsigned confirm = buttonsYesNo | iconWarning | defaultSecond;
inline constexpr unsigned simplePhone = buttonsYesNo | iconQuestion | defaultSecond | setForeground;
inline constexpr unsigned nothingChanged = buttonsOK | iconInformation | setForeground;
inline constexpr unsigned refusal = buttonsOK | iconWarning | setForeground;
inline constexpr unsigned levelYesNoCancel = buttonsYesNoCancel | iconInformation | defaultThird | setForeground;
inline constexpr unsigned levelOkCancel = buttonsOKCancel | iconInformation | defaultSecond | setForeground;

inline constexpr int idOK = 1, idCancel = 2, idYes = 6, idNo = 7;

// The log's lines for a message box, written by the hosts: its first paragraph when it shows, and
// the button that answered it. What the dealer was asked and said, for a support call.
void logShown(std::string_view text);
void logAnswered(std::string_view text, int id);
}  // namespace box

// The four buttons on the pane, by control ID (paint::control).
inline constexpr int buttonIds[] = {paint::control::primary, paint::control::walkBack, paint::control::walkNext,
                                    paint::control::signOut};

struct DeviceRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DeviceRect&) const = default;
};

// The about box as the logic lays it out, in device pixels: the size of its inside and its
// buttons, which the host makes as real buttons, as it makes the pane's four.
struct AboutLayout {
  struct Button {
    int id = 0;
    std::string label;  // also its name for screen readers
    DeviceRect rect;
    bool operator==(const Button&) const = default;
  };
  int width = 0, height = 0;
  std::vector<Button> buttons;
  // The button that has the focus as the box opens and that Enter presses: the box's default.
  int defaultId = 0;
  // The box's painted words, for screen readers.
  paint::Outline said;
};

class Host {
 public:
  virtual ~Host() = default;

  // The window's current DPI (96 is 100 %).
  [[nodiscard]] virtual unsigned dpi() const = 0;
  // Marks the pane for painting, without erasing its background first. The host later hands the
  // logic a canvas on its back buffer (Window::paint).
  virtual void invalidate() = 0;
  // Repaint at least this part of the pane (device pixels); a host may repaint more.
  virtual void invalidateRect(const DeviceRect&) { invalidate(); }
  // A canvas on the pane's surface for measuring text in a layout pass, set up (setup()) at the
  // window's scale, dpi ÷ 96: fonts are snapped to whole device pixels, so text measured at any
  // other scale is not as wide as the text painted, and the controls would drift off the painted
  // words at 144 DPI. Null when none can be made: that layout is skipped.
  [[nodiscard]] virtual std::unique_ptr<paint::Canvas> layoutCanvas() = 0;

  // The four buttons, by control ID. They are real controls: focusable, reachable with the
  // keyboard (Tab, Space and Enter), and named with their label for screen readers. They start
  // hidden and enabled, with no label.
  virtual void moveButton(int id, const DeviceRect& r) = 0;  // with repaint
  virtual void setButtonLabel(int id, const std::string& label) = 0;
  virtual void enableButton(int id, bool enabled) = 0;
  virtual void showButton(int id, bool shown) = 0;
  virtual void invalidateButton(int id) = 0;
  // The control ID of the button holding the keyboard focus; 0 when none of the four has it.
  [[nodiscard]] virtual int focusedButton() const = 0;
  // Gives a button the keyboard focus; 0: the main window itself.
  virtual void focusButton(int id) = 0;

  // What the pane says (paint/accessible.hpp), for screen readers: given after every change of
  // it, and once before the window shows. `newScreen`: the headline changed, which the host
  // announces as a screen reader expects of a new page. The primary button is the pane's default
  // button whenever it shows.
  virtual void describe(const paint::Outline& outline, bool newScreen) {
    (void)outline;
    (void)newScreen;
  }

  // Timers on the pane: `every` repeats until stopped; starting a running timer restarts it.
  virtual void startTimer(TimerId timer, base::Duration every) = 0;
  virtual void stopTimer(TimerId timer) = 0;

  // Any thread: queues the message for the window thread, which hands it to Window::message.
  // Never blocks. Messages posted after the window is gone are dropped.
  virtual void post(Message m) = 0;

  // A modal message box captioned "Tamsel Vaze", owned by the window, with the given MB_ flags;
  // the host's loop keeps running while it is open. Returns the pressed button's id (box::id*),
  // idCancel (or idNo without a Cancel button) when the box is closed otherwise.
  virtual int messageBox(std::string_view text, unsigned flags) = 0;
  // Brings the window to the front (restoring it when minimised).
  virtual void raise() = 0;
  // The about box: a modal box titled "About Tamsel Vaze" over the window, at most one at a time.
  // Its inside is painted by the logic (Window::paintAbout, drawAboutItem); its button presses,
  // Escape and its close box are forwarded (aboutPressed, aboutCancelled), and the host closes it
  // only when told. However it ends (closeAbout, or with the window), the host says so once
  // (aboutClosed).
  virtual void openAbout(const AboutLayout& box) = 0;
  // Brings the open about box to the front.
  virtual void raiseAbout() = 0;
  virtual void closeAbout() = 0;
  // Destroys the window; the host's loop then ends.
  virtual void destroy() = 0;
};

}  // namespace window
