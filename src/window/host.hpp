#pragma once
// What a window host offers the window's logic: one fixed-size top-level window with a painted
// pane, four real buttons on it, timers, posted messages, modal message boxes and the about box.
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
};

// The window's timers.
enum class TimerId : int {
  spinner = 1,  // every 50 ms while the spinner turns
  walk = 2,     // the walkthrough's checking phase, 12 s (the logic stops it when it fires)
  signOut = 3,  // the automatic sign-out countdown, every second
};

// Message-box flags (the Windows MB_ values, which every host understands) and the answers.
namespace box {
inline constexpr unsigned iconWarning = 48;       // MB_ICONWARNING
inline constexpr unsigned iconInformation = 64;   // MB_ICONINFORMATION
inline constexpr unsigned confirm = 308;          // MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2
inline constexpr unsigned simplePhone = 65828;    // MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND
inline constexpr unsigned nothingChanged = 65600; // MB_ICONINFORMATION | MB_SETFOREGROUND
inline constexpr unsigned refusal = 65584;        // MB_ICONWARNING | MB_SETFOREGROUND
inline constexpr unsigned levelYesNoCancel = 515 | 64 | 65536;  // MB_YESNOCANCEL | MB_DEFBUTTON3 | info | foreground
inline constexpr unsigned levelOkCancel = 257 | 64 | 65536;     // MB_OKCANCEL | MB_DEFBUTTON2 | info | foreground
// The parts of a flag set, for hosts that build their own boxes.
inline constexpr unsigned buttonsMask = 0xF;      // 0 OK, 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No
inline constexpr unsigned iconMask = 0xF0;        // 16 stop, 32 question, 48 warning, 64 information
inline constexpr unsigned defaultMask = 0xF00;    // 0 first, 256 second, 512 third button
inline constexpr unsigned setForeground = 0x10000;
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
  // Opens the about box, or brings the open one to the front. `dealerHost` is the service
  // address it shows; empty: none shown (the box is then shorter).
  virtual void showAbout(const std::string& dealerHost) = 0;
  // Destroys the window; the host's loop then ends.
  virtual void destroy() = 0;
};

}  // namespace window
