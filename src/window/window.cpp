#include "window/window.hpp"

#include <algorithm>
#include <cmath>

#include "base/build_settings.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/signin.hpp"
#include "station/client.hpp"
#include "station/local.hpp"

namespace window {

namespace {

constexpr std::string_view kSignOutBusy = "A phone is being set up right now. Sign out anyway?";
constexpr std::string_view kCloseBusy =
    "A phone is being set up right now. Close Tamsel Vaze anyway?\n\nThe phone would be left half done.";
constexpr std::string_view kCloseDealer =
    "Close Tamsel Vaze?\n\nTamsel Vaze cannot reach this computer or its phones until you open it again.";
constexpr std::string_view kNothingChanged = "Nothing was changed on the phone.";

bool guideMode(const paint::Scene& sc) { return sc.mode == paint::ScreenMode::guide; }

}  // namespace

Window::Window(Host& host, WindowUI& ui, Service* service, base::Ctx ctx, base::Clock& clock, Spawn spawn,
               OpenMail openMail)
    : host_(host),
      ui_(ui),
      service_(service),
      clock_(clock),
      spawn_(std::move(spawn)),
      openMail_(openMail ? std::move(openMail) : OpenMail(station::OpenMail)) {
  // Tasks of the window end with it, also while the program goes on (a test, a second window).
  auto [life, cancel] = base::Context::withCancel(ctx ? ctx : base::Context::background());
  ctx_ = life;
  endLife_ = cancel;
  for (int id : buttonIds) buttons_[id] = ButtonShown{"", false, true};
}

Window::~Window() {
  // Cancelling comes first, so that tasks waiting on ctx_ can stop before they are joined. The
  // list is swapped out and joined without tasksMu_; otherwise a task calling run() at that moment
  // would wait for the lock while being waited for. The tasks use the host, the bridge and the
  // service, so these must outlive the window.
  endLife_();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

void Window::run(std::function<void()> task) {
  // A given spawn_ takes the task over: it is not entered in tasks_, so the destructor does not
  // join it.
  if (spawn_) {
    spawn_(std::move(task));
    return;
  }
  std::lock_guard lock(tasksMu_);
  // Finished tasks are joined as new ones start, so a long run keeps no pile of ended threads.
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  // The thread and its list entry share this flag. It is set as the task's last act, so joining a
  // thread that has it set hardly waits, even under the lock.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    tasks_.push_back(Task{std::jthread([task = std::move(task), done] {
                            task();
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    base::logLine(base::cat("the window could not start a task: ", e.what()));
  }
}

// ---- refresh and layout --------------------------------------------------------------------

void Window::refresh() {
  paint::Scene sc = ui_.snapshot();
  if (guideMode(sc) && service_) sc.view = service_->View();
  sc.spin = sc_.spin;
  pictureFor(sc);
  syncWalk(sc);
  syncSignOut(sc);
  ui_.tamselizedCopy(sc);

  sc_ = std::move(sc);
  fp_ = paint::footerFor(sc_);
  if (starting_) fp_.enabled = false;
  placeControls();
  logScreen();
  describe();

  const station::State& st = sc_.view.State;
  const bool busy = st.Busy && !st.Steps.empty() && st.Failed.empty();
  const bool checking = !sc_.walkPics.empty() && sc_.walk.Phase == station::WalkPhase::checking;
  setSpinning(guideMode(sc_) && (busy || checking));
  host_.invalidate();
}

namespace box {

namespace {
// Without a blank line find() gives npos, and the whole text is kept.
std::string_view headOf(std::string_view text) { return text.substr(0, text.find("\n\n")); }
}  // namespace

void logShown(std::string_view text) { base::logLine("message box: " + base::quote(headOf(text))); }

void logAnswered(std::string_view text, int id) {
  const char* said = id == idYes ? "Yes" : id == idNo ? "No" : id == idCancel ? "Cancel" : "OK";
  base::logLine(base::cat("message box: ", base::quote(headOf(text)), " answered ", said));
}

}  // namespace box

void Window::logScreen() {
  // What the dealer is looking at, in the log once per change: a support call and the journey's
  // checks both read it there.
  std::string shown;
  switch (sc_.mode) {
    case paint::ScreenMode::starting: shown = "starting"; break;
    case paint::ScreenMode::signIn: shown = sc_.signInReady ? "sign-in" : "sign-in (waiting for the link)"; break;
    case paint::ScreenMode::message: shown = "message: " + sc_.headline; break;
    case paint::ScreenMode::guide:
      // With code "a" and step "b" the line is "a (b)"; once step "c" has failed it is "a (stopped
      // at c)", as a failure replaces the step.
      shown = sc_.view.State.Code.empty() ? std::string("guide") : sc_.view.State.Code;
      if (!sc_.view.State.Step.empty() && sc_.view.State.Failed.empty()) shown += " (" + sc_.view.State.Step + ")";
      if (!sc_.view.State.Failed.empty()) shown += " (stopped at " + sc_.view.State.Failed + ")";
      break;
  }
  if (shown == screen_) return;
  screen_ = shown;
  base::logLine("screen: " + shown);
}

void Window::describe() {
  paint::Outline said = paint::outlineOf(sc_, fp_);
  if (described_ && said == said_) return;
  // The first outline is the window's own opening: a screen reader reads the window as it appears.
  const bool newScreen = described_ && said.headline() != said_.headline();
  said_ = std::move(said);
  described_ = true;
  host_.describe(said_, newScreen);
}

void Window::placeControls() {
  std::vector<paint::PlacedControl> placed;
  {
    std::unique_ptr<paint::Canvas> g = host_.layoutCanvas();
    // Without a canvas the buttons keep their last place and state until a later refresh.
    if (!g) return;
    placed.push_back(paint::layoutFooter(*g, painter_, sc_, fp_));
    for (paint::PlacedControl& c : paint::layoutWalk(*g, painter_, sc_)) placed.push_back(std::move(c));
    placed.push_back(paint::layoutSignOut(*g, painter_, sc_));
  }
  const unsigned dpi = host_.dpi();
  for (const paint::PlacedControl& c : placed) {
    auto it = buttons_.find(c.id);
    if (it == buttons_.end()) continue;
    ButtonShown& b = it->second;
    if (!c.show) {
      if (b.shown) host_.showButton(c.id, false);
      b.shown = false;
      continue;
    }
    // Place, label and enabled state are set before the button is shown, so it never appears with
    // old ones. At 144 DPI a logical x of 33 is 49.5 and becomes 50.
    host_.moveButton(c.id, DeviceRect{scaled(c.x, dpi), scaled(c.y, dpi), scaled(c.w, dpi), scaled(c.h, dpi)});
    if (c.label != b.label) {
      b.label = c.label;
      host_.setButtonLabel(c.id, c.label);
    }
    if (c.enabled != b.enabled) {
      b.enabled = c.enabled;
      host_.enableButton(c.id, c.enabled);
    }
    // Repainted even when nothing above changed: drawItem() also goes by fp_.action, which can
    // change under the same label.
    host_.invalidateButton(c.id);
    if (!b.shown) host_.showButton(c.id, true);
    b.shown = true;
  }
  // A hidden or disabled button cannot keep the focus; the window takes it back.
  const int focused = host_.focusedButton();
  if (focused != 0 && !usable(focused)) host_.focusButton(0);
}

bool Window::usable(int id) const {
  auto it = buttons_.find(id);
  return it != buttons_.end() && it->second.shown && it->second.enabled;
}

void Window::setSpinning(bool on) {
  // refresh() calls this each time, and starting a running timer restarts it; without this test,
  // frequent refreshes would keep putting off the next tick.
  if (on == spinOn_) return;
  spinOn_ = on;
  if (on) {
    spinT0_ = clock_.now();
    host_.startTimer(TimerId::spinner, spinEvery);
  } else {
    host_.stopTimer(TimerId::spinner);
  }
}

// ---- painting ------------------------------------------------------------------------------

void Window::paint(paint::Canvas& g) {
  g.setup(paint::TextQuality::high, scaleOf(host_.dpi()));
  const paint::Scene sc = sc_;
  paint::paintScene(g, painter_, sc);
}

void Window::drawItem(int id, paint::Canvas& g, const ItemState& item) {
  const float scale = scaleOf(host_.dpi());
  g.setup(paint::TextQuality::high, scale);
  const float w = static_cast<float>(item.width) / scale;
  const float h = static_cast<float>(item.height) / scale;
  auto it = buttons_.find(id);
  const std::string label = it == buttons_.end() ? std::string() : it->second.label;
  paint::drawControl(g, painter_, id, label, fp_.action, {item.disabled, item.focused, item.pressed}, w, h);
}

// ---- pictures ------------------------------------------------------------------------------

void Window::pictureFor(paint::Scene& sc) {
  if (!guideMode(sc) || !sc.view.Model) return;
  // A copy, because the fetch runs later in a task, when the scene may have been replaced.
  const station::GuideModel model = *sc.view.Model;
  if (model.PictureURL.empty() || model.PictureSHA256.empty()) return;
  // The hash is part of the key, so a changed picture is fetched anew while the old one stays
  // under its own key.
  sc.picture = cachedPicture(model.Lane + "|" + model.PictureSHA256,
                             [this, model](const base::Ctx& ctx) { return service_->Picture(ctx, model); });
}

std::shared_ptr<const paint::Image> Window::cachedPicture(
    const std::string& key, std::function<base::Result<std::string>(const base::Ctx&)> fetch) {
  // Returns the picture or null, without waiting. At most one fetch per key is under way; after a
  // failure the key rests for pictureRetry, and the next refresh after that tries again. Pictures
  // once decoded are kept.
  if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  if (picLoading_[key]) return nullptr;
  if (auto it = picFailedAt_.find(key); it != picFailedAt_.end() && clock_.now() - it->second < pictureRetry) {
    return nullptr;
  }
  if (!service_) return nullptr;
  picLoading_[key] = true;
  run([this, key, fetch = std::move(fetch)] {
    base::Result<std::string> got = fetch(ctx_);
    {
      std::lock_guard lock(picMu_);
      // An empty string stands for a failed fetch. The bytes are stored before the message is
      // posted, so its handler finds them.
      picReady_[key] = got.ok() ? *got : std::string();
    }
    host_.post(Message::pictures);
  });
  return nullptr;
}

void Window::takePictures() {
  std::map<std::string, std::string> ready;
  {
    // Swapping keeps the lock short, and the decoding below runs without it. One message may
    // deliver several pictures; the next then finds none and just refreshes.
    std::lock_guard lock(picMu_);
    ready.swap(picReady_);
  }
  for (auto& [key, bytes] : ready) {
    picLoading_.erase(key);
    auto img = bytes.empty() ? base::Result<std::shared_ptr<const paint::Image>>(base::Error("no picture"))
                             : paint::imageFromPNG(bytes);
    if (img.ok() && *img) {
      pictures_[key] = *img;
      picFailedAt_.erase(key);
    } else {
      // Bytes that cannot be decoded count as a failed fetch and wait for the same retry time.
      picFailedAt_[key] = clock_.now();
    }
  }
  refresh();
}

// ---- the picture walkthrough ---------------------------------------------------------------

void Window::syncWalk(paint::Scene& sc) {
  std::vector<station::GuidePicture> pics;
  if (guideMode(sc) && sc.view.Guide && sc.view.Model) pics = sc.view.Guide->Pictures(sc.view.State);
  if (pics.empty()) {
    // The phone may be reconnecting while it is checked: the walk waits for it.
    if (!walkKey_.empty() && walk_.Phase != station::WalkPhase::checking) endWalk();
    if (!walkKey_.empty()) sc.walk = walk_;
    return;
  }
  const std::string modelCode = sc.view.Model->Model;
  const std::string key = sc.view.State.Code + "|" + modelCode;
  const int total = static_cast<int>(pics.size());
  // A new state code or phone model begins a new walk at the first picture; endWalk() also stops a
  // check timer left from the old one.
  if (key != walkKey_) {
    endWalk();
    walkKey_ = key;
    walk_ = station::Walk{0, total, station::WalkPhase::pictures};
  } else if (walk_.Total != total) {
    // The service's guide changed the walk under way: keep the place where it still exists.
    walk_.Total = total;
    // On the fifth of 5 pictures (index 4), a guide cut to 3 gives min(4, 2) = 2, the new last
    // picture.
    walk_.Index = std::min(walk_.Index, total - 1);
  }
  sc.walk = walk_;
  sc.walkPics = pics;
  for (int i = 0; i < total; ++i) {
    const station::GuidePicture pic = pics[static_cast<std::size_t>(i)];
    // Each picture is asked for, not just the current one, so the next is often there before it is
    // needed. The service counts positions from 1. Steps with the same hash share one fetch.
    auto img = cachedPicture("walk|" + pic.SHA256, [this, modelCode, i, pic](const base::Ctx& ctx) {
      return service_->GuidePicture(ctx, modelCode, i + 1, pic);
    });
    if (i == walk_.Index) sc.walkPicture = img;
  }
}

void Window::endWalk() {
  host_.stopTimer(TimerId::walk);
  walkKey_.clear();
  walk_ = station::Walk{};
}

void Window::pressWalk(int id) {
  if (walkKey_.empty()) return;
  using station::WalkPhase;
  const WalkPhase before = walk_.Phase;
  // Next moves through the pictures, then from the last to checking, and from stillOff back to the
  // first; during checking it does nothing. Back leaves checking or stillOff for the last picture,
  // and otherwise goes one back, stopping at the first.
  if (id == paint::control::walkNext) {
    if (walk_.Phase == WalkPhase::stillOff) {
      walk_.Index = 0;
      walk_.Phase = WalkPhase::pictures;
    } else if (walk_.Phase == WalkPhase::pictures) {
      if (walk_.Last()) {
        walk_.Phase = WalkPhase::checking;
      } else {
        ++walk_.Index;
      }
    }
  } else {
    if (walk_.Phase != WalkPhase::pictures) {
      walk_.Index = std::max(0, walk_.Total - 1);
      walk_.Phase = WalkPhase::pictures;
    } else {
      walk_.Index = std::max(0, walk_.Index - 1);
    }
  }
  // The timer starts only on entering the check. A Next pressed during it meets neither branch, so
  // the 12 seconds are not drawn out.
  if (walk_.Phase == WalkPhase::checking && before != WalkPhase::checking) {
    host_.startTimer(TimerId::walk, walkCheck);
  } else if (walk_.Phase != WalkPhase::checking) {
    host_.stopTimer(TimerId::walk);
  }
  refresh();
}

void Window::walkTimeout() {
  // Host timers repeat, so this one is stopped at its first tick. The phase test makes a tick that
  // comes after the walk has left checking harmless.
  host_.stopTimer(TimerId::walk);
  if (!walkKey_.empty() && walk_.Phase == station::WalkPhase::checking) walk_.Phase = station::WalkPhase::stillOff;
  refresh();
}

// ---- the automatic sign-out of a person's sign-in ------------------------------------------

void Window::syncSignOut(paint::Scene& sc) {
  // While a sign-out runs no new countdown starts; a failed one starts the next at the next "done".
  const bool enabled = guideMode(sc) && sc.person && !signingOut_->load();
  const station::DoneCountdown::Reading r = countdown_.Observe(clock_.now(), enabled, sc.view.State);
  // Clearing the countdown whenever it is not allowed makes a later one start from the full time.
  if (!enabled) countdown_.Reset();
  setSignOutTicking(enabled && r.running && !r.expired);
  if (r.running && !r.expired) sc.signOutIn = r.left;
  const std::string& code = sc.view.State.Code;
  if (guideMode(sc) && sc.person && (code == station::code::done || code == station::code::sealed)) {
    sc.view.Copy = station::PersonCopy(station::guideOr(sc.view.Guide.get()), sc.view.State);
  }
  // Last, when the scene is filled in. signOut() does not refresh, so this call from within
  // refresh() cannot recurse.
  if (r.expired) signOut();
}

void Window::setSignOutTicking(bool on) {
  if (on == signTicking_) return;
  signTicking_ = on;
  if (on) {
    host_.startTimer(TimerId::signOut, countdownTick);
  } else {
    host_.stopTimer(TimerId::signOut);
  }
}

void Window::signOut() {
  if (!service_) return;
  // The exchange lets one sign-out run at a time, whether it came from the button or the
  // countdown; a second call returns here.
  if (signingOut_->exchange(true)) return;
  countdown_.Reset();
  setSignOutTicking(false);
  run([this, flag = signingOut_] {
    auto [ctx, cancel] = base::Context::withTimeout(ctx_, clock_, signOutLimit);
    if (base::Error err = service_->SignOut(ctx)) base::logLine("sign out: " + err.text());
    host_.post(Message::refresh);
    flag->store(false);
  });
}

void Window::pressSignOut() {
  if (sc_.view.State.Busy && host_.messageBox(kSignOutBusy, box::confirm) != box::idYes) return;
  signOut();
}

// ---- the primary button --------------------------------------------------------------------

void Window::pressPrimary() {
  if (!fp_.enabled || fp_.primary.empty()) return;
  using paint::PrimaryAction;
  const PrimaryAction action = fp_.action;
  switch (action) {
    case PrimaryAction::install:
    case PrimaryAction::driver:
    case PrimaryAction::logo:
    case PrimaryAction::tryAgain: {
      if (!service_) return;
      starting_ = true;
      refresh();
      const std::string serial = sc_.view.State.Serial;
      run([this, action, serial] {
        auto [ctx, cancel] = base::Context::withTimeout(ctx_, clock_, startLimit);
        base::Error err;
        switch (action) {
          case PrimaryAction::install:
            err = service_->SelfJob(ctx, "install", serial);
            break;
          case PrimaryAction::driver:
            err = service_->SelfJob(ctx, "driver", "");
            break;
          case PrimaryAction::logo:
            err = service_->SelfJob(ctx, "logo", "");
            break;
          default:
            err = service_->TryAgain(ctx);
            break;
        }
        if (err && !err.is(station::errNoSelfJobs)) ui_.setStartError(err);
        host_.post(Message::started);
      });
      return;
    }
    case PrimaryAction::lookAgain:
      if (!service_) return;
      // Like a start: the button waits for it, and a failure is shown as soon as it is known
      // (it would otherwise wait for some later, unrelated start to be shown under).
      starting_ = true;
      refresh();
      run([this] {
        auto [ctx, cancel] = base::Context::withTimeout(ctx_, clock_, lookAgainLimit);
        if (base::Error err = service_->LookAgain(ctx)) ui_.setStartError(err);
        host_.post(Message::started);
      });
      return;
    case PrimaryAction::signIn:
      ui_.clearBrowserFailed();
      if (!service_) return;
      run([this] {
        if (base::Error err = service_->OpenSignIn()) base::logLine("sign in: " + err.text());
      });
      return;
    case PrimaryAction::signOut:
      pressSignOut();
      return;
    case PrimaryAction::none:
      return;
  }
}

void Window::started() {
  starting_ = false;
  refresh();
  // The button is released and the pane refreshed first, because the box holds this call until it
  // is answered.
  if (base::Error err = ui_.takeStartError()) host_.messageBox("Could not start that: " + err.text(), box::iconWarning);
}

// ---- events from the host ------------------------------------------------------------------

void Window::pressed(int id) {
  switch (id) {
    case paint::control::primary:
      pressPrimary();
      break;
    case paint::control::walkBack:
    case paint::control::walkNext:
      pressWalk(id);
      break;
    case paint::control::signOut:
      pressSignOut();
      break;
    default:
      break;
  }
}

void Window::invalidateSpinners() {
  const std::vector<paint::RectF>& spun = painter_.spinners();
  if (spun.empty()) {
    host_.invalidate();  // not painted yet since it started turning
    return;
  }
  // Whole device pixels around each spinner, with a pixel to spare for its antialiased edge.
  const float s = scaleOf(host_.dpi());
  for (const paint::RectF& r : spun) {
    // At scale 1.5 a spinner with x 10 and width 20 covers 15 to 45; with the spare pixels that is
    // 14 to 46, a width of 32.
    const int x0 = static_cast<int>(std::floor(r.x * s)) - 1, y0 = static_cast<int>(std::floor(r.y * s)) - 1;
    const int x1 = static_cast<int>(std::ceil((r.x + r.w) * s)) + 1, y1 = static_cast<int>(std::ceil((r.y + r.h) * s)) + 1;
    host_.invalidateRect(DeviceRect{x0, y0, x1 - x0, y1 - y0});
  }
}

void Window::timer(TimerId t) {
  switch (t) {
    case TimerId::spinner: {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch());
      sc_.spin = static_cast<float>(ms.count() % 1000) * 0.36f;
      invalidateSpinners();
      break;
    }
    case TimerId::walk:
      walkTimeout();
      break;
    case TimerId::signOut:
      refresh();
      break;
    case TimerId::pastLast:
      break;
  }
}

void Window::askSimple() {
  SimpleAsk q = ui_.takeAskSimple();
  if (!q.reply) return;
  host_.raise();
  const int pressed = host_.messageBox(station::questionText(station::Question::simplePhone, q.phone), box::simplePhone);
  (void)q.reply->tryPush(pressed == box::idYes);
}

void Window::askLevel() {
  // The shared pointer keeps the question alive while the box is open, even if its asker gives up;
  // answerLevel() then reports it as late, and the dealer is told that a Yes changed nothing.
  std::shared_ptr<LevelAsk> q = ui_.takeLevelAsk();
  if (!q) return;
  host_.raise();
  const Answer a = WindowUI::askLevelBox(host_, *q);
  const bool late = ui_.answerLevel(*q, a);
  if (late || a == answerCancelled) host_.messageBox(kNothingChanged, box::nothingChanged);
}

void Window::message(Message m) {
  switch (m) {
    case Message::refresh:
      ui_.refreshTaken();
      refresh();
      break;
    case Message::pictures:
      takePictures();
      break;
    case Message::started:
      started();
      break;
    case Message::raise:
      host_.raise();
      break;
    case Message::end:
      host_.destroy();
      break;
    case Message::askSimple:
      askSimple();
      break;
    case Message::askLevel:
      askLevel();
      break;
    case Message::levelRefused: {
      std::string text = ui_.takeLevelRefusal();
      if (text.empty()) break;
      host_.raise();
      host_.messageBox(text, box::refusal);
      break;
    }
    case Message::pastLast:
      break;
  }
}

bool Window::closeRequested() {
  // A running setup is asked about first, whoever is signed in. After that only a dealer's account
  // brings a question; a person's sign-in, or none, closes at once.
  if (sc_.view.State.Busy) return host_.messageBox(kCloseBusy, box::confirm) == box::idYes;
  if (!sc_.account.empty() && !sc_.person) return host_.messageBox(kCloseDealer, box::confirm) == box::idYes;
  return true;
}

// Button places and text widths depend on the DPI, so the whole layout is done again.
void Window::dpiChanged() { refresh(); }

void Window::focusEntered() {
  // The primary button comes before the walk's Next; if neither can be used, the focus stays where
  // it is.
  if (usable(paint::control::primary)) {
    host_.focusButton(paint::control::primary);
  } else if (usable(paint::control::walkNext)) {
    host_.focusButton(paint::control::walkNext);
  }
}

// ---- the about box -------------------------------------------------------------------------

std::string Window::aboutHost() const { return !sc_.account.empty() && !sc_.person ? ui_.host() : std::string(); }

void Window::aboutChosen() {
  if (about_) {
    host_.raiseAbout();
    return;
  }
  // The box keeps what it opened with: its size follows from it and cannot change under it.
  About a;
  a.host = aboutHost();
  a.height = paint::aboutHeight(!a.host.empty());
  a.dpi = host_.dpi();
  AboutLayout box;
  box.width = scaled(paint::aboutWidth, a.dpi);
  box.height = scaled(a.height, a.dpi);
  // Laid out at the window's scale, as the pane's controls are; without a canvas to measure on,
  // the box opens without its buttons (Escape and its close box still close it).
  if (std::unique_ptr<paint::Canvas> g = host_.layoutCanvas()) {
    for (const paint::PlacedControl& c : paint::layoutAbout(*g, painter_, a.height)) {
      box.buttons.push_back(AboutLayout::Button{
          c.id, c.label, DeviceRect{scaled(c.x, a.dpi), scaled(c.y, a.dpi), scaled(c.w, a.dpi), scaled(c.h, a.dpi)}});
      a.labels[c.id] = c.label;
    }
  }
  box.defaultId = paint::control::ok;
  box.said = paint::aboutOutline(paint::kVersion, a.host);
  about_ = std::move(a);
  host_.openAbout(box);
}

void Window::paintAbout(paint::Canvas& g) {
  if (!about_) return;
  g.setup(paint::TextQuality::high, scaleOf(about_->dpi));
  const std::shared_ptr<const paint::Image> seal = paint::sealImage();
  paint::paintAbout(g, painter_, seal.get(), paint::kVersion, about_->host, about_->height);
}

void Window::drawAboutItem(int id, paint::Canvas& g, const ItemState& item) {
  if (!about_) return;
  const float scale = scaleOf(about_->dpi);
  g.setup(paint::TextQuality::high, scale);
  const float w = static_cast<float>(item.width) / scale;
  const float h = static_cast<float>(item.height) / scale;
  auto it = about_->labels.find(id);
  const std::string label = it == about_->labels.end() ? std::string() : it->second;
  paint::drawControl(g, painter_, id, label, paint::PrimaryAction::none, {item.disabled, item.focused, item.pressed},
                     w, h);
}

void Window::aboutPressed(int id) {
  if (!about_) return;
  if (id == paint::control::support) {
    // The link shows the support address, so it opens a new e-mail to it; the box stays.
    const std::string_view address = settings::supportAddress();
    if (base::Error err = openMail_(address)) {
      base::logLine(base::cat("could not open an e-mail to ", address, ": ", err.text()));
    }
  } else if (id == paint::control::ok) {
    host_.closeAbout();
  }
}

void Window::aboutCancelled() {
  if (about_) host_.closeAbout();
}

void Window::aboutClosed() { about_.reset(); }

}  // namespace window
