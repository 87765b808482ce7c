#pragma once
// The window's logic: what the pane shows, where the buttons go and what they say, the spinner,
// the picture walkthrough, the automatic sign-out, the picture cache and what a press does.
//
// Neutral code driven by a window host (host.hpp) on the window thread: the host forwards its
// events here (paint, button presses, timers, posted messages, close, DPI and focus changes) and
// this class calls the host back. Background work it starts (picture fetches, job starts, look
// again, sign-in, sign-out) runs on tasks of its own that never touch the host: they hand results
// over under a lock and post a message.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "paint/accessible.hpp"
#include "paint/canvas.hpp"
#include "paint/footer_plan.hpp"
#include "paint/scene.hpp"
#include "paint/text.hpp"
#include "station/screen/guide.hpp"
#include "station/screen/view.hpp"
#include "window/bridge.hpp"
#include "window/host.hpp"

namespace station {
class Client;
}

namespace window {

// The client's calls the window makes. The real one is the Client (serviceOf); tests give theirs.
// View is called on the window thread and never waits; the others block and run on tasks.
class Service {
 public:
  virtual ~Service() = default;
  virtual station::View View() = 0;
  virtual base::Result<std::string> Picture(const base::Ctx& ctx, const station::GuideModel& model) = 0;
  virtual base::Result<std::string> GuidePicture(const base::Ctx& ctx, const std::string& model, int position,
                                                 const station::GuidePicture& picture) = 0;
  // SelfJob of the client; payload: the "serial" of an install, empty for other kinds.
  virtual base::Error SelfJob(const base::Ctx& ctx, const std::string& kind, const std::string& serial) = 0;
  virtual base::Error TryAgain(const base::Ctx& ctx) = 0;
  virtual base::Error LookAgain(const base::Ctx& ctx) = 0;
  virtual base::Error OpenSignIn() = 0;
  virtual base::Error SignOut(const base::Ctx& ctx) = 0;
};
[[nodiscard]] std::unique_ptr<Service> serviceOf(station::Client& client);

// How the window starts background work: the real one runs each task on a thread of its own,
// joined when the window logic is destroyed; tests queue them and run them when they choose.
using Spawn = std::function<void(std::function<void()>)>;

// Fixed durations of the window.
inline constexpr base::Duration spinEvery = std::chrono::milliseconds(50);
inline constexpr base::Duration walkCheck = std::chrono::seconds(12);
inline constexpr base::Duration countdownTick = std::chrono::seconds(1);
inline constexpr base::Duration pictureRetry = std::chrono::seconds(60);
inline constexpr base::Duration startLimit = std::chrono::seconds(30);
inline constexpr base::Duration lookAgainLimit = std::chrono::seconds(60);
inline constexpr base::Duration signOutLimit = std::chrono::seconds(15);

// How the about box's support link opens a new e-mail to an address without waiting for the mail
// program: the real one is station::OpenMail; tests give theirs.
using OpenMail = std::function<base::Error(std::string_view address)>;

// How a host asks an owner-drawn button to be drawn.
struct ItemState {
  bool focused = false;
  bool pressed = false;
  bool disabled = false;
  int width = 0, height = 0;  // device pixels
};

class Window {
 public:
  // `service` may be null: nothing that needs the service is started. `ctx` is the program's
  // background context; `spawn` null: threads of the window's own; `openMail` null: the real one.
  Window(Host& host, WindowUI& ui, Service* service, base::Ctx ctx, base::Clock& clock = base::systemClock(),
         Spawn spawn = nullptr, OpenMail openMail = nullptr);
  // Waits for the tasks it started (they end with ctx, which the caller cancels first).
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Events from the host, window thread only.
  // Paints the pane on a canvas of (pane size × dpi ÷ 96) device pixels.
  void paint(paint::Canvas& g);
  // Draws one of the four buttons into its own item.
  void drawItem(int id, paint::Canvas& g, const ItemState& item);
  void pressed(int id);
  void timer(TimerId t);
  void message(Message m);
  // The dealer asked to close: true when the window may be destroyed (confirmed or no question).
  [[nodiscard]] bool closeRequested();
  // The host moved to another DPI and has fitted itself: lay out again.
  void dpiChanged();
  // The main window got the focus: hand it on to a usable button.
  void focusEntered();

  // Events from the about box, window thread only.
  // The dealer chose "About Tamsel Vaze…": opens the box, or brings the open one to the front.
  void aboutChosen();
  // Paints the box's inside on a canvas of its size in device pixels.
  void paintAbout(paint::Canvas& g);
  // Draws one of its buttons into its own item.
  void drawAboutItem(int id, paint::Canvas& g, const ItemState& item);
  // One of its buttons was pressed.
  void aboutPressed(int id);
  // Escape, or its close box.
  void aboutCancelled();
  // The host's box is gone.
  void aboutClosed();

  // The window thread's single point of truth, called after every change.
  void refresh();

  // What tests and hosts may read.
  [[nodiscard]] const paint::Scene& scene() const { return sc_; }
  [[nodiscard]] const paint::FooterPlan& plan() const { return fp_; }
  [[nodiscard]] const paint::Outline& outline() const { return said_; }
  [[nodiscard]] bool usable(int id) const;
  [[nodiscard]] paint::Painter& painter() { return painter_; }

 private:
  struct ButtonShown {
    std::string label;
    bool shown = false;
    bool enabled = false;
  };

  void placeControls();
  void logScreen();
  void describe();
  void invalidateSpinners();
  void setSpinning(bool on);
  void pictureFor(paint::Scene& sc);
  std::shared_ptr<const paint::Image> cachedPicture(const std::string& key,
                                                    std::function<base::Result<std::string>(const base::Ctx&)> fetch);
  void takePictures();
  void syncWalk(paint::Scene& sc);
  void endWalk();
  void pressWalk(int id);
  void walkTimeout();
  void syncSignOut(paint::Scene& sc);
  void setSignOutTicking(bool on);
  void signOut();
  void pressSignOut();
  void pressPrimary();
  void started();
  void askSimple();
  void askLevel();
  void run(std::function<void()> task);
  [[nodiscard]] std::string aboutHost() const;

  Host& host_;
  WindowUI& ui_;
  Service* service_;
  base::Ctx ctx_;  // ends with the window
  base::Cancel endLife_;
  base::Clock& clock_;
  Spawn spawn_;
  OpenMail openMail_;

  paint::Painter painter_;
  paint::Scene sc_;
  paint::FooterPlan fp_;
  paint::Outline said_;
  bool described_ = false;
  std::map<int, ButtonShown> buttons_;
  bool starting_ = false;
  std::string screen_;  // the screen last named in the log
  bool spinOn_ = false;
  base::TimePoint spinT0_{};

  std::map<std::string, std::shared_ptr<const paint::Image>> pictures_;
  std::map<std::string, bool> picLoading_;
  std::map<std::string, base::TimePoint> picFailedAt_;
  std::mutex picMu_;
  std::map<std::string, std::string> picReady_;  // under picMu_

  station::Walk walk_;
  std::string walkKey_;
  station::DoneCountdown countdown_;
  bool signTicking_ = false;
  // Shared with the sign-out task, which may finish after the window is gone.
  std::shared_ptr<std::atomic<bool>> signingOut_ = std::make_shared<std::atomic<bool>>(false);

  // The about box while it is open: what it opened with, kept until it closes.
  struct About {
    std::string host;  // the service address it shows; empty: none
    float height = 0;  // logical pixels
    unsigned dpi = 96;
    std::map<int, std::string> labels;
  };
  std::optional<About> about_;

  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace window
