/*
 * Checks the verdict on a finished phone and the text shown for it. A scripted adb maps whole
 * command lines to answers; RunChecks asks it for the package, the device policy, the package list
 * and, when the app owns itself, the app-op, and files five results by name. Most tests start from
 * a good phone and spoil one answer. One test sends the same checks through the real runner to a
 * phone simulator, and the last ones check how Summary and displayName lay results out.
 */
#include "installer/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/build_settings.hpp"
#include "installer/adb.hpp"
#include "support/phonesim.hpp"
#include "support/scripted_adb.hpp"

namespace installer {
namespace {

using testing_support::ScriptedAdb;

constexpr const char* kApp = "com.quarlo.tamselphone";

// Holds the two facts the checks read from this command, versionName and the current signature.
// One answer therefore serves both release_signed and version_floor.
std::string packageDump(const std::string& version, const std::string& signature) {
  return "Packages:\n  Package [com.quarlo.tamselphone] (4b1c):\n    versionName=" + version +
         "\n    signatures=PackageSignatures{9a1 version:2, signatures:[" + signature + "], past signatures:[]}\n";
}

std::string policyDump(const std::string& owner) {
  return "Current Device Policy Manager state:\n  Device Owner: \n    admin=ComponentInfo{" + owner +
         "/.ZvtAdminReceiver}\n    name=\n    package=" + owner + "\n";
}

// These are lookup keys as well as expectations: a command line that differs in one blank or
// argument finds no answer and counts as an adb failure.
const char* kPackageCmd = "-s S shell dumpsys package com.quarlo.tamselphone";
const char* kPolicyCmd = "-s S shell dumpsys device_policy";
const char* kListCmd = "-s S shell pm list packages";
const char* kAppopCmd = "-s S shell appops get com.quarlo.tamselphone REQUEST_INSTALL_PACKAGES";

// A phone our install left as it should be; tests spoil one answer each.
std::unique_ptr<ScriptedAdb> goodPhone() {
  // A later answer for the same command replaces the earlier one, which is how tests spoil this
  // phone. Version 3.1.0 lies above the 2.0.0 floor that run passes, and the list has CRLF line
  // ends, so the package names must be read without the carriage return.
  auto adb = std::make_unique<ScriptedAdb>();
  adb->on(kPackageCmd, packageDump("3.1.0", std::string(settings::releaseSignature())));
  adb->on(kPolicyCmd, policyDump("com.quarlo.zvt"));
  adb->on(kListCmd, "package:android\r\npackage:com.quarlo.tamselphone\r\npackage:com.quarlo.zvt\r\n");
  adb->on(kAppopCmd, "REQUEST_INSTALL_PACKAGES: allow\n");
  return adb;
}

Results run(const ScriptedAdb& adb, const std::string& owner = "com.quarlo.zvt", bool publishes = true) {
  return RunChecks(base::Context::background(), adb, "S", kApp, "2.0.0", publishes, "kyocera", "Kyocera DuraXV", owner);
}

TEST(Checks, AWellSetUpPhonePassesAllFiveInOrder) {
  auto adb = goodPhone();
  adb->on(kPolicyCmd, policyDump(kApp));
  Results r = run(*adb, "");  // no owner package: the app itself is the expected owner and installer
  EXPECT_TRUE(r.AllPassed()) << r["device_owner"].Detail;
  EXPECT_EQ(r["lane_manifest"].Detail, "com.quarlo.tamselphone, and Tamsel Vaze publishes Kyocera DuraXV updates");
  EXPECT_EQ(r["version_floor"].Detail, "3.1.0 (needs 2.0.0 or newer)");
  // The package dump is asked for twice, first for the signature and last for the version, so five
  // commands run although one of them repeats.
  EXPECT_EQ(adb->commands(), (std::vector<std::string>{kPackageCmd, kPolicyCmd, kListCmd, kAppopCmd, kPackageCmd}));
}

// When the launcher owns the phone, install_appop passes without a question to the phone, and its
// detail says who installs the updates instead.
TEST(Checks, WithTheLauncherAsOwnerTheAppOpIsNotAsked) {
  auto adb = goodPhone();
  Results r = run(*adb);
  EXPECT_TRUE(r.AllPassed());
  EXPECT_EQ(r["install_appop"].Detail, "Tamsel Vaze's launcher installs this phone's updates");
  for (const std::string& c : adb->commands()) EXPECT_EQ(c.find("appops"), std::string::npos) << c;
}

TEST(Checks, EachCheckFailsOnItsOwnFault) {
  struct Case {
    const char* what;
    const char* command;
    std::string answer;
    const char* check;
    std::string detail;
    int passed;
  };
  // The last column counts the checks that still pass. It is 4 when one answer spoils one check,
  // but 3 for the missing app, whose blank dump gives neither a signature nor a version. In the
  // list cases lane_manifest needs exactly one of our apps, and the one that belongs to this
  // handset.
  const Case cases[] = {
      {"app missing", kPackageCmd, " \r\n", "release_signed", "the app is not installed", 3},  // version too
      {"another device owner", kPolicyCmd, policyDump("com.other.mdm"), "device_owner",
       "a device owner is set, but it is not our app", 4},
      {"no device owner", kPolicyCmd, "Current Device Policy Manager state:\n", "device_owner",
       "no device owner is set on this phone", 4},
      {"none of our apps", kListCmd, "package:android\n", "lane_manifest", "our app is not installed on this phone", 4},
      {"twin apps", kListCmd, "package:com.quarlo.tamselphone\npackage:com.android.cts.tamselphone\n", "lane_manifest",
       "two of our apps are installed (com.quarlo.tamselphone, com.android.cts.tamselphone); one will never update", 4},
      {"another handset's build", kListCmd, "package:com.android.cts.tamselphone\n", "lane_manifest",
       "this phone carries com.android.cts.tamselphone, which is another handset's build — Kyocera DuraXV installs as "
       "com.quarlo.tamselphone",
       4},
      {"too old", kPackageCmd, packageDump("1.9.9", std::string(settings::releaseSignature())), "version_floor",
       "1.9.9 (needs 2.0.0 or newer)", 4},
  };
  for (const Case& c : cases) {
    auto adb = goodPhone();
    adb->on(c.command, c.answer);
    Results r = run(*adb);
    // The size is compared before any lookup by name: the subscript can also add an entry, as the
    // Summary tests do when they fill in results.
    EXPECT_EQ(r.size(), 5u) << c.what;
    EXPECT_FALSE(r[c.check].OK) << c.what;
    EXPECT_EQ(r[c.check].Detail, c.detail) << c.what;
    EXPECT_EQ(r.Passed(), c.passed) << c.what;
  }
}

// The lane's own answer decides the verdict here, but the package list is still requested, so the
// sequence of commands does not depend on whether updates are published.
TEST(Checks, ALaneWithoutUpdatesFailsEvenThoughThePackagesWereListed) {
  auto adb = goodPhone();
  Results r = run(*adb, "com.quarlo.zvt", false);
  EXPECT_EQ(r["lane_manifest"], (Result{false, "Tamsel Vaze publishes no updates for Kyocera DuraXV"}));
  std::vector<std::string> commands = adb->commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), kListCmd), commands.end());
}

// A failed command does not stop the later ones: all five results are present, and each takes the
// runner's error text as its detail. The empty owner makes the app-op part of the run.
TEST(Checks, AnAdbFailureFailsOnlyItsCheckWithTheRunnersText) {
  ScriptedAdb adb;  // answers nothing: every command fails
  Results r = run(adb, "");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r.Passed(), 0);
  EXPECT_EQ(r["release_signed"].Detail,
            "adb -s S shell dumpsys package com.quarlo.tamselphone failed: no answer scripted for it");
  EXPECT_EQ(r["lane_manifest"].Detail, "adb -s S shell pm list packages failed: no answer scripted for it");
  EXPECT_EQ(r["install_appop"].Detail,
            "adb -s S shell appops get com.quarlo.tamselphone REQUEST_INSTALL_PACKAGES failed: no answer scripted for it");
}

// The five checks through the real runner and the phone simulator.
TEST(Checks, RunAgainstThePhoneSimulator) {
  namespace sim = testing_support::phonesim;
  sim::json ph = sim::phone("ABC123");
  sim::json app = sim::package(kApp, "3.1.0", 310, {std::string(settings::releaseSignature())});
  app["appops"] = {{"REQUEST_INSTALL_PACKAGES", "allow"}};
  ph["packages"] = sim::json::array({app, sim::package("com.quarlo.zvt", "1.4", 14)});
  ph["device_owner"] = "com.quarlo.zvt/.ZvtAdminReceiver";
  sim::Sim phones(sim::json{{"servers", {{"5037", {{"running", true}}}}}, {"phones", sim::json::array({ph})}});
  // The simulator runs as a child process and finds its phones through the environment, so this
  // scope has to last as long as the runner is used.
  sim::EnvScope env = phones.exportEnvironment();
  ADB adb{sim::program(), {}};
  ADBRunner runner(adb);
  const base::Ctx ctx = base::Context::background();

  Results r = RunChecks(ctx, runner, "ABC123", kApp, "2.0.0", true, "kyocera", "Kyocera DuraXV", "com.quarlo.zvt");
  for (const auto& [name, result] : r) EXPECT_TRUE(result.OK) << name << ": " << result.Detail;
  EXPECT_TRUE(r.AllPassed());

  // The app as its own owner: the app-op is asked of the phone, and another owner fails.
  r = RunChecks(ctx, runner, "ABC123", kApp, "2.0.0", true, "kyocera", "Kyocera DuraXV", "");
  // The phone still names the launcher as owner, while the empty argument makes the app the
  // expected one. The app-op is now asked for and passes on the value set for the app above.
  EXPECT_EQ(r["device_owner"], (Result{false, "a device owner is set, but it is not our app"}));
  EXPECT_TRUE(r["install_appop"].OK) << r["install_appop"].Detail;
  std::vector<std::string> lines;
  for (const auto& call : phones.calls()) lines.push_back(call.line());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "-s ABC123 shell appops get com.quarlo.tamselphone REQUEST_INSTALL_PACKAGES"),
            lines.end());
}

TEST(Summary, LaysTheOutcomeOut) {
  InstallOutcome o;
  o.Device = Device{.Serial = "ABC123", .State = "device", .Model = "E4610"};
  o.Artifact = Artifact{.Label = "Kyocera DuraXV"};
  o.InstalledVer = "3.1.0";
  // A result that is present prints OK or X, with its detail below unless that is empty, as for
  // device_owner. The two names never filled in print as not checked. Hence 3 of 5 checked and 1
  // passed.
  o.Checks["release_signed"] = {true, "signed by Tamsel Vaze (8d0c3a2f)"};
  o.Checks["device_owner"] = {false, ""};
  o.Checks["version_floor"] = {false, "1.9 (needs 2.0.0 or newer)"};
  EXPECT_EQ(Summary(o),
            "E4610 (ABC123) — Kyocera DuraXV 3.1.0\n"
            "\n"
            "  OK Signed by Tamsel Vaze\n"
            "       signed by Tamsel Vaze (8d0c3a2f)\n"
            "  X  Tamsel Vaze owns this phone\n"
            "  ?  Updates are switched on — not checked\n"
            "  ?  Allowed to install updates — not checked\n"
            "  X  New enough to update itself\n"
            "       1.9 (needs 2.0.0 or newer)\n"
            "\n"
            "3 of 5 checked, 1 passed.\n");
}

// Without an artifact the heading ends after the phone's name, and DeviceName steps in for the
// empty Model.
TEST(Summary, WithoutArtifactOrChecks) {
  InstallOutcome o;
  o.Device = Device{.Serial = "ABC123", .DeviceName = "E4610"};
  EXPECT_EQ(Summary(o),
            "E4610 (ABC123)\n"
            "\n"
            "  ?  Signed by Tamsel Vaze — not checked\n"
            "  ?  Tamsel Vaze owns this phone — not checked\n"
            "  ?  Updates are switched on — not checked\n"
            "  ?  Allowed to install updates — not checked\n"
            "  ?  New enough to update itself — not checked\n"
            "\n"
            "0 of 5 checked, 0 passed.\n");
}

TEST(DisplayName, PrefersModelThenDeviceThenSerial) {
  struct Case {
    const char* serial;
    const char* model;
    const char* device;
    const char* want;
  };
  // Blanks around a name are trimmed, and a name of blanks counts as empty: the second row skips
  // the model and takes duraxv. The serial goes in brackets only if it adds something, so a model
  // equal to the serial prints once, and a serial alone stands without brackets.
  const Case cases[] = {
      {"ABC123", "E4610", "E4610", "E4610 (ABC123)"},
      {"ABC123", "  ", " duraxv ", "duraxv (ABC123)"},
      {"ABC123", "", "", "ABC123"},
      {"", "E4610", "", "E4610"},
      {"E4610", " E4610 ", "", "E4610"},  // the serial already in the name
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displayName(c.serial, "device", c.model, "KYOCERA", c.device, "9"), c.want) << c.serial << "/" << c.model;
  }
}

}  // namespace
}  // namespace installer
