// A hostile or broken service against the station's real client (Linux): unusual but well-formed
// answers served by the development service over loopback (or, for the WebSocket upgrade, by a
// raw socket), each one to a station of its own in a child process, so that a crash is seen as a
// crash, a wait that never ends as a hang, and the memory it takes as that child's peak (VmHWM).
//
// Every case must end, with the station saying why, and stay under kPeakBound of memory. The
// station's waits run on a manual clock that the child moves on while the station waits; one hour
// of its own time without an end counts as a hang, and so does a child that runs a minute of
// real time (a safety net: no case needs more than a second).
//
// The table of outcomes and peaks is printed. STATION_HOSTILE_CASES=name,name runs only those.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sanitizers.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "net/server.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/net_transport.hpp"
#include "devservice/dev_service.hpp"
#include "support/client_peer.hpp"
#include "support/net_servers.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace station {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Peak resident memory allowed to any case's child. The child at rest (test program, client,
// loopback sockets) takes about 12 MiB; the largest body the client reads at all is 8 MiB (the
// transport's cap), held once as received. Before the guarded reader an unclosed "[[[..." of
// 8 MiB took about 650 MiB.
constexpr long kPeakBound = 64L << 20;
constexpr auto kOwnTimeMost = std::chrono::hours(1);
constexpr auto kRealTimeMost = std::chrono::seconds(60);

enum class Kind { pairStart, pairPoll, savedSignIn, selfJob, guide, identities, frame, reported, upgrade, picture };

struct Case {
  const char* name;
  Kind kind;
  // Makes the answer, frame or raw upgrade answer (for savedSignIn the saved token): only the
  // case that runs is made, so that no other case's bytes count in a child's memory.
  std::function<std::string()> body;
  std::string expect;  // a text the station's error or log line must hold
};

std::string nested(std::size_t levels, char open, char close, const std::string& inner = "1") {
  if (open == '{') {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "{\"a\":";
    return s + inner + std::string(levels, '}');
  }
  return std::string(levels, open) + inner + std::string(levels, close);
}

std::string pngDeclaring(unsigned w, unsigned h) {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  for (unsigned v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b + std::string(64, '\0');
}

std::string deepArrays() { return nested(100000, '[', ']'); }
std::string deepObjects() { return nested(100000, '{', '}'); }
const std::string kNotJSON = "Tamsel Vaze sent an answer that is not JSON";
const std::string kTooDeep = "nested deeper than 64 levels";

// {lead,"key":value}: an answer with `value` under `key`, after the members in `lead`.
std::string under(const std::string& lead, const std::string& key, const std::string& value) {
  return "{" + lead + (lead.empty() ? "" : ",") + "\"" + key + "\":" + value + "}";
}

const std::vector<Case>& cases() {
  using S = std::string;
  static const std::vector<Case> all = {
      // Pairing: the start's answer, then the poll's (the service's own start comes first).
      {"pair-start 100,000 levels of arrays", Kind::pairStart,
       [] { return under(R"("user_code":"U")", "x", deepArrays()); }, kNotJSON},
      {"pair-start 30,000 levels of arrays", Kind::pairStart,
       [] { return under(R"("user_code":"U")", "x", nested(30000, '[', ']')); }, kTooDeep},
      {"pair-start unclosed 8 MiB of [", Kind::pairStart, [] { return S(8u << 20, '['); }, kNotJSON},
      {"pair-start interval 2^64", Kind::pairStart,
       [] { return S(R"({"user_code":"U","device_code":"d","interval":18446744073709551616,"expires_in":600})"); },
       "\"interval\" is not a whole number of seconds"},
      // The first poll comes at the code's expiry, where the service no longer knows the code.
      {"pair-start interval a week, code 10 min", Kind::pairStart,
       [] { return S(R"({"user_code":"U","device_code":"d","interval":604800,"expires_in":600})"); }, "invalid_grant"},
      {"pair-start expires_in 0.5", Kind::pairStart,
       [] { return S(R"({"user_code":"U","device_code":"d","expires_in":0.5})"); },
       "\"expires_in\" is not a whole number of seconds"},
      {"pair-poll 100,000 levels of objects", Kind::pairPoll, [] { return deepObjects(); }, kNotJSON},
      {"pair-poll 10,000 levels of objects", Kind::pairPoll, [] { return nested(10000, '{', '}'); }, kTooDeep},
      {"pair-poll 7 MB string", Kind::pairPoll, [] { return under("", "station_token", "\"" + S(7u << 20, 't') + "\""); },
       "more than 65536 bytes"},
      {"pair-poll token of 70,000 bytes", Kind::pairPoll,
       [] { return under("", "station_token", "\"" + S(70000, 't') + "\""); }, kNotJSON},
      {"pair-poll token of 5,000 bytes", Kind::pairPoll,
       [] { return under("", "station_token", "\"" + S(5000, 't') + "\""); },
       "the station token cannot be sent (5000 bytes)"},
      {"pair-poll token with a line break", Kind::pairPoll, [] { return S(R"({"station_token":"t\r\nX: y"})"); },
       "the station token cannot be sent"},
      {"pair-poll station_id 2^64", Kind::pairPoll,
       [] { return S(R"({"station_token":"t","station_id":18446744073709551616})"); }, "cannot read"},
      {"saved sign-in, token of 70,000 bytes", Kind::savedSignIn, [] { return S(70000, 't'); }, "pairs again"},
      // A job the window starts: the service's record of it.
      {"self-job 50 MB answer", Kind::selfJob, [] { return under(R"("id":1)", "x", "\"" + S(50u << 20, 'x') + "\""); },
       kNotJSON},
      {"self-job 10 MB string", Kind::selfJob, [] { return under(R"("id":1)", "kind", "\"" + S(10u << 20, 'k') + "\""); },
       kNotJSON},
      {"self-job 100,000 levels", Kind::selfJob, [] { return under(R"("id":1)", "payload", deepArrays()); }, kNotJSON},
      {"self-job 30,000 levels", Kind::selfJob, [] { return under(R"("id":1)", "payload", nested(30000, '[', ']')); },
       kTooDeep},
      {"self-job id 1e400", Kind::selfJob, [] { return S(R"({"id":1e400})"); }, kNotJSON},
      {"self-job id 2^64", Kind::selfJob, [] { return S(R"({"id":18446744073709551616})"); }, "cannot read"},
      {"self-job id 0.5", Kind::selfJob, [] { return S(R"({"id":0.5})"); }, "cannot read"},
      {"self-job invalid UTF-8", Kind::selfJob, [] { return S("{\"id\":1,\"kind\":\"\xC3\x28\"}"); }, kNotJSON},
      {"self-job lone surrogate", Kind::selfJob, [] { return S(R"({"id":1,"kind":"\uD800"})"); }, kNotJSON},
      {"self-job a boolean", Kind::selfJob, [] { return S("true"); }, "cannot read"},
      // The guide (up to 1 MiB) and the USB identities.
      {"guide 100,000 levels", Kind::guide, [] { return under(R"("states":{})", "x", deepObjects()); }, kTooDeep},
      {"guide of 2 MB", Kind::guide, [] { return under("", "strip", "[\"" + S(2u << 20, 's') + "\"]"); },
       "more than 1048576 bytes"},
      {"usb-identities 30,000 levels", Kind::identities, [] { return under("", "identities", nested(30000, '[', ']')); },
       kTooDeep},
      {"usb-identities 100,000 levels", Kind::identities, [] { return under("", "identities", deepArrays()); }, kNotJSON},
      // Socket frames (up to 4 MiB), known types and an unknown one.
      {"frame job, payload 100,000 levels", Kind::frame,
       [] { return under(R"("type":"job","job_id":7,"kind":"devices")", "payload", deepArrays()); }, kTooDeep},
      {"frame welcome, 100,000 levels", Kind::frame, [] { return under(R"("type":"welcome")", "x", deepObjects()); },
       kTooDeep},
      {"frame revoked, 100,000 levels", Kind::frame, [] { return under(R"("type":"revoked")", "x", deepArrays()); },
       kTooDeep},
      {"frame of an unknown type, 100,000 levels", Kind::frame,
       [] { return under(R"("type":"zzz")", "x", deepObjects()); }, kTooDeep},
      {"frame reported, 3 MB reference", Kind::reported,
       [] { return under(R"("type":"reported","job_id":7)", "reference", "\"" + S(3u << 20, 'r') + "\""); },
       "kept 64 bytes"},
      {"upgrade refused, Content-Length 22222222222222220", Kind::upgrade,
       [] { return S("HTTP/1.1 400 Bad Request\r\nContent-Length: 22222222222222220\r\n\r\nxxxx"); },
       "websocket: bad handshake"},
      {"picture the guide names, 16000 x 16000", Kind::picture, [] { return pngDeclaring(16000, 16000); },
       "the picture is not one this program shows"},
  };
  return all;
}

const Case* caseNamed(std::string_view name) {
  for (const Case& c : cases()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

const char* pathOf(Kind k) {
  switch (k) {
    case Kind::pairStart: return "/api/v1/tamsel-station/pair/start";
    case Kind::pairPoll: return "/api/v1/tamsel-station/pair/poll";
    case Kind::selfJob: return "/api/v1/tamsel-station/self-jobs";
    case Kind::guide: return "/api/v1/tamsel-station/guide";
    case Kind::identities: return "/api/v1/tamsel-station/usb-identities";
    case Kind::picture: return "/static/hostile.png";
    default: return nullptr;
  }
}

// ---- the child: one station, one case ------------------------------------------------------

// Remembers the log and whether pairing began; wakes whoever waits for either.
class Watch final : public UI {
 public:
  void Activity(const std::string&) override {}
  void Online(bool) override {}
  void OpenURL(const std::string&) override {}
  void ShowSignIn(const std::string&, const std::string&) override {
    std::lock_guard lock(mu_);
    pairing_ = true;
    cv_.notify_all();
  }
  void SignedIn(const Credentials&) override {}

  void line(std::string_view l) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(l);
    cv_.notify_all();
  }
  // The first log line holding both texts, waiting up to `limit` of real time.
  std::optional<std::string> lineWith(std::string_view lead, std::string_view text, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (const std::string& l : lines_) {
        if (l.find(lead) != std::string::npos && l.find(text) != std::string::npos) found = l;
      }
      return found.has_value();
    });
    return found;
  }
  bool pairingBegan(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pairing_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool pairing_ = false;
};

// What the child found: 0 when the case ended as it must, 3 when it ended otherwise, 4 when the
// station was still waiting after an hour of its own time.
// This process's peak resident memory so far (VmHWM), in bytes; -1 when unreadable.
long peakOf(const std::string& pid) {
  auto status = base::readFile("/proc/" + pid + "/status");
  if (!status.ok()) return -1;
  const std::size_t at = status->find("VmHWM:");
  if (at == std::string::npos) return -1;
  return std::atol(status->c_str() + at + 6) * 1024L;
}

[[noreturn]] void report(const fs::path& out, int code, const std::string& what) {
  (void)base::writeFile(out, std::to_string(peakOf("self")) + "\n" + what);
  std::fflush(nullptr);
  _exit(code);
}

// The station failed with `err`: as it must when its text holds the case's.
[[noreturn]] void expectError(const Case& c, const fs::path& out, const base::Error& err) {
  if (!err) report(out, 3, "it succeeded");
  if (err.text().find(c.expect) == std::string::npos) report(out, 3, "said: " + err.text().substr(0, 300));
  report(out, 0, "said: " + err.text().substr(0, 300));
}

// Runs `op` while moving the manual clock on whenever something waits on it, 5 s at a time with
// a breath of real time between, so that answers in flight over loopback arrive first.
template <class T>
std::optional<T> withOwnTime(base::ManualClock& clock, std::function<T()> op) {
  std::optional<T> result;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = op();
    done = true;
  });
  base::Duration passed{};
  while (!done) {
    if (clock.pending() == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (passed >= kOwnTimeMost) {
      t.detach();
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
    clock.advance(5s);
    passed += 5s;
  }
  t.join();
  return result;
}

void runChild(const Case& c, const std::string& host, const std::string& token, std::int64_t stationId,
              const fs::path& dir, const fs::path& out) {
  base::ManualClock clock;
  Watch ui;
  base::setLogSink([&](std::string_view l) { ui.line(l); });
  auto store = newTokenStoreAt(dir / "station.token");
  Config cfg{host, "0.6.0", "shop-pc", "machine-1", (dir / "pictures").string(),
             [](const std::string&) { return base::Error(); }};
  Client client(*store, ui, nullptr, cfg, ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
  const base::Ctx bg = base::Context::background();
  const Credentials signedIn{token, stationId, "Shop PC", "Dealer", 4711, host, false};

  switch (c.kind) {
    case Kind::pairStart:
    case Kind::pairPoll: {
      auto got = withOwnTime<base::Result<Credentials>>(clock, [&] { return ClientTestPeer::SignIn(client, bg); });
      if (!got) report(out, 4, "still pairing after an hour of its own time");
      if (got->ok()) report(out, 3, "paired with token of " + std::to_string(got->value().Token.size()) + " bytes");
      expectError(c, out, got->error());
    }
    case Kind::savedSignIn: {
      Credentials bad = signedIn;
      bad.Token = c.body();
      if (base::Error err = store->Save(bad)) report(out, 3, "could not save: " + err.text());
      auto [ctx, cancel] = base::Context::withCancel(bg);
      std::thread run([&, ctx = ctx] { (void)client.Run(ctx); });
      run.detach();
      if (!ui.pairingBegan(20s)) report(out, 3, "did not pair again");
      report(out, 0, "pairs again");
    }
    case Kind::selfJob: {
      if (store->Save(signedIn)) report(out, 3, "could not save the sign-in");
      Json payload = {{"serial", "KY0001"}};
      auto got = client.SelfJob(bg, "install", &payload);
      bool waiting;
      {
        std::lock_guard lock(ClientTestPeer::view(client).mu);
        waiting = ClientTestPeer::view(client).pending;
      }
      if (waiting) report(out, 3, "the window still waits for the job");
      if (got.ok()) report(out, 3, "it took the job record");
      expectError(c, out, got.error());
    }
    case Kind::guide: {
      ClientTestPeer::refreshGuide(client, bg);
      auto l = ui.lineWith("guide: ", c.expect, 0s);
      if (!l) report(out, 3, "no line in the log saying why");
      report(out, 0, "logged: " + l->substr(0, 300));
    }
    case Kind::identities: {
      auto got = client.identities(bg);
      if (got.ok()) report(out, 3, "it took the identities");
      expectError(c, out, got.error());
    }
    case Kind::frame:
    case Kind::reported: {
      if (store->Save(signedIn)) report(out, 3, "could not save the sign-in");
      auto [ctx, cancel] = base::Context::withCancel(bg);
      std::thread run([&, ctx = ctx] { (void)client.Run(ctx); });
      run.detach();
      if (c.kind == Kind::frame) {
        auto l = ui.lineWith("live connection: ", c.expect, 20s);
        if (!l) report(out, 3, "no line in the log saying why");
        report(out, 0, "logged: " + l->substr(0, 300));
      }
      for (int i = 0; i < 2000; ++i) {
        std::string kept;
        {
          std::lock_guard lock(ClientTestPeer::view(client).mu);
          kept = ClientTestPeer::view(client).lastReport;
        }
        if (!kept.empty()) {
          if (kept.size() > 64) report(out, 3, "kept a reference of " + std::to_string(kept.size()) + " bytes");
          report(out, 0, "kept " + std::to_string(kept.size()) + " bytes");
        }
        std::this_thread::sleep_for(10ms);
      }
      report(out, 3, "no reference arrived");
    }
    case Kind::upgrade: {
      auto got = client.dial(bg, "/ws/tamsel-station");
      if (got.ok()) report(out, 3, "the socket opened");
      expectError(c, out, got.error());
    }
    case Kind::picture: {
      auto got =
          ClientTestPeer::fetchPicture(client, bg, "hostile", pathOf(c.kind), crypto::hex(crypto::sha256(c.body())));
      if (got.ok()) report(out, 3, "it kept a picture declaring 16000 x 16000 pixels");
      expectError(c, out, got.error());
    }
  }
  report(out, 3, "no such kind");
}

TEST(DISABLED_HostileServiceChild, Run) {
  const char* name = std::getenv("STATION_HOSTILE_CASE");
  ASSERT_NE(name, nullptr);
  const Case* c = caseNamed(name);
  ASSERT_NE(c, nullptr) << name;
  runChild(*c, std::getenv("STATION_HOSTILE_HOST"), std::getenv("STATION_HOSTILE_TOKEN"),
           std::atoll(std::getenv("STATION_HOSTILE_STATION")), std::getenv("STATION_HOSTILE_DIR"),
           std::getenv("STATION_HOSTILE_OUT"));
}

// ---- the parent: the service, the child, the table ----------------------------------------

struct Outcome {
  std::string how;  // "ended" or what went wrong
  std::string said;
  long peak = -1;   // bytes; -1 when the child did not say (it crashed)
  bool ok = false;
};

Outcome runCase(const Case& c) {
  devservice::Options opt;
  opt.enforceInterval = false;
  auto svc = devservice::Service::start(opt);
  if (!svc.ok()) return {"the service did not start: " + svc.error().text()};
  devservice::StationInfo st = (*svc)->addStation(devservice::Account::dealer);
  std::unique_ptr<net::HttpServer> raw;
  std::string host = (*svc)->url();
  const std::string body = c.body();
  if (c.kind == Kind::upgrade) {
    raw = testing_support::startServer([&body](net::ServerExchange& ex) { ex.sendRaw(body); });
    host = raw->url("");
  } else if (const char* path = pathOf(c.kind)) {
    (*svc)->script(path, 200, body, 1000);
  }

  const fs::path dir = testing_support::tempDir("hostile");
  const fs::path out = dir / "outcome.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string("STATION_HOSTILE_CASE=") + c.name);
  env.push_back("STATION_HOSTILE_HOST=" + host);
  env.push_back("STATION_HOSTILE_TOKEN=" + st.token);
  env.push_back("STATION_HOSTILE_STATION=" + std::to_string(st.id));
  env.push_back("STATION_HOSTILE_DIR=" + dir.string());
  env.push_back("STATION_HOSTILE_OUT=" + out.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=DISABLED_HostileServiceChild.Run";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {"could not start the child"};

  // The frames go out once the child's station is on its socket.
  if (c.kind == Kind::frame || c.kind == Kind::reported) {
    if ((*svc)->waitConnected(st.id, true, 20s)) (void)(*svc)->sendRaw(st.id, body);
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRealTimeMost;
  bool watchdog = false;
  long hungPeak = -1;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      hungPeak = peakOf(std::to_string(pid));
      kill(pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      watchdog = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The child's own peak, as it wrote it: ru_maxrss would count the parent's memory too, which
  // a spawned child shares until it starts the program.
  Outcome o;
  o.peak = hungPeak;
  if (auto said = base::readFile(out); said.ok()) {
    const std::size_t eol = said->find('\n');
    o.peak = std::atol(said->substr(0, eol).c_str());
    o.said = eol == std::string::npos ? std::string() : said->substr(eol + 1);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (watchdog) {
    o.how = "hung (a minute of real time)";
  } else if (WIFSIGNALED(status)) {
    o.how = base::cat("crashed (", strsignal(WTERMSIG(status)), ")");
  } else if (WEXITSTATUS(status) == 4) {
    o.how = "hung (an hour of its own time)";
  } else if (WEXITSTATUS(status) == 3) {
    o.how = "misled";
  } else if (WEXITSTATUS(status) != 0) {
    o.how = base::cat("exited ", WEXITSTATUS(status));
  } else {
    o.how = "ended";
    o.ok = true;
  }
  return o;
}

bool sanitized() { return base::kAddressSanitizer || base::kThreadSanitizer; }

TEST(HostileService, EveryCaseEndsSaysWhyAndStaysSmall) {
  std::string only;
  if (const char* e = std::getenv("STATION_HOSTILE_CASES")) only = std::string(",") + e + ",";
  std::printf("%-52s %-30s %9s  %s\n", "case", "outcome", "peak MiB", "what the station said");
  for (const Case& c : cases()) {
    if (!only.empty() && only.find(std::string(",") + c.name + ",") == std::string::npos) continue;
    Outcome o = runCase(c);
    const std::string peak = o.peak < 0 ? "-" : base::cat(o.peak >> 20);
    std::printf("%-52s %-30s %9s  %s\n", c.name, o.how.c_str(), peak.c_str(), o.said.substr(0, 110).c_str());
    std::fflush(stdout);
    EXPECT_TRUE(o.ok) << c.name << ": " << o.how << ": " << o.said;
    // A sanitizer's shadow memory and quarantine make its peaks say nothing of the station's.
    if (!sanitized()) {
      EXPECT_LE(o.peak, kPeakBound) << c.name;
    }
  }
}

}  // namespace
}  // namespace station
