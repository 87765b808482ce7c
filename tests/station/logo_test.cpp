/*
 * Tests the logo write at two levels. The relay tests script the service's requests in advance,
 * run them against a fake USB pipe and compare the exact JSON replies, pipe calls and progress.
 * The job tests go through `Jobs::Run` with a fake HTTP service, dialer and socket, and check the
 * step, fault flag and guide that a failure reports. Time comes from manual clocks, so deadlines
 * compare exactly.
 */
#include "station/logo.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <thread>

#include "base/text.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/jobs.hpp"
#include "support/fake_pipe.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakePipe;

// The hello carries these ids in decimal: 0x0482 is 1154 and 0x0aa4 is 2724.
const Identity kLogo = {0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo", ""};

// The service's side of the relay, scripted in advance: requests go out in order, replies are
// kept. Running out of requests reads as a closed socket.
class ScriptedConn final : public relayConn {
 public:
  explicit ScriptedConn(std::vector<std::string> requests) : in_(requests.begin(), requests.end()) {}
  base::Error ReadJSON(nlohmann::json& out) override {
    if (in_.empty()) return base::Error("websocket: close 1006");
    std::string next = in_.front();
    in_.pop_front();
    auto parsed = readRelayMessage(next);  // as the socket's own ReadJSON
    // A message that does not parse comes back as a read error, so the relay sees it just as it
    // sees a lost socket.
    if (!parsed.ok()) return parsed.error();
    out = std::move(*parsed);
    return base::Error();
  }
  base::Error WriteJSON(const nlohmann::ordered_json& value) override {
    // `failAfter` counts messages already sent: 0 fails the hello, 1 lets the hello out and fails
    // the first reply, and -1 never fails.
    if (failAfter >= 0 && static_cast<int>(sent.size()) >= failAfter) return base::Error("websocket: broken pipe");
    // The ordered JSON keeps insertion order, so the tests can compare replies as text, field
    // order included.
    sent.push_back(value.dump());
    return base::Error();
  }
  void SetReadDeadline(base::TimePoint d) override { deadlines.push_back(d); }

  std::vector<std::string> sent;  // hello first, then the replies
  std::vector<base::TimePoint> deadlines;
  int failAfter = -1;

 private:
  std::deque<std::string> in_;
};

struct Relayed {
  base::Result<RelayOutcome> out;
  std::vector<std::string> replies;  // without the hello
  std::vector<std::pair<std::string, int>> progress;
};

// Runs one whole relay over a fresh scripted socket and splits what was sent into the hello,
// checked here, and the replies. The pipe belongs to the caller, who inspects it afterwards.
Relayed relay(FakePipe& pipe, std::vector<std::string> requests, const base::Ctx& ctx = base::Context::background()) {
  base::ManualClock clock;
  ScriptedConn conn(std::move(requests));
  Relayed r;
  r.out = RelayLogoWithProgress(
      ctx, conn, pipe, [&](const std::string& part, int pct) { r.progress.emplace_back(part, pct); }, kLogo, clock);
  // A relay that ends before its hello leaves nothing to split, and `begin() + 1` would then be
  // out of range.
  if (!conn.sent.empty()) {
    EXPECT_EQ(conn.sent[0], R"({"op":"hello","pid":2724,"vid":1154})");
    r.replies.assign(conn.sent.begin() + 1, conn.sent.end());
  }
  // Nothing advances this clock, so each read must have been given exactly 180 s from now, however
  // many requests came before it.
  for (base::TimePoint d : conn.deadlines) EXPECT_EQ(d, clock.now() + 180s);
  return r;
}

// Ends a script with success. Without a closing message the relay would run out of requests and
// report a lost connection.
const std::string kDone = R"({"op":"done","ok":true,"message":"The logo is on the phone."})";

// Lengths from 1 to 16777216 (16 x 1024 x 1024) are the accepted range; 0, -4 and 16777217 get an
// error reply and never touch USB. Time limits are clamped to 100 ms up to 60 s: 5 becomes 100 ms,
// 120000 becomes 60 s and 2500 stays. The huge negative limit fits 64 bits as milliseconds but
// would overflow as nanoseconds, so it has to be clamped before any such conversion.
TEST(LogoRelay, ReadsAreBoundedAndTheirTimeLimitsClamped) {
  struct Case {
    std::string request;
    std::string reply;
    std::optional<FakePipe::ReadCall> read;  // none: no USB read may be made
  } cases[] = {
      {R"({"op":"in","seq":1,"length":0})", R"({"seq":1,"ok":false,"error":"bad read length 0"})", std::nullopt},
      {R"({"op":"in","seq":2,"length":16777217})", R"({"seq":2,"ok":false,"error":"bad read length 16777217"})",
       std::nullopt},
      {R"({"op":"in","seq":3,"length":-4})", R"({"seq":3,"ok":false,"error":"bad read length -4"})", std::nullopt},
      {R"({"op":"in","seq":4,"length":16777216,"timeout_ms":5})", R"({"seq":4,"ok":true})",
       FakePipe::ReadCall{16777216, 100ms}},
      {R"({"op":"in","seq":5,"length":64,"timeout_ms":120000})", R"({"seq":5,"ok":true})", FakePipe::ReadCall{64, 60s}},
      {R"({"op":"in","seq":6,"length":64,"timeout_ms":2500})", R"({"seq":6,"ok":true})", FakePipe::ReadCall{64, 2500ms}},
      {R"({"op":"in","seq":7,"length":64,"timeout_ms":-9000000000000000000})", R"({"seq":7,"ok":true})",
       FakePipe::ReadCall{64, 100ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    FakePipe pipe;  // answers nothing: every read times out, which is not an error
    Relayed r = relay(pipe, {c.request, kDone});
    ASSERT_TRUE(r.out.ok()) << r.out.error().text();
    // A read that times out is answered with ok and no `b64` field. Exactly one reply also shows
    // that the closing message gets none.
    ASSERT_EQ(r.replies, std::vector<std::string>{c.reply});
    auto reads = pipe.reads();
    ASSERT_EQ(reads.size(), c.read ? 1u : 0u);
    if (c.read) {
      EXPECT_EQ(reads[0].count, c.read->count);
      EXPECT_EQ(reads[0].limit, c.read->limit);
    }
  }
}

TEST(LogoRelay, EachRequestGetsOneReplyInOrderAndTheRelayGoesOn) {
  FakePipe pipe;
  // Reads take these answers in order: the first returns three bytes, the second fails.
  pipe.answer({"\x01\x02\x03", ""});
  pipe.answer({"", "read failed: the device is gone (22)"});
  Relayed r = relay(pipe, {
                              R"({"op":"in","seq":10,"length":8,"timeout_ms":1000})",
                              R"({"op":"in","seq":11,"length":8})",
                              R"({"op":"out","seq":12,"b64":"AAEC/w=="})",
                              R"({"op":"out","seq":13,"b64":"not base64!"})",
                              R"({"op":"out","seq":14,"b64":"AAE"})",
                              R"({"op":"ping","seq":15})",
                              R"({"op":"progress","part":"erase","pct":50})",
                              R"({"op":"progress","part":"write","pct":140})",
                              R"({"op":"progress","part":"check","pct":-3})",
                              R"({"op":"out","seq":9007199254740993,"b64":""})",
                              R"({"op":"done","ok":false,"message":"The phone refused the logo."})",
                              R"({"op":"out","seq":99,"b64":"AA=="})",  // after done: never read
                          });
  // Two verdicts are kept apart: the outer result says the relay ran to its end, the inner `ok` is
  // the service's own word on the logo.
  ASSERT_TRUE(r.out.ok()) << r.out.error().text();
  EXPECT_FALSE(r.out->ok);
  EXPECT_EQ(r.out->message, "The phone refused the logo.");
  // Seven replies for eleven requests read: progress and done get none. A USB error, bad or
  // unpadded Base64 and an unknown op each produce an error reply, and the next request is still
  // served. The sequence number 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
  // comes back intact only if it stays an integer.
  EXPECT_EQ(r.replies, (std::vector<std::string>{
                           R"({"seq":10,"ok":true,"b64":"AQID"})",
                           R"j({"seq":11,"ok":false,"error":"USB read failed: the device is gone (22)"})j",
                           R"({"seq":12,"ok":true,"n":4})",
                           R"({"seq":13,"ok":false,"error":"bad data from the server"})",
                           R"({"seq":14,"ok":false,"error":"bad data from the server"})",
                           R"({"seq":15,"ok":false,"error":"unknown op"})",
                           R"({"seq":9007199254740993,"ok":true,"n":0})",
                       }));
  // `AAEC/w==` decodes to the bytes 00 01 02 ff; the length 4 is needed because the first is NUL.
  // The empty `b64` still makes a write, of no bytes, while the two undecodable ones make none.
  EXPECT_EQ(pipe.written(), (std::vector<std::string>{std::string("\x00\x01\x02\xff", 4), ""}));
  // The part `erase` is dropped as unknown, and percentages are clamped to 0 through 100: 140
  // becomes 100 and -3 becomes 0.
  EXPECT_EQ(r.progress, (std::vector<std::pair<std::string, int>>{{"write", 100}, {"check", 0}}));

  FakePipe broken;
  // A failed USB write is reported to the service in the reply and does not end the relay; the
  // service decides by its closing message.
  broken.failWrites("write failed: stalled (31)");
  r = relay(broken, {R"({"op":"out","seq":1,"b64":"AA=="})", kDone});
  EXPECT_EQ(r.replies, std::vector<std::string>{R"j({"seq":1,"ok":false,"error":"USB write failed: stalled (31)"})j"});
  EXPECT_TRUE(r.out.ok() && r.out->ok);
}

TEST(LogoRelay, SocketFailuresEndTheRelay) {
  FakePipe pipe;
  Relayed r = relay(pipe, {});
  ASSERT_FALSE(r.out.ok());
  EXPECT_EQ(r.out.error().text(), "the connection to Tamsel Vaze ended during the logo write: websocket: close 1006");
  // A number the field cannot hold is a wrong type too, never wrapped (2^64-1 once read as -1).
  const std::pair<const char*, const char*> wrongTypes[] = {
      {R"({"op":"in","seq":"one","length":1})", "seq"},
      {R"({"op":"in","seq":1,"length":18446744073709551615})", "length"},
      {R"({"op":"in","seq":0.5,"length":1})", "seq"},
      {R"({"op":"in","seq":1,"length":1,"timeout_ms":1e400})", nullptr},
  };
  // A wrong type ends the relay instead of earning an error reply. Where the key is null, only the
  // failure is checked, not its text.
  for (const auto& [message, key] : wrongTypes) {
    r = relay(pipe, {message});
    ASSERT_FALSE(r.out.ok()) << message;
    if (key) {
      EXPECT_EQ(r.out.error().text(), base::cat("the connection to Tamsel Vaze ended during the logo write: the request's \"",
                                                key, "\" has the wrong type"));
    }
  }
  // None of the malformed reads above may have reached the pipe.
  EXPECT_TRUE(pipe.reads().empty());

  base::ManualClock clock;
  ScriptedConn noHello({kDone});
  // With the hello itself failing, the error gets the "could not start" wording; a reply that
  // fails later, as below, passes the socket's error on as it is.
  noHello.failAfter = 0;
  auto out = RelayLogoWithProgress(base::Context::background(), noHello, pipe, {}, kLogo, clock);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "could not start the logo write: websocket: broken pipe");

  ScriptedConn noReply({R"({"op":"ping","seq":1})", kDone});
  noReply.failAfter = 1;
  out = RelayLogoWithProgress(base::Context::background(), noReply, pipe, {}, kLogo, clock);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "websocket: broken pipe");  // unchanged

  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  // Cancelled before the relay starts, so the waiting success message must not win over the
  // cancellation.
  cancel();
  r = relay(pipe, {kDone}, ctx);
  ASSERT_FALSE(r.out.ok());
  EXPECT_TRUE(r.out.error().is(base::errCanceled));
}

// A socket that keeps each message the relay sends with the deadline it was given.
class DeadlineConn final : public SocketConn {
 public:
  base::Result<std::string> read(base::TimePoint) override { return base::Error("websocket: close 1006"); }
  base::Error write(const std::string& text, base::TimePoint deadline) override {
    // The size is enough for these checks and avoids keeping a second copy of a 22 MB message.
    written.emplace_back(text.size(), deadline);
    return base::Error();
  }
  base::Error close(int, base::TimePoint) override { return base::Error(); }
  void cancel() override {}
  void setReadLimit(std::size_t) override {}
  [[nodiscard]] int peerCloseCode() const override { return 0; }
  std::vector<std::pair<std::size_t, base::TimePoint>> written;
};

// The limit is 15 s plus 10 s for each MiB, rounded down to whole milliseconds. 104 bytes come to
// 0.99 ms and add nothing, 105 come to 1.001 ms and add one, and 1.5 MiB adds 15 s.
TEST(LogoRelay, AReplyMayTakeLongerTheMoreItHolds) {
  constexpr std::size_t MiB = 1024 * 1024;
  struct Case {
    std::size_t bytes;
    base::Duration want;
  } cases[] = {
      {0, 15s},
      {40, 15s},                          // a small reply keeps its 15 s exactly
      {104, 15s},                         // less than a millisecond's worth
      {105, 15001ms},
      {MiB, 25s},
      {MiB + MiB / 2, 30s},
      {16 * MiB, 175s},
      {22369652, 15s + 213333ms},         // a full 16 MiB "in": 22 MB of Base64 in its reply
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(relayReplyLimit(c.bytes), c.want);
  }

  // The socket's writes get that limit from the clock's now, for the text actually sent.
  base::ManualClock clock;
  // Moves the clock off its starting point, so a deadline counted from anywhere but the current
  // time would show.
  clock.advance(1h);
  DeadlineConn sock;
  socketRelayConn conn(sock, clock);
  nlohmann::ordered_json small;
  small["seq"] = 1;
  small["ok"] = true;
  ASSERT_FALSE(conn.WriteJSON(small));
  nlohmann::ordered_json full;
  full["seq"] = 2;
  full["ok"] = true;
  full["b64"] = std::string(22369624, 'A');  // the Base64 of 16 MiB
  ASSERT_FALSE(conn.WriteJSON(full));
  ASSERT_EQ(sock.written.size(), 2u);
  EXPECT_EQ(sock.written[0].first, small.dump().size());
  EXPECT_EQ(sock.written[0].second, clock.now() + 15s);
  // The Base64 of 16777216 bytes is 4 x 5592406 = 22369624 characters, and the JSON around it adds
  // 28. The limit therefore covers the whole text, not just the data.
  EXPECT_EQ(sock.written[1].first, 22369652u);
  EXPECT_EQ(sock.written[1].second, clock.now() + 15s + 213333ms);
}

// The logo job against a scripted service, socket and platform.
const Json kIdentities = Json::parse(R"({"identities":[
  {"vid":1154,"pid":2715,"mi":-1,"name":"Kyocera, debugging on"},
  {"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo"}]})");

// Everything one logo job needs, wired together. Member order matters: `jobs` points at the
// platform, clock and events declared above it, and `client` refers to the store, UI, jobs and
// fakes, so it comes last and is destroyed first. The event callback holds `this`, so the fixture
// must not be moved.
struct LogoJob {
  base::ManualClock clock;
  testing_support::PipePlatform platform;
  std::vector<std::pair<std::int64_t, JobEvent>> events;
  Jobs jobs{{.platform = &platform, .clock = &clock, .onEvent = [this](std::int64_t id, const JobEvent& e) {
               events.emplace_back(id, e);
             }}};
  fs::path dir = testing_support::tempDir("logo-job");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  std::shared_ptr<testing_support::FakeHttp> http = std::make_shared<testing_support::FakeHttp>();
  std::shared_ptr<testing_support::FakeDialer> dialer = std::make_shared<testing_support::FakeDialer>(clock);
  std::shared_ptr<testing_support::FakeConn> conn = std::make_shared<testing_support::FakeConn>(clock);
  // The HTTP fake and the dialer are handed to the client alone, so the job reaches the service
  // through it although the tests call only `jobs`.
  Client client{*store, ui, &jobs, Config{"http://svc.test"}, ClientDeps{&clock, http, dialer}};

  explicit LogoJob(bool socketOpens = true) {
    http->setHandler([](const testing_support::SeenRequest&) -> base::Result<HttpAnswer> {
      return HttpAnswer{200, kIdentities.dump()};
    });
    // Without an accepted connection the dial fails, which is how a test gets a job with no
    // socket.
    if (socketOpens) dialer->willAccept(conn);
  }
  ~LogoJob() { fs::remove_all(dir); }
  Result run(const base::Ctx& ctx = base::Context::background()) {
    Frame f;
    f.Kind = "logo";
    // This id must turn up again in the socket's URL and in each event.
    f.JobID = 7;
    return jobs.Run(ctx, f);
  }
};

TEST(LogoJob, RelaysTheServicesWriteAndReportsItsParts) {
  LogoJob t;
  t.platform.pipe.answer({"BACKUP", ""});
  for (const char* m : {R"({"op":"progress","part":"backup","pct":0})", R"({"op":"in","seq":1,"length":6})",
                        R"({"op":"progress","part":"write","pct":40})", R"({"op":"out","seq":2,"b64":"TE9HTw=="})",
                        R"({"op":"progress","part":"check","pct":100})", R"({"op":"done","ok":true,"message":"Done."})"}) {
    t.conn->push(m);
  }
  Result r = t.run();
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Data, (Json{{"message", "Done."}}));
  EXPECT_EQ(t.dialer->urls(), std::vector<std::string>{"ws://svc.test/ws/tamsel-station/logo?job=7"});
  ASSERT_EQ(t.platform.opened.size(), 1u);
  EXPECT_EQ(t.platform.opened[0].Name, "Kyocera logo mode");
  EXPECT_EQ(t.platform.pipe.written(), std::vector<std::string>{"LOGO"});
  EXPECT_EQ(t.platform.pipe.closes(), 1);
  EXPECT_EQ(t.conn->sent(), (std::vector<std::string>{R"({"op":"hello","pid":2724,"vid":1154})",
                                                       R"({"seq":1,"ok":true,"b64":"QkFDS1VQ"})",
                                                       R"({"seq":2,"ok":true,"n":4})"}));
  // Three progress messages give four events, because the job first announces `backup` at -1,
  // before the service has reported anything. The write at 40 is therefore at index 2.
  ASSERT_EQ(t.events.size(), 4u);
  EXPECT_EQ(t.events[0].second.Steps, logoParts());
  EXPECT_EQ(t.events[0].second.Step, "backup");
  EXPECT_EQ(t.events[0].second.Pct, -1);
  EXPECT_EQ(t.events[2].second.Step, "write");
  EXPECT_EQ(t.events[2].second.Pct, 40);
  for (const auto& [id, e] : t.events) EXPECT_EQ(id, 7);
}

TEST(LogoJob, AFailedWriteStopsAtTheCurrentPart) {
  LogoJob t;
  t.conn->push(R"({"op":"progress","part":"write","pct":10})");
  t.conn->push(R"({"op":"done","ok":false,"message":"The phone did not take the logo."})");
  Result r = t.run();
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(r.Fault);
  // The failing step is the part last named by progress, here `write`. The service's message
  // appears both as the error and in the data.
  EXPECT_EQ(r.Step, "write");
  EXPECT_EQ(r.Error, "The phone did not take the logo.");
  EXPECT_EQ(r.Data, (Json{{"message", "The phone did not take the logo."}}));

  LogoJob lost;
  lost.conn->push(R"({"op":"progress","part":"check","pct":10})");
  // The progress pushed before the close is still read first, so the lost connection is blamed on
  // `check`.
  lost.conn->closeFromService(1011);
  r = lost.run();
  EXPECT_EQ(r.Step, "check");
  EXPECT_TRUE(r.Fault);
  EXPECT_EQ(r.Error, "the connection to Tamsel Vaze ended during the logo write: websocket: close 1011");
  EXPECT_EQ(lost.platform.pipe.closes(), 1);

  LogoJob noSocket(false);
  r = noSocket.run();
  EXPECT_EQ(r.Step, "backup");
  EXPECT_TRUE(r.Fault);
  EXPECT_TRUE(base::startsWith(r.Error, "could not reach Tamsel Vaze for the logo: ")) << r.Error;
  // The pipe is already open when the dial fails, so this path has to close it too.
  EXPECT_EQ(noSocket.platform.pipe.closes(), 1);
}

TEST(LogoJob, CancellingEndsTheRelayAndClosesThePipe) {
  LogoJob t;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread canceller([&, c = cancel] {
    // Waiting for the hello makes the cancellation land in a running relay, not before it starts.
    ASSERT_TRUE(t.conn->waitSent(1));  // the hello: the relay now waits for the service
    c();
  });
  Result r = t.run(ctx);
  // The thread uses `t` and the context by reference, so it is joined before the checks and before
  // either goes away.
  canceller.join();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, "context canceled");
  EXPECT_EQ(r.Step, "backup");
  EXPECT_EQ(t.platform.pipe.closes(), 1);
}

TEST(LogoJob, BeforeThePipeOpens) {
  {
    LogoJob t;
    t.http->setHandler([](const testing_support::SeenRequest&) -> base::Result<HttpAnswer> {
      // The only identity listed has no `logo` purpose, so the job stops without trying to open a
      // pipe.
      return HttpAnswer{200, R"({"identities":[{"vid":1154,"pid":2715,"mi":-1,"name":"Kyocera"}]})"};
    });
    Result r = t.run();
    EXPECT_EQ(r.Error, "Tamsel Vaze lists no logo mode for this phone");
    EXPECT_TRUE(r.Fault);
    EXPECT_EQ(r.Step, "backup");
    EXPECT_TRUE(t.platform.opened.empty());
  }
  {
    LogoJob t;
    t.http->setHandler([](const testing_support::SeenRequest&) -> base::Result<HttpAnswer> { return HttpAnswer{500, ""}; });
    Result r = t.run();
    EXPECT_TRUE(base::startsWith(r.Error, "could not ask Tamsel Vaze which USB mode the logo uses: ")) << r.Error;
    EXPECT_TRUE(r.Fault);
  }
  // A pipe that will not open: what the phone's presence says about why.
  IdentityState absent, otherDriver, winusb;
  // Assigns just the `Identity` part of the state; the presence and driver fields keep their
  // defaults. The other two states are then built by copying and changing one thing at a time.
  static_cast<Identity&>(absent) = kLogo;
  otherDriver = absent;
  otherDriver.Present = true;
  otherDriver.Driver = "usbccgp";
  winusb = otherDriver;
  winusb.Driver = "winusb";
  struct Case {
    const char* name;
    std::optional<IdentityState> presence;
    bool fault;
    std::string guide;
  } cases[] = {
      {"presence unreadable", std::nullopt, true, ""},
      {"not in logo mode", absent, false, ""},
      {"no WinUSB", otherDriver, false, "logo_needs_setup"},
      {"WinUSB yet no pipe", winusb, true, ""},
  };
  // When the pipe will not open, the error text stays the platform's own and presence decides the
  // rest. A phone that is absent or has another driver is no fault, and the driver case adds the
  // setup guide. Unreadable presence, or a phone with WinUSB that still fails, is a fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogoJob t;
    t.platform.openFailure = "Kyocera logo mode is not plugged in. Put the logo card in.";
    t.platform.presence = c.presence;
    Result r = t.run();
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, t.platform.openFailure);
    EXPECT_EQ(r.Step, "backup");
    EXPECT_EQ(r.Fault, c.fault);
    EXPECT_EQ(r.guide, c.guide);
    ASSERT_EQ(t.platform.asked.size(), 1u);
    // Presence is asked once, for just the identity that failed to open.
    EXPECT_EQ(t.platform.asked[0], std::vector<Identity>{t.platform.opened.at(0)});
    // The pipe comes before the socket, so a job without a pipe never dials.
    EXPECT_EQ(t.dialer->dials(), 0u);
  }
}

}  // namespace
}  // namespace station
