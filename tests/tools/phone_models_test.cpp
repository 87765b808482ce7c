// The development service's phone models (devservice/phone_models.hpp) run through the phone simulator: every
// command a full set-up sends is answered from the description and the phone's state, and the
// station's own parsers read the answers as they read a real phone's.
#include <gtest/gtest.h>

#include <fstream>

#include "base/build_settings.hpp"
#include "installer/parsers.hpp"
#include "devservice/dev_service.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support::phonesim;
using phone_models::Model;
using Args = std::vector<std::string>;

struct ModelCase {
  const char* name;
  Model model;
  const char* app;
  const char* launcher;
  const char* pictures;
  const char* refused;  // a build this model does not take, or nullptr
};

const ModelCase kModels[] = {
    {"Kyocera E4610", Model::kyoceraE4610, "com.quarlo.tamselphone", "com.quarlo.zvt", "com.quarlo.tamselpictures",
     nullptr},
    {"LG Classic", Model::lgClassic, "com.android.cts.tamselphone", "com.android.cts.zvt", "com.android.cts.pictures",
     "com.quarlo.tamselphone"},
};

class PhoneModels : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override { dir_ = testing_support::tempDir("phone-models"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The test build of the package, written where the station stages builds.
  fs::path staged(const std::string& package) {
    for (const auto& b : devservice::testBuilds()) {
      if (b.package != package) continue;
      fs::path p = dir_ / ("zvt-part-" + package + ".apk");
      std::ofstream(p, std::ios::binary) << b.bytes;
      return p;
    }
    ADD_FAILURE() << "no test build of " << package;
    return {};
  }
  Output shell(Sim& sim, const Args& words) {
    Args args{"-s", "PHONE1", "shell"};
    args.insert(args.end(), words.begin(), words.end());
    return sim.run(args);
  }
  fs::path dir_;
};

TEST_P(PhoneModels, AnswersAWholeSetUpFromItsDescriptionAndState) {
  const ModelCase& m = GetParam();
  Sim sim({{"servers", {{"5037", {{"running", true}}}}}, {"phones", {phone_models::phone(m.model, "PHONE1")}}});

  // As found: listed with its model, no owner, no accounts, none of our apps.
  EXPECT_NE(sim.run({"devices", "-l"}).out.find("PHONE1"), std::string::npos);
  EXPECT_FALSE(installer::ParseDeviceOwner(shell(sim, {"dumpsys", "device_policy"}).out, m.launcher).pass);
  EXPECT_EQ(shell(sim, {"dumpsys", "device_policy"}).out.find("Device Owner:"), std::string::npos);
  EXPECT_EQ(installer::ParseAccountCount(shell(sim, {"dumpsys", "account"}).out), 0);
  EXPECT_EQ(installer::ParseVersionName(shell(sim, {"dumpsys", "package", m.app}).out), "");

  // The three builds install as the packages they are; a build the model refuses fails in adb
  // 29's words on standard error.
  for (const char* package : {m.launcher, m.app, m.pictures}) {
    Output out = sim.run({"-s", "PHONE1", "install", "-r", "-d", staged(package).string()});
    EXPECT_TRUE(installer::InstallSucceeded(out.out + out.err).pass) << package << ": " << out.err;
    EXPECT_EQ(out.exitCode, 0);
  }
  if (m.refused) {
    fs::path apk = staged(m.refused);
    Output out = sim.run({"-s", "PHONE1", "install", "-r", "-d", apk.string()});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.err.rfind("adb: failed to install " + apk.string() + ": Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", 0), 0u)
        << out.err;
    installer::Verdict v = installer::InstallSucceeded(out.out + out.err);
    EXPECT_FALSE(v.pass);
    EXPECT_NE(v.detail.find("INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES"), std::string::npos);
  }
  std::string appDump = shell(sim, {"dumpsys", "package", m.app}).out;
  EXPECT_EQ(installer::ParseVersionName(appDump), "3.1.0");
  EXPECT_TRUE(installer::parsePackageSigner(appDump).pass) << installer::parsePackageSigner(appDump).detail;
  EXPECT_EQ(installer::ParseTamselPackages(shell(sim, {"pm", "list", "packages"}).out, {m.app}),
            (std::vector<std::string>{m.app}));

  // The launcher's key, before and after the dealer key.
  const std::string launcher = m.launcher;
  Output key = shell(sim, {"am", "broadcast", "-n", launcher + "/.PubKeyReceiver", "-a", "com.quarlo.zvt.GET_PUBLIC_KEY"});
  EXPECT_EQ(installer::ParseBroadcastResult(key.out), 1);
  EXPECT_EQ(installer::ParseBroadcastData(key.out), phone_models::launcherKey());
  Output dealer = sim.run({"-s", "PHONE1", "shell"},
                          "am broadcast -n " + launcher + "/.KeyReceiver -a com.quarlo.zvt.SET_DEALER_KEY --es wrapped "
                          "AAEC+/== --es package cGtn --es sig c2ln --es kid dev-wrap-2026\nexit\n");
  EXPECT_EQ(installer::ParseBroadcastResult(dealer.out), 1) << dealer.out << dealer.err;

  // Grants the app asks for stick; one it does not ask for is refused as the phone refuses it.
  EXPECT_EQ(shell(sim, {"pm", "grant", m.app, "android.permission.CAMERA"}).exitCode, 0);
  Output refused = shell(sim, {"pm", "grant", m.pictures, "android.permission.CAMERA"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("has not requested permission android.permission.CAMERA"), std::string::npos);
  EXPECT_EQ(shell(sim, {"pm", "grant", launcher, "android.permission.WRITE_SECURE_SETTINGS"}).out, "");
  EXPECT_EQ(shell(sim, {"dumpsys", "deviceidle", "whitelist", "+" + launcher}).out, "Added: " + launcher + "\n");
  EXPECT_EQ(shell(sim, {"appops", "set", m.app, "SYSTEM_ALERT_WINDOW", "allow"}).exitCode, 0);
  EXPECT_EQ(shell(sim, {"appops", "get", m.app, "SYSTEM_ALERT_WINDOW"}).out, "SYSTEM_ALERT_WINDOW: allow\n");
  EXPECT_EQ(shell(sim, {"pm", "enable", launcher}).exitCode, 0);
  EXPECT_FALSE(installer::componentDisabled(shell(sim, {"dumpsys", "package", launcher}).out, launcher + "/.HomeActivity"));

  // The owner, then the final lock.
  Output owner = shell(sim, {"dpm", "set-device-owner", launcher + "/.ZvtAdminReceiver"});
  EXPECT_EQ(owner.out.rfind("Success", 0), 0u) << owner.out << owner.err;
  EXPECT_TRUE(installer::ParseDeviceOwner(shell(sim, {"dumpsys", "device_policy"}).out, launcher).pass);
  Output done = shell(sim, {"am", "broadcast", "-n", launcher + "/.ProvisionReceiver", "-a",
                            "com.quarlo.zvt.action.PROVISIONING_DONE"});
  EXPECT_EQ(installer::ParseBroadcastResult(done.out), 1);
  // Once owned, the launcher cannot be removed.
  EXPECT_EQ(shell(sim, {"pm", "uninstall", launcher}).out, "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n");
}

TEST_P(PhoneModels, ARefusalPerPackageComesFirst) {
  const ModelCase& m = GetParam();
  json phone = phone_models::phone(m.model, "PHONE1");
  phone["installs"].insert(phone["installs"].begin(),
                           phone_models::refuseInstall(m.pictures, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"));
  Sim sim({{"servers", {{"5037", {{"running", true}}}}}, {"phones", {phone}}});
  fs::path apk = staged(m.pictures);
  Output out = sim.run({"-s", "PHONE1", "install", "-r", "-d", apk.string()});
  EXPECT_EQ(out.err, "adb: failed to install " + apk.string() + ": Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
  EXPECT_EQ(sim.run({"-s", "PHONE1", "install", "-r", "-d", staged(m.app).string()}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, PhoneModels, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.model == Model::lgClassic ? "LG" : "Kyocera"); });

// The development service's program writes the same descriptions for scripts and demos, and
// refuses serials that are not plain letters and digits (they reach adb's command lines).
TEST(PhoneDescriptionProgram, WritesTheModelsAndRefusesOddSerials) {
  const fs::path dir = testing_support::tempDir("phone-description");
  const fs::path devservice = testing_support::programPath("devservice");
  const fs::path file = dir / "phones.json";

  Output out = runProgram(devservice, {"--phone-description", file.string(), "--phone", "e4610:KY0042", "--phone", "lg:LG0001"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  // Read whole and closed at once: Windows will not remove a folder holding an open file.
  const auto readJson = [](const fs::path& p) { std::ifstream in(p); return json::parse(in); };
  const json written = readJson(file);
  EXPECT_EQ(written, (json{{"phones", {phone_models::phone(Model::kyoceraE4610, "KY0042"),
                                       phone_models::phone(Model::lgClassic, "LG0001")}}}));

  Output fallback = runProgram(devservice, {"--phone-description", (dir / "one.json").string()});
  ASSERT_EQ(fallback.exitCode, 0) << fallback.err;
  EXPECT_EQ(readJson(dir / "one.json")["phones"][0]["serial"], "KY0001");

  for (const char* bad : {"e4610:KY 1", "e4610:../KY", "e4610:", "nokia:KY0001", "KY0001"}) {
    const fs::path refused = dir / "refused.json";
    Output r = runProgram(devservice, {"--phone-description", refused.string(), "--phone", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("--phone wants e4610:SERIAL or lg:SERIAL"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(refused)) << bad;
  }
  Output lone = runProgram(devservice, {"--phone", "e4610:KY0001"});
  EXPECT_EQ(lone.exitCode, 2);
  fs::remove_all(dir);
}

}  // namespace
