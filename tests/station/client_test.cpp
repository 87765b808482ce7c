// The client's pairing, sign-in loop and live session on a manual clock, over the in-memory
// network seam.
#include "station/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.hpp"
#include "support/client_peer.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;

using testing_support::FakeConn;
using testing_support::FakeDialer;
using testing_support::FakeHttp;
using testing_support::SeenRequest;

// Takes the client's calls on its threads and keeps them as strings in the order they came, so a
// test can look for one by its exact text. The mutex covers the log because the test reads while
// the client writes. Online reports are kept apart as a flag and a count, which a test can spin
// on.
class RecordingUI final : public UI, public ApprovalObserver, public SignInObserver {
 public:
  void Activity(const std::string& t) override { push("activity:" + t); }
  void Online(bool on) override {
    // The flag is set before the count, so a test that has seen the count rise reads the flag of
    // that call or a later one.
    online = on;
    ++onlineCalls;
  }
  void OpenURL(const std::string& u) override { push("open:" + u); }
  void ShowSignIn(const std::string& code, const std::string& u) override { push("signin:" + code + " " + u); }
  void SignedIn(const Credentials& c) override { push("signedin:" + c.AccountName); }
  void Approved() override {
    push("approved");
    // Called inside the client's own call and after the event is logged, so whatever it does is
    // finished before the pairing goes on.
    if (onApproved) onApproved();
  }
  void BrowserFailed() override { push("browserfailed"); }
  void SignedOut() override { push("signedout"); }
  std::vector<std::string> events() {
    std::lock_guard lock(mu);
    return log;
  }
  bool has(const std::string& e) {
    auto all = events();
    return std::find(all.begin(), all.end(), e) != all.end();
  }
  std::atomic<bool> online{false};
  std::atomic<int> onlineCalls{0};
  // Runs on the pairing thread right after the new sign-in is published.
  std::function<void()> onApproved;

 private:
  void push(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> log;
};

base::Result<HttpAnswer> json(int status, const Json& body) { return HttpAnswer{status, body.dump()}; }

const std::string kHost = "http://svc.test:8080";

// One client with fakes for clock, network and browser, and a token store in a temporary
// directory. `client` is declared last and so destroyed first, since it was given the store, the
// UI and the clock by reference or pointer. Handlers and connections have to be scripted before
// the client runs.
struct Rig {
  base::ManualClock clock;
  std::filesystem::path dir = testing_support::tempDir("client");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  RecordingUI ui;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>(clock);
  std::vector<std::string> opened;
  std::unique_ptr<Client> client;

  // The default host ends in three slashes, so the tests that compare with kHost also check that
  // the client strips them.
  explicit Rig(std::string host = kHost + "///") {
    Config cfg{host, "0.6.0", "shop-pc", "guid-1", "", [this](const std::string& u) {
                 opened.push_back(u);
                 return base::Error();
               }};
    client = std::make_unique<Client>(*store, ui, nullptr, cfg, ClientDeps{&clock, http, dialer});
  }
  ~Rig() { std::filesystem::remove_all(dir); }

  Credentials saveSignIn(const std::string& host = kHost) {
    // Token "tok" is what the later Authorization checks expect. The host decides whether the
    // client uses this sign-in at all.
    Credentials c{"tok", 5, "Desk", "Corner Phones", 77, host, false};
    EXPECT_TRUE(store->Save(c).ok());
    return c;
  }
};

// The service's pairing answers, scripted per poll.
struct PairScript {
  int interval = 5;
  int expiresIn = 600;
  std::vector<Json> polls;  // each answer: {"status": n, "body": {...}}
  // The atomic makes the script uncopyable, so tests hand it over with std::ref and must keep it
  // alive as long as the client may ask.
  std::atomic<std::size_t> next{0};

  base::Result<HttpAnswer> operator()(const SeenRequest& r) {
    if (base::endsWith(r.url, "/pair/start")) {
      return json(200, {{"user_code", "ABCD"}, {"device_code", "dev-1"},
                        {"verification_uri_complete", "https://svc/approve?c=ABCD"},
                        {"interval", interval}, {"expires_in", expiresIn}});
    }
    if (base::endsWith(r.url, "/pair/poll")) {
      std::size_t i = next++;
      // Past the scripted answers the approval stays pending, so the pairing goes on until the
      // code expires or the context is cancelled.
      if (i >= polls.size()) return json(400, {{"error", "authorization_pending"}});
      return json(polls[i]["status"].get<int>(), polls[i]["body"]);
    }
    return json(404, {{"detail", "Not Found"}});
  }
};

// The host and the person flag in the body differ from what the client must store. The host comes
// from the configuration, and the tests expect Person true for dealer number 0 and false for 12,
// though the body says false both times.
Json approved(std::int64_t dealer = 0, const std::string& tok = "new-token") {
  return {{"status", 200},
          {"body",
           {{"station_token", tok}, {"station_id", 9}, {"station_name", "Desk"}, {"account_name", "Corner"},
            {"dealer_number", dealer}, {"host", "https://elsewhere"}, {"person", false}}}};
}
Json refusal(int status, const std::string& word) { return {{"status", status}, {"body", {{"error", word}}}}; }

// Runs SignIn on a thread and records the clock time of every poll.
struct Pairing {
  Rig& rig;
  std::thread thread;
  // Reads as an error until the thread has stored its answer. Look at it after join(), because the
  // thread writes it without a lock.
  base::Result<Credentials> result = base::Error("not finished");
  explicit Pairing(Rig& r) : rig(r) {
    // Started in the body, when `result` already exists: it is declared after `thread`, so
    // starting in the member list could write to it too early.
    thread = std::thread([this] { result = ClientTestPeer::SignIn(*rig.client, base::Context::background()); });
  }
  // Lets the next poll interval pass; returns the wait the client had armed.
  void step(base::Duration d) {
    // Without an armed timer the advance would be lost, and the client would then wait its full
    // interval from the later time.
    ASSERT_TRUE(rig.clock.waitForPending(1));
    rig.clock.advance(d);
  }
  void join() { thread.join(); }
};

TEST(SignIn, IntervalsAndSlowDown) {
  struct Case {
    int interval;
    std::vector<Json> polls;
    // An interval of 0 becomes 5 s. A pending answer leaves the interval alone, while slow_down
    // and the 429 add 5 s each: 3, then 8, then 13.
    std::vector<int> waits;  // seconds between polls, in order
  } cases[] = {
      {0, {approved()}, {5}},
      {3, {refusal(400, "authorization_pending"), approved()}, {3, 3}},
      {3, {refusal(400, "slow_down"), refusal(429, "busy"), approved()}, {3, 8, 13}},
  };
  for (const Case& c : cases) {
    Rig rig;
    PairScript script;
    script.interval = c.interval;
    script.polls = c.polls;
    rig.http->setHandler(std::ref(script));
    Pairing p(rig);
    for (int w : c.waits) {
      ASSERT_TRUE(rig.clock.waitForPending(1));
      rig.clock.advance(std::chrono::seconds(w) - std::chrono::milliseconds(1));
      // Counted one millisecond before the wait is over, so the request awaited below has to be a
      // further one.
      std::size_t polled = rig.http->count("/pair/poll");
      rig.clock.advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(rig.http->waitCount("/pair/poll", polled + 1)) << "interval " << c.interval;
    }
    p.join();
    ASSERT_TRUE(p.result.ok()) << p.result.error().text();
    EXPECT_EQ(p.result->Host, kHost);  // the configured host, never the service's
    EXPECT_TRUE(p.result->Person);
    EXPECT_EQ(rig.opened, std::vector<std::string>{"https://svc/approve?c=ABCD"});
    EXPECT_TRUE(rig.ui.has("approved"));
    EXPECT_TRUE(rig.ui.has("signin:ABCD https://svc/approve?c=ABCD"));
    auto saved = rig.store->Load();
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->Token, "new-token");
    EXPECT_EQ(ClientTestPeer::token(*rig.client), "new-token");
  }
}

TEST(SignIn, EndingsWithoutASignIn) {
  struct Case {
    // A code with no life left ends the pairing before the first wait, so there is no timer to
    // step and no poll. The other cases end at the first poll, after 5 s. An approval with an
    // empty token counts as a failure, and none of these endings leaves a token in the client.
    int expiresIn;
    std::vector<Json> polls;
    std::string want;
  } cases[] = {
      {0, {}, "the sign-in code expired before it was approved"},
      {600, {refusal(400, "expired_token")}, "the sign-in code expired before it was approved"},
      {600, {refusal(403, "access_denied")}, "access_denied"},
      {600, {approved(0, "")}, "Tamsel Vaze approved this computer but sent no token"},
  };
  for (const Case& c : cases) {
    Rig rig;
    PairScript script;
    script.expiresIn = c.expiresIn;
    script.polls = c.polls;
    rig.http->setHandler(std::ref(script));
    Pairing p(rig);
    if (c.expiresIn > 0) p.step(std::chrono::seconds(5));
    p.join();
    ASSERT_FALSE(p.result.ok());
    EXPECT_EQ(p.result.error().text(), c.want);
    EXPECT_EQ(rig.http->count("/pair/poll"), c.expiresIn > 0 ? 1u : 0u);
    EXPECT_EQ(ClientTestPeer::token(*rig.client), "");
  }
}

TEST(SignIn, UnreachableServiceKeepsPollingUntilTheCodeRunsOut) {
  Rig rig;
  std::atomic<int> polls{0};
  rig.http->setHandler([&](const SeenRequest& r) -> base::Result<HttpAnswer> {
    if (base::endsWith(r.url, "/pair/start"))
      return json(200, {{"device_code", "d"}, {"verification_uri_complete", "https://x"}, {"interval", 5}, {"expires_in", 12}});
    ++polls;
    // A transport failure is no answer, so it does not end the pairing as a refusal like
    // access_denied does.
    return base::Error("dial tcp: connection refused");
  });
  Pairing p(rig);
  p.step(5s);
  p.step(5s);
  p.step(5s);  // 15 s: past the 12 s life of the code
  p.join();
  EXPECT_TRUE(p.result.error().is(errCodeExpired));
  // Polls go out at 5, 10 and 15 s. The third is still sent although the code ended at 12 s; the
  // expiry is noticed after it.
  EXPECT_EQ(polls.load(), 3);
}

TEST(OpenSignIn, NothingPendingAndBrowserFailure) {
  Rig rig;
  EXPECT_TRUE(rig.client->OpenSignIn().is(errNoSignIn));
  PairScript script;
  // With no life in the code SignIn returns on this thread without the clock being moved, yet the
  // page it announced can still be opened.
  script.expiresIn = 0;
  rig.http->setHandler(std::ref(script));
  (void)ClientTestPeer::SignIn(*rig.client, base::Context::background());
  // The page stays pending after a failed pairing; a browser that fails is reported.
  Rig failing;
  failing.http->setHandler(std::ref(script));
  failing.client = std::make_unique<Client>(
      *failing.store, failing.ui, nullptr,
      Config{kHost, "0.6.0", "pc", "", "", [](const std::string&) { return base::Error("no browser"); }},
      ClientDeps{&failing.clock, failing.http, failing.dialer});
  (void)ClientTestPeer::SignIn(*failing.client, base::Context::background());
  EXPECT_TRUE(failing.ui.has("browserfailed"));
  EXPECT_EQ(failing.client->OpenSignIn().text(), "could not open the web browser: no browser");
  EXPECT_EQ(rig.client->OpenSignIn().text(), "");
  EXPECT_EQ(rig.opened.size(), 2u);
}

TEST(DoAs, HostSlashesAuthorizationAndBodies) {
  Rig rig;  // host given with three trailing slashes
  rig.http->setHandler([](const SeenRequest& r) -> base::Result<HttpAnswer> {
    if (base::endsWith(r.url, "/html")) return HttpAnswer{500, "<html>oops</html>"};
    return HttpAnswer{200, "not json"};
  });
  // No output is asked for, so the body "not json" does not matter. The same answer fails below
  // once `out` wants it parsed.
  EXPECT_TRUE(ClientTestPeer::doRequest(*rig.client, base::Context::background(), "POST",
                                        "/api/v1/tamsel-station/heartbeat", true, nullptr, nullptr)
                  .ok());
  auto seen = rig.http->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, "http://svc.test:8080/api/v1/tamsel-station/heartbeat");
  // Nobody is signed in, so the header goes out with an empty token.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer ");
  EXPECT_EQ(seen[0].header("Content-Type"), "<none>");
  Json out;
  EXPECT_FALSE(
      ClientTestPeer::doRequest(*rig.client, base::Context::background(), "GET", "/x", false, nullptr, &out).ok());
  base::Error err =
      ClientTestPeer::doRequest(*rig.client, base::Context::background(), "GET", "/html", false, nullptr, nullptr);
  ASSERT_NE(asAPIError(err), nullptr);
  // The body is not JSON with a reason in it, so the message has the status alone and none of the
  // HTML.
  EXPECT_EQ(err.text(), "Tamsel Vaze refused (500)");
  // An empty handler makes the fake fail like a refused connection, and the client puts its own
  // words in front of that error.
  rig.http->setHandler({});
  err = ClientTestPeer::doRequest(*rig.client, base::Context::background(), "GET", "/x", false, nullptr, nullptr);
  EXPECT_EQ(err.text(), "could not reach Tamsel Vaze: dial tcp 127.0.0.1:9: connect: connection refused");
}

TEST(SocketURL, SchemesAndPaths) {
  struct Case {
    std::string host, path, want;
  } cases[] = {
      {"http://127.0.0.1:8080", "/ws/tamsel-station", "ws://127.0.0.1:8080/ws/tamsel-station"},
      {"https://svc.example", "/ws/tamsel-station/logo?job=7", "wss://svc.example/ws/tamsel-station/logo?job=7"},
      {"WSS://svc.example/base?x=1", "/ws/tamsel-station", "wss://svc.example/ws/tamsel-station"},
      {"ws://h:1", "/p", "ws://h:1/p"},
  };
  // http turns into ws and https into wss, and the scheme may be in capitals. The path replaces
  // the one in the host, and the host's query goes too: "/base?x=1" leaves no trace in the third
  // case.
  for (const Case& c : cases) EXPECT_EQ(*SocketURL(c.host, c.path), c.want);
  EXPECT_EQ(SocketURL("ftp://svc", "/x").error().text(), "unsupported scheme \"ftp\"");
  // Without "://" there is no scheme, so a bare host name is refused and not taken as https.
  EXPECT_EQ(SocketURL("svc.example", "/x").error().text(), "unsupported scheme \"\"");
}

// ---- the sign-in loop ----

TEST(Run, BackOffDoublesToEightMinutes) {
  Rig rig;
  rig.http->setHandler([](const SeenRequest&) -> base::Result<HttpAnswer> { return base::Error("connection refused"); });
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread loop([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  // The 0 means the first wait of 30 s. The later ones double up to a ceiling of 8 minutes, which
  // the repeated 8 shows.
  for (int minutes : {0, 1, 2, 4, 8, 8}) {
    ASSERT_TRUE(rig.clock.waitForPending(1));
    rig.clock.advance(minutes == 0 ? base::Duration(30s) : base::Duration(std::chrono::minutes(minutes)));
  }
  // Six waits have passed and the seventh is armed, so its message is logged too and the list
  // below has seven entries.
  ASSERT_TRUE(rig.clock.waitForPending(1));
  cancel();
  loop.join();
  std::vector<std::string> waits;
  for (const auto& e : rig.ui.events()) {
    auto at = e.find("trying again in ");
    // 16 is the length of "trying again in "; what remains is the wait with its full stop.
    if (at != std::string::npos) waits.push_back(e.substr(at + 16));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"30s.", "1m0s.", "2m0s.", "4m0s.", "8m0s.", "8m0s.", "8m0s."}));
  EXPECT_TRUE(rig.ui.has(
      "activity:could not reach Tamsel Vaze: connection refused \xE2\x80\x94 trying again in 30s."));
}

TEST(Run, SignInOfAnotherHostIsIgnored) {
  Rig rig;
  // This sign-in belongs to another host, so the client pairs afresh and overwrites it with one
  // for kHost.
  rig.saveSignIn("https://other.example");
  PairScript script;
  script.polls = {approved(12)};
  rig.http->setHandler(std::ref(script));
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread loop([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(5s);
  ASSERT_TRUE(rig.http->waitCount("/pair/poll", 1));
  // Signed in: the session dials and, refused, waits to redial.
  while (rig.dialer->dials() == 0) std::this_thread::yield();
  cancel();
  loop.join();
  auto saved = rig.store->Load();
  ASSERT_TRUE(saved.ok() && saved->has_value());
  EXPECT_EQ((*saved)->Host, kHost);
  EXPECT_FALSE((*saved)->Person);
  EXPECT_TRUE(rig.ui.has("signedin:Corner"));
}

// The dealer signs out in the instant after the approval, before the loop has started the
// session: the deleted token must not start one (which the service would refuse as a removal).
TEST(Run, ASignOutRightAfterTheApprovalReturnsQuietlyToPairing) {
  Rig rig;
  PairScript script;
  script.polls = {approved(12)};
  rig.http->setHandler([&](const SeenRequest& r) -> base::Result<HttpAnswer> {
    // If a session did start with the deleted token, these 401s and the refused dial below would
    // be taken as a removal and log the message checked at the end. The DELETE's own 401 means
    // already signed out, which SignOut takes as success.
    if (r.method == "DELETE" || base::endsWith(r.url, "/usb-identities")) return HttpAnswer{401, "{}"};
    return script(r);
  });
  rig.dialer->willRefuse(401);
  // Runs on the pairing thread inside SignIn, so the token is gone before the loop gets the
  // credentials back.
  rig.ui.onApproved = [&] { EXPECT_TRUE(rig.client->SignOut(base::Context::background()).ok()); };
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread loop([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(5s);
  ASSERT_TRUE(rig.http->waitCount("/pair/start", 2));
  cancel();
  loop.join();
  EXPECT_EQ(rig.dialer->dials(), 0u);
  EXPECT_FALSE(rig.ui.has("signedin:Corner"));
  EXPECT_FALSE(rig.ui.has("activity:This computer was removed in the Tamsel portal. Sign in again to use it."));
  EXPECT_EQ(rig.opened.size(), 1u);  // the second pairing waits for the dealer's button
  EXPECT_EQ(ClientTestPeer::token(*rig.client), "");
  EXPECT_FALSE(rig.store->Load()->has_value());
}

// ---- the live session ----

struct Session {
  Rig& rig;
  base::Ctx ctx;
  base::Cancel cancel;
  std::thread loop;
  base::Error ended = base::Error("running");

  // Saves a sign-in before Run starts, so the client skips the pairing and dials at once.
  // Connections must be scripted on the dialer before this, and the Rig must outlive the session.
  explicit Session(Rig& r) : rig(r) {
    rig.saveSignIn();
    auto [c, k] = base::Context::withCancel(base::Context::background());
    ctx = c;
    cancel = k;
    loop = std::thread([this] { ended = rig.client->Run(ctx); });
  }
  ~Session() {
    cancel();
    if (loop.joinable()) loop.join();
  }
  void join() { loop.join(); }
};

TEST(LiveSession, HelloHeartbeatsAndHealth) {
  Rig rig;
  auto conn = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(conn);
  Session s(rig);
  ASSERT_TRUE(conn->waitSent(1));
  Json hello = Json::parse(conn->sent()[0]);
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["payload"], (Json{{"version", "0.6.0"}, {"machine_name", "shop-pc"}, {"os", "windows"}}));
  EXPECT_EQ(rig.dialer->urls()[0], "ws://svc.test:8080/ws/tamsel-station");
  EXPECT_EQ(rig.dialer->headers()[0][0].second, "Bearer tok");
  const auto times = ClientTestPeer::socketTimes();
  ASSERT_LT(times.beat + 1s, times.firstFrameLimit);  // what the steps below assume
  ASSERT_TRUE(rig.clock.waitForPending(2));  // the read deadline and the heartbeat tick
  rig.clock.advance(times.beat);
  ASSERT_TRUE(conn->waitSent(2));
  EXPECT_EQ(Json::parse(conn->sent()[1]), (Json{{"type", "heartbeat"}}));
  // The beat is already spent, so the clock now stands at beat + (limit - beat - 1 s), one second
  // before the limit. The assertion above keeps this step from being negative.
  rig.clock.advance(times.firstFrameLimit - times.beat - 1s);
  conn->push(R"({"type":"welcome"})");  // the first message may come a second before its limit
  // The socket counts as live from its opening; the second road report is the first message read.
  while (rig.ui.onlineCalls < 2) std::this_thread::yield();
  EXPECT_TRUE(rig.ui.online);
  // Later messages may come almost their own limit apart; a heartbeat goes every beat meanwhile.
  std::size_t sent = 2;
  // `quiet` is the time since the welcome once the step is done. The loop stops before it reaches
  // the limit, so the ping still comes in time.
  for (base::Duration quiet = times.beat; quiet < times.laterFrameLimit; quiet += times.beat) {
    rig.clock.advance(times.beat);
    ASSERT_TRUE(conn->waitSent(++sent));
  }
  conn->push(R"({"type":"ping"})");
  EXPECT_TRUE(ClientTestPeer::socketLive(*rig.client));
}

TEST(LiveSession, SilenceMissesAndHttpHeartbeatsKeepItOnline) {
  Rig rig;
  std::atomic<int> status{429};
  rig.http->setHandler([&](const SeenRequest& r) -> base::Result<HttpAnswer> {
    if (base::endsWith(r.url, "/heartbeat")) {
      EXPECT_EQ(r.body, R"({"version":"0.6.0"})");
      return HttpAnswer{status.load(), "{}"};
    }
    return HttpAnswer{404, "{}"};
  });
  auto conn = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(conn);
  Session s(rig);
  ASSERT_TRUE(conn->waitSent(1));
  ASSERT_TRUE(rig.clock.waitForPending(2));
  rig.clock.advance(ClientTestPeer::socketTimes().firstFrameLimit);  // nothing said: the socket ends, missed
  ASSERT_TRUE(rig.http->waitCount("/heartbeat", 1));
  while (!rig.ui.online) std::this_thread::yield();  // 429 counts as answered
  // The station counts as online through its HTTP heartbeats, although the socket itself is down
  // and still marked missing.
  EXPECT_TRUE(ClientTestPeer::socketMissing(*rig.client));
  EXPECT_FALSE(ClientTestPeer::socketLive(*rig.client));
  // 1000 is the normal close code of WebSocket: the station closes the silent connection itself.
  EXPECT_EQ(conn->stationCloseCode(), 1000);
}

TEST(LiveSession, RevocationByItsFourRoads) {
  enum class How { frame, close4401, handshake, heartbeat401 };
  for (How how : {How::frame, How::close4401, How::handshake, How::heartbeat401}) {
    Rig rig;
    rig.http->setHandler([&](const SeenRequest& r) -> base::Result<HttpAnswer> {
      if (base::endsWith(r.url, "/usb-identities") || base::endsWith(r.url, "/heartbeat")) return HttpAnswer{401, "{}"};
      return HttpAnswer{404, "{}"};
    });
    auto conn = std::make_shared<FakeConn>(rig.clock);
    if (how == How::handshake) {
      rig.dialer->willRefuse(403);
    } else if (how == How::heartbeat401) {
      // A failed dial says nothing about the sign-in, so here the removal has to come from the
      // 401s over HTTP.
      rig.dialer->willFail("dial tcp: connection refused");
    } else {
      rig.dialer->willAccept(conn);
    }
    Session s(rig);
    if (how == How::frame || how == How::close4401) {
      ASSERT_TRUE(conn->waitSent(1));
      if (how == How::frame) conn->push(R"({"type":"revoked"})");
      else conn->closeFromService(4401);
    }
    // Revoked: the saved sign-in is cleared and pairing starts again.
    ASSERT_TRUE(rig.http->waitCount("/pair/start", 1)) << static_cast<int>(how);
    // The loop is pairing again and would wait for an approval, so it is cancelled and joined
    // before the store and the log are read.
    s.cancel();
    s.join();
    EXPECT_TRUE(rig.ui.has("activity:This computer was removed in the Tamsel portal. Sign in again to use it."));
    EXPECT_FALSE(rig.store->Load()->has_value());
  }
}

TEST(LiveSession, TakeoverEndsWithoutRedial) {
  Rig rig;
  auto conn = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(conn);
  Session s(rig);
  ASSERT_TRUE(conn->waitSent(1));
  conn->push(R"({"type":"hello"})");
  // 4409 tells the station that another copy has its place. Redialling would make the two push
  // each other out in turn, so Run returns by itself and the join needs no cancel.
  conn->closeFromService(4409);
  s.join();
  EXPECT_TRUE(s.ended.is(errAnotherCopy));
  EXPECT_EQ(rig.dialer->dials(), 1u);
  EXPECT_TRUE(rig.ui.has("activity:another copy of Tamsel Vaze took over this computer."));
  EXPECT_FALSE(ClientTestPeer::socketLive(*rig.client));
}

TEST(LiveSession, ResultsWaitForTheNextSocketNewestSixtyFourInOrder) {
  Rig rig;
  // No socket exists yet, so the results pile up. The queue keeps the newest 64 of 70, which drops
  // jobs 1 to 6.
  for (int i = 1; i <= 70; ++i) {
    Frame f{"result", i};
    f.Payload = Json{{"ok", true}};
    ClientTestPeer::queueResult(*rig.client, f);
  }
  auto first = std::make_shared<FakeConn>(rig.clock);
  first->failWrites(false);
  rig.dialer->willAccept(first);
  Session s(rig);
  ASSERT_TRUE(first->waitSent(65));
  auto sent = first->sent();
  EXPECT_EQ(Json::parse(sent[0])["type"], "hello");
  // The hello comes first, then jobs 7 to 70: sent[1] holds job 7 and sent[64] job 70.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(Json::parse(sent[1 + i])["job_id"], 7 + i);
}

TEST(LiveSession, AFailedResultWriteIsSentByTheNextSocket) {
  Rig rig;
  auto first = std::make_shared<FakeConn>(rig.clock);
  auto second = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(first);
  rig.dialer->willAccept(second);
  Session s(rig);
  ASSERT_TRUE(first->waitSent(1));
  first->push(R"({"type":"hello"})");
  // The socket counts as live from its opening; the second road report is the first message read.
  while (rig.ui.onlineCalls < 2) std::this_thread::yield();
  // Writes fail from here on, after the hello went out, so the result is the write that ends the
  // socket.
  first->failWrites(true);
  ClientTestPeer::queueResult(*rig.client, Frame{"result", 41});
  // The write fails, the socket ends; the redial waits 1 s.
  while (ClientTestPeer::socketLive(*rig.client)) std::this_thread::yield();
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(1s);
  ASSERT_TRUE(second->waitSent(2));
  EXPECT_EQ(Json::parse(second->sent()[1])["job_id"], 41);
}

// A write that succeeded is not yet a result delivered: the connection may already have been gone
// at the service's end. Results the service has not answered "reported" for are sent again by the
// next socket, in the order they were first sent; answered ones are not.
TEST(LiveSession, AResultWithoutItsReportedIsSentAgainByTheNextSocket) {
  Rig rig;
  auto first = std::make_shared<FakeConn>(rig.clock);
  auto second = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(first);
  rig.dialer->willAccept(second);
  Session s(rig);
  ASSERT_TRUE(first->waitSent(1));
  first->push(R"({"type":"welcome"})");
  while (rig.ui.onlineCalls < 2) std::this_thread::yield();
  for (int id : {41, 42, 43}) ClientTestPeer::queueResult(*rig.client, Frame{"result", id});
  ASSERT_TRUE(first->waitSent(4));
  // Only 42 is answered before the connection goes.
  first->push(R"({"type":"reported","job_id":42,"reference":"R-42"})");
  // Reads the shared view under its own mutex. Waiting until the reference shows up makes sure the
  // answer for 42 was handled before the connection is closed.
  auto lastReport = [&] {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    return ClientTestPeer::view(*rig.client).lastReport;
  };
  while (lastReport() != "R-42") std::this_thread::yield();
  first->closeFromService(1006);
  while (ClientTestPeer::socketLive(*rig.client)) std::this_thread::yield();
  // Queued while no socket is live, so it must come after the older unanswered 41 and 43.
  ClientTestPeer::queueResult(*rig.client, Frame{"result", 44});
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(1s);
  ASSERT_TRUE(second->waitSent(4));
  std::vector<std::int64_t> ids;
  for (const std::string& text : second->sent()) {
    Json f = Json::parse(text);
    if (f["type"] == "result") ids.push_back(f["job_id"].get<std::int64_t>());
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{41, 43, 44}));
  // Answered on the second socket, they are not sent a third time.
  for (int id : {41, 43, 44}) second->push(base::cat(R"({"type":"reported","job_id":)", id, R"(,"reference":"R"})"));
  while (lastReport() != "R") std::this_thread::yield();
  auto third = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(third);
  second->closeFromService(1006);
  while (ClientTestPeer::socketLive(*rig.client)) std::this_thread::yield();
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(2s);
  ASSERT_TRUE(third->waitSent(1));
  third->push(R"({"type":"welcome"})");
  rig.clock.advance(ClientTestPeer::socketTimes().beat);  // a heartbeat: whatever was queued went before it
  ASSERT_TRUE(third->waitSent(2));
  // The heartbeat follows the hello directly, so nothing was left in the queue to be sent again.
  EXPECT_EQ(Json::parse(third->sent()[1])["type"], "heartbeat");
}

TEST(SignOut, TheSavedSignInIsSignedOutOnlyAtItsOwnService) {
  struct Case {
    std::string savedHost;
    base::Result<HttpAnswer> answer;
    // `deletes` is the number of requests expected and `ok` whether SignOutSaved reports success.
    // A failed request gives an error, but the saved sign-in is removed in each of the four cases.
    std::size_t deletes;
    bool ok;
  } cases[] = {
      {kHost, HttpAnswer{204, ""}, 1, true},
      {kHost, HttpAnswer{401, "{}"}, 1, true},                     // already revoked
      {kHost, base::Error("connection refused"), 1, false},        // unreachable: said, still forgotten
      {"https://other.example", HttpAnswer{204, ""}, 0, true},     // the token never goes elsewhere
  };
  for (const Case& c : cases) {
    Rig rig(kHost);
    rig.saveSignIn(c.savedHost);
    rig.http->setHandler([&](const SeenRequest&) { return c.answer; });
    base::Error err = rig.client->SignOutSaved(base::Context::background());
    EXPECT_EQ(err.ok(), c.ok) << c.savedHost << ": " << err.text();
    auto seen = rig.http->requests();
    ASSERT_EQ(seen.size(), c.deletes) << c.savedHost;
    if (c.deletes) {
      EXPECT_EQ(seen[0].method, "DELETE");
      EXPECT_EQ(seen[0].url, kHost + "/api/v1/tamsel-station/self");
      EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    }
    auto left = rig.store->Load();
    ASSERT_TRUE(left.ok());
    EXPECT_FALSE(left->has_value()) << "the saved sign-in stayed";
  }
}

TEST(SignOut, WhileSignedOutAndDuringASession) {
  {
    Rig rig;
    EXPECT_TRUE(rig.client->SignOut(base::Context::background()).ok());
    // With no token there is nothing to revoke, so no request goes out, yet the UI is still told.
    EXPECT_EQ(rig.http->count("/self"), 0u);
    EXPECT_TRUE(rig.ui.has("signedout"));
  }
  Rig rig;
  rig.http->setHandler([](const SeenRequest& r) -> base::Result<HttpAnswer> {
    if (r.method == "DELETE") return HttpAnswer{401, "{}"};
    if (base::endsWith(r.url, "/pair/start"))
      return HttpAnswer{200, R"({"device_code":"d","verification_uri_complete":"https://x","interval":5,"expires_in":60})"};
    return HttpAnswer{400, R"({"error":"authorization_pending"})"};
  });
  auto conn = std::make_shared<FakeConn>(rig.clock);
  rig.dialer->willAccept(conn);
  Session s(rig);
  ASSERT_TRUE(conn->waitSent(1));
  ClientTestPeer::queueResult(*rig.client, Frame{"result", 3});
  EXPECT_TRUE(rig.client->SignOut(base::Context::background()).ok());  // the 401 counts as success
  ASSERT_TRUE(rig.http->waitCount("/pair/start", 1));
  EXPECT_TRUE(rig.opened.empty());  // no browser after a sign-out
  auto seen = rig.http->requests();
  // Pairing requests are in the same log, so the DELETE is searched for and not taken by position.
  auto del = std::find_if(seen.begin(), seen.end(), [](const SeenRequest& r) { return r.method == "DELETE"; });
  ASSERT_NE(del, seen.end());
  EXPECT_EQ(del->url, kHost + "/api/v1/tamsel-station/self");
  EXPECT_EQ(del->header("Authorization"), "Bearer tok");
  // A result queued under the old sign-in is dropped with it, so it cannot go out under the next
  // one.
  EXPECT_EQ(ClientTestPeer::results(*rig.client).size(), 0u);
  EXPECT_FALSE(rig.store->Load()->has_value());
}

}  // namespace
}  // namespace station
