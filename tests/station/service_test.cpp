// The real client against the development service over loopback sockets: pairing through the
// approval page, the session, jobs and their references, revocation, takeover, a service that goes
// away and comes back, and frames the station must not accept. The client and its network layer
// run on a manual clock; the service runs on the real one and speaks only when spoken to within a
// test (its own 30-second voice never comes due).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/net_transport.hpp"
#include "station/screen/state.hpp"
#include "devservice/dev_service.hpp"
#include "support/client_peer.hpp"
#include "support/net_servers.hpp"
#include "support/paths.hpp"
#include "support/phonesim.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using devservice::Account;
using devservice::Revoke;

class RecordingUI final : public UI, public ApprovalObserver, public SignInObserver {
 public:
  void Activity(const std::string& t) override { push("activity:" + t); }
  void Online(bool on) override { online = on; }
  void OpenURL(const std::string& u) override { push("open:" + u); }
  void ShowSignIn(const std::string& code, const std::string& u) override { push("signin:" + code + " " + u); }
  void SignedIn(const Credentials& c) override { push("signedin:" + c.AccountName); }
  void Approved() override { push("approved"); }
  void BrowserFailed() override { push("browserfailed"); }
  void SignedOut() override { push("signedout"); }
  bool has(const std::string& e) {
    std::lock_guard lock(mu_);
    return std::find(log_.begin(), log_.end(), e) != log_.end();
  }
  std::atomic<bool> online{false};

 private:
  void push(std::string s) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> log_;
};

// Polls `pred` while loopback I/O completes; false after 10 s of real time.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Moves the manual clock in steps until `pred` holds (each step gives the I/O it starts time to
// land); false when it never does.
template <class Pred>
bool advanceUntil(base::ManualClock& clock, base::Duration step, Pred pred, int steps = 100) {
  for (int i = 0; i < steps; ++i) {
    if (pred()) return true;
    clock.advance(step);
    for (int k = 0; k < 40 && !pred(); ++k) std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Lets time pass in 1-second steps with a moment between them for what falls due, so that a limit
// meant for I/O still under way (a 15 s write deadline) never fires in a jump.
void pass(base::ManualClock& clock, base::Duration d) {
  for (base::Duration done{}; done < d; done += 1s) {
    clock.advance(1s);
    std::this_thread::sleep_for(1ms);
  }
}

// One station: the real client on a manual clock against a development service, with a job runner
// whose adb is a test program that prints its arguments.
struct Rig {
  base::ManualClock clock;
  std::unique_ptr<devservice::Service> svc;
  std::filesystem::path dir = testing_support::tempDir("service");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  RecordingUI ui;
  installer::ADB adb;
  // Port 5038 belongs to whoever runs there, not to this test.
  Jobs jobs{{.adb = &adb, .bridgeUp = [] { return false; }}};
  std::vector<std::string> opened;
  std::mutex openedMu;
  std::unique_ptr<Client> client;
  base::Ctx ctx;
  base::Cancel cancel;
  std::thread runner;
  base::Error ended;
  std::atomic<bool> running{false};

  Rig() {
    devservice::Options opt;
    opt.enforceInterval = false;  // the client's intervals pass on the manual clock
    auto started = devservice::Service::start(opt);
    EXPECT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
    adb.Path = testing_support::programPath("child_args");
    adb.Dir = dir;
    Config cfg{svc->url(), "0.6.0", "shop-pc", "machine-1", "", [this](const std::string& u) {
                 std::lock_guard lock(openedMu);
                 opened.push_back(u);
                 return base::Error();
               }};
    client = std::make_unique<Client>(*store, ui, &jobs, cfg,
                                      ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
    std::tie(ctx, cancel) = base::Context::withCancel(base::Context::background());
  }
  ~Rig() { stop(); }

  // A station the service already knows, saved as this computer's sign-in.
  std::int64_t signedIn(Account account = Account::dealer) {
    devservice::StationInfo s = svc->addStation(account);
    Credentials c{s.token, s.id, s.name, s.accountName, s.dealerNumber, svc->url(), s.dealerNumber == 0};
    EXPECT_FALSE(store->Save(c));
    return s.id;
  }
  void run() {
    running = true;
    runner = std::thread([this] {
      ended = client->Run(ctx);
      running = false;
    });
  }
  void stop() {
    cancel();
    if (runner.joinable()) runner.join();
    client->waitForJobs();
    svc.reset();
    std::filesystem::remove_all(dir);
  }
  // Run, and wait until the first socket of the session is flowing.
  std::int64_t connect(Account account = Account::dealer) {
    std::int64_t id = signedIn(account);
    run();
    EXPECT_TRUE(svc->waitSeen("hello", 1));
    EXPECT_TRUE(eventually([&] { return ClientTestPeer::socketLive(*client); }));
    // The socket's guide fetch is in, so no later refusal can be its.
    EXPECT_TRUE(svc->waitSeen("guide", 1));
    return id;
  }
  std::string lastReport() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).lastReport;
  }
  bool savedSignIn() {
    auto saved = store->Load();
    return saved.ok() && saved->has_value();
  }
};

devservice::Seen firstSeen(devservice::Service& svc, const std::string& what) {
  for (devservice::Seen& s : svc.seen()) {
    if (s.what == what) return s;
  }
  return {};
}

net::Response get(const std::string& url, const std::string& method = "GET", const std::string& form = "") {
  net::HttpClient http(testing_support::testHttpOptions());
  net::Request req;
  req.method = method;
  req.url = url;
  req.body = form;
  if (!form.empty()) req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  auto res = http.send(base::Context::background(), std::move(req));
  EXPECT_TRUE(res.ok()) << res.error().text();
  return res.ok() ? *res : net::Response{};
}

TEST(DevService, PairsThroughTheApprovalPageThenSignsOutAndPairsAgain) {
  Rig rig;
  rig.run();
  ASSERT_TRUE(rig.svc->waitSeen("pair-start", 1));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.openedMu);
    return rig.opened.size() == 1;
  }));
  const std::string page = rig.opened[0];
  auto pairings = rig.svc->pairings();
  ASSERT_EQ(pairings.size(), 1u);
  const std::string code = pairings[0].userCode;
  EXPECT_EQ(page, rig.svc->url("/approve?user_code=" + code));
  EXPECT_EQ(pairings[0].machineName, "shop-pc");
  EXPECT_TRUE(rig.ui.has("signin:" + code + " " + page));

  // What the dealer's browser does: the page names the computer and approves it with a form.
  net::Response shown = get(page);
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find("shop-pc"), std::string::npos);
  EXPECT_NE(shown.body.find("name=\"account\" value=\"dealer\""), std::string::npos);
  // Polls before the approval are answered "authorization_pending" and the client keeps polling.
  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("pair-poll") >= 2; }));
  EXPECT_FALSE(rig.savedSignIn());
  net::Response approved = get(rig.svc->url("/approve"), "POST", "user_code=" + code + "&account=dealer");
  EXPECT_EQ(approved.status, 200);
  EXPECT_NE(approved.body.find("approved for the dealer account"), std::string::npos);

  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("hello") >= 1; }));
  EXPECT_TRUE(rig.ui.has("approved"));
  EXPECT_TRUE(rig.ui.has("signedin:Dev Dealer Shop"));
  auto saved = rig.store->Load();
  ASSERT_TRUE(saved.ok() && saved->has_value());
  EXPECT_EQ((*saved)->Host, rig.svc->url());
  EXPECT_EQ((*saved)->DealerNumber, 4711);
  EXPECT_FALSE((*saved)->Person);
  EXPECT_EQ((*saved)->StationID, rig.svc->pairings()[0].stationId);

  // Signing out tells the service, whose token then answers 401, and leads to a new pairing
  // without the browser opening by itself.
  ASSERT_FALSE(rig.client->SignOut(base::Context::background()));
  EXPECT_EQ(rig.svc->count("signed-out"), 1u);
  EXPECT_TRUE(rig.svc->station((*saved)->StationID)->revoked);
  EXPECT_TRUE(rig.ui.has("signedout"));
  ASSERT_TRUE(rig.svc->waitSeen("pair-start", 2));
  std::lock_guard lock(rig.openedMu);
  EXPECT_EQ(rig.opened.size(), 1u);
}

TEST(DevService, PairingTurnedAwayOrRunOutEndsWithTheGrantsWords) {
  for (const char* how : {"deny", "expire"}) {
    SCOPED_TRACE(how);
    Rig rig;
    std::thread pairing([&] {
      auto r = ClientTestPeer::SignIn(*rig.client, rig.ctx);
      ASSERT_FALSE(r.ok());
      if (std::string(how) == "deny") {
        const APIError* api = asAPIError(r.error());
        ASSERT_NE(api, nullptr) << r.error().text();
        EXPECT_EQ(api->Status, 400);
        EXPECT_EQ(api->Message, "access_denied");
      } else {
        EXPECT_TRUE(r.error().is(errCodeExpired)) << r.error().text();
      }
    });
    ASSERT_TRUE(rig.svc->waitSeen("pair-start", 1));
    const std::string code = rig.svc->pairings()[0].userCode;
    if (std::string(how) == "deny") {
      get(rig.svc->url("/approve"), "POST", "user_code=" + code + "&account=deny");
    } else {
      ASSERT_FALSE(rig.svc->expire(code));
    }
    ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("pair-poll") >= 1; }));
    pairing.join();
    EXPECT_FALSE(rig.savedSignIn());
  }
}

TEST(DevService, SessionSaysHelloAndBeatsAndTheServicesAnswersKeepItOpen) {
  Rig rig;
  std::int64_t id = rig.connect();
  devservice::Seen hello = firstSeen(*rig.svc, "hello");
  EXPECT_EQ(hello.stationId, id);
  EXPECT_EQ(hello.data, (devservice::Json{{"version", "0.6.0"}, {"machine_name", "shop-pc"}, {"os", "windows"}}));
  EXPECT_TRUE(rig.ui.online);

  // Heartbeats a beat apart for three times the read limit on one socket, far past that limit,
  // because the service answers every one of them.
  const auto times = ClientTestPeer::socketTimes();
  const std::size_t beats = static_cast<std::size_t>(3 * times.laterFrameLimit / times.beat) + 1;
  for (std::size_t beat = 1; beat <= beats; ++beat) {
    pass(rig.clock, times.beat - 1s);
    EXPECT_EQ(rig.svc->count("heartbeat"), beat - 1);
    ASSERT_TRUE(advanceUntil(
        rig.clock, 1s, [&] { return rig.svc->count("heartbeat") >= beat; }, 2))
        << beat;
  }
  EXPECT_EQ(rig.svc->count("socket-open"), 1u);
  EXPECT_EQ(rig.svc->count("http-heartbeat"), 0u);
  EXPECT_TRUE(ClientTestPeer::socketLive(*rig.client));
}

TEST(DevService, PushedJobsRunAndTheirReferencesReachTheLiveView) {
  struct Case {
    std::string kind;
    bool staff;
    devservice::Json payload;
    bool ok;
    bool refused;
  } cases[] = {
      {"devices", false, devservice::Json::object(), true, false},
      {"adb", true, {{"serial", "ABC123"}, {"args", {"get-state"}}}, true, false},
      {"adb", false, {{"serial", "ABC123"}, {"args", {"get-state"}}}, false, true},
      {"backup", false, devservice::Json::object(), false, true},
  };
  Rig rig;
  std::int64_t station = rig.connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + (c.staff ? " staff" : ""));
    auto job = rig.svc->pushJob(station, c.kind, c.payload, c.staff);
    ASSERT_TRUE(job.ok()) << job.error().text();
    char ref[32];
    std::snprintf(ref, sizeof ref, "DEV-%06lld", static_cast<long long>(*job));
    ASSERT_TRUE(eventually([&] { return rig.lastReport() == ref; })) << rig.lastReport();
    auto done = rig.svc->job(*job);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "done");
    EXPECT_EQ(done->reference, ref);
    EXPECT_EQ(done->result.value("ok", false), c.ok) << done->result.dump();
    EXPECT_EQ(done->result.value("refused", false), c.refused) << done->result.dump();
    if (c.kind == "adb" && c.ok) {
      // The adb stand-in prints the arguments it was given, one per line.
      EXPECT_EQ(done->result["data"]["stdout"], "[-s]\n[ABC123]\n[get-state]\n");
    }
  }
  EXPECT_EQ(rig.svc->count("socket-open"), 1u);
}

// The first road from the service to a phone: jobs pushed down the live socket run through the
// phone simulator standing in for adb, and their results come back "reported".
TEST(DevService, DevicesAndAdbJobsReachThePhoneSimulatorAndAreReported) {
  namespace sim = testing_support::phonesim;
  sim::json ready = sim::phone("ABC123");
  ready["model"] = "E4610";
  ready["manufacturer"] = "KYOCERA";
  ready["android"] = "9";
  ready["device"] = "E4610";
  sim::Sim phones(sim::json{{"phones", sim::json::array({ready, sim::phone("XYZ9", "unauthorized")})}});
  sim::EnvScope env = phones.exportEnvironment();
  Rig rig;
  rig.adb.Path = sim::program();
  std::int64_t station = rig.connect();

  auto report = [&](const std::string& kind, const devservice::Json& payload, bool staff) {
    auto job = rig.svc->pushJob(station, kind, payload, staff);
    EXPECT_TRUE(job.ok()) << job.error().text();
    if (!job.ok()) return devservice::Json();
    char ref[32];
    std::snprintf(ref, sizeof ref, "DEV-%06lld", static_cast<long long>(*job));
    EXPECT_TRUE(eventually([&] { return rig.lastReport() == ref; })) << rig.lastReport();
    auto done = rig.svc->job(*job);
    EXPECT_TRUE(done && done->status == "done");
    return done ? done->result : devservice::Json();
  };

  devservice::Json listed = report("devices", devservice::Json::object(), false);
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["data"]["phones"],
            (devservice::Json{{{"serial", "ABC123"}, {"state", "device"}, {"model", "E4610"},
                               {"manufacturer", "KYOCERA"}, {"device", "E4610"}, {"android", "9"}},
                              {{"serial", "XYZ9"}, {"state", "unauthorized"}}}))
      << listed.dump();

  devservice::Json ran = report("adb", {{"serial", "ABC123"}, {"args", {"shell", "getprop", "ro.product.model"}}}, true);
  EXPECT_EQ(ran["data"], (devservice::Json{{"stdout", "E4610\n"}, {"stderr", ""}, {"exit_code", 0}, {"truncated", false}}))
      << ran.dump();

  devservice::Json missing = report("adb", {{"serial", "GONE1"}, {"args", {"get-state"}}}, true);
  EXPECT_EQ(missing["ok"], false) << missing.dump();

  // adb was started once, and every call ran without mDNS.
  std::vector<std::string> lines;
  for (const sim::Call& c : phones.calls()) {
    lines.push_back(c.line());
    EXPECT_EQ(c.env.count("ADB_MDNS") ? c.env.at("ADB_MDNS") : "", "0") << c.line();
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start-server"), 1) << base::join(lines, " | ");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "-s ABC123 shell getprop ro.product.model"), lines.end());
}

TEST(DevService, WindowJobWhileTheSocketIsDownRunsHereAndPostsItsResult) {
  Rig rig;
  // Sockets are refused (not a 4xx) while HTTP works: the station stays online over HTTP.
  rig.svc->script("/ws/tamsel-station", 503, "", 1000);
  rig.signedIn();
  rig.run();
  ASSERT_TRUE(rig.svc->waitSeen("http-heartbeat", 1));
  ASSERT_TRUE(eventually([&] { return rig.ui.online.load(); }));
  EXPECT_FALSE(ClientTestPeer::socketLive(*rig.client));

  auto out = rig.client->SelfJob(base::Context::background(), "devices", nullptr);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->Run, "local");
  ASSERT_TRUE(rig.svc->waitSeen("result-post", 1));
  const std::string ref = rig.svc->job(out->ID)->reference;
  EXPECT_FALSE(ref.empty());
  ASSERT_TRUE(eventually([&] { return rig.lastReport() == ref; }));
}

TEST(DevService, RevocationEndsTheSessionClearsTheSignInAndPairsAgain) {
  for (Revoke how : {Revoke::frame, Revoke::close, Revoke::quiet}) {
    SCOPED_TRACE(static_cast<int>(how));
    Rig rig;
    std::int64_t id = rig.connect();
    ASSERT_FALSE(rig.svc->revoke(id, how));
    if (how == Revoke::quiet) {
      // A dropped socket is redialled; the handshake's 401 is confirmed by usb-identities.
      ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("socket-refused") >= 1; }));
      ASSERT_TRUE(rig.svc->waitSeen("unauthorized", 1));
      EXPECT_EQ(firstSeen(*rig.svc, "unauthorized").data, "/api/v1/tamsel-station/usb-identities");
    }
    ASSERT_TRUE(rig.svc->waitSeen("pair-start", 1));
    EXPECT_FALSE(rig.savedSignIn());
    EXPECT_TRUE(rig.ui.has("activity:This computer was removed in the Tamsel portal. Sign in again to use it."));
    EXPECT_EQ(ClientTestPeer::token(*rig.client), "");
    EXPECT_EQ(rig.svc->count("socket-open"), 1u);
  }
}

TEST(DevService, AnotherCopyTakingOverEndsTheRunWithoutARedial) {
  Rig rig;
  rig.signedIn();
  auto saved = rig.store->Load();
  const std::string token = (**saved).Token;
  rig.run();
  ASSERT_TRUE(rig.svc->waitSeen("hello", 1));

  // Another copy with the same sign-in opens its socket: the service closes ours with 4409.
  net::WsDialOptions opt = testing_support::testWsOptions();
  opt.headers.set("Authorization", "Bearer " + token);
  auto otherURL = SocketURL(rig.svc->url(), "/ws/tamsel-station");
  ASSERT_TRUE(otherURL.ok());
  auto other = net::WebSocket::dial(base::Context::background(), *otherURL, opt);
  ASSERT_TRUE(other.ok()) << other.error().text();

  ASSERT_TRUE(eventually([&] { return !rig.running.load(); }));
  rig.runner.join();
  EXPECT_TRUE(rig.ended.is(errAnotherCopy)) << rig.ended.text();
  EXPECT_TRUE(rig.ui.has("activity:another copy of Tamsel Vaze took over this computer."));
  rig.clock.advance(10min);
  EXPECT_EQ(rig.svc->count("socket-open"), 2u);  // ours and the other copy's, no redial
  EXPECT_TRUE(rig.savedSignIn());                // the sign-in belongs to the other copy now too
  (*other)->closeNow();
}

TEST(DevService, ServiceGoneAndBackTakesTheHttpRoadThenRedials) {
  Rig rig;
  rig.connect();
  rig.svc->pause();
  ASSERT_TRUE(eventually([&] { return !ClientTestPeer::socketLive(*rig.client); }));
  // Redials fail while nothing listens; the socket counts as missed and HTTP heartbeats start.
  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return ClientTestPeer::socketMissing(*rig.client); }));
  EXPECT_FALSE(rig.ui.online);

  // Back, with its socket refusing for a while: the HTTP road answers and the station is online.
  rig.svc->script("/ws/tamsel-station", 503, "", 1000);
  ASSERT_FALSE(rig.svc->resume());
  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("http-heartbeat") >= 1; }));
  ASSERT_TRUE(eventually([&] { return rig.ui.online.load(); }));
  EXPECT_FALSE(ClientTestPeer::socketLive(*rig.client));

  // Sockets accepted again: the next redial flows and the socket carries the station again.
  rig.svc->script("/ws/tamsel-station", 0, "", 0);
  ASSERT_TRUE(advanceUntil(
      rig.clock, 1s, [&] { return rig.svc->count("hello") >= 2; }, 200));
  ASSERT_TRUE(eventually([&] { return ClientTestPeer::socketLive(*rig.client); }));
  EXPECT_FALSE(ClientTestPeer::socketMissing(*rig.client));
  EXPECT_TRUE(rig.savedSignIn());
  EXPECT_EQ(rig.svc->count("pair-start"), 0u);
}

TEST(DevService, BadOrOverlongFramesEndTheSocketAndNothingElse) {
  const std::size_t limit = 4u << 20;
  auto padded = [](std::size_t total) {
    std::string head = R"({"type":"note","pad":")", tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    std::string frame;
    bool ends;
  } cases[] = {
      {"not json", "not json{", true},
      {"not an object", "[1,2]", true},
      {"wrong type", R"({"type":5})", true},
      {"one byte over the limit", padded(limit + 1), true},
      {"exactly the limit", padded(limit), false},
  };
  Rig rig;
  std::int64_t id = rig.connect();
  std::size_t sockets = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The station may close before an over-long frame is all written: the send's outcome is moot.
    (void)rig.svc->sendRaw(id, c.frame);
    if (c.ends) {
      ASSERT_TRUE(rig.svc->waitConnected(id, false));
      ++sockets;
      ASSERT_TRUE(advanceUntil(
          rig.clock, 1s, [&] { return rig.svc->count("hello") >= sockets; }, 200));
      ASSERT_TRUE(eventually([&] { return ClientTestPeer::socketLive(*rig.client); }));
    } else {
      // Still the same socket: its next heartbeat arrives on it.
      std::size_t beats = rig.svc->count("heartbeat");
      ASSERT_TRUE(advanceUntil(rig.clock, 10s, [&] { return rig.svc->count("heartbeat") > beats; }));
    }
  }
  EXPECT_EQ(rig.svc->count("socket-open"), sockets);
  EXPECT_EQ(rig.svc->count("pair-start"), 0u);
  EXPECT_EQ(rig.svc->count("http-heartbeat"), 0u);
  EXPECT_TRUE(rig.savedSignIn());
  EXPECT_TRUE(rig.running);
}

TEST(DevService, SilentServiceMissesTheFirstFrameAndTheStationFallsBackToHttp) {
  Rig rig;
  rig.svc->setSilent(true);
  rig.signedIn();
  rig.run();
  ASSERT_TRUE(rig.svc->waitSeen("hello", 1));
  const base::TimePoint start = rig.clock.now();
  const base::Duration limit = ClientTestPeer::socketTimes().firstFrameLimit;
  pass(rig.clock, limit - 2s);

  EXPECT_EQ(rig.svc->count("socket-closed"), 0u);
  // The first-frame limit after the reader began waiting, which is at most one step after the
  // hello went out: not closed a second before the limit, and closed once the clock stands a second
  // past it. The close is then awaited in real time with the clock held, so a slow close handshake
  // on a busy machine cannot read as late.
  pass(rig.clock, 1s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.svc->count("socket-closed"), 0u);
  pass(rig.clock, 2s);
  ASSERT_TRUE(rig.svc->waitSeen("socket-closed", 1));
  EXPECT_EQ(rig.clock.now() - start, limit + 1s);
  // The station ends the socket itself, with its closing message rather than a dropped stream.
  EXPECT_EQ(firstSeen(*rig.svc, "socket-closed").data, "websocket: close 1000 (normal)");
  ASSERT_TRUE(rig.svc->waitSeen("http-heartbeat", 1));
  ASSERT_TRUE(eventually([&] { return rig.ui.online.load(); }));
  EXPECT_TRUE(ClientTestPeer::socketMissing(*rig.client));
}

TEST(DevService, ServiceFallingSilentMidSessionGetsANormalClosureAtTheLaterFrameLimit) {
  Rig rig;
  rig.connect();
  // The greeting was the last word the service said; from now on only the station speaks.
  rig.svc->setSilent(true);
  const base::TimePoint start = rig.clock.now();
  const auto times = ClientTestPeer::socketTimes();
  pass(rig.clock, times.laterFrameLimit - 2s);
  EXPECT_EQ(rig.svc->count("socket-closed"), 0u);
  // The last beat before then went out when the clock passed it; on a busy machine the service may
  // read it a moment later, so it is awaited (the clock held) before the count is read.
  const auto beats = static_cast<std::size_t>((times.laterFrameLimit - 2s) / times.beat);
  ASSERT_TRUE(rig.svc->waitSeen("heartbeat", beats));
  EXPECT_EQ(rig.svc->count("heartbeat"), beats);
  // The limit counts from the station's last read of a frame, which a busy machine may finish a
  // step or two after the greeting: the close comes at the limit, at most two steps later, never
  // before.
  pass(rig.clock, 1s);
  EXPECT_EQ(rig.svc->count("socket-closed"), 0u);
  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("socket-closed") > 0; }, 3));
  EXPECT_GE(rig.clock.now() - start, times.laterFrameLimit);
  EXPECT_LE(rig.clock.now() - start, times.laterFrameLimit + 2s);
  EXPECT_EQ(firstSeen(*rig.svc, "socket-closed").data, "websocket: close 1000 (normal)");
  // A socket that had flowed is not missed: the station redials rather than falling back to HTTP.
  rig.svc->setSilent(false);
  ASSERT_TRUE(advanceUntil(rig.clock, 1s, [&] { return rig.svc->count("hello") >= 2; }));
  EXPECT_FALSE(ClientTestPeer::socketMissing(*rig.client));
}

TEST(DevService, StationClosesItsSocketWithNormalClosureWhenItSignsOut) {
  Rig rig;
  rig.connect();
  ASSERT_FALSE(rig.client->SignOut(base::Context::background()));
  ASSERT_TRUE(rig.svc->waitSeen("socket-closed", 1));
  EXPECT_EQ(firstSeen(*rig.svc, "socket-closed").data, "websocket: close 1000 (normal)");
}

// The service's own answers, as the station and a browser meet them.
TEST(DevServiceAnswers, TokensCodesResultsAndTls) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    devservice::Options opt;
    if (tls) {
      opt.certPem = testing_support::localhostCert().certPem;
      opt.keyPem = testing_support::localhostCert().keyPem;
    }
    auto started = devservice::Service::start(opt);
    ASSERT_TRUE(started.ok()) << started.error().text();
    devservice::Service& svc = **started;
    EXPECT_TRUE(base::startsWith(svc.url(), tls ? "https://127.0.0.1:" : "http://127.0.0.1:"));
    const std::string api = svc.url("/api/v1/tamsel-station");
    devservice::StationInfo mine = svc.addStation(Account::person), other = svc.addStation(Account::dealer);

    net::HttpClient http(testing_support::testHttpOptions());
    auto call = [&](const std::string& method, const std::string& url, const std::string& token = "",
                    const std::string& body = "") {
      net::Request req;
      req.method = method;
      req.url = url;
      req.body = body;
      if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
      auto res = http.send(base::Context::background(), std::move(req));
      EXPECT_TRUE(res.ok()) << res.error().text();
      return res.ok() ? std::make_pair(res->status, devservice::Json::parse(res->body, nullptr, false))
                      : std::make_pair(0, devservice::Json());
    };

    // Every station call wants a live token.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/heartbeat"}, {"GET", "/usb-identities"}, {"POST", "/install-code"}, {"GET", "/guide"},
             {"DELETE", "/self"}}) {
      EXPECT_EQ(call(method, api + path).first, 401) << path;
      EXPECT_EQ(call(method, api + path, "not-a-token").first, 401) << path;
    }
    EXPECT_EQ(call("POST", api + "/heartbeat", mine.token, R"({"version":"0.6.0"})").first, 200);
    auto ids = call("GET", api + "/usb-identities", mine.token);
    EXPECT_EQ(ids.second["identities"][0]["vid"], 0x0482);
    EXPECT_EQ(ids.second["identities"][0]["purpose"], "logo");
    auto code = call("POST", api + "/install-code", mine.token, "{}");
    EXPECT_EQ(code.second["code"].get<std::string>().size(), 8u);
    EXPECT_EQ(call("GET", api + "/guide", mine.token).second["states"].size(), stateCodes.size());

    // Pairing words of the device grant, and the approval page's address on the service's scheme.
    auto start =
        call("POST", api + "/pair/start", "", R"({"mode":"person","name":"pc","machine_id":"m","version":"1"})");
    EXPECT_EQ(start.first, 200);
    EXPECT_EQ(start.second["verification_uri_complete"],
              svc.url("/approve?user_code=" + start.second["user_code"].get<std::string>()));
    EXPECT_EQ(call("POST", api + "/pair/start", "", "not json").first, 400);
    const std::string poll = devservice::Json{{"device_code", start.second["device_code"]}}.dump();
    EXPECT_EQ(call("POST", api + "/pair/poll", "", poll).second["error"], "authorization_pending");
    EXPECT_EQ(call("POST", api + "/pair/poll", "", poll).second["error"], "slow_down");  // sooner than 1 s
    EXPECT_EQ(call("POST", api + "/pair/poll", "", R"({"device_code":"unknown"})").second["error"], "invalid_grant");

    // Results: the same result again keeps its reference; another result or another station's
    // job is refused.
    auto job = svc.createJob(mine.id, "devices");
    ASSERT_TRUE(job.ok());
    const std::string path = base::cat(api, "/self-jobs/", *job, "/result");
    auto first = call("POST", path, mine.token, R"({"ok":true})");
    EXPECT_EQ(first.first, 200);
    EXPECT_EQ(call("POST", path, mine.token, R"({"ok":true})").second, first.second);
    EXPECT_EQ(call("POST", path, mine.token, R"({"ok":false})").first, 409);
    EXPECT_EQ(call("POST", path, other.token, R"({"ok":true})").first, 404);

    // The socket: a token is required; the greeting comes at once.
    auto wsURL = SocketURL(svc.url(), "/ws/tamsel-station");
    ASSERT_TRUE(wsURL.ok());
    auto refused = net::WebSocket::dial(base::Context::background(), *wsURL, testing_support::testWsOptions());
    ASSERT_FALSE(refused.ok());
    ASSERT_NE(refused.error().as<net::HandshakeRefusal>(), nullptr);
    EXPECT_EQ(refused.error().as<net::HandshakeRefusal>()->status, 401);
    net::WsDialOptions wo = testing_support::testWsOptions();
    wo.headers.set("Authorization", "Bearer " + mine.token);
    auto ws = net::WebSocket::dial(base::Context::background(), *wsURL, wo);
    ASSERT_TRUE(ws.ok()) << ws.error().text();
    auto greeting = (*ws)->read();
    ASSERT_TRUE(greeting.ok());
    EXPECT_EQ(greeting->data, R"({"type":"welcome"})");

    // Signing out ends the token.
    EXPECT_EQ(call("DELETE", api + "/self", mine.token).first, 204);
    EXPECT_EQ(call("POST", api + "/heartbeat", mine.token).first, 401);
  }
}

}  // namespace
}  // namespace station
