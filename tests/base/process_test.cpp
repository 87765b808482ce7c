/*
 * Runs small child programs through runProcess and startProcess and checks what comes back:
 * output, exit code, the way the run ended and the error's text and identity. Tests that must act
 * while a child is alive use BackgroundRun for the blocking call and a Rendezvous through which
 * the child reports a process id. They take that id first, then cancel or advance the clock, then
 * call finish(). The ProcessDetail tests cover the capped buffer, environment merging and Windows
 * quoting directly, without starting a process.
 */
#include "base/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/text.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"

namespace base {
namespace {

using testing::HasSubstr;
using testing_support::programPath;
using testing_support::Rendezvous;
using testing_support::waitGone;

constexpr std::size_t MiB = 1024 * 1024;

Command command(std::string_view program, std::vector<std::string> args = {}) {
  Command c;
  c.program = programPath(program);
  c.args = std::move(args);
  return c;
}

// What child_flood writes: byte i is 'a' + i % 26.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Runs a command on its own thread under a cancellable context. Leaving scope cancels and joins,
// so a failed assertion never leaves a child behind.
class BackgroundRun {
 public:
  explicit BackgroundRun(Command cmd) {
    std::tie(ctx_, cancel_) = Context::withCancel(Context::background());
    // The thread owns its copy of the command. It writes result_, which may be read only after a
    // join.
    thread_ = std::thread([this, cmd = std::move(cmd)] { result_ = runProcess(ctx_, cmd); });
  }
  ~BackgroundRun() {
    // After a finished run this cancel changes nothing; during a run it is what lets the join
    // return.
    cancel_();
    if (thread_.joinable()) thread_.join();
  }
  void cancel() { cancel_(); }
  // Waits for the run to end but doesn't end it: for a child that hangs, cancel or advance the
  // clock first, or this blocks. The reference stays valid as long as this object.
  ProcessResult& finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Ctx ctx_;
  Cancel cancel_;
  ProcessResult result_;
  // Declared last, so the members the thread uses exist before it and are destroyed after it.
  std::thread thread_;
};

TEST(Process, KeepsTheFirstBytesOfAFloodAndLetsTheChildFinish) {
  struct Case {
    const char* stream;
    std::size_t bytes;
    Output output;
    bool truncated;
  };
  const Case cases[] = {
      {"out", 3 * MiB, Output::separate, true},
      {"err", 3 * MiB, Output::separate, true},
      {"both", 3 * MiB, Output::combined, true},
      {"out", MiB, Output::separate, false},  // exactly the limit is not truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stream << " " << c.bytes);
    Command cmd = command("child_flood", {c.stream, std::to_string(c.bytes)});
    cmd.output = c.output;
    cmd.outLimit = MiB;
    cmd.errLimit = MiB;
    // Exit code 0 shows that the child could write all 3 MiB though only 1 MiB is kept: the runner
    // goes on reading past the limit instead of closing or stalling the pipe.
    ProcessResult r = runProcess(Context::background(), cmd);
    EXPECT_TRUE(r.error.ok()) << r.error.text();
    EXPECT_EQ(r.ending, Ending::exited);
    EXPECT_EQ(r.exitCode, 0);
    bool onErr = std::string_view(c.stream) == "err";
    // Combined output arrives in out, so err is looked at only when the child writes to that
    // stream alone.
    const std::string& kept = onErr ? r.err : r.out;
    EXPECT_EQ(kept.size(), MiB);
    // Compared inside EXPECT_TRUE so that a failure doesn't print two strings of 1 MiB.
    EXPECT_TRUE(kept == pattern(MiB));
    EXPECT_EQ(onErr ? r.errTruncated : r.outTruncated, c.truncated);
    EXPECT_TRUE((onErr ? r.out : r.err).empty());
  }
}

TEST(Process, ReportsExitCodesWithGoTexts) {
  for (int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    ProcessResult r = runProcess(Context::background(), command("child_exit", {std::to_string(code)}));
    EXPECT_EQ(r.ending, Ending::exited);
    EXPECT_EQ(r.exitCode, code);
    // Output is kept for failing exit codes too.
    EXPECT_EQ(r.out, "out 1\nout 2\n");
    EXPECT_EQ(r.err, "err 1\nerr 2\n");
    if (code == 0) {
      EXPECT_TRUE(r.error.ok());
    } else {
      EXPECT_EQ(r.error.text(), cat("exit status ", code));
    }
  }
}

TEST(Process, CombinedOutputKeepsTheOrderOfWriting) {
  Command cmd = command("child_exit", {"0"});
  cmd.output = Output::combined;
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_EQ(r.out, "out 1\nerr 1\nout 2\nerr 2\n");
  EXPECT_EQ(r.err, "");
}

TEST(Process, HangingChildIsKilledAtItsLimitOnTheInjectedClock) {
  ManualClock clock;
  Rendezvous ready;
  Command cmd = command("child_hang");
  cmd.addEnv = {"CHILD_READY_PATH=" + ready.path()};
  cmd.timeLimit = 10s;
  cmd.clock = &clock;
  BackgroundRun run(cmd);
  long pid = ready.receivePid();
  ASSERT_GT(pid, 0);
  // The limit's timer must be armed before the clock moves; otherwise the 10s would count from a
  // later time.
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(9s);
  // A zero wait only looks: at 9s of 10s the child must still run.
  EXPECT_FALSE(waitGone(pid, std::chrono::milliseconds(0)));
  clock.advance(1s);
  ProcessResult& r = run.finish();
  EXPECT_EQ(r.ending, Ending::timedOut);
  EXPECT_EQ(r.exitCode, -1);
  // The text says how the process died, while the identity checked below says why, so callers can
  // tell a time limit from a cancel.
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_TRUE(r.error.is(errDeadlineExceeded));
  EXPECT_EQ(r.out, "waiting\n");  // what it printed before is kept
  EXPECT_TRUE(waitGone(pid));
}

TEST(Process, CancelKillsTheGrandchildrenToo) {
  Rendezvous ready;
  Command cmd = command("child_tree");
  cmd.addEnv = {"CHILD_READY_PATH=" + ready.path()};
  BackgroundRun run(cmd);
  // The id received is the grandchild's, not that of the process runProcess started.
  long grandchild = ready.receivePid();
  ASSERT_GT(grandchild, 0);
  run.cancel();
  ProcessResult& r = run.finish();
  EXPECT_EQ(r.ending, Ending::canceled);
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_TRUE(r.error.is(errCanceled));
  bool gone = waitGone(grandchild);
  EXPECT_TRUE(gone) << "the grandchild outlived the cancel";
  // Cleans up after a failure, so that the stray process doesn't outlive the test.
  if (!gone) testing_support::killProcess(grandchild);
}

TEST(Process, EndedContextStartsNothing) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  ProcessResult r = runProcess(ctx, command("child_exit", {"0"}));
  EXPECT_EQ(r.ending, Ending::canceled);
  // The text is the context's own, not "signal: killed", since there was no process to kill.
  EXPECT_EQ(r.error.text(), "context canceled");
  EXPECT_EQ(r.out, "");
}

TEST(Process, StandardInputIsWrittenInFullThenClosed) {
  std::string input = pattern(3 * MiB);  // more than the pipes hold: writing and reading interleave
  // The explicit length 6 keeps the NUL and what follows it. The tail also checks that line ends
  // pass unchanged.
  input += std::string("\r\n\0end", 6);
  Command cmd = command("child_stdin");
  cmd.input = input;
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
}

TEST(Process, ChildThatNeverReadsItsInputDoesNotBlockTheRun) {
  Command cmd = command("child_exit", {"0"});
  // The child exits with most of this unread, so writing it breaks off. That must neither block
  // the run nor turn a clean exit into an error.
  cmd.input = pattern(8 * MiB);
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.out, "out 1\nout 2\n");
}

TEST(Process, AddedEnvironmentReachesTheChild) {
  Command cmd = command("child_env", {"STATION_A", "STATION_B", "PATH"});
  // STATION_A is given twice and the later value, 2, wins.
  cmd.addEnv = {"STATION_A=1", "STATION_B=x y", "STATION_A=2"};
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_THAT(r.out, testing::StartsWith("STATION_A=2\nSTATION_B=x y\nPATH="));  // own PATH kept

  // Setting env replaces the inherited environment instead of adding to it, so even PATH is gone.
  cmd.env = std::vector<std::string>{"STATION_A=only"};
  cmd.addEnv.clear();
  r = runProcess(Context::background(), cmd);
  EXPECT_EQ(r.out, "STATION_A=only\nSTATION_B unset\nPATH unset\n");
}

TEST(Process, ArgumentsArriveOneByOneAndUnchanged) {
  // Covers an empty argument, quotes, trailing backslashes and text that a shell would expand or
  // run.
  const std::vector<std::string> args = {
      "",        "two words", "tab\there",  "quote\"inside", "back\\slash", "ends with\\",
      "\\\"",    "\"",        "ünïcødé ✓", "$HOME",         "; echo hi",   "*",
  };
  ProcessResult r = runProcess(Context::background(), command("child_args", args));
  std::string expected;
  // The brackets make an empty argument visible, as "[]".
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.out, expected);
}

TEST(Process, ArgumentHoldingANulIsRefusedBeforeAnythingStarts) {
  Command cmd = command("child_args");
  // As a C string this would reach the child as just "cut", so it is refused rather than
  // shortened.
  cmd.args = {"before", std::string("cut\0short", 9), "after"};
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_EQ(r.ending, Ending::notStarted);
  EXPECT_TRUE(r.error.is(errNotStarted)) << r.error.text();
  EXPECT_TRUE(r.error.text().ends_with(": invalid argument")) << r.error.text();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(startProcess(cmd).is(errNotStarted));
}

TEST(Process, MissingProgramIsReportedAsNotStarted) {
  auto missing = testing_support::binDir() / "no-such-program";
  Command cmd;
  cmd.program = missing;
  ProcessResult r = runProcess(Context::background(), cmd);
  EXPECT_EQ(r.ending, Ending::notStarted);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_TRUE(r.error.is(errNotStarted));
  EXPECT_THAT(r.error.text(), testing::StartsWith("fork/exec " + missing.string() + ": "));

  // A bare name is searched for, unlike the full path above, and so fails with a different text.
  cmd.program = "station-no-such-program";
  r = runProcess(Context::background(), cmd);
  EXPECT_TRUE(r.error.is(errNotStarted));
  EXPECT_THAT(r.error.text(), HasSubstr("\"station-no-such-program\": executable file not found in "));

  EXPECT_TRUE(startProcess(cmd).is(errNotStarted));
}

TEST(Process, StartedProcessRunsOnWithoutUs) {
  Rendezvous ready;
  Command cmd = command("child_hang");
  cmd.addEnv = {"CHILD_READY_PATH=" + ready.path()};
  ASSERT_TRUE(startProcess(cmd).ok());
  long pid = ready.receivePid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(waitGone(pid, std::chrono::milliseconds(0)));
  // Nothing else ends this child: startProcess keeps no hold on it, so the test must.
  testing_support::killProcess(pid);
  EXPECT_TRUE(waitGone(pid));
}

TEST(ProcessDetail, CappedBufferKeepsThePrefixAndFlagsTheRest) {
  detail::CappedBuffer b(5);
  b.write(std::string_view("abc"));
  b.write(std::string_view(""));
  EXPECT_FALSE(b.truncated());
  // Three of five bytes are used, so "de" still fits and "fg" is dropped, which sets the flag.
  b.write(std::string_view("defg"));
  EXPECT_EQ(b.data(), "abcde");
  EXPECT_TRUE(b.truncated());

  detail::CappedBuffer full(2);
  full.write(std::string_view("ab"));
  // A full buffer isn't truncated yet: an empty write loses nothing, and the first byte beyond the
  // limit sets the flag.
  full.write(std::string_view(""));
  EXPECT_FALSE(full.truncated());
  full.write(std::string_view("c"));
  EXPECT_TRUE(full.truncated());
  EXPECT_EQ(full.data(), "ab");
}

TEST(ProcessDetail, MergedEnvironmentKeepsTheLastOfEachName) {
  // An entry may start with "=", as Windows' per-drive directories do; its name is then "=C:", up
  // to the second "=".
  std::vector<std::string> env = {"PATH=/bin", "Home=/h", "=C:=C:\\x", "ADB_MDNS=1"};
  // A replaced variable keeps its place in the list, and new ones go to the end.
  EXPECT_EQ(detail::mergeEnvironment(env, {"ADB_MDNS=0", "NEW=1"}, false),
            (std::vector<std::string>{"PATH=/bin", "Home=/h", "=C:=C:\\x", "ADB_MDNS=0", "NEW=1"}));
  // With true, names match regardless of case: HOME takes the place of Home and brings its own
  // spelling. With false, both stay, which makes 4 + 1 = 5 entries.
  EXPECT_EQ(detail::mergeEnvironment(env, {"HOME=/other", "=C:=D:\\"}, true),
            (std::vector<std::string>{"PATH=/bin", "HOME=/other", "=C:=D:\\", "ADB_MDNS=1"}));
  EXPECT_EQ(detail::mergeEnvironment(env, {"HOME=/other"}, false).size(), 5u);
}

TEST(ProcessDetail, WindowsCommandLineQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {R"(C:\pt\adb.exe)", {"-s", "SER1", "shell", "getprop"}, R"(C:\pt\adb.exe -s SER1 shell getprop)"},
      {R"(C:\Program Files\a.exe)", {}, R"("C:\Program Files\a.exe")"},
      {"a", {""}, R"(a "")"},
      {"a", {"two words", "tab\there"}, "a \"two words\" \"tab\there\""},
      {"a", {R"(back\slash)", R"(\\server\share)"}, R"(a back\slash \\server\share)"},
      {"a", {R"(quote"inside)"}, R"(a "quote\"inside")"},
      {"a", {R"(ends with\)"}, R"(a "ends with\\")"},
      {"a", {R"(\")"}, R"(a "\\\"")"},
      {"a", {R"(x\\"y)"}, R"(a "x\\\\\"y")"},
  };
  // Backslashes are literal unless they run up to a quote. There they are doubled, and an inner
  // quote gets one more: two before a quote become 2 * 2 + 1 = 5. The closing quote counts too, so
  // a trailing backslash in a quoted argument is doubled.
  for (const Case& c : cases) {
    auto line = detail::windowsCommandLine(c.program, c.args);
    ASSERT_TRUE(line.ok()) << c.line;
    EXPECT_EQ(*line, c.line);
  }
  // Windows has no escape for a quote inside the program name, so such a name is refused.
  EXPECT_TRUE(detail::windowsCommandLine(R"(C:\a"b.exe)", {}).error().is(errNotStarted));
  EXPECT_TRUE(detail::windowsCommandLine("a", {"ok", std::string("x\0y", 3)}).error().is(errNotStarted));
}

}  // namespace
}  // namespace base
