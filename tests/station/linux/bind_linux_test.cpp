/*
 * Exercises the two halves of USB driver binding on Linux: the step that writes a udev rule and
 * has udev apply it, and the unprivileged step that launches that work through pkexec. The rule
 * tests pass a lambda in place of udevadm, and the pkexec tests pass a shell script, so neither
 * changes the machine's USB setup. Each test works in its own temporary folder, which holds the
 * rule, the script, its scenario and its recorded arguments. Results come back as a BindResult, or
 * as an error when the step could not run at all.
 */
#include "platform/linux/bind_linux.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "station/driver_job.hpp"
#include "support/paths.hpp"

namespace linuxplat {
namespace {

namespace fs = std::filesystem;

// The interface number is the only part that varies. Installs with the default -1 are compared
// with text built from logo(2), so the interface must not influence the rule.
station::Identity logo(int mi = -1) {
  station::Identity id;
  id.VID = 0x0482;
  id.PID = 0x0aa4;
  id.MI = mi;
  id.Name = "Kyocera logo mode";
  id.Purpose = "logo";
  return id;
}

// GoogleTest builds a new fixture for each test, so dir_ exists before SetUp runs and tests share
// no files.
class BindLinux : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = testing_support::tempDir("bind");
};

TEST_F(BindLinux, TheRuleNamesOnlyTheIDsAndIsInstalledWhole) {
  station::Identity id = logo(2);
  id.Name = "Evil\nRUN+=\"/bin/sh\"";  // nothing the service names reaches the file
  EXPECT_EQ(udevRuleName(id), "70-tamsel-vaze-0482-0aa4.rules");
  const std::string want =
      "# Written by the Tamsel Vaze dealer station: the user at this computer's seat may open this\n"
      "# USB device for raw bulk transfers (what WinUSB gives on Windows).\n"
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0482\", ATTR{idProduct}==\"0aa4\", "
      "MODE=\"0660\", TAG+=\"uaccess\"\n";
  EXPECT_EQ(udevRuleText(id), want);

  std::vector<std::string> calls;
  // Joins each argument vector with spaces, so {"control", "--reload"} is recorded as "control
  // --reload". The default Error it returns means success.
  auto udevadm = [&](const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    return base::Error();
  };
  station::BindResult first = installUdevRule(dir_, logo(), udevadm);
  EXPECT_EQ(first, (station::BindResult{"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."}));
  fs::path rule = dir_ / "70-tamsel-vaze-0482-0aa4.rules";
  EXPECT_EQ(base::readFile(rule).value(), want);
  // Compares the exact mode: the owner may write, everyone else may only read.
  EXPECT_EQ(fs::status(rule).permissions() & fs::perms::mask, fs::perms(0644));
  // Counts the folder's entries. The rule is the only one expected, so a leftover temporary would
  // make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
  // The order matters: udev must reload its rules before the trigger replays device events, or
  // those events would be handled under the old rules. Settle then waits for the event queue to
  // drain, for at most 10 seconds.
  EXPECT_EQ(calls, (std::vector<std::string>{"control --reload",
                                             "trigger --action=change --subsystem-match=usb --attr-match=idVendor=0482 "
                                             "--attr-match=idProduct=0aa4",
                                             "settle --timeout=10"}));

  // Once more: the same rule is there already; udev is still asked to apply it.
  calls.clear();
  station::BindResult again = installUdevRule(dir_, logo(), udevadm);
  EXPECT_TRUE(again.OK);
  EXPECT_TRUE(again.Already);
  EXPECT_EQ(again.Message, "Kyocera logo mode is already set up on this computer.");
  EXPECT_EQ(calls.size(), 3u);

  // A different old rule is replaced.
  ASSERT_FALSE(base::writeFile(rule, "old\n"));
  // Already depends on the content, not on the file's presence: "old" under the right name counts
  // as a new installation.
  EXPECT_FALSE(installUdevRule(dir_, logo(), udevadm).Already);
  EXPECT_EQ(base::readFile(rule).value(), want);
}

TEST_F(BindLinux, RuleFailuresAreResults) {
  auto fine = [](const std::vector<std::string>&) { return base::Error(); };
  // The rules folder is not created on demand; a missing one ends in a result with OK false.
  station::BindResult noFolder = installUdevRule(dir_ / "missing", logo(), fine);
  EXPECT_FALSE(noFolder.OK);
  EXPECT_TRUE(noFolder.Message.starts_with("Could not write the USB rule: ")) << noFolder.Message;

  // Lets the reload pass and fails only the trigger, so the rule is on disk when the failure
  // occurs. The error's text must appear in parentheses in the message.
  auto broken = [](const std::vector<std::string>& args) {
    return args.front() == "trigger" ? base::Error("udevadm trigger exited with 1: no") : base::Error();
  };
  station::BindResult notApplied = installUdevRule(dir_, logo(), broken);
  EXPECT_FALSE(notApplied.OK);
  EXPECT_EQ(notApplied.Message,
            "The USB rule is written, but the system did not apply it (udevadm trigger exited with 1: no). Unplug the "
            "phone and plug it in again.");
  EXPECT_FALSE(notApplied.Declined);
}

TEST_F(BindLinux, TheResultFileIsNeverWrittenThroughALink) {
  fs::path file = dir_ / "result.json";
  ASSERT_FALSE(base::writeFile(file, "a longer old content"));
  // The old content is 20 bytes and the new one 2. Without truncation the file would read
  // "{}longer old content".
  EXPECT_FALSE(writeResultSafely(file, "{}"));
  EXPECT_EQ(base::readFile(file).value(), "{}");

  fs::path target = dir_ / "target";
  ASSERT_FALSE(base::writeFile(target, "keep"));
  fs::create_symlink(target, dir_ / "symlink");
  fs::create_hard_link(target, dir_ / "hardlink");
  // "target" is a regular file, but the hard link raises its link count to 2, so it is refused
  // under its own name too. Refusing symbolic links alone would miss both of those names.
  for (const char* name : {"symlink", "hardlink", "target"}) {
    base::Error err = writeResultSafely(dir_ / name, "{}");
    EXPECT_EQ(err.text(), "the result file is a link — refusing to write through it") << name;
  }
  EXPECT_EQ(base::readFile(target).value(), "keep");
  // A missing file is an error: the caller has to create the result file beforehand.
  EXPECT_TRUE(writeResultSafely(dir_ / "missing", "{}"));
}

// A stand-in pkexec that records its arguments and plays the elevated step as the file "scenario"
// beside it says: a line to write into the result file, then the exit code. It is handed by its
// path, and also put first on the PATH, where the station must not look for it.
class Pkexec : public BindLinux {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    // The script finds its folder from $0, so everything it records lands beside it. It saves one
    // argument per line, scans for the value after --result, notes the mode of that file's folder,
    // then copies in the scenario's first line without its newline and exits with the second
    // line's number.
    ASSERT_FALSE(base::writeFile(dir_ / "pkexec",
                                 "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\n' \"$@\" >\"$here/args\"\n"
                                 "while [ $# -gt 0 ]; do [ \"$1\" = --result ] && result=$2; shift; done\n"
                                 "stat -c %a \"$(dirname \"$result\")\" >\"$here/folder-mode\"\n"
                                 "head -n 1 \"$here/scenario\" | tr -d '\\n' >\"$result\"\n"
                                 "exit $(sed -n 2p \"$here/scenario\")\n",
                                 fs::perms(0755)));
    // The usual folders stay at the end so that tools such as stat and sed can still be found.
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    // This override replaces the base version, which must be called explicitly or the folder would
    // stay behind.
    BindLinux::TearDown();
  }
  fs::path standin() const { return dir_ / "pkexec"; }
  void scenario(const std::string& written, int code) {
    ASSERT_FALSE(base::writeFile(dir_ / "scenario", written + "\n" + std::to_string(code) + "\n"));
  }
  std::string oldPath_;
};

TEST_F(Pkexec, TheElevatedStepRunsThroughPkexec) {
  const station::BindResult bound{"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."};
  scenario(station::bindResultJson(bound).dump(), 0);
  auto r = bindDriverPkexec("/opt/station/TamselVazeDealerStation", logo(), standin());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, bound);
  std::string args = base::readFile(dir_ / "args").value();
  auto lines = base::split(args, "\n");
  // Five arguments, plus the empty piece after the last newline.
  ASSERT_EQ(lines.size(), 6u) << args;
  EXPECT_EQ(lines[0], "/opt/station/TamselVazeDealerStation");
  EXPECT_EQ(lines[1], "--bind-driver");
  EXPECT_EQ(lines[2], "0482:0aa4");
  EXPECT_EQ(lines[3], "--result");
  EXPECT_TRUE(lines[4].ends_with("/result.json")) << lines[4];
  EXPECT_FALSE(fs::exists(lines[4]));  // gone with its folder
  // Root reaches any folder: the result's folder stays this user's alone.
  EXPECT_EQ(base::trimSpace(base::readFile(dir_ / "folder-mode").value()), "700");

  // Each case leaves the result file empty, so the exit code alone decides the outcome. pkexec
  // itself uses 126 for a dismissed prompt, which is a result with Declined set, and 127 when it
  // could not authorize or run the program, which is an error.
  struct Case {
    int code;
    bool ok;
    std::string message;  // the result's, or the error's
  } cases[] = {
      {2, true, "Kyocera logo mode is already set up on this computer."},
      {4, true, "The driver step ended (code 4) without saying what happened."},
      {126, true, "The password prompt was declined — nothing was changed."},
      {127, false, "the system would not run the driver step (pkexec exited with 127)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    scenario("", c.code);
    auto got = bindDriverPkexec("/opt/station/TamselVazeDealerStation", logo(), standin());
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? got->Message : got.error().text(), c.message);
    if (c.ok) {
      EXPECT_EQ(got->Declined, c.code == 126);
    }
  }

  // A program that cannot be launched gets its own error, distinct from a pkexec that ran and
  // exited with 127.
  auto missing = bindDriverPkexec("/opt/station/TamselVazeDealerStation", logo(), dir_ / "no-pkexec");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("could not start the driver step: ")) << missing.error().text();
}

TEST_F(Pkexec, TheSystemsOwnPkexecRunsNeverOneOnThePath) {
  for (const char* name : {"pkexec", "udevadm", "sh"}) {
    SCOPED_TRACE(name);
    fs::path got = systemProgram(name);
    EXPECT_TRUE(got == fs::path("/usr/bin") / name || got == fs::path("/bin") / name) << got;
  }
  // /usr/bin is preferred, and /bin is the fallback when no executable is found there.
  EXPECT_EQ(systemProgram("sh"), access("/usr/bin/sh", X_OK) == 0 ? fs::path("/usr/bin/sh") : fs::path("/bin/sh"));

  // Without a pkexec of the system's own the step cannot start, whatever the PATH holds. (With
  // one, running it here would ask for a password: its path is checked above.)
  if (access(systemProgram("pkexec").c_str(), X_OK) == 0) return;
  // If the PATH were searched, the script would report success with "planted" and leave an args
  // file; the checks below rule out both.
  scenario(station::bindResultJson(station::BindResult{"0482:0aa4", true, false, "WinUSB", "planted"}).dump(), 0);
  auto r = bindDriverPkexec("/opt/station/TamselVazeDealerStation", logo());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text().starts_with("could not start the driver step: ")) << r.error().text();
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
}  // namespace linuxplat
