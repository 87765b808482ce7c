// The phone simulator's device daemon under Debian's adb: the same phone answers the same
// commands alike through adb's wire protocol and through the stand-in adb, and the station's own
// adb layer installs through it. Skipped where Debian's adb is not installed (CI installs it).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "base/context.hpp"
#include "installer/adb.hpp"
#include "installer/device.hpp"
#include "installer/parsers.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"
#include "support/phonesimd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support::phonesim;
using Args = std::vector<std::string>;

constexpr const char* kSerial = "KY0001";

bool skipWithoutAdb() { return program().extension() == ".exe" || !AdbServer::available(); }
#define SKIP_WITHOUT_ADB()                                                                             \
  if (skipWithoutAdb()) GTEST_SKIP() << "Debian's adb is not installed here (package adb); the daemon " \
                                        "face is checked where it is"

// The Kyocera as it leaves the shop, with the stand-in's adb server already up.
json shopPhone(json changes = json::object()) {
  json p = phone_models::phone(phone_models::Model::kyoceraE4610, kSerial);
  for (auto it = changes.begin(); it != changes.end(); ++it) p[it.key()] = it.value();
  return {{"servers", {{"5037", {{"running", true}}}}}, {"phones", json::array({p})}};
}

const devservice::Build& build(const std::string& file) {
  for (const auto& b : devservice::testBuilds()) {
    if (b.file == file) return b;
  }
  throw std::runtime_error("no test build " + file);
}

// adb push prints its speed, which no two runs share.
std::string withoutSpeed(const std::string& text) {
  static const std::regex speed(R"(\d+(\.\d+)? MB/s \(\d+ bytes in \d+\.\d+s\))");
  return std::regex_replace(text, speed, "SPEED");
}

// The same phone behind each face, each with its own state.
class Faces : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ADB();
    folder_ = testing_support::tempDir("faces");
    for (const char* f : {"zvt.apk", "tamselphone.apk", "tamselpictures.apk"}) {
      std::ofstream(folder_ / f, std::ios::binary) << build(f).bytes;
    }
    std::ofstream(folder_ / "unknown.apk", std::ios::binary) << "PK\x03\x04 not an app anyone knows";
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  std::string file(const char* name) const { return (folder_ / name).string(); }

  // Starts both faces on this description.
  void start(const json& description) {
    standIn_.emplace(description);
    daemonSim_.emplace(description);
    server_.emplace();
    daemon_.emplace(*daemonSim_);
    ASSERT_TRUE(daemon_->started());
    std::string why;
    ASSERT_TRUE(server_->connect(*daemon_, "device", &why)) << why;
  }
  Output viaStandIn(const Args& args, const std::optional<std::string>& input = std::nullopt) {
    Args all = {"-s", kSerial};
    all.insert(all.end(), args.begin(), args.end());
    return standIn_->run(all, input);
  }
  Output viaDaemon(const Args& args, const std::optional<std::string>& input = std::nullopt) {
    Args all = {"-s", daemon_->serial()};
    all.insert(all.end(), args.begin(), args.end());
    return server_->run(all, input);
  }

  fs::path folder_;
  std::optional<Sim> standIn_;
  std::optional<Sim> daemonSim_;
  std::optional<AdbServer> server_;
  std::optional<PhoneDaemon> daemon_;
};

struct Step {
  Args args;
  std::optional<std::string> input;
};

TEST_F(Faces, SameCommandsGiveTheSameOutputAndExitCodes) {
  json described = shopPhone();
  // One build the phone refuses, so both faces show a failed install.
  described["phones"][0]["installs"].insert(
      described["phones"][0]["installs"].begin(),
      phone_models::refuseInstall(build("tamselpictures.apk").package, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"));
  ASSERT_NO_FATAL_FAILURE(start(described));
  const std::string key = "com.quarlo.zvt.GET_PUBLIC_KEY";
  const std::vector<Step> steps = {
      {{"shell", "getprop", "ro.product.model"}},
      {{"shell", "getprop"}},
      {{"shell", "getprop", "ro.nothing.here", "fallback"}},
      {{"shell", "echo", "one", "'two  three'", "&&", "exit", "3"}},
      {{"shell", "false", "||", "echo", "after"}},
      {{"shell", "nosuch", "--flag"}},
      {{"shell"}, "getprop ro.serialno\necho from stdin\nexit 4\n"},
      {{"shell"}, "pm list packages -s\n"},
      {{"shell", "dumpsys", "account"}},
      {{"shell", "dumpsys", "device_policy"}},
      {{"shell", "dumpsys", "package", "com.quarlo.zvt"}},
      {{"shell", "am", "broadcast", "-a", key, "-n", "com.quarlo.zvt/.PubKeyReceiver"}},
      {{"install", "-r", "-d", file("zvt.apk")}},
      {{"install", "-r", "-d", file("tamselpictures.apk")}},
      {{"shell", "dumpsys", "package", "com.quarlo.zvt"}},
      {{"shell", "pm", "list", "packages", "-3", "--show-versioncode"}},
      {{"shell", "am", "broadcast", "-a", key, "-n", "com.quarlo.zvt/.PubKeyReceiver"}},
      {{"shell", "pm", "grant", "com.quarlo.zvt", "android.permission.NOPE"}},
      {{"shell", "dpm", "set-device-owner", "com.quarlo.zvt/.ZvtAdminReceiver"}},
      {{"shell", "dumpsys", "device_policy"}},
      {{"push", file("tamselphone.apk"), "/data/local/tmp/phone.apk"}},
      {{"push", file("tamselphone.apk"), "/system/phone.apk"}},
      {{"push", file("zvt.apk"), file("tamselphone.apk"), "/sdcard/"}},
      {{"push", file("zvt.apk"), file("tamselphone.apk"), "/sdcard/one.apk"}},
      {{"shell", "pm", "install", "-r", "/data/local/tmp/phone.apk"}},
      {{"shell", "pm", "install", "-r", "/data/local/tmp/missing.apk"}},
      {{"shell", "pm", "list", "packages", "-3"}},
      {{"uninstall", "com.quarlo.zvt"}},
  };
  for (const Step& step : steps) {
    std::string line;
    for (const auto& a : step.args) line += a + " ";
    SCOPED_TRACE(line + (step.input ? "<< " + *step.input : ""));
    Output a = viaStandIn(step.args, step.input);
    Output b = viaDaemon(step.args, step.input);
    EXPECT_EQ(withoutSpeed(b.out), withoutSpeed(a.out));
    EXPECT_EQ(withoutSpeed(b.err), withoutSpeed(a.err));
    EXPECT_EQ(b.exitCode, a.exitCode);
  }
  // Both phones ended the same way, and the daemon kept its changes where the stand-in keeps them.
  EXPECT_EQ(daemonSim_->phoneState(kSerial), standIn_->phoneState(kSerial));
  EXPECT_FALSE(daemonSim_->phoneState(kSerial).is_null());
}

TEST_F(Faces, DaemonLogsEveryServiceItRan) {
  ASSERT_NO_FATAL_FAILURE(start(shopPhone()));
  viaDaemon({"shell", "getprop", "ro.serialno"});
  viaDaemon({"shell"}, "exit 0\n");
  viaDaemon({"install", "-r", "-d", file("zvt.apk")});
  std::vector<std::string> services;
  for (const Call& c : daemonSim_->calls()) {
    EXPECT_EQ(c.face, "daemon");
    EXPECT_EQ(c.serial, kSerial);
    // adb passes its own TERM along when it has one.
    services.push_back(std::regex_replace(c.service, std::regex(",TERM=[^,:]*"), ""));
    if (c.service == "shell,v2,raw:") {
      EXPECT_EQ(c.input, "exit 0\n");
    }
  }
  // adb 29 streams the install to "cmd package install" because the phone offers "cmd".
  std::vector<std::string> expected = {"shell,v2,raw:getprop ro.serialno", "shell,v2,raw:",
                                       "exec:cmd package 'install' '-r' '-d' -S " +
                                           std::to_string(build("zvt.apk").bytes.size())};
  EXPECT_EQ(services, expected);
}

TEST_F(Faces, AnUnauthorizedPhoneIsListedAsAdbListsOne) {
  ASSERT_NO_FATAL_FAILURE(start(shopPhone()));
  Sim sim(shopPhone({{"state", "unauthorized"}}));
  PhoneDaemon phone(sim);
  ASSERT_TRUE(phone.started());
  ASSERT_TRUE(server_->connect(phone, "unauthorized"));
  Output o = server_->run({"-s", phone.serial(), "shell", "true"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("error: device unauthorized."), std::string::npos) << o.err;
}

TEST_F(Faces, PullingTheCableDropsTheLinkAndPluggingInBringsItBack) {
  json described = shopPhone();
  described["rules"] = {{{"args", {"shell", "dumpsys", "account"}}, {"unplug", true}}};
  ASSERT_NO_FATAL_FAILURE(start(described));
  Output pulled = viaDaemon({"shell", "echo before && dumpsys account && echo never"});
  EXPECT_EQ(pulled.out, "before\n");
  // adb keeps a phone it reached over TCP in its list, offline, and tries again; the port is
  // closed, so it cannot come back.
  EXPECT_TRUE(server_->waitFor(daemon_->serial(), "offline"));
  // The daemon closes its port within a fifth of a second; until adb has given up on the old
  // link it answers "already connected".
  std::string said;
  for (int i = 0; i < 200 && said.find("Connection refused") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Output o = server_->run({"connect", daemon_->serial()});
    said = o.out + o.err;
  }
  EXPECT_EQ(said, "failed to connect to '" + daemon_->serial() + "': Connection refused\n");
  // A new description is the phone plugged in again.
  daemonSim_->describe(shopPhone());
  server_->run({"disconnect", daemon_->serial()});
  std::string why;
  ASSERT_TRUE(server_->connect(*daemon_, "device", &why)) << why;
  EXPECT_EQ(viaDaemon({"shell", "getprop", "ro.serialno"}).out, std::string(kSerial) + "\n");
}

// The station's adb layer with Debian's adb, through the daemon: the devices list, a shell
// command, a script on standard input and an install judged as the install flow judges it.
TEST_F(Faces, StationsAdbLayerInstallsThroughTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(start(shopPhone()));
  EnvScope env(server_->environment());
  installer::ADB adb;
  adb.Path = AdbServer::program();
  auto ctx = base::Context::background();
  const std::string serial = daemon_->serial();

  auto listed = adb.run(ctx, std::chrono::seconds(30), {"devices", "-l"});
  ASSERT_FALSE(listed.err) << listed.err.text();
  auto devices = installer::ParseDevices(listed.text);
  ASSERT_EQ(devices.size(), 1u) << listed.text;
  EXPECT_EQ(devices[0].Serial, serial);
  EXPECT_EQ(devices[0].Model, "E4610");

  auto prop = adb.Shell(ctx, serial, {"getprop", "ro.serialno"});
  ASSERT_FALSE(prop.err) << prop.err.text();
  EXPECT_EQ(prop.text, std::string(kSerial) + "\n");

  auto script = adb.ShellStdin(ctx, serial, "echo ok\nexit 5\n");
  EXPECT_TRUE(script.err) << "exit 5 must fail the call";
  EXPECT_EQ(script.text.substr(0, 3), "ok\n");

  auto installed = adb.Install(ctx, serial, folder_ / "tamselphone.apk");
  ASSERT_FALSE(installed.err) << installed.err.text() << installed.text;
  EXPECT_TRUE(installer::InstallSucceeded(installed.text).pass) << installed.text;
  EXPECT_EQ(daemonSim_->phoneState(kSerial)["packages"].back()["name"], build("tamselphone.apk").package);

  auto refused = adb.Install(ctx, serial, folder_ / "unknown.apk");
  EXPECT_TRUE(refused.err);
  EXPECT_FALSE(installer::InstallSucceeded(refused.text).pass) << refused.text;
}

}  // namespace
