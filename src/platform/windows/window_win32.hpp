#pragma once
// The Win32 window host: the main window with its painted pane, the four owner-drawn buttons,
// the three timers, the private messages, message boxes and the about box. It forwards every
// event to the window's logic (window/window.hpp) and carries out what the logic asks; it decides
// nothing about what is shown.
//
// One per process, made and used on the thread that runs its message loop. post() is the only
// call other threads may make.
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "platform/windows/pane_msaa.hpp"
#include "window/host.hpp"
#include "window/run_window.hpp"
#include "window/window.hpp"

namespace winplat {

inline constexpr wchar_t kMainClass[] = L"TamselVazeDealerStationWindow";
inline constexpr wchar_t kPaneClass[] = L"TamselVazeDealerStationPane";
inline constexpr wchar_t kAboutClass[] = L"TamselVazeAbout";
inline constexpr UINT kAboutCommand = 16;  // the system menu's "About Tamsel Vaze…"

class Win32Window final : public window::Host {
 public:
  // newWindow: registers the classes, creates the window, its pane and buttons, fits it to its
  // DPI and lays it out, hidden; show() shows it. `service` may be null. The window links itself
  // to the bridge and unlinks when destroyed.
  static base::Result<std::unique_ptr<Win32Window>> create(window::WindowUI& ui, window::Service* service,
                                                           base::Ctx ctx, base::Clock& clock = base::systemClock());
  // close: destroys the window if it still exists and frees the back buffer, the control font and
  // the icon.
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void show(bool minimized);
  // Called (on this thread) when the session ends: log-off or shutdown.
  void onSessionEnding(std::function<void()> f) { sessionEnding_ = std::move(f); }
  // The message loop; returns when the window has been destroyed.
  void run();

  [[nodiscard]] HWND hwnd() const { return hwnd_; }
  [[nodiscard]] HWND pane() const { return pane_; }
  [[nodiscard]] HWND button(int id) const;
  [[nodiscard]] HWND about() const;
  [[nodiscard]] window::Window& logic() { return *logic_; }
  // The back buffer's size in device pixels (0 × 0 before the first paint).
  [[nodiscard]] SIZE bufferSize() const { return SIZE{memW_, memH_}; }
  [[nodiscard]] HDC bufferDC() const { return memDC_; }
  // Paints the pane into the back buffer now, as WM_PAINT does, without copying it to the screen.
  bool paintBuffer();

  // window::Host
  [[nodiscard]] unsigned dpi() const override { return dpi_; }
  void invalidate() override;
  [[nodiscard]] std::unique_ptr<paint::Canvas> layoutCanvas() override;
  void moveButton(int id, const window::DeviceRect& r) override;
  void setButtonLabel(int id, const std::string& label) override;
  void enableButton(int id, bool enabled) override;
  void showButton(int id, bool shown) override;
  void invalidateButton(int id) override;
  // The pane's accessible object says the outline (pane_msaa.hpp).
  void describe(const paint::Outline& outline, bool newScreen) override;
  [[nodiscard]] int focusedButton() const override;
  void focusButton(int id) override;
  void startTimer(window::TimerId timer, base::Duration every) override;
  void stopTimer(window::TimerId timer) override;
  void post(window::Message m) override;
  int messageBox(std::string_view text, unsigned flags) override;
  void raise() override;
  void openAbout(const window::AboutLayout& box) override;
  void raiseAbout() override;
  void closeAbout() override;
  void destroy() override;

 private:
  explicit Win32Window(window::WindowUI& ui) : ui_(ui) {}
  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK paneProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK aboutProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void fitClient();
  void drawItem(const DRAWITEMSTRUCT& item);
  void paintPane(HDC target);
  bool ensureBuffer();
  void freeBuffer();
  void setSealIcon(HWND h);
  void startSpeech();

  window::WindowUI& ui_;
  std::unique_ptr<window::Window> logic_;
  HWND hwnd_ = nullptr;
  HWND pane_ = nullptr;
  std::map<int, HWND> buttons_;
  unsigned dpi_ = 96;
  HFONT ctlFont_ = nullptr;
  HDC measureDC_ = nullptr;  // a screen-compatible DC that layout passes measure on
  HDC memDC_ = nullptr;
  HBITMAP memBmp_ = nullptr;
  HGDIOBJ memOld_ = nullptr;
  int memW_ = 0, memH_ = 0;
  bool destroyed_ = false;
  std::function<void()> sessionEnding_;
  std::unique_ptr<PaneSpeech> speech_;  // the pane's accessible object
  bool comStarted_ = false;             // this thread's COM apartment is ours to end
};

}  // namespace winplat
