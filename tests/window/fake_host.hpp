#pragma once
// A window host with no window: it remembers what the logic asked of it (buttons, timers, posts,
// boxes) and answers message boxes from a script, so the window's logic runs on a manual clock.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "station/screen/guide.hpp"
#include "support/recording_canvas.hpp"
#include "window/host.hpp"
#include "window/window.hpp"

namespace windowtest {

class FakeHost : public window::Host {
 public:
  struct Button {
    std::string label;
    bool enabled = true;
    bool shown = false;
    window::DeviceRect rect;
  };
  struct Box {
    std::string text;
    unsigned flags;
  };

  unsigned dpiValue = 96;
  std::map<int, Button> buttons;
  std::map<window::TimerId, base::Duration> timers;  // the running ones
  std::vector<Box> boxes;
  // Answers the next box; default: No (or OK for a box without a choice).
  std::function<int(const Box&)> answer;
  int focus = 0;
  int raises = 0;
  int invalidations = 0;
  std::vector<window::DeviceRect> invalidatedRects;
  bool destroyed = false;
  // The about box: every one opened, whether one is open, and the calls to bring it forward.
  std::vector<window::AboutLayout> aboutsOpened;
  bool aboutOpen = false;
  int aboutRaises = 0;
  // Called when the about box closes, as a host tells the logic (Window::aboutClosed).
  std::function<void()> aboutClosed;
  struct Described {
    paint::Outline outline;
    bool newScreen;
  };
  std::vector<Described> described;

  [[nodiscard]] unsigned dpi() const override { return dpiValue; }
  void invalidate() override { ++invalidations; }
  void invalidateRect(const window::DeviceRect& r) override { invalidatedRects.push_back(r); }
  [[nodiscard]] std::unique_ptr<paint::Canvas> layoutCanvas() override {
    auto g = std::make_unique<testsupport::RecordingCanvas>();
    g->setup(paint::TextQuality::high, window::scaleOf(dpiValue));
    return g;
  }
  void moveButton(int id, const window::DeviceRect& r) override { buttons[id].rect = r; }
  void setButtonLabel(int id, const std::string& label) override { buttons[id].label = label; }
  void enableButton(int id, bool enabled) override { buttons[id].enabled = enabled; }
  void showButton(int id, bool shown) override { buttons[id].shown = shown; }
  void invalidateButton(int) override {}
  [[nodiscard]] int focusedButton() const override { return focus; }
  void focusButton(int id) override { focus = id; }
  void startTimer(window::TimerId t, base::Duration every) override { timers[t] = every; }
  void stopTimer(window::TimerId t) override { timers.erase(t); }
  void post(window::Message m) override {
    std::lock_guard lock(mu_);
    posted_.push_back(m);
  }
  int messageBox(std::string_view text, unsigned flags) override {
    boxes.push_back(Box{std::string(text), flags});
    if (answer) return answer(boxes.back());
    return (flags & window::box::buttonsMask) == 0 ? window::box::idOK : window::box::idNo;
  }
  void raise() override { ++raises; }
  void openAbout(const window::AboutLayout& box) override {
    aboutsOpened.push_back(box);
    aboutOpen = true;
  }
  void raiseAbout() override { ++aboutRaises; }
  void closeAbout() override {
    if (!aboutOpen) return;
    aboutOpen = false;
    if (aboutClosed) aboutClosed();
  }
  void describe(const paint::Outline& outline, bool newScreen) override { described.push_back({outline, newScreen}); }
  void destroy() override { destroyed = true; }

  // The messages posted so far, emptied.
  std::vector<window::Message> takePosted() {
    std::lock_guard lock(mu_);
    std::vector<window::Message> out(posted_.begin(), posted_.end());
    posted_.clear();
    return out;
  }
  // Hands every posted message to the window, as a host's loop would.
  void deliver(window::Window& w) {
    for (window::Message m : takePosted()) w.message(m);
  }

 private:
  std::mutex mu_;
  std::deque<window::Message> posted_;
};

// The window's background tasks, run when the test says so.
struct Tasks {
  std::vector<std::function<void()>> queued;
  window::Spawn spawn() {
    return [this](std::function<void()> f) { queued.push_back(std::move(f)); };
  }
  void runAll() {
    auto now = std::move(queued);
    queued.clear();
    for (auto& f : now) f();
  }
};

// A view of the built-in guide for a state of a model's phone (decided as the client would).
inline station::View viewOf(std::string_view code, std::string_view model = "E4610") {
  static const std::shared_ptr<const station::Guide> guide(&station::BuiltinGuide(), [](const station::Guide*) {});
  station::View v;
  v.Guide = guide;
  v.State.Code = std::string(code);
  v.State.Model = std::string(model);
  v.State.Serial = "SER1";
  if (const station::GuideModel* m = guide->ModelFor(model)) v.Model = *m;
  v.Copy = guide->Text(v.State);
  v.Online = v.Live = v.CanSelfStart = true;
  return v;
}

// A service that answers from fields and counts the calls.
class FakeService : public window::Service {
 public:
  station::View view = viewOf("no_phone");
  base::Error startResult;
  base::Error lookAgainResult;
  int pictureFetches = 0, guidePictureFetches = 0, signOuts = 0, lookAgains = 0, signIns = 0;
  std::vector<std::pair<std::string, std::string>> starts;  // kind, serial
  base::Result<std::string> pictureBytes = base::Error("could not reach Tamsel Vaze");

  station::View View() override { return view; }
  base::Result<std::string> Picture(const base::Ctx&, const station::GuideModel&) override {
    ++pictureFetches;
    return pictureBytes;
  }
  base::Result<std::string> GuidePicture(const base::Ctx&, const std::string&, int,
                                         const station::GuidePicture&) override {
    ++guidePictureFetches;
    return base::Error("not found");
  }
  base::Error SelfJob(const base::Ctx&, const std::string& kind, const std::string& serial) override {
    starts.emplace_back(kind, serial);
    return startResult;
  }
  base::Error TryAgain(const base::Ctx&) override {
    starts.emplace_back("again", "");
    return startResult;
  }
  base::Error LookAgain(const base::Ctx&) override {
    ++lookAgains;
    return lookAgainResult;
  }
  base::Error OpenSignIn() override {
    ++signIns;
    return base::Error();
  }
  base::Error SignOut(const base::Ctx&) override {
    ++signOuts;
    return base::Error();
  }
};

}  // namespace windowtest
