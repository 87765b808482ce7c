/*
 * Checks the adb wrapper against small child programs that stand in for the tool, and checks what
 * Extract writes to disk. The extraction tests unpack a tree of embedded files below a private
 * temporary folder and clean it up again. The run tests give an ADB the path of a child and learn
 * from its printed text what reached it. The hanging tests make the call on a second thread under
 * a manual clock; the child must be up and the timer armed before time moves.
 */
#include "installer/adb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::programPath;

// Borrows the bytes and does not copy them, so content must outlive every tree built from it; the
// callers pass literals.
base::EmbeddedFile file(std::string_view path, std::string_view content) {
  return {path, reinterpret_cast<const unsigned char*>(content.data()), content.size()};
}

// Every test gets its own temporary folder, so "no folder left behind" can be seen.
class AdbExtract : public testing::Test {
 protected:
  fs::path tmp_ = testing_support::tempDir("adb-extract");
  testing_support::ScopedTempFolder scoped_{tmp_};
  void TearDown() override { fs::remove_all(tmp_); }
  bool tmpEmpty() const { return fs::is_empty(tmp_); }
};

TEST_F(AdbExtract, WritesEveryFileAndNamesTheTool) {
  struct Case {
    std::vector<base::EmbeddedFile> files;
    std::string tool;
  };
  // The expected name follows from the files: adb.exe in the first tree, plain adb in the second.
  // The ELF literal is split after \x7f because a hex escape swallows each hex digit that follows,
  // and E is one.
  const Case cases[] = {
      {{file("platform-tools/AdbWinApi.dll", "api"), file("platform-tools/AdbWinUsbApi.dll", "usb"),
        file("platform-tools/README.md", "read me"), file("platform-tools/adb.exe", "MZ tool")},
       "adb.exe"},
      {{file("platform-tools/adb", "\x7f" "ELF tool"), file("platform-tools/lib/libx.so", "nested")}, "adb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    base::EmbeddedTree tree(c.files);
    auto adb = Extract(tree);
    ASSERT_TRUE(adb.ok()) << adb.error().text();
    EXPECT_EQ(adb->Path, adb->Dir / c.tool);
    EXPECT_EQ(adb->Dir.parent_path(), tmp_);
    std::string name = adb->Dir.filename().string();
    std::string_view prefix = "quarlo-installer-";
    ASSERT_TRUE(base::startsWith(name, prefix)) << name;
    std::string number = name.substr(prefix.size());
    EXPECT_TRUE(!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << name;
    for (const base::EmbeddedFile& f : c.files) {
      // Drops the folder name and its slash, 15 characters: platform-tools/adb.exe becomes
      // adb.exe, while lib/libx.so keeps a slash, which marks it as nested.
      std::string_view rel = std::string_view(f.path).substr(std::string_view("platform-tools/").size());
      auto written = base::readFile(adb->Dir / rel);
      if (rel.find('/') != std::string_view::npos) {
        EXPECT_FALSE(written.ok()) << "folders inside are not extracted: " << rel;
        continue;
      }
      ASSERT_TRUE(written.ok()) << rel;
      EXPECT_EQ(*written, std::string_view(reinterpret_cast<const char*>(f.data), f.size));
    }
#ifndef _WIN32
    // Mode 0700 on both: other users are kept out of the folder, and the tool has the execute bit
    // it needs to start.
    EXPECT_EQ(fs::status(adb->Dir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(adb->Path).permissions(), fs::perms::owner_all);
#endif
    EXPECT_TRUE(adb->Cleanup().ok());
    EXPECT_TRUE(tmpEmpty());
  }
}

TEST_F(AdbExtract, FailsWithoutATrueAdbAndLeavesNoFolder) {
  struct Case {
    std::vector<base::EmbeddedFile> files;
    std::string error;
  };
  // The count covers files directly in platform-tools: the second tree holds three files, but
  // adb/inner lies deeper, so the message says 2. There adb is a folder, Adb differs in case and
  // adb.exe.bak in its ending, so none of them passes as the tool.
  const Case cases[] = {
      {{file("platform-tools/AdbWinApi.dll", "a"), file("platform-tools/AdbWinUsbApi.dll", "b"),
        file("platform-tools/README.md", "c")},
       "this build has no adb inside it (3 files embedded)"},
      {{file("platform-tools/adb.exe.bak", "x"), file("platform-tools/Adb", "y"), file("platform-tools/adb/inner", "z")},
       "this build has no adb inside it (2 files embedded)"},
      {{file("other-tools/adb", "x")},
       "this build has no adb inside it: open platform-tools: file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    base::EmbeddedTree tree(c.files);
    auto adb = Extract(tree);
    ASSERT_FALSE(adb.ok());
    EXPECT_EQ(adb.error().text(), c.error);
    EXPECT_TRUE(tmpEmpty());
  }
}

TEST_F(AdbExtract, TemporaryFolderThatCannotTakeTheToolIsAnError) {
  base::EmbeddedTree tree({file("platform-tools/adb", "tool")});
  ASSERT_TRUE(base::writeFile(tmp_ / "not-a-folder", "x").ok());
  testing_support::ScopedTempFolder elsewhere(tmp_ / "not-a-folder");
  auto adb = Extract(tree);
  ASSERT_FALSE(adb.ok());
  EXPECT_THAT(adb.error().text(), testing::StartsWith("mkdir "));
}

TEST_F(AdbExtract, EachStartGetsItsOwnFolder) {
  base::EmbeddedTree tree({file("platform-tools/adb", "tool")});
  auto first = Extract(tree);
  auto second = Extract(tree);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->Dir, second->Dir);
  EXPECT_TRUE(first->Cleanup().ok());
  EXPECT_TRUE(second->Cleanup().ok());
}

// Dir stays empty while Path names a real program: Cleanup succeeds and must not fall back to
// deleting the program.
TEST(Adb, CleanupWithoutAFolderDoesNothing) {
  ADB adb;
  adb.Path = programPath("child_args");  // must survive
  EXPECT_TRUE(adb.Cleanup().ok());
  EXPECT_TRUE(fs::exists(adb.Path));
}

TEST(Adb, NotExtractedStartsNothing) {
  ADB adb;
  auto ctx = base::Context::background();
  for (const Output& out : {adb.run(ctx, 30s, {"devices"}), adb.Shell(ctx, "S", {"id"}),
                            adb.ShellStdin(ctx, "S", "exit\n")}) {
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.err.text(), "adb was not extracted");
  }
  EXPECT_EQ(adb.StartServer(ctx).text(), "adb was not extracted");
}

// Env puts its entry behind the ones it is given. The second half sets ADB_MDNS to 1 in the test's
// own environment, and the child must still see 0.
TEST(Adb, EnvTurnsMdnsOffOverTheStationsOwnSetting) {
  EXPECT_EQ(ADB::Env({"PATH=/bin"}), (std::vector<std::string>{"PATH=/bin", "ADB_MDNS=0"}));
  testing_support::ScopedEnv mdns("ADB_MDNS", "1");
  ADB adb{programPath("child_env"), {}};
  Output out = adb.run(base::Context::background(), 30s, {"ADB_MDNS"});
  EXPECT_TRUE(out.err.ok()) << out.err.text();
  EXPECT_EQ(out.text, "ADB_MDNS=0\n");
}

// The child prints each argument in brackets on a line of its own, so a split or joined argument
// shows. The path with its two blanks must arrive as one argument.
TEST(Adb, PassesTheArgumentsOneByOne) {
  ADB adb{programPath("child_args"), {}};
  auto ctx = base::Context::background();
  Output shell = adb.Shell(ctx, "192.168.1.20:5555", {"getprop", "ro.serialno"});
  EXPECT_TRUE(shell.err.ok()) << shell.err.text();
  EXPECT_EQ(shell.text, "[-s]\n[192.168.1.20:5555]\n[shell]\n[getprop]\n[ro.serialno]\n");
  Output install = adb.Install(ctx, "SER1", fs::path("staged dir") / "tamsel vaze.apk");
  EXPECT_EQ(install.text, "[-s]\n[SER1]\n[install]\n[-r]\n[-d]\n[" + (fs::path("staged dir") / "tamsel vaze.apk").string() + "]\n");
}

TEST(Adb, ShellStdinFeedsTheScript) {
  ADB adb{programPath("child_stdin"), {}};
  const std::string script = "am broadcast -n a/.B -a x --es key 'v a l'\nexit\n";
  Output out = adb.ShellStdin(base::Context::background(), "SER1", script);
  EXPECT_TRUE(out.err.ok()) << out.err.text();
  EXPECT_EQ(out.text, script);
}

// Standard output and standard error land in one text, in the order written. That text keeps its
// last line end; the copy inside the message loses it.
TEST(Adb, FailedRunReturnsItsOutputAndEndsTheMessageWithItTrimmed) {
  ADB adb{programPath("child_exit"), {}};
  Output out = adb.run(base::Context::background(), 30s, {"3", "x"});
  EXPECT_EQ(out.text, "out 1\nerr 1\nout 2\nerr 2\n");
  EXPECT_EQ(out.err.text(), "adb 3 x failed: exit status 3: out 1\nerr 1\nout 2\nerr 2");
}

// The message of run names the whole argument list, that of ShellStdin just adb shell. Both errors
// match errNotStarted, which tells a tool that never ran from one that ran and failed.
TEST(Adb, MissingToolIsAFailedRun) {
  fs::path missing = testing_support::binDir() / "no-such-adb";
  ADB adb{missing, {}};
  auto ctx = base::Context::background();
  Output out = adb.run(ctx, 30s, {"devices", "-l"});
  EXPECT_THAT(out.err.text(), testing::StartsWith("adb devices -l failed: fork/exec " + missing.string() + ": "));
  EXPECT_THAT(out.err.text(), testing::EndsWith(": "));  // nothing was printed
  EXPECT_TRUE(out.err.is(base::errNotStarted));
  Output shell = adb.ShellStdin(ctx, "SER1", "exit\n");
  EXPECT_THAT(shell.err.text(), testing::StartsWith("adb shell failed: fork/exec " + missing.string() + ": "));
  EXPECT_TRUE(shell.err.is(base::errNotStarted));
}

// A run of the hanging child under a ManualClock: starts it on a thread, waits until the child is
// up and the limit's timer armed, then lets the test move time.
class HangingAdb : public testing::Test {
 protected:
  base::ManualClock clock_;
  testing_support::Rendezvous ready_;
  testing_support::ScopedEnv readyEnv_{"CHILD_READY_PATH", ready_.path()};
  ADB adb_{programPath("child_hang"), {}, &clock_};
  std::pair<base::Ctx, base::Cancel> caller_ = base::Context::withCancel(base::Context::background());
  Output out_;
  std::thread thread_;
  long pid_ = -1;

  void start(std::function<Output(const base::Ctx&)> call, const base::Ctx& ctx) {
    // call and ctx are copied because the thread runs on after start returns. A pid shows that the
    // child is up, and a pending timer shows that the limit is counting; time moved before that
    // would not count against the limit.
    thread_ = std::thread([this, call, ctx] { out_ = call(ctx); });
    pid_ = ready_.receivePid();
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(clock_.waitForPending(1));
  }
  Output& finish() {
    // The thread writes out_, so it is joined before the result is read. Joining also lets a later
    // start assign a new thread.
    thread_.join();
    return out_;
  }
  void TearDown() override {
    // Cancel comes before join: after a failed assertion the child may still hang, and join would
    // wait for it. Destroying a joinable std::thread ends the program.
    caller_.second();
    if (thread_.joinable()) thread_.join();
  }
};

TEST_F(HangingAdb, TimesOutWithEveryArgumentAndTheLimit) {
  ASSERT_NO_FATAL_FAILURE(start(
      [this](const base::Ctx& ctx) {
        return adb_.run(ctx, describeLimit, {"-s", "0123456789ABCDEF", "shell", "getprop", "ro.serialno"});
      },
      caller_.first));
  // The limit is 15s: after 14s the child must still be running, and one more second reaches the
  // limit exactly.
  clock_.advance(14s);
  EXPECT_FALSE(testing_support::waitGone(pid_, 0ms));
  clock_.advance(1s);
  Output& out = finish();
  EXPECT_EQ(out.err.text(), "adb -s 0123456789ABCDEF shell getprop ro.serialno timed out after 15s");
  EXPECT_TRUE(out.err.is(base::errDeadlineExceeded));
  EXPECT_EQ(out.text, "waiting\n");  // the output so far
  EXPECT_TRUE(testing_support::waitGone(pid_));
}

TEST_F(HangingAdb, EachOperationPrintsItsOwnLimit) {
  struct Case {
    std::function<Output(const ADB&, const base::Ctx&)> call;
    base::Duration limit;
    std::string error;
  };
  const Case cases[] = {
      {[](const ADB& a, const base::Ctx& c) { return a.Shell(c, "SER1", {"dumpsys", "account"}); }, 30s,
       "adb -s SER1 shell dumpsys account timed out after 30s"},
      {[](const ADB& a, const base::Ctx& c) { return a.Install(c, "SER1", "app.apk"); }, 10min,
       "adb -s SER1 install -r -d app.apk timed out after 10m0s"},
      {[](const ADB& a, const base::Ctx& c) { return Output{"", a.StartServer(c)}; }, 30s,
       "adb start-server timed out after 30s"},
      {[](const ADB& a, const base::Ctx& c) { return a.ShellStdin(c, "SER1", "exit\n"); }, 30s,
       "adb shell timed out"},
  };
  // The clock runs on from case to case, so a limit counts from the start of its own call: a 30s
  // case is alive after 29s and over at 30s. The message of ShellStdin leaves out both serial and
  // limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_NO_FATAL_FAILURE(start([&](const base::Ctx& ctx) { return c.call(adb_, ctx); }, caller_.first));
    clock_.advance(c.limit - 1s);
    EXPECT_FALSE(testing_support::waitGone(pid_, 0ms));
    clock_.advance(1s);
    EXPECT_EQ(finish().err.text(), c.error);
    EXPECT_TRUE(testing_support::waitGone(pid_));
  }
}

// The caller's 5s deadline ends the run long before the install limit, yet the message names the
// operation's own 10m0s.
TEST_F(HangingAdb, CallersEarlierDeadlineStillReadsAsTimedOut) {
  auto [ctx, cancel] = base::Context::withTimeout(caller_.first, clock_, 5s);
  ASSERT_NO_FATAL_FAILURE(
      start([this](const base::Ctx& c) { return adb_.run(c, installLimit, {"install", "a.apk"}); }, ctx));
  clock_.advance(5s);
  EXPECT_EQ(finish().err.text(), "adb install a.apk timed out after 10m0s");
}

// The clock stands still here: cancelling kills the child, so the run reads as failed, not timed
// out, and matches errCanceled.
TEST_F(HangingAdb, CancelIsAFailureWithTheOutputSoFar) {
  ASSERT_NO_FATAL_FAILURE(
      start([this](const base::Ctx& c) { return adb_.run(c, shellLimit, {"wait-for-device"}); }, caller_.first));
  caller_.second();
  Output& out = finish();
  EXPECT_EQ(out.err.text(), "adb wait-for-device failed: signal: killed: waiting");
  EXPECT_TRUE(out.err.is(base::errCanceled));
  EXPECT_EQ(out.text, "waiting\n");
}

}  // namespace
}  // namespace installer
