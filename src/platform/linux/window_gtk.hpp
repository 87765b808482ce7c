#pragma once
// The window host on Linux: one fixed-size GTK 3 top-level window holding the painted pane and the
// four buttons on it, GTK's modal message dialogs, and the about box.
//
// The host forwards and blits; it decides nothing. The pane and every button are painted by the
// window's logic through GtkEvents, so the buttons look like the owner-drawn ones of the Windows
// window, yet they are real GtkButtons: reachable with Tab, pressed with Enter or Space, and named
// with their labels for screen readers.
//
// Scale: the window's DPI is the display's font resolution (Xft.dpi, GDK_DPI_SCALE; 96 is 100 %)
// times GTK's whole-number scale factor of the monitor (GDK_SCALE). Canvases handed to the logic
// draw in device pixels, so text stays sharp at every scale; GTK places widgets in its own
// application pixels, the device pixels divided by that whole-number factor.
//
// Threads: everything here runs on the thread that opened the display (the start-up thread),
// except post(), which any thread may call. Event callbacks come on that thread, from run() or from
// the nested loop of a modal dialog.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "paint/canvas.hpp"
#include "window/host.hpp"
#include "window/window.hpp"

typedef struct _GtkWidget GtkWidget;  // NOLINT: GTK's own spelling of the type

namespace window {

// Opens the display and GTK once per process; later calls give the first answer. Fails, saying
// why, when there is no display at all (neither DISPLAY nor WAYLAND_DISPLAY is set) or it cannot
// be opened: the program then runs without its window.
[[nodiscard]] base::Error openDisplay();

// What the host tells the window's logic (Window). Unset callbacks are skipped.
struct GtkEvents {
  // Paint the whole pane on a canvas in device pixels (not yet set up).
  std::function<void(paint::Canvas& g)> paint;
  // Draw one button into its own item, a canvas in device pixels (not yet set up).
  std::function<void(int id, paint::Canvas& g, const ItemState& item)> drawItem;
  // A button was pressed (mouse, Enter, Space).
  std::function<void(int id)> pressed;
  std::function<void(TimerId t)> timer;
  std::function<void(Message m)> message;
  // The dealer asked to close the window (title bar, Alt+F4): true lets it close.
  std::function<bool()> closeRequested;
  // The window got the focus and none of the four buttons has it.
  std::function<void()> focusEntered;
  // The window's DPI changed; the window is already resized to it.
  std::function<void()> dpiChanged;
  // The dealer chose "About Tamsel Vaze…".
  std::function<void()> aboutChosen;
  // Paint the about box's inside / one of its buttons, as paint and drawItem do for the pane.
  std::function<void(paint::Canvas& g)> paintAbout;
  std::function<void(int id, paint::Canvas& g, const ItemState& item)> drawAboutItem;
  // One of the about box's buttons was pressed; Escape or its close box.
  std::function<void(int id)> aboutPressed;
  std::function<void()> aboutCancelled;
  // The about box is gone.
  std::function<void()> aboutClosed;
};

// A message box (Windows MB_ flag set, see host.hpp) as a modal GTK message dialog titled "Tamsel
// Vaze" over owner (a GtkWindow, or null), returning the pressed button's Windows id. Closing the
// dialog answers Cancel when it has one, else No, else OK. The first paragraph of the text is the
// dialog's headline. Needs openDisplay() to have succeeded.
int messageDialog(GtkWidget* owner, std::string_view text, unsigned flags);

class GtkHost final : public Host {
 public:
  // Makes the window titled "Tamsel Vaze" with the seal icon, not yet shown. Needs openDisplay().
  [[nodiscard]] static base::Result<std::unique_ptr<GtkHost>> create(GtkEvents events);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Shows the window; minimised and without taking the focus when asked.
  void show(bool minimized);
  // The window's loop: returns when the window is destroyed.
  void run();
  [[nodiscard]] GtkWidget* widget() const;

  [[nodiscard]] unsigned dpi() const override;
  void invalidate() override;
  void invalidateRect(const DeviceRect& r) override;
  [[nodiscard]] std::unique_ptr<paint::Canvas> layoutCanvas() override;
  void moveButton(int id, const DeviceRect& r) override;
  void setButtonLabel(int id, const std::string& label) override;
  void enableButton(int id, bool enabled) override;
  void showButton(int id, bool shown) override;
  void invalidateButton(int id) override;
  // The pane's accessible panel says the outline (pane_atk.hpp).
  void describe(const paint::Outline& outline, bool newScreen) override;
  [[nodiscard]] int focusedButton() const override;
  void focusButton(int id) override;
  void startTimer(TimerId timer, base::Duration every) override;
  void stopTimer(TimerId timer) override;
  // Runs on the window's thread from its loop, never inside the call, like a posted message.
  void post(Message m) override;
  int messageBox(std::string_view text, unsigned flags) override;
  void raise() override;
  void openAbout(const AboutLayout& box) override;
  void raiseAbout() override;
  void closeAbout() override;
  void destroy() override;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace window
