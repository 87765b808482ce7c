// The job runner on a manual clock: the adb server start and restart, adb commands run as real
// child processes, the "adb" and "devices" jobs, and finding a job's phone.
#include "station/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/watch.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::programPath;

// A stand-in for runADB: answers by the arguments joined with spaces, records every call.
struct FakeRunADB {
  // Besides the joined arguments, each record keeps the limit passed in and the manual clock's
  // time at the call, so a test can check how long a command was allowed and when it was issued.
  struct Call {
    base::Duration limit;
    std::string args;
    base::TimePoint at;
  };
  // Held by reference, so the clock has to outlive this object; the fixture below declares its
  // clock before its fake.
  base::Clock& clock;
  std::map<std::string, ADBRun> answers;  // unlisted commands exit 0 printing nothing
  // Guards the record when commands come from several threads. The tests also set answers and read
  // or clear calls directly, without the lock, which is sound because they do so while no command
  // is running.
  std::mutex mu;
  std::vector<Call> calls;

  // The lookup needs the whole joined line to match exactly. Joining loses the argument
  // boundaries: {"a b"} and {"a", "b"} both give "a b", so tests about boundaries run a real child
  // program instead.
  ADBRun operator()(const base::Ctx&, base::Duration limit, const std::vector<std::string>& args) {
    std::string joined = base::join(args, " ");
    std::lock_guard lock(mu);
    calls.push_back({limit, joined, clock.now()});
    auto it = answers.find(joined);
    return it == answers.end() ? ADBRun{"", "", 0, {}} : it->second;
  }
  // Returns a copy made under the lock, so it can be called while another thread is still issuing
  // commands.
  std::vector<std::string> commands() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.args);
    return out;
  }
};

// A command that ran to its end. A non-zero code still carries no error, which is how execADB
// reports it too.
ADBRun exited(int code, std::string out = "", std::string err = "") { return {std::move(out), std::move(err), code, {}}; }
// A command that did not finish or could not run: exit code -1 with an error set. The optional
// output is what it printed before it failed.
ADBRun failed(const std::string& text, std::string out = "") { return {std::move(out), "", -1, base::Error(text)}; }

// A Jobs on a manual clock whose adb is child_log, which writes each run's arguments to a file.
class JobsTest : public testing::Test {
 protected:
  base::ManualClock clock;
  fs::path dir = testing_support::tempDir("jobs");
  fs::path logPath = dir / "adb.log";
  testing_support::ScopedEnv logEnv{"CHILD_LOG_PATH", logPath.string()};
  installer::ADB adb{programPath("child_log"), dir, &clock};
  FakeRunADB fake{clock};
  // What the jobs run adb with, ask about port 5038 with and ask whether another adb holds the
  // phones with; unset: the real ones. Set them before the jobs use them.
  RunADB runADB;
  std::function<bool()> bridgeUp;
  std::function<bool(const base::Ctx&)> otherADBHoldsPhone;
  Jobs jobs{
      {.adb = &adb,
       .clock = &clock,
       .runADB = [this](const base::Ctx& c, base::Duration d,
                        const std::vector<std::string>& a) { return runADB ? runADB(c, d, a) : jobs.execADB(c, d, a); },
       .bridgeUp = [this] { return bridgeUp ? bridgeUp() : jobs.bridgeListening(); },
       .otherADBHoldsPhone =
           [this](const base::Ctx& c) {
             return otherADBHoldsPhone ? otherADBHoldsPhone(c) : station::otherADBHoldsPhone(jobs, c);
           }}};

  void TearDown() override { fs::remove_all(dir); }

  void useFake() {
    runADB = [this](const base::Ctx& c, base::Duration d, const std::vector<std::string>& a) { return fake(c, d, a); };
  }
  // The runs of the real adb stand-in, one line of arguments each.
  std::vector<std::string> runs() {
    auto text = base::readFile(logPath);
    if (!text.ok()) return {};
    std::vector<std::string> lines = base::split(*text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  long starts() {
    auto all = runs();
    return std::count(all.begin(), all.end(), "start-server");
  }
};

base::Ctx background() { return base::Context::background(); }

// ---- the adb server ----

TEST_F(JobsTest, TwoCallersAtOnceStartTheServerOnce) {
  constexpr int kCallers = 4;
  // The callers start together through a mutex and a condition, not a std::latch: the Windows
  // build's library (GCC 12's, without a futex there) waits on a latch through a shared pool of
  // waiters that can miss the last arrival, and under wine one caller was left waiting for ever.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<base::Error> errors(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      {
        std::unique_lock lock(mu);
        if (++arrived == kCallers) cv.notify_all();
        cv.wait(lock, [&] { return arrived == kCallers; });
      }
      errors[i] = jobs.ensureADB(background());
    });
  }
  for (auto& t : callers) t.join();
  for (const base::Error& e : errors) EXPECT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(starts(), 1);
}

TEST_F(JobsTest, StartHasItsOwnLimitAndAFailedStartIsTriedAgain) {
  // The caller's context has already ended: the start does not depend on it.
  auto [ended, cancel] = base::Context::withCancel(background());
  cancel();
  adb.Path = programPath("child_hang");
  testing_support::Rendezvous ready;
  testing_support::ScopedEnv readyEnv("CHILD_READY_PATH", ready.path());
  base::Error first;
  // The init capture gives the thread its own copy of the ended context, which the main thread
  // goes on using after the join.
  std::thread caller([&, ended = ended] { first = jobs.ensureADB(ended); });
  // The pid arrives from the child itself, so the clock is not moved until a start is really under
  // way.
  long pid = ready.receivePid();
  ASSERT_GT(pid, 0);
  clock.advance(30s);
  caller.join();
  EXPECT_EQ(first.text(), "adb start-server timed out after 30s");
  EXPECT_TRUE(testing_support::waitGone(pid));

  // With a program that exits, the failed start is tried again and succeeds. The second call finds
  // the server marked as started and runs nothing, so the count stays at 1 until forgetADBStarted
  // clears the mark.
  adb.Path = programPath("child_log");
  EXPECT_TRUE(jobs.ensureADB(ended).ok());
  EXPECT_TRUE(jobs.ensureADB(ended).ok());
  EXPECT_EQ(starts(), 1);
  jobs.forgetADBStarted();  // the phone watch found the server gone
  EXPECT_TRUE(jobs.ensureADB(ended).ok());
  EXPECT_EQ(starts(), 2);
}

TEST_F(JobsTest, StopEndsAStartUnderWayAndRefusesLaterOnes) {
  adb.Path = programPath("child_hang");
  testing_support::Rendezvous ready;
  testing_support::ScopedEnv readyEnv("CHILD_READY_PATH", ready.path());
  auto starting = std::async(std::launch::async, [&] { return jobs.ensureADB(background()); });
  long pid = ready.receivePid();
  ASSERT_GT(pid, 0);
  jobs.stop();  // the manual clock stands still: only the stop can end this start
  // These 20 seconds are real time, unlike the manual clock's, and only bound how long the test
  // waits for the stop to take effect.
  ASSERT_EQ(starting.wait_for(20s), std::future_status::ready) << "shutdown would wait out the whole start";
  // An Error is true when it holds an error, so this expects the interrupted start to report a
  // failure.
  EXPECT_TRUE(starting.get()) << "a cancelled start counted as started";
  EXPECT_TRUE(testing_support::waitGone(pid));

  adb.Path = programPath("child_log");
  // The path now names a program that would start and log at once, so the empty log below shows
  // that the refusal comes before any child is run.
  EXPECT_EQ(jobs.ensureADB(background()).text(), "the station is closing");
  EXPECT_EQ(starts(), 0) << "nothing starts the server after the closing";
}

TEST(JobsWithoutADB, SayItHasNone) {
  base::ManualClock clock;
  Jobs jobs({.clock = &clock});
  EXPECT_EQ(jobs.ensureADB(background()).text(), "this program has no adb inside it");
  ADBRun run = jobs.execADB(background(), 10s, {"devices"});
  EXPECT_EQ(run.error.text(), "this program has no adb inside it");
  EXPECT_EQ(run.exitCode, -1);
  installer::ADB unextracted;
  Jobs empty({.adb = &unextracted, .clock = &clock});
  EXPECT_EQ(empty.ensureADB(background()).text(), "this program has no adb inside it");
  EXPECT_EQ(empty.execADB(background(), 10s, {"devices"}).error.text(), "this program has no adb inside it");
}

TEST_F(JobsTest, LookAgainWaitsForAStartUnderWay) {
  adb.Path = programPath("child_hang");
  testing_support::Rendezvous ready;
  testing_support::ScopedEnv readyEnv("CHILD_READY_PATH", ready.path());
  // The two paths are kept apart on purpose: the first start hangs in a real child, while the
  // restart's kill-server and start-server go through runADB and are recorded by fake with their
  // times.
  useFake();
  const base::TimePoint t0 = clock.now();
  base::Error started;
  std::thread job([&] { started = jobs.ensureADB(background()); });
  ASSERT_GT(ready.receivePid(), 0);  // the start is under way and holds the start lock

  // Set just before the call, so the empty command list checked below is an early look only. The
  // proof that the restart waited is the time recorded with kill-server, which must be at least t0
  // + 30s.
  std::atomic<bool> entered{false};
  // Begins as an error so that a restart that never reported back could not pass for a success.
  base::Error restarted = base::Error("not run");
  std::thread dealer([&] {
    entered = true;
    restarted = jobs.LookAgain(background());
  });
  while (!entered) std::this_thread::yield();
  EXPECT_TRUE(fake.commands().empty());
  clock.advance(30s);  // the start gives up; only then may the restart begin
  job.join();
  dealer.join();
  EXPECT_EQ(started.text(), "adb start-server timed out after 30s");
  EXPECT_TRUE(restarted.ok()) << restarted.text();
  ASSERT_EQ(fake.commands(), (std::vector<std::string>{"kill-server", "start-server"}));
  EXPECT_EQ(fake.calls[0].limit, 10s);
  EXPECT_EQ(fake.calls[1].limit, 30s);
  EXPECT_GE(fake.calls[0].at, t0 + 30s);
  // The restart counts as started: the next job does not start the server again.
  adb.Path = programPath("child_log");
  // The program now logs its runs, so a second start would be counted; a count of 0 shows that the
  // restart through runADB set the same started mark that ensureADB reads.
  EXPECT_TRUE(jobs.ensureADB(background()).ok());
  EXPECT_EQ(starts(), 0);
}

TEST_F(JobsTest, LookAgainOutcomes) {
  struct Case {
    ADBRun kill, start;
    std::string want;
    bool startedAfter;
  } cases[] = {
      {failed("adb did not finish within 10s"), exited(0), "", true},
      {exited(0), exited(1, "", "\n  cannot bind 'tcp:5037'\n"), "the phone helper did not start again (1): cannot bind 'tcp:5037'", false},
      {exited(0), failed("adb did not finish within 30s"), "adb did not finish within 30s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    fs::remove(logPath);
    FakeRunADB script{clock};
    script.answers = {{"kill-server", c.kill}, {"start-server", c.start}};
    Jobs fresh({.adb = &adb,
                .clock = &clock,
                .runADB = [&](const base::Ctx& x, base::Duration d, const std::vector<std::string>& a) {
                  return script(x, d, a);
                }});
    EXPECT_TRUE(fresh.ensureADB(background()).ok());
    EXPECT_EQ(fresh.LookAgain(background()).text(), c.want);
    EXPECT_TRUE(fresh.ensureADB(background()).ok());
    // A failed restart leaves the server not started, so the next job starts it.
    EXPECT_EQ(starts(), c.startedAfter ? 1 : 2);
  }
}

// ---- running adb ----

TEST_F(JobsTest, ExecADBKeepsTheFirstMebibyteOfEachStream) {
  adb.Path = programPath("child_flood");
  // Asks for 3 << 20 = 3145728 bytes, three times what is kept. The clean exit checked below shows
  // that going over the cap is not an error: the rest is dropped.
  ADBRun run = jobs.execADB(background(), 20s, {"both", std::to_string(3 << 20)});
  ASSERT_TRUE(run.error.ok()) << run.error.text();
  EXPECT_EQ(run.exitCode, 0);
  for (const std::string* stream : {&run.out, &run.err}) {
    ASSERT_EQ(stream->size(), 1048576u);
    bool pattern = true;
    // Byte i must be 'a' + i % 26, so byte 26 is 'a' again and the last kept byte, 1048575, is
    // 'v'. This shows that the kept part is the start of the stream without gaps, which the size
    // alone would not. The loop ends at the first mismatch, so there is one failure and not a
    // million.
    for (std::size_t i = 0; i < stream->size() && pattern; ++i) pattern = (*stream)[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(pattern);
  }
}

TEST_F(JobsTest, ExecADBKillsAHangingCommandAtItsLimit) {
  adb.Path = programPath("child_hang");
  // Two limits, because the message spells the duration out: 10 seconds reads "10s", while 2
  // minutes reads "2m0s".
  for (auto [limit, text] : {std::pair{base::Duration(10s), "10s"}, std::pair{base::Duration(2min), "2m0s"}}) {
    testing_support::Rendezvous ready;
    testing_support::ScopedEnv readyEnv("CHILD_READY_PATH", ready.path());
    ADBRun run;
    std::thread t([&, limit = limit] { run = jobs.execADB(background(), limit, {"shell", "sleep"}); });
    long pid = ready.receivePid();
    ASSERT_GT(pid, 0);
    // Stops one millisecond short of the limit, so that a kill that comes too early is told apart
    // from one that comes on time. The next advance reaches the limit exactly.
    clock.advance(limit - 1ms);
    EXPECT_TRUE(clock.pending() > 0);  // still running just before its limit
    clock.advance(1ms);
    t.join();
    EXPECT_EQ(run.error.text(), std::string("adb did not finish within ") + text);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_EQ(run.out, "waiting\n");  // what it printed before it was killed
    EXPECT_TRUE(testing_support::waitGone(pid));
  }
}

TEST_F(JobsTest, ExecADBExitCodesArgumentsAndEnvironment) {
  adb.Path = programPath("child_exit");
  ADBRun run = jobs.execADB(background(), 20s, {"3"});
  EXPECT_TRUE(run.error.ok());  // a non-zero exit is for the handler to judge
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "out 1\nout 2\n");
  EXPECT_EQ(run.err, "err 1\nerr 2\n");

  // This child prints each argument in brackets on its own line. "A B" stays one argument, the
  // semicolon is not taken by a shell, and the empty last argument is still passed on.
  adb.Path = programPath("child_args");
  run = jobs.execADB(background(), 20s, {"-s", "A B", "shell", "echo x;y", ""});
  EXPECT_EQ(run.out, "[-s]\n[A B]\n[shell]\n[echo x;y]\n[]\n");

  // The variable is set to 1 in this process, yet the child sees 0: execADB overrides the
  // inherited value instead of merely supplying a default.
  testing_support::ScopedEnv mdns("ADB_MDNS", "1");
  adb.Path = programPath("child_env");
  EXPECT_EQ(jobs.execADB(background(), 20s, {"ADB_MDNS"}).out, "ADB_MDNS=0\n");

  // A program that cannot be launched is reported like one that was killed, with an error and exit
  // code -1, so callers have to look at the error before the code.
  adb.Path = dir / "no-such-adb";
  run = jobs.execADB(background(), 20s, {"devices"});
  EXPECT_FALSE(run.error.ok());
  EXPECT_EQ(run.exitCode, -1);
}

TEST(JobsRun, UnknownKindIsRefused) {
  base::ManualClock clock;
  Jobs jobs({.clock = &clock});
  for (std::string kind : {"reboot", "", "Devices"}) {
    Result r = jobs.Run(background(), Frame{"job", 4, kind});
    EXPECT_TRUE(r.Refused);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, "unknown job " + kind);
  }
  Result s = Jobs::stopped("copy", "could not stage the build: disk full");
  EXPECT_EQ(s.toJson(), (Json{{"ok", false}, {"error", "could not stage the build: disk full"}, {"step", "copy"}, {"fault", true}}));
}

// ---- the "adb" job ----

TEST_F(JobsTest, ADBJobRefusesBadInputBeforeTouchingADB) {
  useFake();
  const std::string needs = "an adb job needs a serial and an argument list";
  const std::string onlyList =
      "an adb job may only use: shell, get-state, get-serialno, get-devpath, reboot, logcat, uninstall "
      "\xE2\x80\x94 each acts on the phone, never on this computer";
  // The cases fall in two groups. Wrong shapes get the first message; this includes a blank
  // serial, an empty list, and a timeout that is text, a fraction or too large for a signed 64-bit
  // number. Well-formed jobs get the second when the first argument is not an allowed command: the
  // match is case-sensitive, and an adb option placed before "shell" does not get past it. The
  // messages are held by reference and must outlive the table.
  struct Case {
    const char* payload;
    const std::string& want;
  } cases[] = {
      {"null", needs},
      {"[]", needs},
      {R"("shell")", needs},
      {"{}", needs},
      {R"({"serial":"S"})", needs},
      {R"({"args":["shell"]})", needs},
      {R"({"serial":" \t ","args":["shell"]})", needs},
      {R"({"serial":5,"args":["shell"]})", needs},
      {R"({"serial":"S","args":"shell"})", needs},
      {R"({"serial":"S","args":[]})", needs},
      {R"({"serial":"S","args":["shell",1]})", needs},
      {R"({"serial":"S","args":["shell"],"timeout_s":"5"})", needs},
      {R"({"serial":"S","args":["shell"],"timeout_s":1.5})", needs},
      {R"({"serial":"S","args":["shell"],"timeout_s":18446744073709551615})", needs},
      {R"({"serial":"S","args":["push","evil.apk","/sdcard/"]})", onlyList},
      {R"({"serial":"S","args":["Shell"]})", onlyList},
      {R"({"serial":"S","args":["-H","10.0.0.9","shell"]})", onlyList},
      {R"({"serial":"S","args":["kill-server"]})", onlyList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Result r = jobs.adbJob(background(), Json::parse(c.payload));
    // Refused marks a job turned away before it ran, so there is no Data; a command that ran and
    // failed has Data and is not Refused, as the failure test below shows.
    EXPECT_TRUE(r.Refused);
    EXPECT_EQ(r.Error, c.want);
    EXPECT_FALSE(r.Data.has_value());
  }
  EXPECT_TRUE(fake.commands().empty());
  EXPECT_TRUE(runs().empty());  // not even the server was started
}

TEST_F(JobsTest, ADBJobRunsOnThePhoneWithinItsLimit) {
  useFake();
  // A missing, null, zero or negative timeout gives the default of 120 seconds. Values from 1 to
  // 600 are taken as they are, and larger ones are cut to 600, so 3600 becomes 600s.
  struct Case {
    const char* timeout;  // the "timeout_s" member, or empty for none
    base::Duration limit;
  } cases[] = {{"", 120s}, {R"(,"timeout_s":null)", 120s}, {R"(,"timeout_s":0)", 120s}, {R"(,"timeout_s":-7)", 120s},
               {R"(,"timeout_s":1)", 1s}, {R"(,"timeout_s":5)", 5s}, {R"(,"timeout_s":600)", 600s},
               {R"(,"timeout_s":3600)", 600s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    // The same fake serves every case, so the calls are cleared; otherwise calls[0] would still be
    // the first case's command and limit.
    fake.calls.clear();
    fake.answers["-s SER shell getprop"] = exited(0, "[ro.x]: [1]\n", "");
    // The serial is sent with blanks and a newline around it, but the expected command has plain
    // "SER": it is trimmed before it goes after -s.
    Result r = jobs.adbJob(background(), Json::parse(std::string(R"({"serial":"  SER\n","args":["shell","getprop"])") +
                                                     c.timeout + "}"));
    ASSERT_EQ(fake.commands(), std::vector<std::string>{"-s SER shell getprop"});
    EXPECT_EQ(fake.calls[0].limit, c.limit);
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.Data, (Json{{"stdout", "[ro.x]: [1]\n"}, {"stderr", ""}, {"exit_code", 0}, {"truncated", false}}));
  }
  // Eight jobs ran on this one Jobs, and the server was started for the first of them only.
  EXPECT_EQ(starts(), 1);
}

TEST_F(JobsTest, ADBJobReportsFailuresWithTheOutput) {
  useFake();
  const std::string mib(1048576, 'x');
  struct Case {
    ADBRun run;
    bool ok;
    std::string error;
    bool truncated;
  } cases[] = {
      {exited(2, "partial", "error: device offline"), false, "adb exited 2", false},
      {failed("adb did not finish within 5s", "half"), false, "adb did not finish within 5s", false},
      {exited(0, mib), true, "", true},
      {exited(0, "", mib), true, "", true},
      {exited(0, mib.substr(1), mib.substr(1)), true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fake.answers["-s S logcat -d"] = c.run;
    Result r = jobs.adbJob(background(), Json{{"serial", "S"}, {"args", {"logcat", "-d"}}, {"timeout_s", 5}});
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_FALSE(r.Refused);
    EXPECT_EQ(r.Error, c.error);
    ASSERT_TRUE(r.Data.has_value());
    EXPECT_EQ((*r.Data)["stdout"], c.run.out);
    EXPECT_EQ((*r.Data)["stderr"], c.run.err);
    EXPECT_EQ((*r.Data)["exit_code"], c.run.exitCode);
    EXPECT_EQ((*r.Data)["truncated"], c.truncated);
  }

  Jobs without({.clock = &clock});
  Result r = without.adbJob(background(), Json{{"serial", "S"}, {"args", {"reboot"}}});
  EXPECT_EQ(r.Error, "this program has no adb inside it");
  EXPECT_FALSE(r.Refused);
  EXPECT_FALSE(r.Data.has_value());
}

TEST_F(JobsTest, ADBJobEndToEndWithARealProgram) {
  adb.Path = programPath("child_args");
  // Nothing is replaced here, so this covers the default path from adbJob to a child process: "-s
  // SER" comes first and "a b" arrives as one argument.
  Result r = jobs.adbJob(background(), Json{{"serial", "SER"}, {"args", {"shell", "getprop", "a b"}}});
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ((*r.Data)["stdout"], "[-s]\n[SER]\n[shell]\n[getprop]\n[a b]\n");
}

// ---- the "devices" job ----

const char* kTwoPhones =
    "List of devices attached\n"
    "R58M123   device usb:1-1 product:dura model:E4610 device:E4610 transport_id:2\n"
    "ZX1       unauthorized usb:1-2 model:LM_X transport_id:3\n";

TEST_F(JobsTest, DevicesListsEveryPhoneAndDescribesTheReadyOnes) {
  useFake();
  fake.answers["devices -l"] = exited(0, kTwoPhones);
  bridgeUp = [] {
    ADD_FAILURE() << "the other adb is looked for only when no phone is listed";
    return true;
  };
  Result r = jobs.devices(background());
  EXPECT_TRUE(r.OK);
  // The ready phone was described (by the stand-in, which answers nothing); the other keeps what
  // the list said.
  EXPECT_EQ(r.Data, (Json{{"phones", {{{"serial", "R58M123"}, {"state", "device"}},
                                      {{"serial", "ZX1"}, {"state", "unauthorized"}, {"model", "LM_X"}}}}}));
  EXPECT_EQ(fake.calls[0].limit, 20s);
  EXPECT_EQ(runs(), (std::vector<std::string>{"start-server", "-s R58M123 shell getprop ro.product.model",
                                              "-s R58M123 shell getprop ro.product.manufacturer",
                                              "-s R58M123 shell getprop ro.product.device",
                                              "-s R58M123 shell getprop ro.build.version.release"}));
}

TEST_F(JobsTest, DevicesNotesAnotherADBHoldingThePhones) {
  const std::string note =
      "Another adb program on this computer (port 5038) is holding the phones. Close it, then look again.";
  struct Case {
    bool bridge;
    ADBRun other;
    bool noted;
  } cases[] = {
      {true, exited(0, "List of devices attached\nR58M123\tdevice\n"), true},
      {true, exited(0, "List of devices attached\n\n"), false},
      {true, exited(1, "R58M123\tdevice\n"), false},
      {true, failed("adb did not finish within 10s", "R58M123\tdevice\n"), false},
      {false, exited(0, "R58M123\tdevice\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other.out);
    FakeRunADB script{clock};
    script.answers = {{"devices -l", exited(0, "List of devices attached\n\n")}, {"-P 5038 devices", c.other}};
    runADB = [&](const base::Ctx& x, base::Duration d, const std::vector<std::string>& a) { return script(x, d, a); };
    bridgeUp = [&] { return c.bridge; };
    Result r = jobs.devices(background());
    EXPECT_TRUE(r.OK);
    EXPECT_EQ((*r.Data)["phones"], Json::array());
    EXPECT_EQ(r.Data->contains("notes"), c.noted);
    if (c.noted) {
      EXPECT_EQ((*r.Data)["notes"], Json::array({note}));
    }
    if (c.bridge) {
      ASSERT_EQ(script.commands(), (std::vector<std::string>{"devices -l", "-P 5038 devices"}));
      EXPECT_EQ(script.calls[1].limit, 10s);
    } else {
      EXPECT_EQ(script.commands(), std::vector<std::string>{"devices -l"});
    }
  }
}

// The service's side for the USB identities: the jobs get a client that asks it.
struct WithService {
  // The order of the members matters: the store is built inside dir, and the client takes the
  // store, the ui and the http object, so it comes last and is destroyed first.
  fs::path dir = testing_support::tempDir("jobs-service");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  std::shared_ptr<testing_support::FakeHttp> http = std::make_shared<testing_support::FakeHttp>();
  Client client;
  // The client is handed the Jobs under test, and through this link devices() can ask for the USB
  // identities. The Jobs has to outlive this object.
  WithService(Jobs& jobs, base::ManualClock& clock)
      : client(*store, ui, &jobs, Config{"http://svc.test"},
               ClientDeps{&clock, http, std::make_shared<testing_support::FakeDialer>(clock)}) {}
  ~WithService() { fs::remove_all(dir); }
};

TEST_F(JobsTest, DevicesNeverFailsEveryProblemIsANote) {
  const Json ids = Json::parse(R"([{"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo"}])");
  const Json states = Json::parse(
      R"([{"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo","present":true,"driver":"WinUSB"}])");
  struct Case {
    std::string name;
    bool adbStarts;
    ADBRun list;
    int identitiesStatus;
    bool presenceOK;
    Json want;
  } cases[] = {
      {"adb cannot start", false, {}, 200, true,
       {{"usb", states}, {"notes", {"adb: this program has no adb inside it"}}}},
      {"listing fails", true, failed("adb did not finish within 20s", "ZX1\toffline\n"), 200, true,
       {{"phones", {{{"serial", "ZX1"}, {"state", "offline"}}}},
        {"usb", states},
        {"notes", {"adb: adb did not finish within 20s"}}}},
      {"service refuses", true, exited(0, ""), 500, true,
       {{"phones", Json::array()}, {"notes", {"usb identities: Tamsel Vaze refused (500)"}}}},
      {"platform fails", true, exited(0, ""), 200, false,
       {{"phones", Json::array()}, {"notes", {"usb: the device tree cannot be read"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunADB script{clock};
    script.answers = {{"devices -l", c.list}};
    Json asked;
    Jobs subject({.adb = c.adbStarts ? &adb : nullptr,
                  .clock = &clock,
                  .runADB = [&](const base::Ctx& x, base::Duration d,
                                const std::vector<std::string>& a) { return script(x, d, a); },
                  .bridgeUp = [] { return false; },
                  .usbPresence = [&](const Json& list) -> base::Result<Json> {
                    asked = list;
                    if (!c.presenceOK) return base::Error("the device tree cannot be read");
                    return states;
                  }});
    WithService service(subject, clock);
    service.http->setHandler([&](const testing_support::SeenRequest& req) -> base::Result<HttpAnswer> {
      EXPECT_EQ(req.url, "http://svc.test/api/v1/tamsel-station/usb-identities");
      return HttpAnswer{c.identitiesStatus, Json{{"identities", ids}}.dump()};
    });
    Result r = subject.devices(background());
    EXPECT_TRUE(r.OK);
    EXPECT_FALSE(r.Refused);
    EXPECT_EQ(r.Data, c.want);
    if (c.presenceOK && c.identitiesStatus == 200) {
      EXPECT_EQ(asked, ids);
    }
  }
}

// ---- finding the job's phone ----

TEST(SerialFrom, TakesATrimmedNonBlankString) {
  struct Case {
    const char* payload;
    std::string want;  // empty: the error
  } cases[] = {
      {R"({"serial":"R58M123"})", "R58M123"}, {R"({"serial":" \tR58M123\r\n","x":1})", "R58M123"},
      {R"({"serial":""})", ""},               {R"({"serial":"  "})", ""},
      {R"({"serial":12})", ""},               {R"({"serial":null})", ""},
      {R"({})", ""},                          {R"(["R58M123"])", ""},
      {"null", ""},                           {R"("R58M123")", ""},
  };
  for (const Case& c : cases) {
    auto got = serialFrom(Json::parse(c.payload));
    if (c.want.empty()) {
      EXPECT_EQ(got.error().text(), "the job does not say which phone") << c.payload;
    } else {
      // On an unexpected failure this compares the error's text instead of reading a missing
      // value, so the test output says why the serial was not found.
      EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want) << c.payload;
    }
  }
}

TEST_F(JobsTest, FindPhoneAndTheResultOfAPhoneNotReady) {
  useFake();
  fake.answers["devices -l"] = exited(0,
                                      "List of devices attached\n"
                                      "SER2\tdevice\n"
                                      "ser\tdevice\n"
                                      "SER\tunauthorized usb:1-1 transport_id:4\n"
                                      "OFF\toffline\n"
                                      "OK1\tdevice usb:1-3 model:E4610\n");
  std::atomic<int> otherAsked{0};
  bool otherHolds = false;
  otherADBHoldsPhone = [&](const base::Ctx&) {
    ++otherAsked;
    return otherHolds;
  };
  struct Case {
    std::string serial;
    bool other;
    std::string state;  // of the device returned
    std::string error;
    std::string guide;
    bool fault;
  } cases[] = {
      {"SER", false, "unauthorized", "phone SER is unauthorized, not ready", "asking", false},
      {"OFF", false, "offline", "phone OFF is offline, not ready", "", false},
      {"GONE", false, "", "phone GONE is not plugged in to this computer", "", false},
      {"GONE", true, "", "phone GONE is not plugged in to this computer", "other_adb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + base::boolText(c.other));
    otherHolds = c.other;
    otherAsked = 0;
    FoundPhone found = jobs.findPhone(background(), c.serial);
    EXPECT_EQ(found.device.State, c.state);
    EXPECT_EQ(found.device.Serial, c.state.empty() ? "" : c.serial);
    EXPECT_EQ(found.error.text(), c.error);
    const notPluggedError* missing = found.error.as<notPluggedError>();
    EXPECT_EQ(missing ? missing->serial : "", c.state.empty() ? c.serial : "");
    Result r = jobs.phoneNotReady(background(), found.error, found.device);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Step, "check");
    EXPECT_EQ(r.guide, c.guide);
    EXPECT_EQ(r.Fault, c.fault);
    EXPECT_EQ(otherAsked.load(), c.state.empty() ? 1 : 0);  // asked only for a phone not listed
  }

  // A ready phone is described: no error, and its details come from the phone.
  FoundPhone ready = jobs.findPhone(background(), "OK1");
  EXPECT_TRUE(ready.error.ok()) << ready.error.text();
  EXPECT_EQ(ready.device.State, "device");
  EXPECT_EQ(runs().back(), "-s OK1 shell getprop ro.build.version.release");

  // A ready phone that cannot be described is the station's own fault.
  adb.Path = dir / "no-such-adb";
  FoundPhone undescribed = jobs.findPhone(background(), "OK1");
  EXPECT_EQ(undescribed.device.Serial, "OK1");
  ASSERT_FALSE(undescribed.error.ok());
  EXPECT_TRUE(base::startsWith(undescribed.error.text(), "adb -s OK1 shell getprop ro.product.model failed: "))
      << undescribed.error.text();
  Result r = jobs.phoneNotReady(background(), undescribed.error, undescribed.device);
  EXPECT_TRUE(r.Fault);
  EXPECT_EQ(r.guide, "");
}

TEST_F(JobsTest, FindPhoneFailuresBeforeTheListAreFaults) {
  Jobs without({.clock = &clock});
  FoundPhone found = without.findPhone(background(), "SER");
  EXPECT_EQ(found.error.text(), "this program has no adb inside it");
  Result r = without.phoneNotReady(background(), found.error, found.device);
  EXPECT_TRUE(r.Fault);
  EXPECT_EQ(r.Error, "this program has no adb inside it");

  useFake();
  fake.answers["devices -l"] = failed("adb did not finish within 20s", "SER\tdevice\n");
  found = jobs.findPhone(background(), "SER");
  EXPECT_EQ(found.error.text(), "adb did not finish within 20s");
  EXPECT_EQ(found.device, installer::Device{});
  EXPECT_TRUE(jobs.phoneNotReady(background(), found.error, found.device).Fault);
}

TEST(AnyPresent, OnlyAClearNothingThereIsFalse) {
  base::ManualClock clock;
  std::function<base::Result<Json>(const Json&)> presence;
  Jobs jobs({.clock = &clock, .usbPresence = [&](const Json& asked) { return presence(asked); }});
  const Json ids = Json::array({{{"vid", 1154}, {"pid", 2724}, {"mi", -1}, {"name", "Kyocera logo mode"}}});
  presence = [](const Json&) -> base::Result<Json> { return base::Error("the device tree cannot be read"); };
  EXPECT_TRUE(jobs.anyPresent(ids));  // the platform cannot tell
  struct Case {
    const char* states;
    bool want;
  } cases[] = {
      {R"([{"present":false},{"present":true}])", true},
      {R"([{"present":false},{"present":false}])", false},
      {R"([])", false},
      {R"([{"present":"yes"},{}])", false},
      {R"({"present":true})", true},  // not a list: nothing clear was said
  };
  for (const Case& c : cases) {
    presence = [&](const Json& asked) -> base::Result<Json> {
      EXPECT_EQ(asked, ids);
      return Json::parse(c.states);
    };
    EXPECT_EQ(jobs.anyPresent(ids), c.want) << c.states;
  }

  // Without a platform no USB reading is made at all, so nothing clear is ever said.
  Jobs without({.clock = &clock});
  auto read = without.readUSBPresence(ids);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "this program cannot read USB devices on this computer");
  EXPECT_TRUE(without.anyPresent(ids));
}

TEST(ConnectionData, AddsTheInstallerConnectionWhenKnown) {
  const Json data = {{"step", "push"}};
  // A missing function and one that returns an empty string both mean the connection is not known,
  // and the data comes back unchanged.
  EXPECT_EQ(connectionData(nullptr, data), data);
  EXPECT_EQ(connectionData([] { return std::string(); }, data), data);
  auto pinned = [] { return std::string("pinned"); };
  EXPECT_EQ(connectionData(pinned, data), (Json{{"step", "push"}, {"connection", "pinned"}}));
  // Null data becomes an object so that the connection can be stored. An array has no place for a
  // named member, so it is returned as it is and the connection is left out.
  EXPECT_EQ(connectionData(pinned, Json()), (Json{{"connection", "pinned"}}));
  EXPECT_EQ(connectionData(pinned, Json::array({1})), Json::array({1}));
}

}  // namespace
}  // namespace station
