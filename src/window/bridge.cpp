#include "window/bridge.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "station/dealer_questions.hpp"
#include "station/screen/guide.hpp"

namespace window {

WindowUI::WindowUI(std::string host, std::function<base::Error(const std::string&)> openURL, base::Clock& clock)
    : host_(std::move(host)), openURL_(std::move(openURL)), clock_(clock) {
  std::tie(life_, endLife_) = base::Context::withCancel(base::Context::background());
}

// Detaching clears the pointer before ending life_, so new questions are turned away and waiting
// ones wake. A question that passed its host check just before still finds life_ ended and does
// not wait out its limit.
void WindowUI::attach(Host* host) {
  w_.store(host);
  if (!host) endLife_();
}

void WindowUI::postMessage(Message m) {
  if (Host* h = w_.load()) h->post(m);
}

void WindowUI::post() {
  // Checked before the flag is set: with no host nothing would be queued, and a flag left set
  // would hold back later refreshes.
  if (!w_.load()) return;
  // While the flag stays set, further calls add no message, so a burst of changes costs one
  // refresh. Handling the refresh has to clear it.
  if (refreshPosted_.exchange(true)) return;
  postMessage(Message::refresh);
}

void WindowUI::Activity(const std::string&) {}

// The sign-in events also go to the log, for whoever runs the station by hand or from a script
// (scripts/demo-service.sh reads them); the dealer sees only the window.
void WindowUI::Online(bool online) {
  // Every health update calls this; only a change is worth a line.
  if (online_.exchange(online ? 1 : 0) != (online ? 1 : 0)) base::logLine(online ? "online" : "offline");
  post();
}

void WindowUI::OpenURL(const std::string& url) {
  if (!openURL_) return;
  if (base::Error err = openURL_(url)) base::logLine("could not open the web browser: " + err.text());
}

void WindowUI::ShowSignIn(const std::string&, const std::string& url) {
  base::logLine("sign this computer in: approve it at " + url);
  {
    std::lock_guard lock(mu_);
    pendingURL_ = url;
    account_.clear();
    dealerNumber_ = 0;
    person_ = false;
    browserFailed_ = false;
  }
  post();
}

void WindowUI::SignedIn(const station::Credentials& creds) {
  base::logLine("signed in as " + creds.StationName + " of " + creds.AccountName);
  {
    std::lock_guard lock(mu_);
    account_ = creds.AccountName;
    dealerNumber_ = creds.DealerNumber;
    person_ = creds.Person;
    pendingURL_.clear();
    needsSignIn_ = false;
    browserFailed_ = false;
  }
  post();
}

void WindowUI::Approved() {
  base::logLine("this computer was approved");
  raiseWindow();
}

void WindowUI::BrowserFailed() {
  base::logLine("the web browser did not open; open the approval page by hand");
  {
    std::lock_guard lock(mu_);
    browserFailed_ = true;
  }
  post();
}

void WindowUI::SignedOut() {
  base::logLine("signed out");
  {
    std::lock_guard lock(mu_);
    account_.clear();
    dealerNumber_ = 0;
    person_ = false;
    pendingURL_.clear();
    needsSignIn_ = true;
    browserFailed_ = false;
  }
  post();
}

std::pair<bool, bool> WindowUI::AskSimplePhone(const std::string& label) {
  if (!w_.load()) return {false, false};
  std::lock_guard turn(askTurn_);
  auto reply = std::make_shared<base::Queue<bool>>(1);
  {
    std::lock_guard lock(mu_);
    askPhone_ = label;
    askReply_ = reply;
  }
  postMessage(Message::askSimple);
  auto [ctx, cancel] =
      base::Context::withTimeout(life_, clock_, station::dealerQuestion(station::Question::simplePhone).limit);
  if (std::optional<bool> v = reply->pop(ctx)) {
    cancel();
    return {*v, true};
  }
  std::lock_guard lock(mu_);
  if (askReply_ == reply) {
    askPhone_.clear();
    askReply_.reset();
  }
  return {false, false};
}

Answer WindowUI::AskTexts(const std::string& label, bool withoutOffered) {
  auto q = std::make_shared<LevelAsk>();
  q->phone = label;
  q->withoutOffered = withoutOffered;
  return askLevel(std::move(q));
}

Answer WindowUI::AskEmail(const std::string& label) {
  auto q = std::make_shared<LevelAsk>();
  q->phone = label;
  q->email = true;
  return askLevel(std::move(q));
}

Answer WindowUI::askLevel(std::shared_ptr<LevelAsk> q) {
  if (!w_.load()) return answerNone;
  std::lock_guard turn(askTurn_);
  {
    std::lock_guard lock(mu_);
    levelQ_ = q;
  }
  postMessage(Message::askLevel);
  auto [ctx, cancel] = base::Context::withTimeout(life_, clock_, station::dealerQuestion(levelQuestion(*q)).limit);
  if (std::optional<Answer> a = q->reply->pop(ctx)) {
    cancel();
    return *a;
  }
  {
    std::lock_guard lock(mu_);
    q->late = true;
    if (levelQ_ == q) levelQ_.reset();
  }
  // An answer given just before the question was marked late still counts.
  if (std::optional<Answer> a = q->reply->tryPop()) return *a;
  return answerCancelled;
}

void WindowUI::Tamselized(std::int64_t jobID, const std::string& level) {
  {
    std::lock_guard lock(mu_);
    levelJob_ = jobID;
    level_ = level;
  }
  post();
}

void WindowUI::LevelRefused(const std::string& text) {
  if (!w_.load()) return;
  {
    std::lock_guard lock(mu_);
    levelRefusal_ = text;
  }
  postMessage(Message::levelRefused);
}

// An empty title takes the message down again, because snapshot() tests only the title.
void WindowUI::setMessage(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mu_);
    msgTitle_ = title;
    msgBody_ = body;
  }
  post();
}

void WindowUI::setStartError(base::Error err) {
  std::lock_guard lock(mu_);
  startErr_ = std::move(err);
}

base::Error WindowUI::takeStartError() {
  std::lock_guard lock(mu_);
  return std::exchange(startErr_, base::Error());
}

void WindowUI::clearBrowserFailed() {
  {
    std::lock_guard lock(mu_);
    browserFailed_ = false;
  }
  post();
}

// The first match wins: message, sign-in, guide, starting. After SignedOut() the sign-in screen
// shows with signInReady false; ShowSignIn() supplies the URL and makes it true; SignedIn() clears
// both causes, so a non-empty account name leads to the guide.
paint::Scene WindowUI::snapshot() {
  std::lock_guard lock(mu_);
  paint::Scene sc;
  sc.account = account_;
  sc.dealerNumber = dealerNumber_;
  sc.person = person_;
  if (!msgTitle_.empty()) {
    sc.mode = paint::ScreenMode::message;
    sc.headline = msgTitle_;
    sc.body = msgBody_;
  } else if (!pendingURL_.empty() || needsSignIn_) {
    // Starts over to drop the account fields copied above.
    sc = paint::Scene();
    sc.mode = paint::ScreenMode::signIn;
    sc.browserFailed = browserFailed_;
    sc.signInReady = !pendingURL_.empty();
  } else if (!account_.empty()) {
    sc.mode = paint::ScreenMode::guide;
  } else {
    sc.mode = paint::ScreenMode::starting;
    sc.headline = "Starting\xE2\x80\xA6";
  }
  return sc;
}

// Empties the slot, so the reply is null when the asker has already given up or the question was
// taken before.
SimpleAsk WindowUI::takeAskSimple() {
  std::lock_guard lock(mu_);
  SimpleAsk out{std::exchange(askPhone_, std::string()), std::exchange(askReply_, nullptr)};
  return out;
}

std::shared_ptr<LevelAsk> WindowUI::takeLevelAsk() {
  std::lock_guard lock(mu_);
  return std::exchange(levelQ_, nullptr);
}

// Returns true when the asker has stopped waiting and the answer was not delivered.
bool WindowUI::answerLevel(LevelAsk& q, Answer a) {
  std::lock_guard lock(mu_);
  if (!q.late) (void)q.reply->tryPush(a);
  return q.late;
}

std::string WindowUI::takeLevelRefusal() {
  std::lock_guard lock(mu_);
  return std::exchange(levelRefusal_, std::string());
}

void WindowUI::tamselizedCopy(paint::Scene& sc) {
  if (sc.mode != paint::ScreenMode::guide || sc.view.State.Code != station::code::done) return;
  std::int64_t job;
  std::string level;
  {
    std::lock_guard lock(mu_);
    job = levelJob_;
    level = level_;
  }
  // The level belongs to one job: with levelJob_ 7 and a screen for job 8, the copy stays as it
  // is.
  if (!level.empty() && job == sc.view.State.JobID) sc.view.Copy = station::LevelDoneCopy(level, sc.view.Copy);
}

station::Question levelQuestion(const LevelAsk& q) {
  if (q.email) return station::Question::email;
  return q.withoutOffered ? station::Question::texts : station::Question::textsOnly;
}

std::pair<std::string, unsigned> WindowUI::levelBoxText(const LevelAsk& q) {
  const station::Question which = levelQuestion(q);
  return {station::questionText(which, q.phone),
          which == station::Question::textsOnly ? box::levelOkCancel : box::levelYesNoCancel};
}

Answer WindowUI::askLevelBox(Host& owner, const LevelAsk& q) {
  auto [text, flags] = levelBoxText(q);
  switch (owner.messageBox(text, flags)) {
    case box::idOK:
    case box::idYes:
      return answerYes;
    case box::idNo:
      return answerNo;
    // Any other result, such as a cancelled box, counts as cancelled and never as a "no".
    default:
      return answerCancelled;
  }
}

// With a host attached this only posts the end message and leaves ended_ alone. Waiters in
// waitEnded() are released by a call made after the host is detached.
void WindowUI::endWindow() {
  if (Host* h = w_.load()) {
    h->post(Message::end);
    return;
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  endedCv_.notify_all();
}

void WindowUI::waitEnded() {
  std::unique_lock lock(mu_);
  endedCv_.wait(lock, [&] { return ended_; });
}

}  // namespace window
