#pragma once
// A real station::Client whose network is a script of the fuzzer's answers, for the targets that
// read what the service sends: the bytes go through the client's own request path (status, body
// cap, JSON reading) or its session's socket reader, and then the caller's decoding, exactly as
// the program runs them.
//
// Pieces of the input are answers, one per request, in order: a piece that starts with three digits
// and a space ("400 {...}") answers with that status, any other with 200. When the script runs out
// the next request gets no answer and the run's context ends, the way a dealer closing the window
// ends whatever waits. A scripted socket says its messages, one per read, then ends. Time is a
// ManualClock that a thread of the rig moves straight to each timer as soon as one is set, so
// waits the service asks for cost no real time and still happen in order (see Time for the runs
// that want it still, or real).
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "fuzz/fuzz_support.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"

namespace fuzz {

struct Answer {
  int status = 200;
  std::string body;
};

inline Answer answerOf(std::string_view piece) {
  auto digit = [&](std::size_t i) { return piece[i] >= '0' && piece[i] <= '9'; };
  if (piece.size() >= 4 && digit(0) && digit(1) && digit(2) && piece[3] == ' ') {
    const int status = (piece[0] - '0') * 100 + (piece[1] - '0') * 10 + (piece[2] - '0');
    return {status, std::string(piece.substr(4))};
  }
  return {200, std::string(piece)};
}

// Every remaining piece of the input as an answer.
inline std::vector<Answer> answersOf(Input& in) {
  std::vector<Answer> out;
  while (!in.empty()) out.push_back(answerOf(in.piece()));
  return out;
}

struct Request {
  std::string method;
  std::string url;
  std::string body;
  base::TimePoint at;
};

class ScriptedHttp final : public station::HttpTransport {
 public:
  ScriptedHttp(std::vector<Answer> answers, base::Clock& clock, base::Cancel endRun)
      : answers_(std::move(answers)), clock_(clock), endRun_(std::move(endRun)) {}

  // Whether a request past the script's end also ends the run (else it only goes unanswered).
  void endRunWhenDone(bool end) {
    std::lock_guard lock(mu_);
    endWhenDone_ = end;
  }

  base::Result<station::HttpAnswer> send(const base::Ctx&, const std::string& method, const std::string& url,
                                         const station::Headers&, const std::string& body, std::size_t cap) override {
    std::lock_guard lock(mu_);
    requests_.push_back({method, url, body, clock_.now()});
    if (next_ >= answers_.size()) {
      if (endWhenDone_) endRun_();
      return base::Error("dial tcp 127.0.0.1:9: connect: connection refused");
    }
    const Answer& a = answers_[next_++];
    // The real transport stops reading at the cap; so does the script.
    return station::HttpAnswer{a.status, a.body.substr(0, cap)};
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<Request> requests_;
  base::Clock& clock_;
  base::Cancel endRun_;
  bool endWhenDone_ = true;
};

// A WebSocket whose peer says the script's messages, one per read, then ends (a read fails as an
// ended connection does). What the station writes is kept with the message read last before it.
class ScriptedSocket final : public station::SocketConn {
 public:
  explicit ScriptedSocket(std::vector<std::string> messages) : messages_(std::move(messages)) {}

  base::Result<std::string> read(base::TimePoint) override {
    std::lock_guard lock(mu_);
    if (cancelled_ || next_ >= messages_.size()) {
      ended_ = true;
      return base::Error("websocket: close 1006 (abnormal closure): unexpected EOF");
    }
    last_ = next_;
    return messages_[next_++];
  }
  base::Error write(const std::string& text, base::TimePoint) override {
    std::lock_guard lock(mu_);
    written_.push_back({last_, text});
    return {};
  }
  base::Error close(int, base::TimePoint) override { return {}; }
  void cancel() override {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  void setReadLimit(std::size_t) override {}
  [[nodiscard]] int peerCloseCode() const override { return 0; }

  struct Written {
    std::size_t after = SIZE_MAX;  // index of the message read last before it, SIZE_MAX: none
    std::string text;
  };
  std::vector<Written> written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
  std::size_t next_ = 0;
  std::size_t last_ = SIZE_MAX;
  bool cancelled_ = false;
  bool ended_ = false;
  std::vector<Written> written_;
};

// Dials one scripted socket, once. The socket outlives the connection the station closes, so that
// what was said on it can be looked at afterwards.
class ScriptedDialer final : public station::SocketDialer {
 public:
  explicit ScriptedDialer(std::shared_ptr<ScriptedSocket> socket) : socket_(std::move(socket)) {}
  base::Result<std::unique_ptr<station::SocketConn>> dial(const base::Ctx&, const std::string&, const station::Headers&,
                                                          base::Duration) override {
    if (dialled_) return base::Error("dial tcp 127.0.0.1:9: connect: connection refused");
    dialled_ = true;
    return std::unique_ptr<station::SocketConn>(new Conn(socket_));
  }

 private:
  class Conn final : public station::SocketConn {
   public:
    explicit Conn(std::shared_ptr<ScriptedSocket> s) : s_(std::move(s)) {}
    base::Result<std::string> read(base::TimePoint d) override { return s_->read(d); }
    base::Error write(const std::string& text, base::TimePoint d) override { return s_->write(text, d); }
    base::Error close(int code, base::TimePoint d) override { return s_->close(code, d); }
    void cancel() override { s_->cancel(); }
    void setReadLimit(std::size_t bytes) override { s_->setReadLimit(bytes); }
    [[nodiscard]] int peerCloseCode() const override { return s_->peerCloseCode(); }

   private:
    std::shared_ptr<ScriptedSocket> s_;
  };
  std::shared_ptr<ScriptedSocket> socket_;
  bool dialled_ = false;
};

// A ManualClock that never keeps anyone waiting: a thread moves it to each timer once one is set.
// The thread lives as long as the process (starting one per input would cost more than the input);
// each run gets a clock of its own, so that time starts afresh and never runs out.
class RushClock {
 public:
  // A clock that is not `moving` stands still: for a run whose waits are none of its business.
  explicit RushClock(bool moving = true) : clock_(std::make_shared<base::ManualClock>()), moving_(moving) {
    if (moving_) mover().drive(clock_);
  }
  ~RushClock() {
    if (moving_) mover().drive(nullptr);
  }
  RushClock(const RushClock&) = delete;
  RushClock& operator=(const RushClock&) = delete;

  base::ManualClock& clock() { return *clock_; }

 private:
  class Mover {
   public:
    Mover() : thread_([this] { move(); }) { thread_.detach(); }

    // Hands the mover its clock (null: none) and returns once it no longer moves the one before.
    void drive(std::shared_ptr<base::ManualClock> clock) {
      std::unique_lock lock(mu_);
      std::shared_ptr<base::ManualClock> before = current_;
      current_ = std::move(clock);
      ++generation_;
      // A timer wakes the mover at once (it waits for one), rather than at the end of its wait.
      base::Timer wake;
      if (before) wake = before->afterFunc(base::Duration::zero(), [] {});
      cv_.notify_all();
      cv_.wait(lock, [&] { return seen_ == generation_; });
    }

   private:
    void move() {
      for (;;) {
        std::shared_ptr<base::ManualClock> clock;
        std::uint64_t taken = 0;
        {
          std::unique_lock lock(mu_);
          seen_ = taken = generation_;  // whatever was moved before is let go of here
          clock = current_;
          cv_.notify_all();
          if (!clock) {
            cv_.wait(lock, [&] { return generation_ != taken; });
            continue;
          }
        }
        for (;;) {
          {
            std::lock_guard lock(mu_);
            if (generation_ != taken) break;
          }
          if (!clock->waitForPending(1, std::chrono::milliseconds(5))) continue;
          if (auto next = clock->untilNext()) clock->advance(*next);
        }
      }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::shared_ptr<base::ManualClock> current_;
    std::uint64_t generation_ = 0;
    std::uint64_t seen_ = 0;
    std::thread thread_;
  };

  static Mover& mover() {
    static Mover* m = new Mover();  // never destroyed: its thread runs until the process ends
    return *m;
  }

  std::shared_ptr<base::ManualClock> clock_;
  bool moving_;
};

// A folder under /tmp that this process alone writes in, removed when the process ends normally.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& stem) {
    std::string name = "/tmp/" + stem + "-XXXXXX";
    require(::mkdtemp(name.data()) != nullptr, "a scratch folder is made");
    path = name;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

class QuietUI final : public station::UI, public station::ApprovalObserver {
 public:
  void Activity(const std::string& text) override { add(activities, text); }
  void Online(bool) override {}
  void OpenURL(const std::string&) override {}
  void ShowSignIn(const std::string& code, const std::string& url) override {
    std::lock_guard lock(mu);
    shownCode = code;
    shownURL = url;
    ++signInsShown;
  }
  void SignedIn(const station::Credentials&) override {}
  void Approved() override {
    std::lock_guard lock(mu);
    ++approvals;
  }

  std::mutex mu;
  std::vector<std::string> activities;
  std::string shownCode, shownURL;
  int signInsShown = 0;
  int approvals = 0;

 private:
  void add(std::vector<std::string>& to, const std::string& text) {
    std::lock_guard lock(mu);
    to.push_back(text);
  }
};

class MemoryStore final : public station::Store {
 public:
  base::Error Clear() override {
    std::lock_guard lock(mu_);
    saved_.reset();
    return {};
  }
  base::Result<std::optional<station::Credentials>> Load() override {
    std::lock_guard lock(mu_);
    return saved_;
  }
  base::Error Save(const station::Credentials& c) override {
    std::lock_guard lock(mu_);
    saved_ = c;
    ++saves_;
    return {};
  }
  int saves() {
    std::lock_guard lock(mu_);
    return saves_;
  }

 private:
  std::mutex mu_;
  std::optional<station::Credentials> saved_;
  int saves_ = 0;
};

// What the station writes into its log about outside text must stay one line of its own: no
// control character but the line's end (a service must not be able to forge lines or send
// terminal escapes through the log).
inline void checkLogLine(std::string_view line) {
  require(!line.empty() && line.back() == '\n', "a log line ends its line");
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    require(c == '\t' || (c >= 0x20 && c != 0x7f), "a log line holds no control character");
  }
}

// How time passes in a run: rushed to each timer (waits the service asks for cost nothing), still
// (a session's heartbeat ticker would otherwise fire as fast as the writer can send), or real (a
// run that dials real sockets: a rushed clock would end every handshake limit at once).
enum class Time { rushed, still, real };

// One run: the script, the clock, the client and its context, made fresh for each input.
struct ClientRun {
  static constexpr const char* kHost = "http://127.0.0.1:9";

  explicit ClientRun(std::vector<Answer> answers, std::shared_ptr<station::SocketDialer> dialer = nullptr,
                     const std::string& host = kHost, Time time = Time::rushed)
      : rush(time == Time::rushed),
        clock(time == Time::real ? base::systemClock() : rush.clock()),
        run(base::Context::withCancel(base::Context::background())),
        http(std::make_shared<ScriptedHttp>(std::move(answers), clock, run.second)) {
    base::setLogSink([](std::string_view line) { checkLogLine(line); });
    station::Config cfg;
    cfg.Host = host;
    cfg.Version = "1.0.0";
    cfg.MachineName = "SHOP-PC";
    cfg.MachineID = "0123456789abcdef0123456789abcdef";
    cfg.PictureDir = pictureDir();
    cfg.OpenBrowser = [](const std::string&) { return base::Error(); };
    station::ClientDeps deps;
    deps.clock = &clock;
    deps.http = http;
    deps.dialer = std::move(dialer);
    client = std::make_unique<station::Client>(store, ui, nullptr, std::move(cfg), std::move(deps));
  }
  ~ClientRun() {
    run.second();
    client.reset();
    base::setLogSink({});
  }
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  [[nodiscard]] const base::Ctx& ctx() const { return run.first; }

  // A picture cache of this process's own, so that no run writes where the station keeps its own.
  static std::string pictureDir() {
    static const ScratchFolder dir("fuzz-pictures");
    return dir.path.string();
  }

  RushClock rush;
  base::Clock& clock;
  std::pair<base::Ctx, base::Cancel> run;
  std::shared_ptr<ScriptedHttp> http;
  QuietUI ui;
  MemoryStore store;
  std::unique_ptr<station::Client> client;
};

// A token the station can send: one a request header carries as it is (no control character to
// end or split the header) and that fits a request with room (servers take 8 KiB of header).
inline bool sendableToken(std::string_view token) {
  constexpr std::size_t kMost = 8192;
  if (token.empty() || token.size() > kMost) return false;
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace fuzz
