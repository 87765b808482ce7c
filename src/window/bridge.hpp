#pragma once
// The UI bridge: the one way background work (the client, the jobs) reaches the window.
//
// Background calls only store state under the bridge's lock and post a private message to the
// window host; the window thread then takes a snapshot of that state or takes the pending
// question, and answers questions through reply queues of capacity 1. Nothing here blocks the
// window thread; only the asker calls (AskSimplePhone, AskTexts, AskEmail) block their caller,
// until the dealer answers or the question's limit (station/dealer_questions.hpp) passes on the
// bridge's clock.
//
// Locks: `mu_` guards every field but the host pointer, the service address and the refresh
// flag, and is held for field copies only, never across a post, a box or a wait. `askTurn_` is
// held by an asker call from posting its question to its return (one question at a time).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/queue.hpp"
#include "paint/scene.hpp"
#include "station/askers.hpp"
#include "station/dealer_questions.hpp"
#include "station/client.hpp"
#include "window/host.hpp"

namespace window {

// A dealer's answer to a texts/email question: 0 nobody could be asked, 1 yes, 2 no, 3 cancelled
// (the box was closed, or the question expired).
using Answer = int;
inline constexpr Answer answerNone = 0, answerYes = 1, answerNo = 2, answerCancelled = 3;

// One texts or email question.
struct LevelAsk {
  std::string phone;            // the label naming the phone
  bool email = false;           // the email question rather than the texts question
  bool withoutOffered = false;  // "no texts" can be chosen
  std::shared_ptr<base::Queue<Answer>> reply = std::make_shared<base::Queue<Answer>>(1);
  bool late = false;            // the asker stopped waiting (under the bridge's lock)
};

// Which of the dealer questions a texts/email question is.
station::Question levelQuestion(const LevelAsk& q);

// A pending simple-phone question as the window takes it.
struct SimpleAsk {
  std::string phone;
  std::shared_ptr<base::Queue<bool>> reply;  // null: no question pending
};

class WindowUI final : public station::UI, public station::ApprovalObserver, public station::SignInObserver {
 public:
  // `host` is the service address shown in the about box; `openURL` opens a page in the browser
  // (may be empty); `clock` times the askers' waits.
  WindowUI(std::string host, std::function<base::Error(const std::string&)> openURL,
           base::Clock& clock = base::systemClock());
  WindowUI(const WindowUI&) = delete;
  WindowUI& operator=(const WindowUI&) = delete;

  // The window, set by the host when it exists and cleared before it is destroyed. Without one,
  // questions are not asked and nothing is posted; clearing it also ends the questions still
  // waiting for the dealer, unanswered (nobody is left to answer them).
  void attach(Host* host);
  [[nodiscard]] const std::string& host() const { return host_; }

  // The client's UI and its observers. Any thread; none blocks.
  void Activity(const std::string& text) override;
  void Online(bool online) override;
  void OpenURL(const std::string& url) override;
  void ShowSignIn(const std::string& userCode, const std::string& url) override;
  void SignedIn(const station::Credentials& creds) override;
  void Approved() override;
  void BrowserFailed() override;
  void SignedOut() override;

  // The jobs' askers. Called from a job's task; each blocks it until answered or the question's limit.
  // AskSimplePhone: {simple, answered}.
  std::pair<bool, bool> AskSimplePhone(const std::string& label);
  Answer AskTexts(const std::string& label, bool withoutOffered);
  Answer AskEmail(const std::string& label);
  void Tamselized(std::int64_t jobID, const std::string& level);
  void LevelRefused(const std::string& text);

  // Start-up and the window.
  // Posts one refresh: any number of calls before the window handles it post a single message.
  void post();
  // The window handles a refresh: the next post() posts again. Window thread.
  void refreshTaken() { refreshPosted_.store(false); }
  // A full-window message; permanent once set.
  void setMessage(const std::string& title, const std::string& body);
  void setStartError(base::Error err);
  [[nodiscard]] base::Error takeStartError();
  void clearBrowserFailed();
  // The window's starting point for every refresh: a takeover message outranks the sign-in
  // screen, which outranks a stale account.
  [[nodiscard]] paint::Scene snapshot();
  [[nodiscard]] SimpleAsk takeAskSimple();
  [[nodiscard]] std::shared_ptr<LevelAsk> takeLevelAsk();
  // Hands the dealer's answer to the asker; true when the asker had already stopped waiting (the
  // answer is then dropped and nothing was changed).
  bool answerLevel(LevelAsk& q, Answer a);
  [[nodiscard]] std::string takeLevelRefusal();
  // After an install that set a level: the done screen names the level.
  void tamselizedCopy(paint::Scene& sc);
  // Asks a texts/email question in a message box on `owner`. Window thread.
  static Answer askLevelBox(Host& owner, const LevelAsk& q);
  // The texts and flags of that box.
  static std::pair<std::string, unsigned> levelBoxText(const LevelAsk& q);

  // Brings the window to the front (a later start of the program asked for it). Any thread.
  void raiseWindow() { postMessage(Message::raise); }
  // Ends the window from any thread without questions (the program is being stopped); without a
  // window, ends waitEnded() instead.
  void endWindow();
  // Blocks until endWindow() (a run with no window host).
  void waitEnded();

 private:
  Answer askLevel(std::shared_ptr<LevelAsk> q);
  void postMessage(Message m);

  std::atomic<Host*> w_{nullptr};
  const std::string host_;
  base::Ctx life_;  // ends when the window goes
  base::Cancel endLife_;
  const std::function<base::Error(const std::string&)> openURL_;
  base::Clock& clock_;
  std::atomic<bool> refreshPosted_{false};
  std::atomic<int> online_{-1};  // the last online state logged; -1 none yet
  std::mutex askTurn_;

  std::mutex mu_;
  std::condition_variable endedCv_;
  bool ended_ = false;
  std::string pendingURL_;
  bool needsSignIn_ = false;
  bool browserFailed_ = false;
  std::string account_;
  std::int64_t dealerNumber_ = 0;
  bool person_ = false;
  std::string msgTitle_;
  std::string askPhone_;
  std::shared_ptr<base::Queue<bool>> askReply_;
  std::shared_ptr<LevelAsk> levelQ_;
  std::int64_t levelJob_ = 0;
  std::string level_;
  std::string levelRefusal_;
  std::string msgBody_;
  base::Error startErr_;
};

// The bridge as the install jobs' askers: the window's answers in the installer's terms.
class JobAskers final : public station::LevelAsker, public station::SimplePhoneAsker {
 public:
  explicit JobAskers(WindowUI& ui) : ui_(ui) {}
  installer::Answer AskEmail(const std::string& label) override {
    return static_cast<installer::Answer>(ui_.AskEmail(label));
  }
  installer::Answer AskTexts(const std::string& label, bool noTextsOffered) override {
    return static_cast<installer::Answer>(ui_.AskTexts(label, noTextsOffered));
  }
  void Tamselized(std::int64_t jobID, const std::string& level) override { ui_.Tamselized(jobID, level); }
  void LevelRefused(const std::string& message) override { ui_.LevelRefused(message); }
  installer::SimpleAnswer AskSimplePhone(const std::string& label) override {
    auto [simple, answered] = ui_.AskSimplePhone(label);
    return installer::SimpleAnswer{simple, answered};
  }

 private:
  WindowUI& ui_;
};

// The two spellings of an answer must stay the same numbers.
static_assert(static_cast<int>(installer::Answer::none) == answerNone &&
              static_cast<int>(installer::Answer::yes) == answerYes &&
              static_cast<int>(installer::Answer::no) == answerNo &&
              static_cast<int>(installer::Answer::cancelled) == answerCancelled);

}  // namespace window
