// The phone simulator run as the real program it is: what it prints where, its exit codes, what it
// remembers between calls and what it logs. Where Debian's adb is installed, the texts that need
// no phone are also checked against it, so the simulator's imitation stays honest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/paths.hpp"
#include "support/phonesim.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support::phonesim;
using Args = std::vector<std::string>;

const fs::path kRealAdb = "/usr/lib/android-sdk/platform-tools/adb";

// Built for Windows and run under wine, where every process start costs up to a second.
bool windowsBuild() { return program().extension() == ".exe"; }

// An Android 9 flip phone as the station meets it, before it is set up.
json flipPhone(const std::string& serial = "ABC123") {
  // Versions and SDK levels of the phone are strings here, while a package's version code is a
  // number. Tests copy this phone and change single keys, such as "sdk" to "27", to get another
  // Android's answers.
  return {{"serial", serial},
          {"usb", "1-1"},
          {"model", "E4610"},
          {"product", "E4610_NA"},
          {"device", "E4610"},
          {"manufacturer", "KYOCERA"},
          {"android", "9"},
          {"sdk", "28"},
          {"packages", json::array({package("com.android.settings", "9", 28)})}};
}

// A description with the adb server already running, unless `extra` says how the servers are.
json describe(std::initializer_list<json> phones, json extra = json::object()) {
  // The extra keys go in first and the phones last, so a "phones" key in `extra` would be
  // replaced. With the default server running, commands print no "daemon not running" lines on
  // standard error.
  json d = extra;
  if (!d.contains("servers")) d["servers"] = {{"5037", {{"running", true}}}};
  d["phones"] = json::array();
  for (const auto& p : phones) d["phones"].push_back(p);
  return d;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// ---- against Debian's adb -----------------------------------------------------------------

struct Step {
  Args args;  // "{port}" stands for the test's port
  // May also hold "{self}", the path of the program that is run; only standard output has that one
  // filled in.
  std::string out;
  std::string err;
  int exitCode;
};

// What adb 29 prints with no phone at all, in an order that walks its server through stopped,
// started and stopped again. Observed on Debian's adb 29.0.6 and checked again by the test below
// whenever that adb is installed.
const std::vector<Step>& noPhoneSteps() {
  // The steps share one server, so their order is part of the test. The first starts it and prints
  // the daemon lines, the second finds it running and prints none. Of the two kill-server calls in
  // a row, the second finds no server and still exits 0. A step put in between must leave the
  // server as the next one expects it.
  static const std::vector<Step> steps = {
      {{"-P", "{port}", "devices", "-l"},
       "List of devices attached\n\n",
       "* daemon not running; starting now at tcp:{port}\n* daemon started successfully\n",
       0},
      {{"-P", "{port}", "devices", "-l"}, "List of devices attached\n\n", "", 0},
      {{"-P", "{port}", "devices"}, "List of devices attached\n\n", "", 0},
      {{"-P", "{port}", "devices", "-x"}, "", "adb: adb devices [-l]\n", 1},
      {{"-P", "{port}", "-s", "nosuch", "shell", "true"}, "", "error: device 'nosuch' not found\n", 1},
      {{"-P", "{port}", "shell", "true"}, "", "error: no devices/emulators found\n", 1},
      {{"-P", "{port}", "-d", "shell", "true"}, "", "error: no devices found\n", 1},
      {{"-P", "{port}", "-e", "shell", "true"}, "", "error: no emulators found\n", 1},
      {{"-P", "{port}", "-t", "7", "shell", "true"}, "", "error: no device with transport id '7'\n", 1},
      {{"-P", "{port}", "get-state"}, "", "error: no devices/emulators found\n", 1},
      {{"-P", "{port}", "-s", "nosuch", "get-serialno"}, "", "error: device 'nosuch' not found\n", 1},
      {{"-P", "{port}", "-s", "nosuch", "reboot"}, "", "error: device 'nosuch' not found\n", 1},
      {{"-P", "{port}", "install"}, "", "adb: install requires an argument\n", 1},
      {{"-P", "{port}", "-s", "nosuch", "install", "-r", "-d", "/nonexistent/x.apk"},
       "Performing Push Install\nadb: error: failed to get feature set: device 'nosuch' not found\n",
       "error: device 'nosuch' not found\n",
       255},
      {{"-P", "{port}", "-s", "nosuch", "install", "/nonexistent/x.txt"},
       "Performing Push Install\n",
       "error: device 'nosuch' not found\nadb: need APK file on command line\n",
       1},
      {{"-P", "{port}", "frobnicate"}, "", "adb: unknown command frobnicate\n", 1},
      {{"-P", "{port}", "start-server"}, "", "", 0},
      {{"-P", "{port}", "kill-server"}, "", "", 0},
      {{"-P", "{port}", "kill-server"}, "", "cannot connect to daemon at tcp:{port}: Connection refused\n", 0},
      {{"-P", "{port}", "start-server"}, "", "* daemon not running; starting now at tcp:{port}\n* daemon started successfully\n", 0},
      {{"-P", "{port}", "kill-server"}, "", "", 0},
      {{"version"}, "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as {self}\n", "", 0},
  };
  return steps;
}

// Runs the steps with `run`, comparing each answer; {self} is the program's own path.
void expectSteps(const std::string& who, const fs::path& self, int port,
                 const std::function<Output(const Args&)>& run) {
  // Each step goes through the same filling in of placeholders, for the command line as for the
  // expected texts. Differences are expectations and not assertions, so one wrong answer does not
  // hide those of the later steps.
  std::string p = std::to_string(port);
  for (const Step& step : noPhoneSteps()) {
    Args args;
    for (const auto& a : step.args) args.push_back(replaceAll(a, "{port}", p));
    Output got = run(args);
    // Only for the failure message: the command as it was run, with the real port filled in.
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(who + ": adb " + line);
    std::string want = replaceAll(replaceAll(step.out, "{port}", p), "{self}", self.string());
    EXPECT_EQ(got.out, want);
    EXPECT_EQ(got.err, replaceAll(step.err, "{port}", p));
    EXPECT_EQ(got.exitCode, step.exitCode);
  }
}

// The description names no servers, so the simulator begins with its server stopped, as the first
// step expects. describe() would mark one as running.
TEST(PhonesimAdb, AnswersLikeAdb29WithNoPhone) {
  Sim sim(json{{"phones", json::array()}});
  expectSteps("phonesim", program(), 5999, [&](const Args& args) { return sim.run(args); });
}

// Runs the same steps against the real program, so a wrong expectation shows up here and not only
// as agreement between the table and the simulator.
TEST(PhonesimAdb, NoPhoneObservationsHoldForDebiansAdb) {
  std::error_code ec;
  if (windowsBuild() || !fs::exists(kRealAdb, ec)) GTEST_SKIP() << "Debian's adb is not installed here";
  // A port of its own, so the test neither finds nor stops an adb server that already runs on this
  // machine.
  int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  Env env = {{"ADB_MDNS", "0"}};
  struct StopServer {
    int port;
    Env env;
    // The steps end with the server stopped. This covers a run that leaves them early or a step
    // that goes otherwise than expected, so no daemon outlives the test.
    ~StopServer() { runProgram(kRealAdb, {"-P", std::to_string(port), "kill-server"}, std::nullopt, env); }
  } stop{port, env};
  expectSteps("Debian's adb", kRealAdb, port, [&](const Args& args) { return runProgram(kRealAdb, args, std::nullopt, env); });
}

// kill-server with no server names the port it tried, which makes the choice visible: 5044 from
// the environment alone, 5045 when -P is given as well.
TEST(PhonesimAdb, ServerPortComesFromTheEnvironmentUnlessGiven) {
  Sim sim(json{{"phones", json::array()}});
  Output out = sim.run({"kill-server"}, std::nullopt, {{"ANDROID_ADB_SERVER_PORT", "5044"}});
  EXPECT_EQ(out.err, "cannot connect to daemon at tcp:5044: Connection refused\n");
  out = sim.run({"-P", "5045", "kill-server"}, std::nullopt, {{"ANDROID_ADB_SERVER_PORT", "5044"}});
  EXPECT_EQ(out.err, "cannot connect to daemon at tcp:5045: Connection refused\n");
}

// No server is left behind by a failed start, so each of the three commands tries again and prints
// the same two lines. Standard output must stay empty, or a caller could take the start-up trouble
// for an answer.
TEST(PhonesimAdb, ServerThatCannotStartFailsEveryCommandThatNeedsIt) {
  Sim sim(describe({flipPhone()}, {{"servers", {{"5037", {{"start_fails", true}}}}}}));
  for (const Args& args : {Args{"start-server"}, Args{"devices", "-l"}, Args{"-s", "ABC123", "shell", "true"}}) {
    Output out = sim.run(args);
    EXPECT_EQ(out.exitCode, 1) << args[0];
    EXPECT_EQ(out.out, "") << args[0];
    EXPECT_NE(out.err.find("* daemon not running; starting now at tcp:5037\n"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("* failed to start daemon"), std::string::npos) << out.err;
  }
}

// The two calls are separate processes, so the second can be quiet only if the first one's start
// was remembered. The first call still answers its command after starting the server.
TEST(PhonesimAdb, ServerStartsAtTheFirstCommandThatNeedsItAndStaysUp) {
  Sim sim(json{{"phones", {flipPhone()}}});
  Output first = sim.run({"-s", "ABC123", "shell", "getprop", "ro.product.model"});
  EXPECT_EQ(first.out, "E4610\n");
  EXPECT_EQ(first.err, "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
  Output second = sim.run({"-s", "ABC123", "shell", "getprop", "ro.product.model"});
  EXPECT_EQ(second.out, "E4610\n");
  EXPECT_EQ(second.err, "");
}

// ---- listing and picking phones -----------------------------------------------------------

TEST(PhonesimDevices, LongListingHasAdbsLayout) {
  // Rows are sorted by serial, but transport ids follow the description: ABC123 is listed first
  // there and gets 1, CAT22 gets 2 and 1XYZ gets 3, though 1XYZ heads the output. Spaces in a
  // model name become underscores, so that the line still splits into words.
  json cat = {{"serial", "CAT22"}, {"usb", "1-3"}, {"model", "Cat S22 Flip"}, {"product", "S22FLIP"}, {"device", "S22"}};
  // Has a model in its description, but the long listing leaves it out because the phone is not
  // authorized.
  json shy = {{"serial", "1XYZ"}, {"state", "unauthorized"}, {"usb", "1-2"}, {"model", "E4610"}};
  json elsewhere = flipPhone("OTHER5038");
  // Belongs to another server, so it must be missing from the listings on 5037 and be the only
  // phone on 5038.
  elsewhere["port"] = 5038;
  Sim sim(describe({flipPhone(), cat, shy, elsewhere}, {{"servers", {{"5037", {{"running", true}}}, {"5038", {{"running", true}}}}}}));

  Output out = sim.run({"devices", "-l"});
  EXPECT_EQ(out.out,
            "List of devices attached\n"
            "1XYZ                   unauthorized usb:1-2 transport_id:3\n"
            "ABC123                 device usb:1-1 product:E4610_NA model:E4610 device:E4610 transport_id:1\n"
            "CAT22                  device usb:1-3 product:S22FLIP model:Cat_S22_Flip device:S22 transport_id:2\n"
            "\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(sim.run({"devices"}).out, "List of devices attached\n1XYZ\tunauthorized\nABC123\tdevice\nCAT22\tdevice\n\n");
  EXPECT_EQ(sim.run({"-P", "5038", "devices"}).out, "List of devices attached\nOTHER5038\tdevice\n\n");
}

// Three phones in three states, so a command without a choice is ambiguous, and each choice leads
// to a device, an unauthorized phone or an offline one.
TEST(PhonesimDevices, PickingAPhoneFailsWithAdbsWords) {
  json shy = {{"serial", "SHY"}, {"state", "unauthorized"}};
  json gone = {{"serial", "GONE"}, {"state", "offline"}};
  Sim sim(describe({flipPhone(), shy, gone}));
  const std::string unauthorized =
      "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
      "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n";
  struct Case {
    Args args;
    Env env;
    std::string out, err;
    int exitCode;
  };
  // The first two rows count all three phones, whatever their state; -d only changes the wording.
  // The later rows reach the same phone by serial, model, USB path, transport id and environment
  // variable.
  const Case cases[] = {
      {{"shell", "true"}, {}, "", "error: more than one device/emulator\n", 1},
      {{"-d", "shell", "true"}, {}, "", "error: more than one device\n", 1},
      {{"-s", "SHY", "shell", "true"}, {}, "", unauthorized, 1},
      {{"-s", "SHY", "get-state"}, {}, "", unauthorized, 1},
      {{"-s", "SHY", "shell", "true"}, {{"ADB_VENDOR_KEYS", "/keys"}}, "",
       replaceAll(unauthorized, "is not set", "is /keys"), 1},
      {{"-s", "GONE", "shell", "true"}, {}, "", "error: device offline\n", 1},
      {{"-s", "ABC123", "get-state"}, {}, "device\n", "", 0},
      {{"-s", "ABC123", "get-devpath"}, {}, "usb:1-1\n", "", 0},
      {{"-s", "model:E4610", "get-serialno"}, {}, "ABC123\n", "", 0},
      {{"-s", "usb:1-1", "get-serialno"}, {}, "ABC123\n", "", 0},
      {{"-t", "1", "get-serialno"}, {}, "ABC123\n", "", 0},
      {{"get-serialno"}, {{"ANDROID_SERIAL", "ABC123"}}, "ABC123\n", "", 0},
  };
  // Each case brings its own environment, so a serial or key path set for one does not reach the
  // next.
  for (const Case& c : cases) {
    Output out = sim.run(c.args, std::nullopt, c.env);
    EXPECT_EQ(out.out, c.out) << c.args.back();
    EXPECT_EQ(out.err, c.err) << c.args.back();
    EXPECT_EQ(out.exitCode, c.exitCode) << c.args.back();
  }
}

TEST(PhonesimDevices, OtherCommandsOfTheAdbJob) {
  // The cases run in order on one phone whose state is kept between calls, so each sees what the
  // earlier ones did.
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  p["logcat"] = "01-01 00:00:00.000  100  100 I zvt: ready\n";
  Sim sim(describe({p}));
  struct Case {
    Args args;
    std::string out, err;
    int exitCode;
  };
  // The same uninstall appears twice on purpose: the first removes the package, the second finds
  // it gone and exits 1. The reboot before them leaves the phone reachable. A command that is not
  // imitated fails and says so, so a test cannot pass on a made-up answer.
  const Case cases[] = {
      {{"-s", "ABC123", "logcat", "-d"}, "01-01 00:00:00.000  100  100 I zvt: ready\n", "", 0},
      {{"-s", "ABC123", "reboot"}, "", "", 0},
      {{"-s", "ABC123", "uninstall", "com.quarlo.zvt"}, "Success\n", "", 0},
      {{"-s", "ABC123", "uninstall", "com.quarlo.zvt"}, "Failure [not installed for 0]\n", "", 1},
      {{"-s", "ABC123", "push", "no-such-file", "/sdcard/"}, "adb: error: cannot stat 'no-such-file': No such file or directory\n", "", 1},
      {{"-s", "ABC123", "pull", "/sdcard/a"}, "", "phonesim: adb pull is not imitated\n", 1},
  };
  for (const Case& c : cases) {
    Output out = sim.run(c.args);
    EXPECT_EQ(out.out, c.out) << c.args[2];
    EXPECT_EQ(out.err, c.err) << c.args[2];
    EXPECT_EQ(out.exitCode, c.exitCode) << c.args[2];
  }

  // Like adb, these wait for a phone that is not there until they are stopped.
  struct Waiting {
    Args args;
    std::string err;
  };
  const Waiting waits[] = {
      {{"-s", "nosuch", "logcat", "-d"}, "- waiting for device -\n"},
      {{"-s", "nosuch", "uninstall", "x"}, "error: device 'nosuch' not found\n- waiting for device -\n"},
      {{"-s", "nosuch", "wait-for-device"}, ""},
  };
  for (const Waiting& w : waits) {
    // Taken before the child starts, so that the loop below can see its call being added to the
    // log.
    size_t logged = sim.calls().size();
    Child waiting(program(), w.args, sim.environment());
    // Waits up to 30 s (3000 times 10 ms) for the call to be logged. Without this, a program that
    // had not yet begun would also count as still waiting.
    for (int i = 0; i < 3000 && sim.calls().size() == logged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // wait-for-device prints nothing, so there is no text to wait for; its log entry is the only
    // sign that it has started.
    if (!w.err.empty()) {
      EXPECT_TRUE(waiting.waitForErr(w.err)) << w.args[2];
    }
    EXPECT_TRUE(waiting.running()) << w.args[2];
    waiting.kill();
    Output out = waiting.wait();
    // The exit code of a killed child is -1 here, which no case above has, so an ordinary end
    // would be noticed.
    EXPECT_EQ(out.exitCode, -1) << w.args[2];
    EXPECT_EQ(out.err, w.err) << w.args[2];
  }
}

// ---- the phone's shell --------------------------------------------------------------------

TEST(PhonesimShell, PassesThePhonesExitStatusAndSplitsWordsLikeTheShell) {
  // Each row goes to the phone as the words after "shell". Rows given as a single string test the
  // phone's own splitting and its ; && and || handling; the others test how adb joins the words.
  Sim sim(describe({flipPhone()}));
  struct Case {
    Args words;
    std::string out, err;
    int exitCode;
  };
  // An unknown command gives 127, as a shell does. Syntax the simulator lacks, such as a pipe,
  // gives 2 and a message instead of a result that ignores it. "true; false" ends with the status
  // of its last command.
  const Case cases[] = {
      {{"getprop", "ro.product.model"}, "E4610\n", "", 0},
      {{"getprop", "ro.nothing.here"}, "\n", "", 0},
      {{"false"}, "", "", 1},
      {{"exit", "42"}, "", "", 42},
      {{"echo 'a  b' \"c\\\"d\""}, "a  b c\"d\n", "", 0},
      // adb joins the words with spaces and no quoting: the phone splits them again.
      {{"echo", "two words"}, "two words\n", "", 0},
      {{"false && echo no || echo yes"}, "yes\n", "", 0},
      {{"true; false"}, "", "", 1},
      {{"frobnicate"}, "", "/system/bin/sh: frobnicate: not found\n", 127},
      {{"getprop ro.product.model | cat"}, "",
       "/system/bin/sh: phonesim: the phone's shell here does not imitate \"|\"\n", 2},
  };
  for (const Case& c : cases) {
    Args args = {"-s", "ABC123", "shell"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Output out = sim.run(args);
    EXPECT_EQ(out.out, c.out) << c.words[0];
    EXPECT_EQ(out.err, c.err) << c.words[0];
    EXPECT_EQ(out.exitCode, c.exitCode) << c.words[0];
  }
}

TEST(PhonesimShell, ScriptOnStandardInputRunsUntilExitAndIsLogged) {
  // The dealer key's command comes on standard input and not in the arguments, so this checks both
  // that the script runs and that the log keeps it.
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  p["broadcasts"] = {{{"action", "com.quarlo.zvt.SET_DEALER_KEY"}, {"result", 1}}};
  Sim sim(describe({p}));
  // The line after "exit" is a trap: its output would show up in the exact comparison below if the
  // shell read on.
  const std::string script =
      "am broadcast -n com.quarlo.zvt/.KeyReceiver -a com.quarlo.zvt.SET_DEALER_KEY --es wrapped QUJD+/= --es package "
      "com.quarlo.zvt --es sig c2ln --es kid k1\nexit\necho never\n";
  Output out = sim.run({"-s", "ABC123", "shell"}, script, {{"ADB_MDNS", "0"}});
  EXPECT_EQ(out.out,
            "Broadcasting: Intent { act=com.quarlo.zvt.SET_DEALER_KEY flg=0x400000 cmp=com.quarlo.zvt/.KeyReceiver (has "
            "extras) }\nBroadcast completed: result=1\n");
  EXPECT_EQ(out.exitCode, 0);
  auto calls = sim.calls();
  // One call is one log entry, however many lines its script has; the entry holds the arguments,
  // the whole input, the serial and the environment.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].line(), "-s ABC123 shell");
  EXPECT_EQ(calls[0].input, script);
  EXPECT_EQ(calls[0].serial, "ABC123");
  EXPECT_EQ(calls[0].env.at("ADB_MDNS"), "0");
  // A command line does not read standard input.
  sim.run({"-s", "ABC123", "shell", "true"}, "ignored");
  // Input was offered to this second call, but since the command stood in the arguments it must be
  // recorded as having none.
  EXPECT_FALSE(sim.calls().at(1).input.has_value());
}

// ---- what the station's parsers read ------------------------------------------------------

TEST(PhonesimDumps, PackageDumpCarriesVersionSignaturesStatesAndComponents) {
  // Each state that the dump has to show is set on the package first: a signature, an enabled
  // value of 3, a disabled component and a granted permission.
  json p = flipPhone();
  json app = package("com.quarlo.tamselphone", "2.4.1", 241, {"8d0c3a2f"});
  app["enabled"] = 3;
  app["disabled_components"] = {"com.quarlo.tamselphone.HomeActivity"};
  app["granted_permissions"] = {"android.permission.CAMERA"};
  p["packages"].push_back(app);
  Sim sim(describe({p}));
  Output out = sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.quarlo.tamselphone"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  // The line breaks and indentation belong to the expected texts: a value that is right but stands
  // in another section or at another depth does not match.
  for (const char* line : {"\n    versionName=2.4.1\n", "\n    versionCode=241 minSdk=21 targetSdk=28\n",
                           "\n    signatures=PackageSignatures{", " version:2, signatures:[8d0c3a2f], past signatures:[]}\n",
                           " installed=true hidden=false suspended=false stopped=false notLaunched=false enabled=3 ",
                           "\n      runtime permissions:\n        android.permission.CAMERA: granted=true\n",
                           "\n      disabledComponents:\n        com.quarlo.tamselphone.HomeActivity\n\n"}) {
    EXPECT_NE(out.out.find(line), std::string::npos) << line << "\nin:\n" << out.out;
  }

  // Before Android 9 the package manager printed the signatures without the scheme version.
  p["sdk"] = "27";
  // Replaces the whole description; `p` still holds the package, so only the SDK level differs
  // from the first dump.
  sim.describe(describe({p}));
  out = sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.quarlo.tamselphone"});
  EXPECT_NE(out.out.find(" [8d0c3a2f]}\n"), std::string::npos) << out.out;
}

// The command still prints text for a package that is not there, so a reader has to look for this
// sentence rather than for empty output. At SDK 28 it stands under two headings, at 31 it is a
// single line.
TEST(PhonesimDumps, MissingPackageIsNotAnEmptyAnswer) {
  json p = flipPhone();
  Sim sim(describe({p}));
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.nothere"}).out,
            "Dexopt state:\n  Unable to find package: com.nothere\n\nCompiler stats:\n  Unable to find package: com.nothere\n");
  p["sdk"] = "31";
  sim.describe(describe({p}));
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.nothere"}).out,
            "Unable to find package: com.nothere\n");
}

// The package gives a certificate and no signature, so the short form must be worked out. The hash
// begins at 1 and goes through 79, 2323 and 72012, which is 1194c in hex; with unsigned bytes the
// result would differ.
TEST(PhonesimDumps, SignatureShortFormIsComputedFromTheCertificate) {
  // Java's Arrays.hashCode over the signed DER bytes 0x30 0x82 0xff: ((31 + 48) * 31 - 126) * 31 - 1 = 0x1194c.
  json p = flipPhone();
  json app = package("com.quarlo.zvt", "1.0", 1);
  app["certificates"] = {"MIL/"};  // Base64 of 30 82 ff
  p["packages"].push_back(app);
  Sim sim(describe({p}));
  std::string out = sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.quarlo.zvt"}).out;
  EXPECT_NE(out.find("signatures:[1194c]"), std::string::npos) << out;
}

// The key is what follows "dumpsys", joined with spaces. "package com.lg.x" works though no such
// package is on the phone, so the written text is used before any look-up.
TEST(PhonesimDumps, VerbatimDumpsWinOverGeneratedOnes) {
  json p = flipPhone();
  p["dumps"] = {{"device_policy", "Device Owner:\n  admin=ComponentInfo{x/y}\n"}, {"package com.lg.x", "DN: CN=Quarlo Zevaved\n"}};
  Sim sim(describe({p}));
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "dumpsys", "device_policy"}).out, "Device Owner:\n  admin=ComponentInfo{x/y}\n");
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.lg.x"}).out, "DN: CN=Quarlo Zevaved\n");
}

// Covers three different answers of appops get: an operation that was set, one that was never set,
// and a package that is not installed. Only the last is an error.
TEST(PhonesimDumps, AccountsListAndAppopsAnswers) {
  json p = flipPhone();
  json app = package("com.quarlo.tamselphone", "2.0", 20);
  app["appops"] = {{"SYSTEM_ALERT_WINDOW", "allow"}};
  p["packages"].push_back(app);
  p["accounts"] = {{{"name", "dealer@example.com"}, {"type", "com.google"}}};
  Sim sim(describe({p}));
  std::string accounts = sim.run({"-s", "ABC123", "shell", "dumpsys", "account"}).out;
  EXPECT_NE(accounts.find("\n  Accounts: 1\n    Account {name=dealer@example.com, type=com.google}\n"), std::string::npos)
      << accounts;
  // An unset operation does not fail; it reports the default mode, so a reader must not take any
  // output at all as "allow".
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "appops", "get", "com.quarlo.tamselphone", "REQUEST_INSTALL_PACKAGES"}).out,
            "No operations.\nDefault mode: default\n");
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "appops", "get", "com.quarlo.tamselphone", "SYSTEM_ALERT_WINDOW"}).out,
            "SYSTEM_ALERT_WINDOW: allow\n");
  Output missing = sim.run({"-s", "ABC123", "shell", "appops", "get", "com.nothere", "SYSTEM_ALERT_WINDOW"});
  EXPECT_EQ(missing.err, "Error: No UID for com.nothere in user 0\n");
  EXPECT_EQ(missing.exitCode, 255);
}

// Without a filter the packages come in the order of the description. The filter matches part of
// the name: "quarlo" keeps one of the two phone apps and drops com.android.cts.tamselphone.
TEST(PhonesimDumps, PackageListFiltersLikePm) {
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.tamselphone", "2.0", 20));
  p["packages"].push_back(package("com.android.cts.tamselphone", "2.0", 20));
  Sim sim(describe({p}));
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages"}).out,
            "package:com.android.settings\npackage:com.quarlo.tamselphone\npackage:com.android.cts.tamselphone\n");
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages", "quarlo"}).out, "package:com.quarlo.tamselphone\n");
}

// ---- changes that later calls see ---------------------------------------------------------

TEST(PhonesimState, DeviceOwnerIsSetOnceAndShowsInTheDump) {
  // Follows one owner through the calls after it: the dump shows it, a second attempt is refused
  // and the package can no longer be removed.
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  Sim sim(describe({p}));
  Output out = sim.run({"-s", "ABC123", "shell", "dpm", "set-device-owner", "com.quarlo.zvt/.ZvtAdminReceiver"});
  EXPECT_EQ(out.out,
            "Success: Device owner set to package ComponentInfo{com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n"
            "Active admin set to component {com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n");
  EXPECT_EQ(out.exitCode, 0);

  std::string dump = sim.run({"-s", "ABC123", "shell", "dumpsys", "device_policy"}).out;
  // The class name is written out in full here, though the command used the short form with a
  // leading dot.
  EXPECT_NE(dump.find("  Device Owner: \n    admin=ComponentInfo{com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n"
                      "    name=\n    package=com.quarlo.zvt\n"),
            std::string::npos)
      << dump;

  out = sim.run({"-s", "ABC123", "shell", "dpm", "set-device-owner", "com.quarlo.zvt/.ZvtAdminReceiver"});
  EXPECT_EQ(out.err, "java.lang.IllegalStateException: Trying to set the device owner, but device owner is already set.\n");
  // Even the same owner again is an error with status 1, so running the step twice cannot be told
  // from success by the owner alone.
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "uninstall", "com.quarlo.zvt"}).out,
            "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n");
  // The saved state keeps the component as it was typed, unlike the dump, which expands it.
  EXPECT_EQ(sim.phoneState("ABC123").at("device_owner"), "com.quarlo.zvt/.ZvtAdminReceiver");
}

// Two refusals that look different to a caller: the account problem exits 1, the unknown admin
// exits 0.
TEST(PhonesimState, DeviceOwnerIsRefusedWithAccountsOrAnUnknownAdmin) {
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  p["accounts"] = {{{"name", "someone@example.com"}}};
  Sim sim(describe({p}));
  Output out = sim.run({"-s", "ABC123", "shell", "dpm", "set-device-owner", "com.quarlo.zvt/.ZvtAdminReceiver"});
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err,
            "java.lang.IllegalStateException: Not allowed to set the device owner because there are already some "
            "accounts on the device\n");
  EXPECT_EQ(out.exitCode, 1);

  // dpm prints its usage for a bad admin and still exits 0: only the missing "Success" tells.
  out = sim.run({"-s", "ABC123", "shell", "dpm", "set-device-owner", "com.other/.Admin"});
  EXPECT_EQ(out.out, "");
  EXPECT_NE(out.err.find("\nError: Unknown admin: ComponentInfo{com.other/com.other.Admin}\n"), std::string::npos) << out.err;
  EXPECT_EQ(out.exitCode, 0);
  // Neither refusal may leave an owner behind.
  EXPECT_EQ(sim.phoneState("ABC123").at("device_owner"), "");
}

TEST(PhonesimState, GrantsEnablesAppopsAndExemptionsStick) {
  json p = flipPhone();
  // Begins disabled in two ways, as a package and through one of its components, because pm enable
  // treats them separately and both have to be undone.
  json launcher = package("com.quarlo.zvt", "1.0", 10);
  launcher["enabled"] = 2;
  launcher["disabled_components"] = {"com.quarlo.zvt.HomeActivity"};
  p["packages"].push_back(launcher);
  Sim sim(describe({p}));
  // Each use is a new run of the program, so whatever a later call shows was saved by an earlier
  // one.
  auto sh = [&](Args words) {
    Args args = {"-s", "ABC123", "shell"};
    args.insert(args.end(), words.begin(), words.end());
    return sim.run(args);
  };
  Output out = sh({"pm", "grant", "com.quarlo.zvt", "android.permission.READ_SMS"});
  EXPECT_EQ(out.out + out.err, "");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(sh({"pm", "enable", "com.quarlo.zvt"}).out, "Package com.quarlo.zvt new state: enabled\n");
  // Given with a slash, the name stands for a component; the package call before it did not enable
  // that component.
  EXPECT_EQ(sh({"pm", "enable", "com.quarlo.zvt/.HomeActivity"}).out,
            "Component {com.quarlo.zvt/com.quarlo.zvt.HomeActivity} new state: enabled\n");
  EXPECT_EQ(sh({"appops", "set", "com.quarlo.zvt", "SYSTEM_ALERT_WINDOW", "allow"}).exitCode, 0);
  EXPECT_EQ(sh({"dumpsys", "deviceidle", "whitelist", "+com.quarlo.zvt"}).out, "Added: com.quarlo.zvt\n");
  // A package that is not installed is named as unknown and not added: the list read further down
  // holds only the launcher.
  EXPECT_EQ(sh({"dumpsys", "deviceidle", "whitelist", "+com.nothere"}).out, "Unknown package: com.nothere\n");

  std::string dump = sh({"dumpsys", "package", "com.quarlo.zvt"}).out;
  EXPECT_NE(dump.find("android.permission.READ_SMS: granted=true"), std::string::npos);
  // The package began with 2; pm enable turned that into 1.
  EXPECT_NE(dump.find(" enabled=1 "), std::string::npos);
  // The heading goes away with the last disabled component, so its absence is the proof that none
  // is left.
  EXPECT_EQ(dump.find("disabledComponents:"), std::string::npos);
  EXPECT_EQ(sh({"appops", "get", "com.quarlo.zvt", "SYSTEM_ALERT_WINDOW"}).out, "SYSTEM_ALERT_WINDOW: allow\n");
  EXPECT_EQ(sh({"dumpsys", "deviceidle", "whitelist"}).out, "user,com.quarlo.zvt,10061\n");

  Output unknown = sh({"pm", "grant", "com.nothere", "android.permission.CAMERA"});
  EXPECT_EQ(unknown.err, "\nException occurred while executing:\njava.lang.IllegalArgumentException: Unknown package: com.nothere\n");
  EXPECT_EQ(unknown.exitCode, 255);
}

// Checks what makes the simulator forget: persist set to false, a new description through the
// helper, and a file changed directly.
TEST(PhonesimState, NothingIsKeptWithoutPersistAndANewDescriptionStartsOver) {
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  Sim sim(describe({p}, {{"persist", false}}));
  sim.run({"-s", "ABC123", "shell", "pm", "uninstall", "com.quarlo.zvt"});
  // The uninstall ran, but with persist off the next call reads the phone as described.
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages", "zvt"}).out, "package:com.quarlo.zvt\n");

  // Without the persist key the state is kept, which the uninstall and the empty list that follow
  // show.
  sim.describe(describe({p}));
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "uninstall", "com.quarlo.zvt"}).out, "Success\n");
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages", "zvt"}).out, "");
  sim.describe(describe({p}));  // the same phone written again: the uninstall is forgotten
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages", "zvt"}).out, "package:com.quarlo.zvt\n");

  // A description edited behind the simulator's back also starts over.
  sim.run({"-s", "ABC123", "shell", "pm", "uninstall", "com.quarlo.zvt"});
  // The changed model makes the file differ from the one that the saved state belongs to.
  p["model"] = "E4610B";
  // Writes the file directly, without sim.describe(), so the simulator itself has to notice that
  // its saved state belongs to another description.
  std::ofstream(sim.configPath(), std::ios::binary | std::ios::trunc) << describe({p}).dump();
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "pm", "list", "packages", "zvt"}).out, "package:com.quarlo.zvt\n");
}

// Six processes each read the state, add one permission and write it back. Without a lock around
// all three steps, two of them could start from the same state and the later save would drop the
// other's permission.
TEST(PhonesimState, ConcurrentCallsLoseNoChange) {
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.tamselphone", "2.0", 20));
  Sim sim(describe({p}));
  const Args perms = {"RECORD_AUDIO", "CAMERA", "READ_CONTACTS", "WRITE_CONTACTS", "CALL_PHONE", "READ_CALL_LOG"};
  std::vector<std::thread> threads;
  for (const auto& perm : perms) {
    // Takes the name by copy and the simulator by reference, so all threads are joined before the
    // simulator goes out of scope.
    threads.emplace_back([&sim, perm] {
      sim.run({"-s", "ABC123", "shell", "pm", "grant", "com.quarlo.tamselphone", "android.permission." + perm});
    });
  }
  for (auto& t : threads) t.join();
  // The phone app is at index 1 because flipPhone() already has the settings package at 0.
  json granted = sim.phoneState("ABC123").at("packages").at(1).at("granted_permissions");
  EXPECT_EQ(granted.size(), perms.size()) << granted.dump();
  // The log is shared too: six calls must leave six entries.
  EXPECT_EQ(sim.calls().size(), perms.size());
}

// Saves are interrupted at many points; whatever a killed call leaves behind, the next call must
// still read the state, get past any lock and answer.
TEST(PhonesimState, CallsKilledAtAnyMomentLeaveAUsableState) {
  // The station kills adb at its time limits wherever it happens to be, also while it saves.
  // A phone with many packages makes saving slow enough for the kills to land in it.
  if (windowsBuild()) {
    // Under wine a call killed at the wrong moment has been seen to leave the next call waiting
    // past every limit (once in several CI runs); the Linux build proves the rule.
    GTEST_SKIP() << "kills at random moments are not dependable under wine";
  }
  json p = flipPhone();
  for (int i = 0; i < 400; ++i) p["packages"].push_back(package("com.example.app" + std::to_string(i), "1.0", 1));
  p["packages"].push_back(package("com.quarlo.tamselphone", "2.0", 20));
  Sim sim(describe({p}));
  // Times one whole call with this large state, so that the kills below suit the speed of the
  // machine.
  auto start = std::chrono::steady_clock::now();
  sim.run({"-s", "ABC123", "shell", "pm", "grant", "com.quarlo.tamselphone", "android.permission.CAMERA"});
  auto oneCall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  for (int i = 0; i < 40; ++i) {
    Child doomed(program(), {"-s", "ABC123", "shell", "pm", "grant", "com.quarlo.tamselphone", "android.permission.CAMERA"},
                 sim.environment());
    // The wait runs from 30 % to 125 % of one call in steps of 5 %, and goes through that range
    // twice in 40 rounds. The early kills hit the reading, later ones the saving, and the last may
    // come after the call has finished.
    std::this_thread::sleep_for(oneCall * (i % 20) / 20 + oneCall * 3 / 10);
    doomed.kill();
  }
  // A harmless command is enough: it has to load the state, and a damaged file would show as text
  // on standard error or another exit code.
  Output out = sim.run({"-s", "ABC123", "shell", "true"});
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.exitCode, 0);
  for (const Call& c : sim.calls()) EXPECT_EQ(c.args.at(0), "-s");  // every logged line is whole
}

// ---- installs -----------------------------------------------------------------------------

class PhonesimInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::tempDir("phonesim-apk");
    apk_ = dir_ / "zvt-part-com-quarlo-zvt.apk";
    // The simulator does not parse packages, it matches them by file name or digest, so any bytes
    // will do. A digest written out further down belongs to exactly this text: change one and the
    // other must follow.
    std::ofstream(apk_, std::ios::binary) << "PK not really an APK";
  }
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Puts the options before the path, as adb expects; the default ones allow a reinstall and a
  // lower version code.
  Output install(Sim& sim, const Args& options = {"-r", "-d"}) {
    Args args = {"-s", "ABC123", "install"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(apk_.string());
    return sim.run(args);
  }
  fs::path dir_, apk_;
};

TEST_F(PhonesimInstall, SuccessAddsThePackage) {
  json p = flipPhone();
  // The rule finds the file by a pattern on its name and says which package it stands for. The
  // file itself holds none of that.
  p["installs"] = {{{"file", "zvt-part-*.apk"}, {"package", package("com.quarlo.zvt", "1.2", 12, {"8d0c3a2f"})}}};
  Sim sim(describe({p}));
  Output out = install(sim);
  EXPECT_EQ(out.out, "Performing Streamed Install\nSuccess\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.exitCode, 0);
  // Read back by a separate call, so the package must have been saved and not only reported.
  std::string dump = sim.run({"-s", "ABC123", "shell", "dumpsys", "package", "com.quarlo.zvt"}).out;
  EXPECT_NE(dump.find("    versionName=1.2\n"), std::string::npos) << dump;
}

TEST_F(PhonesimInstall, FailuresGoToStandardErrorWithAdbsLead) {
  // Three rules match the same file and are used in order. The first two are good for one call
  // each, so the three installs meet the scripted failure, then code 10, then code 30 with another
  // signature.
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "2.0", 20, {"8d0c3a2f"}));
  p["installs"] = {{{"file", "*.apk"}, {"result", "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]"}, {"times", 1}},
                   {{"file", "*.apk"}, {"package", package("com.quarlo.zvt", "1.0", 10, {"8d0c3a2f"})}, {"times", 1}},
                   {{"file", "*.apk"}, {"package", package("com.quarlo.zvt", "3.0", 30, {"00c0ffee"})}}};
  Sim sim(describe({p}));
  struct Case {
    Args options;
    std::string status;
  };
  // -d lets an older version in but does not help against a changed signature: the third case has
  // a higher code than the installed 20 and is still refused. The second install fails and uses up
  // its rule all the same, or the third would meet code 10 again.
  const Case cases[] = {
      {{"-r", "-d"}, "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES]"},  // scripted once
      {{"-r"}, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"},                      // 10 < 20 without -d
      {{"-r", "-d"}, "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.quarlo.zvt signatures do not match "
                     "previously installed version; ignoring!]"},
  };
  for (const Case& c : cases) {
    Output out = install(sim, c.options);
    EXPECT_EQ(out.out, "Performing Streamed Install\n");
    EXPECT_EQ(out.err, "adb: failed to install " + apk_.string() + ": " + c.status + "\n");
    EXPECT_EQ(out.exitCode, 1);
  }
  // After three failures the phone must still have the version it began with.
  EXPECT_EQ(sim.phoneState("ABC123").at("packages").at(1).at("version_name"), "2.0");
}

// The first rule's digest is not that of the file, so no rule applies. That is reported as a
// failed install with the file's name, and not as a success.
TEST_F(PhonesimInstall, MatchesByDigestAndRefusesWhatItCannotInstall) {
  json p = flipPhone();
  p["installs"] = {{{"sha256", "0000000000000000000000000000000000000000000000000000000000000000"}, {"result", "Success"}}};
  Sim sim(describe({p}));
  Output out = install(sim);
  EXPECT_EQ(out.err, "adb: failed to install " + apk_.string() + ": Failure [INSTALL_FAILED_INVALID_APK: phonesim has no "
                     "install rule for zvt-part-com-quarlo-zvt.apk]\n");
  // The SHA-256 of the file's bytes, written in capitals: digests match without regard to case.
  p["installs"][0]["sha256"] = "8F29F96C951F65BCB0D5830242B22877BCDA79A048223B7E69AA95797CBC4BFE";
  // The corrected digest takes effect only when the description is written again; `p` is just the
  // test's copy.
  sim.describe(describe({p}));
  EXPECT_EQ(install(sim).out, "Performing Streamed Install\nSuccess\n");

  // The name ends in .apk but no such file exists: adb's first line is already printed when
  // looking for the file fails.
  out = sim.run({"-s", "ABC123", "install", "-r", (dir_ / "missing.apk").string()});
  EXPECT_EQ(out.out, "Performing Streamed Install\n");
  EXPECT_EQ(out.err, "adb: failed to stat " + (dir_ / "missing.apk").string() + ": No such file or directory\n");
  EXPECT_EQ(out.exitCode, 1);
  // No file of this name was made either, so the message shows that the ending is checked first.
  out = sim.run({"-s", "ABC123", "install", "notes.txt"});
  EXPECT_EQ(out.err, "adb: filename doesn't end .apk or .apex: notes.txt\n");
  EXPECT_EQ(out.exitCode, 1);
}

// Padding adds at least 9 bytes (one marker and an 8-byte length): 55 bytes fill one block
// exactly, 56 need a second, and 119 fill two exactly. A mistake at any of these edges gives
// another digest and the rule no longer matches.
TEST_F(PhonesimInstall, DigestsOfFilesAroundTheBlockSize) {
  // SHA-256 pads to 64-byte blocks; 55, 56 and 64 bytes sit on the edges of one and two blocks.
  const std::pair<size_t, const char*> files[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  json p = flipPhone();
  // The rules have no file pattern, so only the digest can choose among them.
  for (const auto& [size, digest] : files) p["installs"].push_back({{"sha256", digest}, {"result", "Success"}});
  Sim sim(describe({p}));
  for (const auto& [size, digest] : files) {
    fs::path apk = dir_ / ("a" + std::to_string(size) + ".apk");
    // The content is the letter a, repeated; the digests above belong to these bytes.
    std::ofstream(apk, std::ios::binary) << std::string(size, 'a');
    Output out = sim.run({"-s", "ABC123", "install", apk.string()});
    EXPECT_EQ(out.out, "Performing Streamed Install\nSuccess\n") << size << " bytes: " << out.err;
  }
}

// ---- broadcasts ---------------------------------------------------------------------------

// Pushed files go into the phone's store (shared with the device daemon) and "pm install" takes
// them from there; nothing lands outside the folders a shell user may write.
TEST(PhonesimPush, PushedFilesInstallAndStayInTheirFolders) {
  // Only the base name "pushed.apk" is in the rule, so it applies to the file on the phone,
  // whatever folder it was pushed to.
  json p = flipPhone();
  p["installs"] = {{{"file", "pushed.apk"}, {"package", package("com.quarlo.pushed", "1.0", 3)}}};
  Sim sim(describe({p}));
  const fs::path local = sim.dir() / "pushed.apk";
  // Eleven bytes, the number that the push messages below repeat.
  std::ofstream(local, std::ios::binary) << "PK\x03\x04 pushed";
  const std::string l = local.string();
  struct Case {
    Args args;
    std::string out, err;
    int exitCode;
  };
  // The order counts: the install needs the first push and the listing needs the install. The
  // fifth case climbs four folders from one that is three deep, which would leave the phone's root
  // if the path were joined as it stands. The last installs a file that was never pushed.
  const Case cases[] = {
      {{"push", l, "/data/local/tmp/"}, l + ": 1 file pushed, 0 skipped. 0.0 MB/s (11 bytes in 0.000s)\n", "", 0},
      {{"shell", "pm", "install", "-r", "/data/local/tmp/pushed.apk"}, "Success\n", "", 0},
      {{"shell", "pm", "list", "packages", "pushed"}, "package:com.quarlo.pushed\n", "", 0},
      {{"push", l, "/system/app/pushed.apk"},
       "adb: error: failed to copy '" + l + "' to '/system/app/pushed.apk': remote couldn't create file: Read-only file system\n" +
           l + ": 0 files pushed, 0 skipped. 0.0 MB/s (11 bytes in 0.000s)\n",
       "", 1},
      {{"push", l, "/data/local/tmp/../../../../escaped.apk"},
       "adb: error: failed to copy '" + l +
           "' to '/data/local/tmp/../../../../escaped.apk': remote couldn't create file: No such file or directory\n" + l +
           ": 0 files pushed, 0 skipped. 0.0 MB/s (11 bytes in 0.000s)\n",
       "", 1},
      {{"push", l, l, "/data/local/tmp/x.apk"}, "adb: error: target '/data/local/tmp/x.apk' is not a directory\n", "", 1},
      {{"shell", "pm", "install", "/data/local/tmp/other.apk"}, "",
       "Error: Unable to open file: /data/local/tmp/other.apk\nConsider using a file under /data/local/tmp/\n",
       1},
  };
  for (const Case& c : cases) {
    Args args = {"-s", "ABC123"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Failed pushes report on standard output, failed installs through pm on standard error, so
    // the two streams are compared separately.
    Output out = sim.run(args);
    EXPECT_EQ(out.out, c.out) << c.args[2];
    EXPECT_EQ(out.err, c.err) << c.args[2];
    EXPECT_EQ(out.exitCode, c.exitCode) << c.args[2];
  }
  std::error_code ec;
  // Searches everything under the simulator's folder, because a file that got out of the phone's
  // store would not be seen by asking the phone.
  for (auto it = fs::recursive_directory_iterator(sim.dir(), ec); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_NE(it->path().filename(), "escaped.apk") << it->path();
  }
}

// Two rules for one action: the first answers a single call with 0, after which the second answers
// with data. So a receiver that is not ready at first can be played.
TEST(PhonesimBroadcast, AnswersInTurnAndOnlyFromAReachableReceiver) {
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.zvt", "1.0", 10));
  p["broadcasts"] = {{{"action", "com.quarlo.zvt.GET_PUBLIC_KEY"}, {"component", "com.quarlo.zvt/.PubKeyReceiver"},
                      {"result", 0}, {"times", 1}},
                     {{"action", "com.quarlo.zvt.GET_PUBLIC_KEY"}, {"result", 1}, {"data", "AAEC"}}};
  Sim sim(describe({p}));
  // The component is the only thing that varies; the second question spells the class out in full
  // and must reach the same receiver.
  auto ask = [&](const std::string& component) {
    return sim.run({"-s", "ABC123", "shell", "am", "broadcast", "-n", component, "-a", "com.quarlo.zvt.GET_PUBLIC_KEY"}).out;
  };
  // Both spellings are echoed in the short form, so one expected first line serves all three
  // answers.
  const std::string head =
      "Broadcasting: Intent { act=com.quarlo.zvt.GET_PUBLIC_KEY flg=0x400000 cmp=com.quarlo.zvt/.PubKeyReceiver }\n";
  EXPECT_EQ(ask("com.quarlo.zvt/.PubKeyReceiver"), head + "Broadcast completed: result=0\n");
  EXPECT_EQ(ask("com.quarlo.zvt/com.quarlo.zvt.PubKeyReceiver"), head + "Broadcast completed: result=1, data=\"AAEC\"\n");
  sim.run({"-s", "ABC123", "shell", "pm", "disable", "com.quarlo.zvt"});
  // The second rule has no limit and would still answer 1 with its data. Result 0 shows that a
  // disabled package is not reached at all, whatever the rules say.
  EXPECT_EQ(ask("com.quarlo.zvt/.PubKeyReceiver"), head + "Broadcast completed: result=0\n");
}

// ---- scripted rules -----------------------------------------------------------------------

TEST(PhonesimRules, ReplaceAnswersForSomeCallsOfOnePhone) {
  // A rule is compared with the command after adb's own options, so "-s ABC123" is not part of
  // "args"; the phone is chosen by "serial" instead.
  json rules = json::array({
      {{"args", {"shell", "dumpsys", "device_policy"}}, {"serial", "ABC123"}, {"stdout", "partial"}, {"stderr", "boom\n"},
       {"exit", 137}, {"times", 1}},
      {{"args", {"devices"}}, {"stdout", "List of devices attached\nweird\n\n"}},
  });
  Sim sim(describe({flipPhone(), flipPhone("DEF456")}, {{"rules", rules}}));
  Output out = sim.run({"-s", "ABC123", "shell", "dumpsys", "device_policy"});
  // All three parts of the scripted answer come through unchanged, even an output that stops
  // without a line break.
  EXPECT_EQ(out.out, "partial");
  EXPECT_EQ(out.err, "boom\n");
  EXPECT_EQ(out.exitCode, 137);
  // The rule was good for one call, so the generated dump is back.
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "dumpsys", "device_policy"}).out.rfind("Current Device Policy", 0), 0u);
  EXPECT_EQ(sim.run({"-s", "DEF456", "shell", "dumpsys", "device_policy"}).out.rfind("Current Device Policy", 0), 0u);
  // The rule says only "devices", yet it takes "devices -l" as well: its words need to match just
  // the beginning of the command.
  EXPECT_EQ(sim.run({"devices", "-l"}).out, "List of devices attached\nweird\n\n");
}

// An unplugged phone fails in different words, depending on whether a shell was already open or an
// adb command was about to look for the phone.
TEST(PhonesimRules, UnplugTakesThePhoneOffTheBusAtTheChosenCommand) {
  // "*" stands for one word, here the package. With the permission spelled out, the rule passes
  // over the RECORD_AUDIO grant and strikes at the CAMERA one.
  json rules = json::array({
      {{"args", {"shell", "pm", "grant", "*", "android.permission.CAMERA"}}, {"serial", "ABC123"}, {"unplug", true}},
      {{"args", {"install", "*"}}, {"serial", "DEF456"}, {"unplug", true}},
  });
  json p = flipPhone();
  p["packages"].push_back(package("com.quarlo.tamselphone", "3.1.0", 310));
  Sim sim(describe({p, flipPhone("DEF456")}, {{"rules", rules}}));
  // Mid-script: what ran before the cable came out stays done and printed, nothing after runs.
  Output out = sim.run({"-s", "ABC123", "shell"},
                       "echo before\npm grant com.quarlo.tamselphone android.permission.RECORD_AUDIO\n"
                       "pm grant com.quarlo.tamselphone android.permission.CAMERA\necho after\nexit\n");
  // "before" was printed and stays; "after" is missing because the script ended at the grant that
  // pulled the cable.
  EXPECT_EQ(out.out, "before\n");
  EXPECT_EQ(out.err, "error: closed\n");
  EXPECT_EQ(out.exitCode, 1);
  // An adb command: the phone is gone before it reaches it.
  out = sim.run({"-s", "DEF456", "install", "-r", "-d", "/nonexistent/x.apk"});
  EXPECT_EQ(out.err, "error: device 'DEF456' not found\n");
  EXPECT_EQ(out.exitCode, 255);
  // Both stay gone for every later call.
  EXPECT_EQ(sim.run({"devices"}).out, "List of devices attached\n\n");
  out = sim.run({"-s", "ABC123", "shell", "getprop", "ro.serialno"});
  EXPECT_EQ(out.err, "error: device 'ABC123' not found\n");
  EXPECT_EQ(out.exitCode, 1);
  // A new description plugs them back in.
  sim.describe(describe({p}));
  // The new description has no rules, and the saved unplugging went with the old one.
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "getprop", "ro.serialno"}).out, "ABC123\n");
}

// Only a lower bound is checked, since a busy machine can make the call take any time longer. The
// answer itself is still the phone's own: the rule gives a delay and no output.
TEST(PhonesimRules, DelaySleepsBeforeAnswering) {
  json rules = json::array({{{"args", {"shell", "getprop"}}, {"delay_ms", 300}}});
  Sim sim(describe({flipPhone()}, {{"rules", rules}}));
  auto start = std::chrono::steady_clock::now();
  Output out = sim.run({"-s", "ABC123", "shell", "getprop", "ro.product.device"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(out.out, "E4610\n");
}

// The simulator has to print and log before it hangs and must not hold its state locked meanwhile,
// or each other call would wait for the hung one.
TEST(PhonesimRules, HangKeepsTheCallRunningUntilKilledAndLetsOthersThrough) {
  json rules = json::array({{{"args", {"install"}}, {"hang", true}, {"stdout", "Performing Streamed Install\n"}}});
  Sim sim(describe({flipPhone()}, {{"rules", rules}}));
  Env env = sim.environment();
  Child hung(program(), {"-s", "ABC123", "install", "-r", "-d", "x.apk"}, env);
  // Once the hung call has printed, another call must not wait for it.
  ASSERT_TRUE(hung.waitForOut("Performing Streamed Install\n"));
  // The call is already in the log though it has not ended, so a test can see what is hanging.
  ASSERT_EQ(sim.calls().size(), 1u);
  EXPECT_EQ(sim.run({"-s", "ABC123", "shell", "echo", "alive"}).out, "alive\n");
  EXPECT_TRUE(hung.running());
  hung.kill();
  Output out = hung.wait();
  EXPECT_EQ(out.exitCode, -1);
  // What was printed before the kill is kept, as a caller that stops adb at its time limit would
  // see it.
  EXPECT_EQ(out.out, "Performing Streamed Install\n");
}

// ---- descriptions -------------------------------------------------------------------------

TEST(PhonesimDescription, MistakesAreNamedAndNothingRuns) {
  // Each description has one mistake, and the message must give the path to it, with list
  // positions counted from 0. A misspelt key is an error, so a typing mistake cannot quietly turn
  // into a phone without packages.
  struct Case {
    json description;
    std::string message;
  };
  const Case cases[] = {
      {{{"phones", {{{"serial", "A"}, {"packges", json::array()}}}}}, "phones[0].packges: unknown key"},
      {{{"phones", {{{"serial", "A"}, {"packages", {{{"name", "x"}, {"version_code", "12"}}}}}}}},
       "phones[0].packages[0].version_code: expected an integer"},
      {{{"phones", {{{"state", "device"}}}}}, "phones[0].serial: missing"},
      {{{"phones", {flipPhone(), flipPhone()}}}, "phones: serial ABC123 is listed twice"},
  };
  for (const Case& c : cases) {
    // The description is only judged when the program runs, so making the Sim with a bad one works
    // and the error arrives as exit code 2.
    Sim sim(c.description);
    Output out = sim.run({"devices"});
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
  }
  // A description that cannot be opened ends the same way as a wrong one, with 2, a code apart
  // from the 1 of adb's own failures.
  Output none = runProgram(program(), {"devices"}, std::nullopt, {{"PHONESIM_CONFIG", "/nonexistent/phonesim.json"}});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("phonesim: "), std::string::npos) << none.err;
}

// Lets a program that expects to find adb in a platform-tools folder run the simulator there
// without being told anything about it.
TEST(PhonesimDescription, DescriptionBesideTheProgramServesAsAdb) {
  Sim sim(describe({flipPhone()}));
  fs::path folder = sim.dir() / "platform-tools";
  fs::path adb = sim.installAsAdb(folder);
  // Uses runProgram and not sim.run, so the test decides the environment: no path to a description
  // is passed, and the answer has to come from the one in the program's folder.
  Output out = runProgram(adb, {"-s", "ABC123", "shell", "getprop", "ro.product.manufacturer"}, std::nullopt,
                          {{"PHONESIM_CONFIG", ""}, {"PHONESIM_LOG", ""}});
  EXPECT_EQ(out.out, "KYOCERA\n");
  EXPECT_EQ(out.exitCode, 0);
  // The log is written to that folder too, one line for each call, so the first line must hold the
  // command just run.
  std::ifstream log(folder / "phonesim-log.jsonl");
  std::string first;
  std::getline(log, first);
  EXPECT_NE(first.find("\"ro.product.manufacturer\""), std::string::npos) << first;
}

}  // namespace
