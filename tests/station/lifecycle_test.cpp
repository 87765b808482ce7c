// A job's life on the client side, on a manual clock over the in-memory network seam: the
// decision to run, skip or refuse it, the job view and its events, the result with its trail,
// the result post, and the jobs the window starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/job_kinds.hpp"
#include "station/jobs.hpp"
#include "support/client_peer.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"
#include "support/readings.hpp"

namespace station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeConn;
using testing_support::FakeDialer;
using testing_support::FakeHttp;
using testing_support::SeenRequest;
using testing_support::programPath;

// Kept as a std::string so that a plain literal can be joined to it with +. Standing apart from
// the text also matters because a \x escape takes in every hex digit that follows it, so a letter
// from a to f written straight after it would become part of the escape.
const std::string kEm = "\xE2\x80\x94";

// A manual clock that notes the length of every timer armed on it, so a test can read the waits
// of the client off it and move time only once the wait it is about to pass has been armed.
class NotingClock final : public base::Clock {
 public:
  // Public so that it can be handed on directly. Timers armed straight on it, as by the rig's adb,
  // the dialer and the connections, do not show up in armed_; the ones armed through the
  // NotingClock do.
  base::ManualClock manual;

  [[nodiscard]] base::TimePoint now() const override { return manual.now(); }
  [[nodiscard]] base::WallTime wallNow() const override { return manual.wallNow(); }
  [[nodiscard]] base::Timer afterFunc(base::Duration d, std::function<void()> fn) override {
    // Arm first, note second. A test that sees the length in armed_ moves the clock at once, and
    // if the note came first the advance could pass before the timer existed and leave it waiting.
    base::Timer t = manual.afterFunc(d, std::move(fn));
    {
      std::lock_guard lock(mu_);
      armed_.push_back(d);
    }
    cv_.notify_all();
    return t;
  }
  // The timers armed so far other than those of `except`, in order.
  std::vector<base::Duration> armed(base::Duration except) {
    // Filters by length and not by owner: a timer that happens to be exactly as long as `except`
    // is left out too.
    std::lock_guard lock(mu_);
    std::vector<base::Duration> out;
    for (base::Duration d : armed_) {
      if (d != except) out.push_back(d);
    }
    return out;
  }
  // Waits (10 s of real time at most) until n timers other than `except` have been armed; false
  // when `over` turns true first (see poke).
  bool waitArmed(std::size_t n, base::Duration except, const std::atomic<bool>* over = nullptr) {
    // A timeout and `over` both give false, and the count is taken once more at the end, so n
    // timers already armed give true even when `over` is set. The wait runs on real time, because
    // the manual clock stands still until the test moves it.
    std::unique_lock lock(mu_);
    // Reads armed_ without locking. Both uses run with mu_ held: the predicate inside wait_for and
    // the final return.
    auto count = [&] {
      return static_cast<std::size_t>(
          std::count_if(armed_.begin(), armed_.end(), [&](base::Duration d) { return d != except; }));
    };
    cv_.wait_for(lock, 10s, [&] { return count() >= n || (over && *over); });
    return count() >= n;
  }
  // Forgets the timers armed so far.
  void forget() {
    // Clears the notes and nothing else; the timers stay armed on `manual` and still fire when it
    // advances.
    std::lock_guard lock(mu_);
    armed_.clear();
  }
  // Wakes waitArmed to look at its `over` flag.
  void poke() {
    { std::lock_guard lock(mu_); }
    // The empty locked block above closes a gap. `over` is set without mu_, so a waiter could have
    // read it as false and not yet be asleep; taking the lock once makes this notify come after
    // the waiter sleeps or before it checks again.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Duration> armed_;
};

// Keeps the activity texts in order and ignores the other calls. Texts can arrive from job
// threads, hence the lock around the list.
class RecordingUI final : public UI {
 public:
  // Read without the lock, so it has to be set before a job that may report is started.
  std::function<void(const std::string&)> onActivity;
  void Activity(const std::string& t) override {
    {
      std::lock_guard lock(mu_);
      activities_.push_back(t);
    }
    // Called after the text is stored and the lock released: the hook may call activities()
    // without deadlocking, and when it throws, the text is already recorded.
    if (onActivity) onActivity(t);
  }
  void Online(bool) override {}
  void OpenURL(const std::string&) override {}
  void ShowSignIn(const std::string&, const std::string&) override {}
  void SignedIn(const Credentials&) override {}
  std::vector<std::string> activities() {
    std::lock_guard lock(mu_);
    return activities_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> activities_;
};

base::Result<HttpAnswer> json(int status, const Json& body) { return HttpAnswer{status, body.dump()}; }

// The order is stdout, stderr, exit code; the last member stays at its default.
ADBRun exited(int code, std::string out = "") { return {std::move(out), "", code, {}}; }

const std::string kHost = "http://svc.test";
// Two accounts with the same token. SelfJob turns person() away from the kinds meant for dealers,
// such as "devices" or "driver".
Credentials dealer() { return {"tok", 5, "Desk", "Corner Phones", 77, kHost, false}; }
Credentials person() { return {"tok", 6, "Home", "Ann", 0, kHost, true}; }

// A client with a job runner whose adb is child_log (it writes each run's arguments to a file)
// and whose adb commands are answered by the test.
struct Rig {
  NotingClock clock;
  fs::path dir = testing_support::tempDir("lifecycle");
  fs::path adbLog = dir / "adb.log";
  testing_support::ScopedEnv logEnv{"CHILD_LOG_PATH", adbLog.string()};
  installer::ADB adb{programPath("child_log"), dir, &clock.manual};
  std::mutex adbMu;
  std::vector<std::string> adbCalls;
  std::function<ADBRun(const std::vector<std::string>&)> answer = [](const std::vector<std::string>&) {
    return exited(0, "fine\n");
  };
  Jobs jobs{{.adb = &adb,
             .clock = &clock,
             .runADB =
                 [this](const base::Ctx&, base::Duration, const std::vector<std::string>& args) {
                   {
                     std::lock_guard lock(adbMu);
                     adbCalls.push_back(base::join(args, " "));
                   }
                   return answer(args);
                 },
             .bridgeUp = [] { return false; }}};
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  RecordingUI ui;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>(clock.manual);
  std::unique_ptr<Client> client;

  explicit Rig(bool withJobs = true) {
    client = std::make_unique<Client>(*store, ui, withJobs ? &jobs : nullptr, Config{kHost, "0.6.0", "shop-pc"},
                                      ClientDeps{&clock, http, dialer});
  }
  ~Rig() {
    client.reset();
    fs::remove_all(dir);
  }
  std::vector<std::string> adbCommands() {
    std::lock_guard lock(adbMu);
    return adbCalls;
  }
  bool adbStarted() { return base::readFile(adbLog).ok(); }
  JobView job() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).job;
  }
  std::vector<std::string> trail() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).trailLocked();
  }
  bool changed() { return ClientTestPeer::view(*client).changes().take(); }
};

Frame jobFrame(std::int64_t id, const std::string& kind, Json payload = nullptr, bool staff = false) {
  return Frame{"job", id, kind, staff, std::move(payload)};
}

bool endsWithAny(const std::vector<std::string>& lines, const std::string& tail) {
  // Trail lines are compared by their tail, which leaves whatever stands in front of the text out
  // of the comparison. The space that opens the expected tails makes sure "job" begins a word.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return base::endsWith(l, tail); });
}

base::Ctx background() { return base::Context::background(); }

// ---- running a job ----

TEST(RunJob, KindsAndStaffDecideBeforeAnythingRuns) {
  Rig rig;
  const Json getState = {{"serial", "S"}, {"args", {"get-state"}}};
  struct Case {
    Frame job;
    std::string error;
  } refusals[] = {
      {jobFrame(1, "adb", getState), "only Tamsel Vaze staff can run that on a phone"},
      {jobFrame(2, "push_artifact", Json::object()), "only Tamsel Vaze staff can run that on a phone"},
      {jobFrame(3, "backup", Json::object(), true),
       "this version of the program does not know the job \"backup\" " + kEm + " update it"},
  };
  for (const Case& c : refusals) {
    Result r = ClientTestPeer::runJob(*rig.client, background(), c.job);
    EXPECT_TRUE(r.Refused) << c.job.Kind;
    EXPECT_EQ(r.Error, c.error);
  }
  EXPECT_TRUE(rig.adbCommands().empty());
  EXPECT_FALSE(rig.adbStarted());
  EXPECT_TRUE(rig.ui.activities().empty());

  Result r = ClientTestPeer::runJob(*rig.client, background(), jobFrame(4, "adb", getState, true));
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(rig.adbCommands(), std::vector<std::string>{"-s S get-state"});
  EXPECT_TRUE(rig.adbStarted());
  rig.answer = [](const std::vector<std::string>&) { return exited(1); };
  r = ClientTestPeer::runJob(*rig.client, background(), jobFrame(5, "adb", getState, true));
  EXPECT_EQ(r.Error, "adb exited 1");
  EXPECT_EQ(rig.ui.activities(),
            (std::vector<std::string>{"Tamsel Vaze is checking the phone\xE2\x80\xA6",
                                      "Tamsel Vaze is checking the phone " + kEm + " done",
                                      "Tamsel Vaze is checking the phone\xE2\x80\xA6",
                                      "Tamsel Vaze is checking the phone " + kEm + " adb exited 1"}));

  Rig bare(false);
  r = ClientTestPeer::runJob(*bare.client, background(), jobFrame(6, "devices"));
  EXPECT_EQ(r.Error, "this program was started without its job runner");
  EXPECT_FALSE(r.Refused);
  EXPECT_FALSE(r.Fault);
  EXPECT_TRUE(bare.client->LookAgain(background()).ok());  // nothing to restart
}

TEST(RunJob, OnlyFollowedKindsReplaceTheJobView) {
  Rig rig;
  installer::Device phone;
  phone.Serial = "R58";
  phone.State = "device";
  phone.Model = " E4610\t";
  ClientTestPeer::setReadings(*rig.client, testing_support::seen({}, {phone}));
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    ClientTestPeer::view(*rig.client).pending = true;
    ClientTestPeer::view(*rig.client).pendingOnSocket = true;
  }
  const Frame install = jobFrame(21, "install", {{"serial", " R58 "}, {"texts", true}});
  Result r = ClientTestPeer::runJob(*rig.client, background(), install);
  JobView v = rig.job();
  EXPECT_EQ(v.ID, 21);
  EXPECT_EQ(v.Kind, "install");
  EXPECT_EQ(v.Serial, "R58");
  EXPECT_EQ(v.Model, "E4610");
  EXPECT_TRUE(v.Running);
  EXPECT_EQ(v.Pct, 0);  // the install job opened its step strip before it looked for the phone
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).pendingOnSocket);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).lastKind, "install");
    EXPECT_EQ(ClientTestPeer::view(*rig.client).lastPayload, install.Payload);
  }

  // A "devices" job runs beside it without touching the view.
  Result listed = ClientTestPeer::runJob(*rig.client, background(), jobFrame(22, "devices"));
  EXPECT_TRUE(listed.OK);
  EXPECT_EQ(rig.job().ID, 21);
  EXPECT_TRUE(rig.job().Running);

  r.Step = "check";
  r.guide = "asking";
  Result delivered = ClientTestPeer::jobFinished(*rig.client, install, r);
  EXPECT_EQ(delivered.toJson(), r.toJson());
  v = rig.job();
  EXPECT_FALSE(v.Running);
  EXPECT_TRUE(v.Finished);
  EXPECT_EQ(v.OK, r.OK);
  EXPECT_EQ(v.Message, r.Error);
  EXPECT_EQ(v.Guide, "asking");
  EXPECT_EQ(v.Step, "check");
  auto trail = rig.trail();
  EXPECT_TRUE(endsWithAny(trail, " job 21 install started"));
  EXPECT_TRUE(endsWithAny(trail, " job 21 finished ok=false fault=false step=check"));
  EXPECT_FALSE(endsWithAny(trail, " job 22 devices started"));

  ClientTestPeer::reported(*rig.client, 21, "");
  EXPECT_EQ(rig.job().ReportRef, "");
  ClientTestPeer::reported(*rig.client, 22, "REF-22");
  ClientTestPeer::reported(*rig.client, 21, "REF-21");
  EXPECT_EQ(rig.job().ReportRef, "REF-21");
  EXPECT_TRUE(endsWithAny(rig.trail(), " job 22 reported as REF-22"));
  std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
  EXPECT_EQ(ClientTestPeer::view(*rig.client).lastReport, "REF-21");
}

TEST(JobEvents, StepsPercentagesAndLines) {
  Rig rig;
  ClientTestPeer::jobStarted(*rig.client, jobFrame(30, "install", {{"serial", "R58"}}));
  (void)rig.changed();
  struct Step {
    std::int64_t id;
    JobEvent event;
    std::string step;
    int pct;
    std::string piece;
    bool changed;
  } steps[] = {
      {30, JobEvent::stepList({"check", "copy", "done"}), "", -1, "", true},
      {30, JobEvent::stepChange("copy"), "copy", -1, "", true},
      {30, JobEvent::percent(40, "a.apk"), "copy", 40, "a.apk", true},
      {30, JobEvent::percent(40, "a.apk"), "copy", 40, "a.apk", false},
      {30, JobEvent::stepChange("copy"), "copy", 40, "a.apk", true},  // the same install step keeps them
      {30, JobEvent{std::nullopt, "copy", 60, "", ""}, "copy", 60, "a.apk", true},
      {30, JobEvent::stepChange("done"), "done", -1, "", true},  // another step clears them
      {30, JobEvent::line("pushing the build"), "done", -1, "", false},
      {31, JobEvent::stepChange("other"), "done", -1, "", false},  // not the followed job
      {31, JobEvent::line("from the other job"), "done", -1, "", false},
  };
  for (const Step& s : steps) {
    ClientTestPeer::jobEvent(*rig.client, s.id, s.event);
    JobView v = rig.job();
    SCOPED_TRACE(s.event.Step + s.event.Line + std::to_string(s.event.Pct));
    EXPECT_EQ(v.Steps, (std::vector<std::string>{"check", "copy", "done"}));
    EXPECT_EQ(v.Step, s.step);
    EXPECT_EQ(v.Pct, s.pct);
    EXPECT_EQ(v.Piece, s.piece);
    EXPECT_EQ(rig.changed(), s.changed);
  }
  auto trail = rig.trail();
  EXPECT_TRUE(endsWithAny(trail, " job 30 step copy -1"));
  EXPECT_TRUE(endsWithAny(trail, " job 30 step copy 60"));
  EXPECT_TRUE(endsWithAny(trail, " job 30: pushing the build"));
  EXPECT_TRUE(endsWithAny(trail, " job 31: from the other job"));
  EXPECT_FALSE(endsWithAny(trail, " job 31 step other -1"));
  EXPECT_EQ(ClientTestPeer::followedStep(*rig.client, 30), "done");
  EXPECT_EQ(ClientTestPeer::followedStep(*rig.client, 31), "");

  // Only an install step is kept when it repeats; other followed kinds start the step afresh.
  ClientTestPeer::jobStarted(*rig.client, jobFrame(32, "driver"));
  ClientTestPeer::jobEvent(*rig.client, 32, JobEvent::stepChange("bind"));
  ClientTestPeer::jobEvent(*rig.client, 32, JobEvent::percent(50, "inf"));
  ClientTestPeer::jobEvent(*rig.client, 32, JobEvent::stepChange("bind"));
  EXPECT_EQ(rig.job().Pct, -1);
  EXPECT_EQ(rig.job().Piece, "");
  // A finished job takes no more events.
  ClientTestPeer::jobFinished(*rig.client, jobFrame(32, "driver"), Result{});
  ClientTestPeer::jobEvent(*rig.client, 32, JobEvent::stepChange("late"));
  EXPECT_EQ(rig.job().Step, "bind");
}

TEST(JobFinished, AFaultCarriesTheLastFiftyTrailLines) {
  Rig rig;
  const Frame job = jobFrame(40, "install", {{"serial", "R58"}});
  ClientTestPeer::jobStarted(*rig.client, job);
  for (int i = 0; i < 60; ++i) ClientTestPeer::jobEvent(*rig.client, 40, JobEvent::line(base::cat("line ", i)));
  {
    Result faulted;
    faulted.Fault = true;
    faulted.Data = Json{{"exit_code", 1}};
    Json data = *ClientTestPeer::jobFinished(*rig.client, job, faulted).Data;
    ASSERT_EQ(data["events"].size(), 50u);
    EXPECT_TRUE(base::endsWith(data["events"].front().get<std::string>(), " job 40: line 10"));
    EXPECT_TRUE(base::endsWith(data["events"].back().get<std::string>(), " job 40: line 59"));
    EXPECT_EQ(data["exit_code"], 1);
  }
  struct Case {
    std::optional<Json> data;
    bool fault;
    std::optional<Json> want;  // with "events" filled in by the test when it is an object
  } cases[] = {
      {std::nullopt, true, Json::object()},
      {Json(), true, Json::object()},
      {Json{{"stdout", "x"}}, true, Json{{"stdout", "x"}}},
      {Json::array({1, 2}), true, Json::array({1, 2})},
      {Json("text"), true, Json("text")},
      {std::nullopt, false, std::nullopt},
      {Json{{"stdout", "x"}}, false, Json{{"stdout", "x"}}},
  };
  for (const Case& c : cases) {
    Result r;
    r.Data = c.data;
    r.Fault = c.fault;
    Result out = ClientTestPeer::jobFinished(*rig.client, job, r);
    SCOPED_TRACE(c.data ? c.data->dump() : "absent");
    ASSERT_EQ(out.Data.has_value(), c.want.has_value());
    if (!c.want) continue;
    Json want = *c.want;
    if (c.fault && want.is_object()) {
      ASSERT_TRUE(out.Data->contains("events"));
      const Json& events = (*out.Data)["events"];
      EXPECT_EQ(events.size(), 50u);
      want["events"] = events;
    }
    EXPECT_EQ(*out.Data, want);
  }
}

TEST(RunJob, AnEscapedFailureStillEndsInAResultWithTheTrail) {
  Rig rig;
  // The handler's adb throws after saying something: the line reaches the trail through the
  // runner's event sink.
  rig.answer = [&](const std::vector<std::string>&) -> ADBRun {
    rig.jobs.emit(50, JobEvent::line("asking the phone"));
    throw std::runtime_error("boom");
  };
  const Frame adbJob = jobFrame(50, "adb", {{"serial", "S"}, {"args", {"get-state"}}}, true);
  Result r = ClientTestPeer::runJob(*rig.client, background(), adbJob);
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(r.Fault);
  EXPECT_EQ(r.Error, "the program hit an internal error: boom");
  EXPECT_EQ(r.Step, "");
  r = ClientTestPeer::jobFinished(*rig.client, adbJob, r);
  ASSERT_TRUE(r.Data.has_value());
  EXPECT_TRUE(endsWithAny((*r.Data)["events"].get<std::vector<std::string>>(), " job 50: asking the phone"));

  // A followed job that fails after showing a step stops at that step.
  rig.ui.onActivity = [&](const std::string& text) {
    if (text != "Installing on the phone\xE2\x80\xA6") return;
    ClientTestPeer::jobEvent(*rig.client, 51, JobEvent::stepChange("unpack"));
    throw 42;
  };
  const Frame install = jobFrame(51, "install", {{"serial", "R58"}});
  r = ClientTestPeer::jobFinished(*rig.client, install, ClientTestPeer::runJob(*rig.client, background(), install));
  EXPECT_EQ(r.Error, "the program hit an internal error: unknown failure");
  EXPECT_EQ(r.Step, "unpack");
  EXPECT_TRUE(r.Fault);
  EXPECT_TRUE(endsWithAny((*r.Data)["events"].get<std::vector<std::string>>(), " job 51 step unpack -1"));
  JobView v = rig.job();
  EXPECT_TRUE(v.Finished);
  EXPECT_TRUE(v.Fault);
  EXPECT_EQ(v.Step, "unpack");
}

// ---- the result post ----

// Posts the result of job 12 on a thread; the service answers each attempt from `statuses`
// (0: no answer at all), then 200 with a reference.
struct Post {
  Rig& rig;
  std::vector<int> statuses;
  // Counted up by the handler on the posting thread and read by the test, hence atomic.
  std::atomic<std::size_t> attempt{0};
  base::Ctx ctx;
  base::Cancel cancel;
  // Tells waits() that no further timer is coming. It is set once postResult has returned.
  std::atomic<bool> over{false};
  std::thread thread;

  Post(Rig& r, std::vector<int> s) : rig(r), statuses(std::move(s)) {
    std::tie(ctx, cancel) = base::Context::withCancel(background());
    rig.http->setHandler([this](const SeenRequest& req) -> base::Result<HttpAnswer> {
      EXPECT_EQ(req.url, kHost + "/api/v1/tamsel-station/self-jobs/12/result");
      EXPECT_EQ(req.header("Authorization"), "Bearer tok-at-start");
      EXPECT_EQ(Json::parse(req.body), (Json{{"ok", true}, {"data", {{"phones", Json::array()}}}}));
      std::size_t i = attempt++;
      if (i >= statuses.size()) return json(200, {{"reference", "REF-12"}});
      if (statuses[i] == 0) return base::Error("dial tcp 10.0.0.1:443: i/o timeout");
      return json(statuses[i], Json::object());
    });
    Result result;
    result.OK = true;
    result.Data = Json{{"phones", Json::array()}};
    thread = std::thread([this, result] {
      ClientTestPeer::postResult(*rig.client, ctx, 12, "install", result, "tok-at-start");
      over = true;
      rig.clock.poke();
    });
  }
  ~Post() {
    if (!thread.joinable()) return;
    cancel();
    thread.join();
  }
  // Passes each wait the post arms until it ends, and returns the waits. 30 s is the limit of
  // each attempt, the only other timer it arms.
  std::vector<base::Duration> waits() {
    for (std::size_t n = 1; rig.clock.waitArmed(n, 30s, &over); ++n) rig.clock.manual.advance(rig.clock.armed(30s).back());
    thread.join();
    return rig.clock.armed(30s);
  }
};

TEST(PostResult, RetriesWhatMayPassWithDoublingWaits) {
  Rig rig;
  ClientTestPeer::jobStarted(*rig.client, jobFrame(12, "install"));
  rig.clock.forget();  // the job's stall timer is none of the post's waits
  Post post(rig, {503, 503, 0, 408, 429, 502, 503});
  EXPECT_EQ(post.waits(), (std::vector<base::Duration>{1s, 2s, 4s, 8s, 16s, 32s, 32s}));
  EXPECT_EQ(post.attempt.load(), 8u);
  EXPECT_EQ(rig.job().ReportRef, "REF-12");
  std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
  EXPECT_EQ(ClientTestPeer::view(*rig.client).lastReport, "REF-12");
  EXPECT_TRUE(rig.ui.activities().empty());
}

TEST(PostResult, GivesUpOnARefusalOrAfterEightAttempts) {
  const std::string lead = "Installing on the phone " + kEm + " could not tell Tamsel Vaze how it ended: ";
  struct Case {
    std::vector<int> statuses;
    std::size_t attempts;
    std::string activity;
  } cases[] = {
      {{409}, 1, lead + "Tamsel Vaze refused (409)"},
      {{400}, 1, lead + "Tamsel Vaze refused (400)"},
      {{404}, 1, lead + "Tamsel Vaze refused (404)"},
      {std::vector<int>(8, 503), 8, lead + "Tamsel Vaze refused (503)"},
      {{503, 503, 503, 503, 503, 503, 503, 0}, 8,
       lead + "could not reach Tamsel Vaze: dial tcp 10.0.0.1:443: i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.activity);
    Rig rig;
    Post post(rig, c.statuses);
    std::vector<base::Duration> waits = post.waits();
    EXPECT_EQ(post.attempt.load(), c.attempts);
    EXPECT_EQ(waits.size(), c.attempts - 1);
    EXPECT_EQ(rig.ui.activities(), std::vector<std::string>{c.activity});
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).lastReport, "");
  }
}

// The clock is not advanced here, so nothing but the cancel can end the first wait.
TEST(PostResult, AContextEndingDuringAWaitEndsItSilently) {
  Rig rig;
  Post post(rig, {503, 503});
  // The first retry timer shows that the first 503 has been handled and the post is now waiting.
  // Cancelling sooner could catch it in the middle of the attempt.
  ASSERT_TRUE(rig.clock.waitArmed(1, 30s));
  post.cancel();
  post.thread.join();
  EXPECT_EQ(post.attempt.load(), 1u);
  EXPECT_TRUE(rig.ui.activities().empty());
}

// ---- jobs the window starts ----

TEST(SelfJob, RulesBeforeTheServiceIsAsked) {
  struct Case {
    std::string kind;
    bool isPerson;
    bool live;
    std::string error;
  } cases[] = {
      {"adb", false, true, "the window cannot start a \"adb\" job"},
      {"push_artifact", false, true, "the window cannot start a \"push_artifact\" job"},
      {"backup", false, true, "the window cannot start a \"backup\" job"},
      {"devices", true, true, "this step is for Tamsel Vaze dealers"},
      {"driver", true, true, "this step is for Tamsel Vaze dealers"},
      {"logo", true, true, "this step is for Tamsel Vaze dealers"},
      {"logo", false, false, std::string(errLogoNeedsLive.text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Rig rig;
    ClientTestPeer::signIn(*rig.client, c.isPerson ? person() : dealer());
    if (c.live) ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
    auto out = rig.client->SelfJob(background(), c.kind, nullptr);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), c.error);
    EXPECT_EQ(out.error().is(errDealersOnly), c.isPerson);
    EXPECT_TRUE(rig.http->requests().empty());
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
  }
}

TEST(SelfJob, AServiceWithoutSelfJobs) {
  struct Case {
    base::Result<HttpAnswer> answer;
    std::string error;
    bool missing;
  } cases[] = {
      {json(404, {{"detail", "Not Found"}}), "this server cannot take jobs from the window", true},
      {json(405, Json::object()), "this server cannot take jobs from the window", true},
      {json(500, Json::object()), "Tamsel Vaze refused (500)", false},
      {HttpAnswer{200, "[1,2]"}, "Tamsel Vaze sent a job record this program cannot read: ", false},
      {HttpAnswer{200, R"({"id":"seven"})"}, "Tamsel Vaze sent a job record this program cannot read: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    ClientTestPeer::signIn(*rig.client, person());
    ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
    rig.http->setHandler([&](const SeenRequest&) { return c.answer; });
    auto out = rig.client->SelfJob(background(), "install", nullptr);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(base::startsWith(out.error().text(), c.error)) << out.error().text();
    EXPECT_EQ(out.error().is(errNoSelfJobs), c.missing);
    EXPECT_EQ(Json::parse(rig.http->requests().at(0).body), (Json{{"kind", "install"}, {"payload", Json::object()}}));
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).selfMissing, c.missing);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
  }
}

// Once the service has answered, the job exists there: nulls in its record are read like missing
// keys, and a record the station cannot act on is reported, never dropped without a word.
TEST(SelfJob, ACreatedJobIsFollowedDespiteNullsOrReportedWhenItCannotBe) {
  struct Case {
    std::string name;
    bool live;
    Json answer;
    bool ok;
  } cases[] = {
      {"live, nulls", true, {{"id", 9}, {"kind", nullptr}, {"status", nullptr}, {"run", nullptr}}, true},
      {"here, nulls", false, {{"id", 7}, {"kind", nullptr}, {"status", nullptr}, {"run", "local"}}, true},
      {"here, null id", false, {{"id", nullptr}, {"kind", "devices"}, {"run", "local"}}, false},
      {"here, no id", false, {{"kind", "devices"}, {"run", "local"}}, false},
      {"live, unreadable id", true, {{"id", "nine"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ClientTestPeer::signIn(*rig.client, dealer());
    if (c.live) ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
    rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
      if (base::endsWith(req.url, "/self-jobs")) return json(201, c.answer);
      return json(200, {{"reference", "REF-7"}});
    });
    auto out = rig.client->SelfJob(background(), "devices", nullptr);
    rig.client->waitForJobs();
    const std::vector<std::string> said = rig.ui.activities();
    const bool reported = std::any_of(said.begin(), said.end(), [](const std::string& a) {
      return base::startsWith(a, "Looking for phones " + kEm + " Tamsel Vaze sent a job record this program cannot read: ");
    });
    EXPECT_EQ(out.ok(), c.ok) << (out.ok() ? "" : out.error().text());
    EXPECT_EQ(reported, !c.ok) << base::join(said, " | ");
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    if (!c.ok) {
      EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
    } else if (c.live) {
      EXPECT_TRUE(ClientTestPeer::view(*rig.client).pendingOnSocket);
      EXPECT_EQ(ClientTestPeer::view(*rig.client).pendingJob, 9);
    } else {
      EXPECT_EQ(rig.http->count("/self-jobs/7/result"), 1u);
      EXPECT_EQ(ClientTestPeer::view(*rig.client).lastReport, "REF-7");
    }
  }
}

TEST(SelfJob, OverTheSocketItWaitsAndAbandonsAJobTheSocketMissed) {
  Rig rig;
  ClientTestPeer::signIn(*rig.client, dealer());
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
  std::atomic<std::int64_t> nextID{9};
  rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
    EXPECT_EQ(Json::parse(req.body), (Json{{"kind", "install"}, {"payload", {{"serial", "R58"}}}}));
    return json(201, {{"id", nextID++}, {"station_id", 5}, {"kind", "install"}, {"status", "queued"},
                      {"payload", {{"serial", "R58"}}}, {"created_at", "2024-05-01T10:00:00Z"}, {"finished_at", nullptr}});
  });
  const Json payload = {{"serial", "R58"}};
  auto out = rig.client->SelfJob(background(), "install", &payload);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->ID, 9);
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_TRUE(ClientTestPeer::view(*rig.client).pending);
    EXPECT_TRUE(ClientTestPeer::view(*rig.client).pendingOnSocket);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).pendingJob, 9);
  }
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketMissed);
  Result refusal;
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(9, "install"), refusal), ClientTestPeer::Clash::refuse);
  EXPECT_TRUE(refusal.Refused);
  EXPECT_EQ(refusal.Error, "this computer stopped waiting for that step when its connection could not hold " + kEm +
                               " start it again");
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(8, "install"), refusal), ClientTestPeer::Clash::run);

  // A job that arrives before the socket is missed is not abandoned.
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
  out = rig.client->SelfJob(background(), "install", &payload);
  ASSERT_TRUE(out.ok());
  ClientTestPeer::jobStarted(*rig.client, jobFrame(10, "install", payload));
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketMissed);
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(10, "install"), refusal), ClientTestPeer::Clash::run);
}

TEST(SelfJob, WithTheSocketDownItRunsHereAndPostsTheResult) {
  Rig rig;
  ClientTestPeer::signIn(*rig.client, dealer());
  rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
    if (base::endsWith(req.url, "/self-jobs")) {
      Json body = Json::parse(req.body);
      EXPECT_EQ(body, (Json{{"kind", "install"}, {"payload", {{"serial", "R58"}}}, {"run", "local"}}));
      return json(201, {{"id", 7}, {"kind", "install"}, {"status", "running"}, {"run", "local"}});
    }
    EXPECT_EQ(req.url, kHost + "/api/v1/tamsel-station/self-jobs/7/result");
    return json(200, {{"reference", "REF-7"}});
  });
  const Json payload = {{"serial", "R58"}};
  auto out = rig.client->SelfJob(background(), "install", &payload);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->Run, "local");
  rig.client->waitForJobs();
  JobView v = rig.job();
  EXPECT_EQ(v.ID, 7);
  EXPECT_EQ(v.Serial, "R58");
  EXPECT_TRUE(v.Finished);
  EXPECT_EQ(v.ReportRef, "REF-7");
  auto posted = rig.http->requests().back();
  EXPECT_EQ(posted.header("Authorization"), "Bearer tok");
  EXPECT_EQ(Result::fromJson(Json::parse(posted.body)).Error, v.Message);
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
  }
  // The service sends the same job over the socket later: skipped, whatever its kind says.
  Result refusal;
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(7, "install"), refusal), ClientTestPeer::Clash::skip);
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(7, "devices"), refusal), ClientTestPeer::Clash::skip);

  // Try again repeats it with the same payload.
  std::size_t before = rig.http->count("/self-jobs");
  auto again = rig.client->TryAgain(background());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(rig.http->count("/self-jobs"), before + 1);
  rig.client->waitForJobs();

  Rig fresh;
  EXPECT_EQ(fresh.client->TryAgain(background()).error().text(), "there is no job to try again");
}

TEST(SelfJob, ADriverJobRunHereTakesTheIdentitiesFromTheService) {
  const Json ids = Json::parse(R"([{"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo"}])");
  for (int status : {200, 503}) {
    SCOPED_TRACE(status);
    Rig rig;
    ClientTestPeer::signIn(*rig.client, dealer());
    rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
      if (base::endsWith(req.url, "/usb-identities")) return json(status, {{"identities", ids}});
      if (base::endsWith(req.url, "/self-jobs")) {
        EXPECT_EQ(Json::parse(req.body), (Json{{"kind", "driver"}, {"payload", {{"identities", ids}}}, {"run", "local"}}));
        return json(201, {{"id", 70}, {"kind", "driver"}, {"run", "local"}});
      }
      return json(200, {{"reference", "REF-70"}});
    });
    const Json asked = {{"serial", "ignored"}};
    auto out = rig.client->SelfJob(background(), "driver", &asked);
    EXPECT_EQ(out.ok(), status == 200);
    EXPECT_EQ(rig.http->count("/self-jobs"), status == 200 ? 1u : 0u);
    if (!out.ok()) {
      EXPECT_EQ(out.error().text(), "Tamsel Vaze refused (503)");
      std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
      EXPECT_FALSE(ClientTestPeer::view(*rig.client).pending);
    }
    rig.client->waitForJobs();
  }
}

// While a job the window started runs here, socket jobs that need the phone are refused; the
// others run alongside. The local "devices" job is held in its adb start, which hangs until the
// start's own 30 s limit passes.
TEST(SelfJob, SocketJobsWhileASelfJobRunsHere) {
  Rig rig;
  rig.adb.Path = programPath("child_hang");
  testing_support::Rendezvous ready;
  testing_support::ScopedEnv readyEnv("CHILD_READY_PATH", ready.path());
  ClientTestPeer::signIn(*rig.client, dealer());
  rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
    if (base::endsWith(req.url, "/self-jobs")) return json(201, {{"id", 40}, {"kind", "devices"}, {"run", "local"}});
    if (base::endsWith(req.url, "/usb-identities")) return json(200, {{"identities", Json::array()}});
    return json(200, {{"reference", "REF-40"}});
  });
  ASSERT_TRUE(rig.client->SelfJob(background(), "devices", nullptr).ok());
  ASSERT_GT(ready.receivePid(), 0);
  // The steps the window follows wait for the local one; the others run beside it.
  for (const JobKind& kind : jobKinds()) {
    const std::string name(kind.name);
    Result refusal;
    EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(41, name), refusal),
              kind.followed ? ClientTestPeer::Clash::refuse : ClientTestPeer::Clash::run)
        << name;
    if (kind.followed) {
      EXPECT_EQ(refusal.Error, "this computer is already running a step it started itself " + kEm +
                                   " try again when it is done");
    }
  }
  EXPECT_TRUE(followedKind("install"));
  Result refusal;

  rig.clock.manual.advance(30s);
  rig.client->waitForJobs();
  Json posted = Json::parse(rig.http->requests().back().body);
  EXPECT_TRUE(posted["ok"].get<bool>());
  EXPECT_EQ(posted["data"]["notes"][0], "adb: adb start-server timed out after 30s");
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(44, "install"), refusal), ClientTestPeer::Clash::run);
  EXPECT_EQ(ClientTestPeer::localClash(*rig.client, jobFrame(40, "devices"), refusal), ClientTestPeer::Clash::skip);
}

// Over a live socket: a job run gets a result frame, a refusal gets one without running, and a job
// this station already runs itself gets none.
TEST(SocketJobs, ResultFramesForRunsAndRefusalsNoneForASkip) {
  Rig rig;
  rig.http->setHandler([&](const SeenRequest& req) -> base::Result<HttpAnswer> {
    if (base::endsWith(req.url, "/self-jobs")) {
      bool local = Json::parse(req.body).contains("run");
      return json(201, {{"id", local ? 7 : 9}, {"kind", "install"}, {"run", local ? "local" : ""}});
    }
    return json(200, {{"reference", "REF"}});
  });
  const Json payload = {{"serial", "R58"}};
  // Before the session: one install runs here, one waits for a socket that is then missed.
  ASSERT_TRUE(rig.client->SelfJob(background(), "install", &payload).ok());
  rig.client->waitForJobs();
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketFlowing);
  ASSERT_TRUE(rig.client->SelfJob(background(), "install", &payload).ok());
  ClientTestPeer::setRoads(*rig.client, ClientTestPeer::Road::socketMissed);

  ASSERT_TRUE(rig.store->Save(dealer()).ok());
  auto conn = std::make_shared<FakeConn>(rig.clock.manual);
  rig.dialer->willAccept(conn);
  auto [ctx, cancel] = base::Context::withCancel(background());
  std::thread session([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  ASSERT_TRUE(conn->waitSent(1));
  conn->push(R"({"type":"job","job_id":7,"kind":"install","payload":{"serial":"R58"}})");
  conn->push(R"({"type":"job","job_id":9,"kind":"install","payload":{"serial":"R58"}})");
  conn->push(R"({"type":"job","job_id":10,"kind":"adb","staff":true,"payload":{"serial":"S","args":["get-state"]}})");
  conn->push(R"({"type":"job","job_id":11,"kind":"backup"})");
  ASSERT_TRUE(conn->waitSent(4));
  cancel();
  session.join();
  rig.client->waitForJobs();

  std::map<std::int64_t, Json> results;
  for (const std::string& text : conn->sent()) {
    Json f = Json::parse(text);
    if (f["type"] == "result") results[f["job_id"].get<std::int64_t>()] = f["payload"];
  }
  while (auto f = ClientTestPeer::results(*rig.client).tryPop()) results[f->JobID] = f->Payload;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[9], (Json{{"ok", false}, {"refused", true},
                              {"error", "this computer stopped waiting for that step when its connection could not hold " +
                                            kEm + " start it again"}}));
  EXPECT_EQ(results[10], (Json{{"ok", true}, {"data", {{"stdout", "fine\n"}, {"stderr", ""}, {"exit_code", 0}, {"truncated", false}}}}));
  EXPECT_EQ(results[11]["error"], "this version of the program does not know the job \"backup\" " + kEm + " update it");
}

TEST(SocketJobs, AResultFinishedAfterASignOutIsNotSentForTheNextSignIn) {
  Rig rig;
  rig.http->setHandler([](const SeenRequest& req) -> base::Result<HttpAnswer> {
    if (req.method == "DELETE") return json(200, Json::object());
    if (base::endsWith(req.url, "/pair/start"))
      return json(200, {{"device_code", "d"}, {"user_code", "C"}, {"interval", 5}, {"expires_in", 600}});
    return json(400, {{"error", "authorization_pending"}});
  });
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool entered = false, released = false;
  rig.answer = [&](const std::vector<std::string>& args) {
    if (args.back() == "get-state") {
      std::unique_lock lock(gateMu);
      entered = true;
      gateCv.notify_all();
      gateCv.wait(lock, [&] { return released; });
    }
    return exited(0, "device\n");
  };
  ASSERT_TRUE(rig.store->Save(dealer()).ok());
  auto conn = std::make_shared<FakeConn>(rig.clock.manual);
  rig.dialer->willAccept(conn);
  auto [ctx, cancel] = base::Context::withCancel(background());
  std::thread session([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  ASSERT_TRUE(conn->waitSent(1));
  conn->push(R"({"type":"job","job_id":12,"kind":"adb","staff":true,"payload":{"serial":"S","args":["get-state"]}})");
  {
    std::unique_lock lock(gateMu);
    ASSERT_TRUE(gateCv.wait_for(lock, 10s, [&] { return entered; }));
  }
  EXPECT_TRUE(rig.client->SignOut(background()).ok());
  {
    std::lock_guard lock(gateMu);
    released = true;
  }
  gateCv.notify_all();
  rig.client->waitForJobs();
  EXPECT_EQ(ClientTestPeer::results(*rig.client).size(), 0u)
      << "a result of the signed-out station waits for the next sign-in";
  cancel();
  session.join();
  for (const std::string& text : conn->sent()) EXPECT_EQ(Json::parse(text)["type"], "hello") << text;
}

// With no thread to be had, a socket job is refused at once: run on the socket's reader instead,
// a long job would leave the socket unread past its read limit.
TEST(SocketJobs, AJobWithoutAThreadOfItsOwnIsRefusedNotRunOnTheReader) {
  Rig rig;
  ClientTestPeer::failThreadStarts(*rig.client);
  ASSERT_TRUE(rig.store->Save(dealer()).ok());
  auto conn = std::make_shared<FakeConn>(rig.clock.manual);
  rig.dialer->willAccept(conn);
  auto [ctx, cancel] = base::Context::withCancel(background());
  std::thread session([&, ctx = ctx] { (void)rig.client->Run(ctx); });
  ASSERT_TRUE(conn->waitSent(1));
  conn->push(R"({"type":"job","job_id":12,"kind":"adb","staff":true,"payload":{"serial":"S","args":["get-state"]}})");
  // The opening frame and then the refusal, which is why the result is read from index 1.
  ASSERT_TRUE(conn->waitSent(2));
  cancel();
  session.join();
  Json result = Json::parse(conn->sent()[1]);
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["job_id"], 12);
  EXPECT_EQ(result["payload"], (Json{{"ok", false}, {"refused", true},
                                     {"error", "this computer could not start that step " + kEm + " try again in a moment"}}));
  // The command did not run and the view still has its initial id, so the job was turned away
  // before any of its work began.
  EXPECT_TRUE(rig.adbCommands().empty());
  EXPECT_EQ(rig.job().ID, 0);
}

// Once waitForJobs returns the client may be destroyed, so a job's thread must hold nothing of the
// job by then: its captures (the job's context among them) went with a job thread still unwinding.
TEST(SocketJobs, NothingAJobHoldsOutlivesItsEnd) {
  Rig rig;
  std::vector<std::function<void()>> held;
  ClientTestPeer::holdThreadStarts(*rig.client, held);
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> alive = probe;
  ASSERT_TRUE(ClientTestPeer::spawnJob(*rig.client, [probe = std::move(probe)] { EXPECT_EQ(*probe, 0); }));
  ASSERT_EQ(held.size(), 1u);
  held.front()();  // the job thread's whole run, its own function object still standing
  rig.client->waitForJobs();
  EXPECT_TRUE(alive.expired()) << "the job counted as ended while its thread still held what the job held";
}

TEST(LookAgain, RecordsTheRestartAndRestartsADB) {
  Rig rig;
  rig.answer = [](const std::vector<std::string>& args) {
    return args[0] == "start-server" ? ADBRun{"", " cannot bind\n", 1, {}} : exited(0);
  };
  (void)rig.changed();
  EXPECT_EQ(rig.client->LookAgain(background()).text(), "the phone helper did not start again (1): cannot bind");
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).cable.restartAt, rig.clock.manual.now());
  }
  EXPECT_TRUE(rig.changed());
  EXPECT_EQ(rig.adbCommands(), (std::vector<std::string>{"kill-server", "start-server"}));
}

// A null or missing list reads as empty, while a value of another type is an error, so a broken
// answer is not mistaken for an empty list.
TEST(Identities, TheServiceList) {
  Rig rig;
  struct Case {
    std::string body;
    std::string want;  // the list, or the error
  } cases[] = {
      {R"({"identities":[{"vid":1}]})", R"([{"vid":1}])"},
      {R"({"identities":null})", "[]"},
      {R"({})", "[]"},
      {R"({"identities":"all"})", "Tamsel Vaze sent USB identities this program cannot read"},
  };
  for (const Case& c : cases) {
    rig.http->setHandler([&](const SeenRequest&) { return base::Result<HttpAnswer>(HttpAnswer{200, c.body}); });
    auto ids = rig.client->identities(background());
    EXPECT_EQ(ids.ok() ? ids->dump() : ids.error().text(), c.want) << c.body;
  }
  rig.http->setHandler([](const SeenRequest&) { return json(200, {{"code", "C-1"}}); });
  EXPECT_EQ(*rig.client->installCode(background()), "C-1");
  EXPECT_EQ(rig.http->requests().back().body, "{}");
}

}  // namespace
}  // namespace station
