#pragma once
// The window host on Linux: one fixed-size GTK 3 top-level window holding the painted pane and the
// four buttons on it, GTK's modal message dialogs, and the about box.
//
// The host forwards and blits; it decides nothing. The pane and every button are painted by the
// window's logic through GtkEvents on a Cairo canvas already set to the window's scale, so the
// buttons look like the owner-drawn ones of the Windows window, yet they are real GtkButtons:
// reachable with Tab, pressed with Enter or Space, and named with their labels for screen readers.
//
// Coordinates given to and taken from the host are logical pixels of a 96-DPI screen. The window's
// scale is the display's font resolution ÷ 96 (GDK_DPI_SCALE and Xft.dpi move it, like Windows'
// display scaling) times GTK's whole-number scale factor of the monitor; the window and the
// controls are placed in rounded pixels, and painting is done at the full scale, so text stays
// sharp at every scale.
//
// Threads: everything here runs on the thread that opened the display (the start-up thread),
// except post(), which any thread may call. Event callbacks come on that thread, from run() or from
// the nested loop of a modal dialog.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "paint/canvas.hpp"
#include "paint/scene.hpp"

typedef struct _GtkWidget GtkWidget;  // NOLINT: GTK's own spelling of the type

namespace window {

// Opens the display and GTK once per process; later calls give the first answer. Fails when there is
// no display at all (neither DISPLAY nor WAYLAND_DISPLAY is set) or it cannot be opened, saying so;
// the program then runs without its window.
[[nodiscard]] base::Error openDisplay();

// How a button is drawn at this moment.
struct ButtonLook {
  bool focused = false;  // has the keyboard focus, and focus is being shown (keyboard use)
  bool pressed = false;
  bool disabled = false;
};

// What the host tells the window's logic. Unset callbacks are skipped.
struct GtkEvents {
  // Paint the whole pane (680 × 500 logical pixels).
  std::function<void(paint::Canvas& g)> paintPane;
  // Paint one button filling w × h logical pixels.
  std::function<void(int id, paint::Canvas& g, float w, float h, const ButtonLook& look)> drawButton;
  // A button was pressed (mouse, Enter, Space).
  std::function<void(int id)> press;
  // A timer started with startTimer fired.
  std::function<void(int timer)> timer;
  // The dealer asked to close the window (the title bar's close, Alt+F4). The window stays open
  // unless the logic calls close().
  std::function<void()> closeAsked;
  // The window became active with no usable button focused: the logic may focus one.
  std::function<void()> activated;
  // The window's scale changed; the window is already resized to it.
  std::function<void()> scaleChanged;
  // The dealer chose "About Tamsel Vaze…" from the window's menu.
  std::function<void()> aboutAsked;
};

// What the about box shows: the dealer's service address (empty: none) and what its support link
// does.
struct AboutContent {
  std::string dealerHost;
  std::function<void()> openSupport;
};

// A Windows message-box flag set (MB_ values) shown as a modal GTK message dialog titled "Tamsel
// Vaze" over owner (a GtkWindow, or null), and the pressed button's Windows id (IDOK 1, IDCANCEL 2,
// IDYES 6, IDNO 7). Closing the dialog answers Cancel when it has one, else No, else OK. The first
// paragraph of the text is the dialog's headline. Needs openDisplay() to have succeeded.
int messageDialog(GtkWidget* owner, std::string_view text, unsigned flags);

class GtkHost {
 public:
  // Makes the window titled "Tamsel Vaze" with the seal icon and shows it (minimised, and without
  // taking the focus, when asked). Needs openDisplay() to have succeeded.
  [[nodiscard]] static base::Result<std::unique_ptr<GtkHost>> open(bool minimized, GtkEvents events);
  ~GtkHost();
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Moves, sizes, labels, enables and shows or hides one of the pane's buttons (ids 2004 to 2007).
  // A focused button that is no longer usable gives the focus back to the window.
  void place(const paint::PlacedControl& c);
  // The pane and its buttons are painted again soon.
  void invalidate();
  // Device pixels per logical pixel.
  [[nodiscard]] float scale() const;
  // The button with the keyboard focus (0: none); focusing a button that is not usable does nothing.
  [[nodiscard]] int focused() const;
  void focus(int id);
  [[nodiscard]] bool usable(int id) const;

  // Timers of the window: `timer` fires every `every` until stopped; starting it again restarts it.
  void startTimer(int timer, std::chrono::milliseconds every);
  void stopTimer(int timer);

  // Runs fn on the window's thread from its loop, never inside the call. Any thread; fn is dropped
  // once the window is gone.
  void post(std::function<void()> fn);

  // A message dialog owned by the window (see messageDialog).
  int messageBox(std::string_view text, unsigned flags);
  // Opens the about box, modal to the window, or brings the open one to the front.
  void showAbout(AboutContent content);
  // Brings the window to the front, restoring it when minimised.
  void raise();
  // Destroys the window; run() returns.
  void close();
  // The window's loop: returns when the window is destroyed.
  void run();

  [[nodiscard]] GtkWidget* widget() const;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace window
