// The install flow against a scripted phone and the development service (which serves a signed
// fixture APK as every part): the simple path, the full procedure on a fresh phone and on one that
// is ours, each refusal of the check stage, the dealer key's one reinstall, the LG's certificate
// refusal, and a cable pulled in each stage.
#include "installer/flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/text.hpp"
#include "installer/service_client.hpp"
#include "support/install_rig.hpp"
#include "support/paths.hpp"

namespace installer {
namespace {

using testing_support::ScriptedPhone;
using Json = nlohmann::json;

const std::string kSerial = "E4610X";
// Ends in a blank so that a phone command can be appended directly. The result has to equal the
// scripted command line character for character.
const std::string kShell = "-s E4610X shell ";

// Every capability, each event kept as one line of text; the answers are set by the test.
class Recorder final : public Progress,
                       public StepProgress,
                       public PercentProgress,
                       public LevelQuestion,
                       public SimplePhoneQuestion {
 public:
  void Status(const std::string& t) override { events.push_back("status " + t); }
  void Detail(const std::string& t) override { events.push_back("detail " + t); }
  void Steps(const std::vector<std::string>& s) override { events.push_back("steps " + base::join(s, ",")); }
  void Step(const std::string& n) override { events.push_back("step " + n); }
  // The piece is added only when there is one: "pct 33 app" inside a part, plain "pct 50"
  // elsewhere.
  void Percent(int p, const std::string& piece) override {
    events.push_back(base::cat("pct ", p, piece.empty() ? "" : " ", piece));
  }
  Answer Texts(const std::string& label, bool offered) override {
    asked.push_back(base::cat("texts ", label, offered ? " (no texts offered)" : ""));
    return texts;
  }
  Answer Email(const std::string& label) override {
    asked.push_back("email " + label);
    return email;
  }
  SimpleAnswer SimplePhone(const std::string& label) override {
    asked.push_back("simple " + label);
    return simple;
  }

  // The events that start with `lead`, in order.
  [[nodiscard]] std::vector<std::string> only(const std::string& lead) const {
    // Matches by prefix, so "step" also collects the "steps" lines, while "step " with a blank
    // leaves them out. Tests use both forms.
    std::vector<std::string> out;
    for (const std::string& e : events) {
      if (base::startsWith(e, lead)) out.push_back(e);
    }
    return out;
  }
  [[nodiscard]] bool said(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

  std::vector<std::string> events;
  std::vector<std::string> asked;
  Answer texts = Answer::yes;
  Answer email = Answer::no;
  // The first value is the choice, the second whether the question was answered. {false, false}
  // therefore means no answer, and {false, true} a clear no.
  SimpleAnswer simple{false, false};
};

// Only the required capability.
class Lines final : public Progress {
 public:
  void Status(const std::string& t) override { lines.push_back(t); }
  void Detail(const std::string& t) override { lines.push_back(t); }
  std::vector<std::string> lines;
};

class FlowTest : public testing::Test {
 protected:
  // The service comes first because the client needs its address. Redeeming the install code here
  // lets the tests go straight to the install itself.
  void SetUp() override {
    svc = testing_support::startServingBuilds();
    ASSERT_TRUE(svc) << "the development service did not start";
    ClientOptions o;
    o.clock = &clock;
    o.proxy = nullptr;
    client = std::make_unique<Client>(svc->url(), std::move(o));
    ASSERT_TRUE(client->Redeem(ctx, svc->installCode()).ok());
  }
  void TearDown() override { std::filesystem::remove_all(stage); }

  base::Error run(Progress& progress, const Device& device = e4610()) {
    return installer::Run(ctx, Tools{phone, *client, progress, signers}, device, outcome);
  }
  static Device e4610() { return Device{kSerial, "device", "E4610", "KYOCERA", "E4610", "9"}; }
  // Has the same adb serial as the E4610, so kShell fits both. The model differs, and the service
  // picks its artifact by model.
  static Device lg() { return Device{kSerial, "device", "LM-Y120", "LGE", "mdh15lm", "8.1.0"}; }
  // Nothing is left in the stage folder.
  [[nodiscard]] bool stageEmpty() const { return std::filesystem::is_empty(stage); }
  // Counts since the service started, not since the last run, so a second run that downloads
  // nothing leaves the number unchanged.
  std::size_t downloads() { return svc->count("installer-download"); }
  // A run on a fresh phone of its own, scripted for a full install and then changed by `change`.
  base::Error runFresh(ScriptedPhone& fresh, Recorder& r, const std::function<void(ScriptedPhone&)>& change) {
    // The full script goes in first and the change second, so that an answer set by the test
    // replaces the standard one. The outcome is the fixture's own and is shared between runs.
    testing_support::scriptFreshPhone(fresh, kSerial, "PHONE123");
    change(fresh);
    return installer::Run(ctx, Tools{fresh, *client, r, signers}, e4610(), outcome);
  }

  // The client keeps a pointer to this clock. Being declared earlier, the clock is destroyed after
  // the client.
  base::ManualClock clock;
  base::Ctx ctx = base::Context::background();
  std::unique_ptr<devservice::Service> svc;
  std::unique_ptr<Client> client;
  // Has to stand before phone, which is built from this path.
  std::filesystem::path stage = testing_support::tempDir("flow");
  ScriptedPhone phone{stage};
  KnownPackages signers = testing_support::fixtureSigners();
  InstallOutcome outcome;
};

TEST_F(FlowTest, SimplePathInstallsOneAppAndChecksItWithoutAnOwner) {
  testing_support::scriptSimplePhone(phone, kSerial, "LGSERIAL1");
  Recorder r;
  ASSERT_TRUE(run(r, lg()).ok());
  // The simple path announces three steps and never adds protect, which belongs to the full
  // procedure.
  EXPECT_EQ(r.only("step"), (std::vector<std::string>{"steps check,setup,final", "step check", "step setup", "step final"}));
  EXPECT_TRUE(r.said("status Installing LG Classic 3.1.0"));
  EXPECT_TRUE(r.said("detail Writing it to the phone \xE2\x80\x94 leave the cable in\xE2\x80\xA6"));
  EXPECT_TRUE(r.asked.empty());
  EXPECT_EQ(downloads(), 1u);
  ASSERT_EQ(phone.installs().size(), 1u);
  // The record was taken when the install command ran. The file itself is gone by now, so its
  // name, rights and bytes can be checked only from here.
  const ScriptedPhone::Install staged = phone.installs()[0];
  EXPECT_EQ(staged.fileName, "tamsel-phone-lg-310.apk");
  EXPECT_TRUE(staged.ownerOnly);
  EXPECT_EQ(staged.bytes, testing_support::fixtureBuild());
  EXPECT_TRUE(stageEmpty());
  // Without an owner package the app itself must own the phone and may install its own updates.
  EXPECT_TRUE(phone.ran(kShell + "appops get com.android.cts.tamselphone REQUEST_INSTALL_PACKAGES"));
  EXPECT_TRUE(outcome.Checks.AllPassed()) << Summary(outcome);
  EXPECT_TRUE(outcome.Installed);
  EXPECT_EQ(outcome.InstalledVer, "3.1.0");
  // Looks at the last request but one. The service must get the serial the phone reports,
  // LGSERIAL1, not the adb serial E4610X.
  EXPECT_EQ(svc->seen().at(svc->seen().size() - 2).data.at("body").at("serial"), "LGSERIAL1");

  // Already current: nothing downloaded, still checked.
  outcome = {};
  Recorder again;
  ASSERT_TRUE(run(again, lg()).ok());
  // Still the one download of the first run: the phone reports the version on offer, so no build
  // is fetched.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_TRUE(again.said("status LG Classic is already on 3.1.0"));
  EXPECT_FALSE(outcome.Installed);
  EXPECT_TRUE(outcome.Checks.AllPassed());

  // An app name that would run on the phone is refused before anything more is asked of it.
  Json odd = testing_support::simpleArtifact();
  // A shell on the phone would run the text between the backticks as a command. The name comes
  // from the service, so it is checked before it becomes part of a command line.
  odd["package_name"] = "com.android.cts.tamselphone`reboot`";
  svc->setArtifact("LM-Y120", odd);
  const std::size_t before = phone.commands().size();
  EXPECT_EQ(run(again, lg()).text(),
            "the package name \"com.android.cts.tamselphone`reboot`\" cannot be used in a phone command");
  EXPECT_EQ(phone.commands().size(), before + 2);  // the version and the serial, read before the service answered
}

TEST_F(FlowTest, FullInstallOnAFreshPhone) {
  testing_support::scriptFreshPhone(phone, kSerial, "PHONE123");
  Recorder r;
  r.texts = Answer::no;
  r.email = Answer::yes;
  // Simple mode is chosen and answered. Together with no texts and yes to email, these answers
  // must give the level email_no_texts below.
  r.simple = {true, true};
  base::Error err = run(r);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(outcome.Installed);
  EXPECT_EQ(outcome.Level, "email_no_texts");
  EXPECT_TRUE(outcome.Checks.AllPassed()) << Summary(outcome);
  EXPECT_EQ(outcome.InstalledVer, "3.1.0");

  const std::string label = "Kyocera DuraXV (serial PHONE123)";
  EXPECT_EQ(r.asked, (std::vector<std::string>{"texts " + label + " (no texts offered)", "email " + label, "simple " + label}));
  // The plan is announced twice: the three-step list stands until the check stage has shown that
  // this phone needs protecting, then the four-step list replaces it before setup begins.
  EXPECT_EQ(r.only("step"), (std::vector<std::string>{"steps check,setup,final", "step check",
                                                      "steps check,setup,protect,final", "step setup", "step protect",
                                                      "step final"}));
  std::vector<std::string> pct = r.only("pct");
  // The three parts share one scale. The values fit (part * 100 + p) / 3 in whole numbers, with p
  // at 0, 40 and 100: the launcher gives 0, 13, 33, the app (100 + 40) / 3 = 46, and the pictures
  // (200 + 40) / 3 = 80. A part therefore begins at the number where the one before it ended.
  std::vector<std::string> want = {"pct 50", "pct 70", "pct 85", "pct 100",
                                   "pct 0 launcher", "pct 13 launcher", "pct 33 launcher",
                                   "pct 33 app", "pct 46 app", "pct 66 app",
                                   "pct 66 pictures", "pct 80 pictures", "pct 100 pictures", "pct 0"};
  // Protection has 19 equal steps after its 0, rounded down: 5, 10, 15 and so on up to 100.
  for (int s = 1; s <= 19; ++s) want.push_back(base::cat("pct ", s * 100 / 19));
  for (const char* p : {"pct 0", "pct 60", "pct 75", "pct 100"}) want.emplace_back(p);
  EXPECT_EQ(pct, want);
  EXPECT_TRUE(r.said("detail Tamselized: Talk and email"));
  EXPECT_TRUE(r.said("detail Simple mode is on \xE2\x80\x94 the phone picks it up at its next check-in."));
  EXPECT_EQ(svc->phoneMode("PHONE123"), true);

  // Three parts, each staged owner-only, none left behind.
  std::vector<std::string> names;
  for (const auto& i : phone.installs()) {
    names.push_back(i.fileName);
    EXPECT_TRUE(i.existed && i.ownerOnly) << i.fileName;
  }
  // The order matters: launcher, phone app, pictures. The file name is the package name with its
  // dots turned into dashes.
  EXPECT_EQ(names, (std::vector<std::string>{"zvt-part-com-quarlo-zvt.apk", "zvt-part-com-quarlo-tamselphone.apk",
                                             "zvt-part-com-quarlo-tamselpictures.apk"}));
  EXPECT_TRUE(stageEmpty());

  // The texts-off level lets the launcher change secure settings; the key goes in on stdin as sent.
  EXPECT_TRUE(phone.ran(kShell + "pm grant com.quarlo.zvt android.permission.WRITE_SECURE_SETTINGS"));
  ASSERT_EQ(phone.scripts().size(), 1u);
  const std::string script = phone.scripts()[0];
  EXPECT_TRUE(base::startsWith(script, "am broadcast -n com.quarlo.zvt/.KeyReceiver -a com.quarlo.zvt.SET_DEALER_KEY --es wrapped "));
  EXPECT_TRUE(base::endsWith(script, " --es kid dev-wrap-2026\nexit\n")) << script;
  Json mint;
  for (const auto& s : svc->seen()) {
    // Keeps the last key request. If none was made, mint stays null and the at calls below throw,
    // which fails the test.
    if (s.what == "installer-device-key") mint = s.data.at("body");
  }
  EXPECT_EQ(mint.at("level"), "email_no_texts");
  EXPECT_EQ(mint.at("phone_id"), "PHONE123");
  // The device owner is set before the final lock is asked for.
  std::vector<std::string> cmds = phone.commands();
  // Gives a command's position in the run; one that never ran gets the length of the list.
  auto at = [&](const std::string& c) { return std::find(cmds.begin(), cmds.end(), kShell + c) - cmds.begin(); };
  EXPECT_LT(at("dpm set-device-owner com.quarlo.zvt/.ZvtAdminReceiver"),
            at("am broadcast -n com.quarlo.zvt/.ProvisionReceiver -a com.quarlo.zvt.action.PROVISIONING_DONE"));
}

TEST_F(FlowTest, SimpleModeThatCannotBeSetIsOnlyReported) {
  testing_support::scriptFreshPhone(phone, kSerial, "PHONE123");
  // The refusal hits only the request for the phone's mode. The install must still succeed, show
  // the service's own sentence and leave no mode recorded, hence nullopt and not false.
  svc->refuse("/api/v1/tamsel-installer/phones/PHONE123/mode", 503, "busy", "Try again later.");
  Recorder r;
  r.simple = {false, true};
  ASSERT_TRUE(run(r).ok());
  EXPECT_TRUE(r.said("detail Simple mode was not set (Try again later.) \xE2\x80\x94 set it on My phones."));
  EXPECT_TRUE(outcome.Checks.AllPassed());
  EXPECT_EQ(svc->phoneMode("PHONE123"), std::nullopt);

  // Answered "no" on a service that takes it: the full phone.
  ScriptedPhone again(stage);
  Recorder no;
  // The refusal above does not outlast the first run, so the same phone's mode is accepted now and
  // recorded as false.
  no.simple = {false, true};
  ASSERT_TRUE(runFresh(again, no, [](ScriptedPhone&) {}).ok());
  EXPECT_TRUE(no.said("detail Simple mode is off \xE2\x80\x94 the full Tamsel Vaze phone."));
  EXPECT_EQ(svc->phoneMode("PHONE123"), false);
}

TEST_F(FlowTest, APhoneThatIsOursIsUpdatedWithoutQuestionsOrProtection) {
  testing_support::scriptOwnedPhone(phone, kSerial, "PHONE123");
  const std::string provision = kShell + "am broadcast -n com.quarlo.zvt/.ProvisionReceiver -a com.quarlo.zvt.action.PROVISIONING_DONE";
  // Result 0 is enough on a phone that is already ours; the same answer is used again below on a
  // fresh phone, where it ends the run.
  phone.on(provision, "Broadcast completed: result=0\n");
  Recorder r;
  base::Error err = run(r);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_TRUE(r.asked.empty());
  EXPECT_FALSE(r.said("step protect"));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(phone.installs().empty());
  // Cuts out the events between the two step lines, because the check and final steps report
  // percentages of their own.
  std::vector<std::string> setup(r.events.begin() + (std::find(r.events.begin(), r.events.end(), "step setup") - r.events.begin()),
                                 std::find(r.events.begin(), r.events.end(), "step final"));
  std::vector<std::string> pct;
  for (const std::string& e : setup) {
    if (base::startsWith(e, "pct")) pct.push_back(e);
  }
  // With nothing to download, a part jumps from its start to its end: the values 13, 46 and 80 of
  // the full install are missing.
  EXPECT_EQ(pct, (std::vector<std::string>{"pct 0 launcher", "pct 33 launcher", "pct 33 app", "pct 66 app",
                                           "pct 66 pictures", "pct 100 pictures"}));
  // ran also matches a piece of a command line, so these two cover any account question and any
  // grant, whatever follows.
  EXPECT_FALSE(phone.ran("dumpsys account"));
  EXPECT_FALSE(phone.ran("pm grant"));
  EXPECT_TRUE(outcome.Level.empty());

  // A phone that was not ours needs the launcher's 1.
  testing_support::scriptFreshPhone(phone, kSerial, "PHONE123");
  phone.on(provision, "Broadcast completed: result=0\n");
  Recorder fresh;
  EXPECT_EQ(run(fresh).text(), "Tamsel Vaze did not take the phone's final lock (Broadcast completed: result=0)");
}

TEST_F(FlowTest, TheCheckStageRefusesPhonesThatCannotBeSetUp) {
  // The advice depends on the lane: a Kyocera owner removes the accounts, an LG owner takes the
  // SIM card out first.
  const std::string kyoceraAccounts =
      "Remove every account from this phone (Settings \xE2\x86\x92 Accounts), or reset it, then start again.";
  const std::string lgAccounts =
      "Take the SIM card out and restart the phone, then start again. If it still has an account after the restart, "
      "reset the phone from its Settings and set it up again with no SIM and no account. Put the SIM back in after "
      "the window says Done.";
  struct Case {
    std::string what;
    std::function<void(Json&, ScriptedPhone&)> set;
    std::string error;
    std::string code;          // the APIError's code, when it is one
    bool phoneTouched = true;  // adb ran after the service answered
  };
  // Each case spoils either the service's artifact or one answer of the phone. Faults in the
  // artifact must be found before another command is sent, so phoneTouched is false there. The
  // account check passes only on a clear answer: a bare "Accounts: 1" and a reply without an
  // Accounts line both refuse the phone. A serial of "unknown" counts as none.
  const std::vector<Case> cases{
      {"no pictures part", [](Json& a, ScriptedPhone&) { a["pictures"] = nullptr; },
       "the server's answer for this phone is missing Tamsel Vaze's launcher", "", false},
      {"no launcher part", [](Json& a, ScriptedPhone&) { a["zvt"] = nullptr; },
       "the server's answer for this phone is missing Tamsel Vaze's launcher", "", false},
      {"a package name that would run on the phone",
       [](Json& a, ScriptedPhone&) { a["package_name"] = "com.quarlo.app;reboot"; },
       "the package name \"com.quarlo.app;reboot\" cannot be used in a phone command", "", false},
      {"a component that would run on the phone",
       [](Json& a, ScriptedPhone&) { a["device_owner_component"] = "com.quarlo.zvt/.ZvtAdminReceiver$(reboot)"; },
       "the component \"com.quarlo.zvt/.ZvtAdminReceiver$(reboot)\" cannot be used in a phone command", "", false},
      {"another owner",
       [](Json&, ScriptedPhone& p) {
         p.on(kShell + "dumpsys device_policy", "Device Owner: \n  admin=ComponentInfo{com.mdm/.Admin}\n  package=com.mdm\n");
       },
       "another program already manages this phone \xE2\x80\x94 reset it, then start again", ""},
      {"an account, kyocera", [](Json&, ScriptedPhone& p) { p.on(kShell + "dumpsys account", "Accounts: 1\n  Account {name=a@b, type=com.google}\n"); },
       kyoceraAccounts, "account_on_phone"},
      {"an account, lg",
       [](Json& a, ScriptedPhone& p) {
         // Only the lane changes, not the phone, which shows that the advice is chosen by the
         // artifact's lane and not by the device's maker.
         a["lane"] = "lg";
         p.on(kShell + "dumpsys account", "Accounts: 1\n");
       },
       lgAccounts, "account_on_phone"},
      {"no Accounts line", [](Json&, ScriptedPhone& p) { p.on(kShell + "dumpsys account", "Can't find service: account\n"); },
       kyoceraAccounts, "account_on_phone"},
      {"no serial number", [](Json&, ScriptedPhone& p) { p.on(kShell + "getprop ro.serialno", "unknown\n"); },
       "the phone reports no serial number", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, since the service is shared: setting it again below wipes out
    // the fault of the case before.
    Json artifact = testing_support::fullArtifact();
    ScriptedPhone fresh(stage);
    Recorder r;
    base::Error err = runFresh(fresh, r, [&](ScriptedPhone& p) {
      c.set(artifact, p);
      svc->setArtifact("E4610", artifact);
    });
    EXPECT_EQ(err.text(), c.error);
    // Null for a plain error, which the next line turns into an empty code.
    const APIError* refusal = asAPIError(err);
    EXPECT_EQ(refusal ? refusal->Code : "", c.code);
    EXPECT_TRUE(r.asked.empty());
    EXPECT_FALSE(outcome.Installed);
    EXPECT_TRUE(outcome.Artifact.has_value());
    // Before the service answers, the flow reads only the installed version and the serial.
    EXPECT_EQ(fresh.commands().size() > 2, c.phoneTouched) << base::join(fresh.commands(), "\n");
    EXPECT_FALSE(fresh.ran(" install ") || fresh.ran("pm "));
  }
}

TEST_F(FlowTest, ARefusedKeyReinstallsTheLauncherOnce) {
  struct Case {
    std::vector<std::string> answers;
    std::string error;
    int launcherInstalls;
    base::Error adbErr = base::Error();
  };
  const Case cases[] = {
      {{"Broadcast completed: result=0\n", testing_support::kBroadcastOK}, "", 2},
      // The phone's own words stay beside adb's error; the script (which holds the key) does not.
      {{"/system/bin/sh: am: inaccessible or not found\n"},
       "adb shell failed: exit status 1: /system/bin/sh: am: inaccessible or not found",
       1,
       base::Error("adb shell failed: exit status 1")},
      {{"Broadcast completed: result=0\n", "Broadcast completed: result=2\n"}, "the phone did not take its dealer key ()", 2},
      {{"Broadcasting: Intent { }\n"}, "the phone did not take its dealer key: ZVT did not answer", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedPhone fresh(stage);
    Recorder r;
    base::Error err = runFresh(fresh, r, [&](ScriptedPhone& p) { p.onScript(c.answers, c.adbErr); });
    EXPECT_EQ(err.text(), c.error);
    int launcher = 0;
    for (const auto& i : fresh.installs()) launcher += i.fileName == "zvt-part-com-quarlo-zvt.apk";
    EXPECT_EQ(launcher, c.launcherInstalls);
    EXPECT_EQ(fresh.ran(kShell + "pm uninstall com.quarlo.zvt"), c.launcherInstalls == 2);
    EXPECT_EQ(r.said("detail Tamsel Vaze's launcher held an old key \xE2\x80\x94 reinstalling it clean\xE2\x80\xA6"),
              c.launcherInstalls == 2);
    EXPECT_TRUE(stageEmpty());
  }
}

TEST_F(FlowTest, RefusedInstallsAreExplainedForTheDealer) {
  const std::string lgText =
      "This LG only installs apps under its own list of names \xE2\x80\x94 the build you were given is not on it. "
      "Tell Tamsel Vaze this phone needs the LG Classic build.";
  const std::string certificates =
      "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES: Existing package signatures do not match newer version]";
  const std::string stderrLine = "Performing Streamed Install\nadb: failed to install /tmp/x/zvt-part.apk: " + certificates + "\n";

  // The full path on the LG lane: the phone app's refusal, in adb 29's words on standard error.
  Json artifact = testing_support::fullArtifact();
  artifact["lane"] = "lg";
  svc->setArtifact("E4610", artifact);
  testing_support::scriptFreshPhone(phone, kSerial, "PHONE123");
  phone.onInstall("zvt-part-com-quarlo-tamselphone.apk", stderrLine, base::Error("adb install failed: exit status 1"));
  Lines plain;
  base::Error err = run(plain);
  EXPECT_EQ(err.text(), "the phone refused the phone app: " + lgText);
  EXPECT_EQ(outcome.Detail, err.text());
  EXPECT_TRUE(stageEmpty());

  // The simple path keeps the phone's own words in the outcome.
  ScriptedPhone simple(stage);
  testing_support::scriptSimplePhone(simple, kSerial, "LGSERIAL1");
  simple.onInstall("tamsel-phone-lg-310.apk", stderrLine, base::Error("adb install failed: exit status 1"));
  err = installer::Run(ctx, Tools{simple, *client, plain, signers}, lg(), outcome);
  EXPECT_EQ(err.text(), "the phone refused the install: " + lgText);
  EXPECT_EQ(outcome.Detail, certificates);

  // Another lane keeps the phone's words.
  EXPECT_EQ(explainRefusal("kyocera", certificates), certificates);
  EXPECT_EQ(explainRefusal("lg", "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"), "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]");
}

// adb that ended without the phone's verdict (its time limit after nothing, or after progress
// lines alone) refused nothing: the dealer and the report read the runner's own error.
TEST_F(FlowTest, AnInstallThatGotNoVerdictIsNotCalledARefusal) {
  const base::Error timedOut("adb -s E4610X install timed out after 10m0s");
  for (const char* printed : {"", "Performing Streamed Install\n"}) {
    SCOPED_TRACE(printed);
    ScriptedPhone silent(stage);
    testing_support::scriptSimplePhone(silent, kSerial, "LGSERIAL1");
    silent.onInstall("tamsel-phone-lg-310.apk", printed, timedOut);
    Lines plain;
    base::Error err = installer::Run(ctx, Tools{silent, *client, plain, signers}, lg(), outcome);
    EXPECT_EQ(err.text(), timedOut.text());
    EXPECT_FALSE(outcome.Installed);
    EXPECT_TRUE(stageEmpty());
  }
}

TEST_F(FlowTest, ABuildSignedByAnotherKeyIsNeverStaged) {
  testing_support::scriptFreshPhone(phone, kSerial, "PHONE123");
  const std::string other = "0000000000000000000000000000000000000000000000000000000000000000";
  const std::string good = "f958a5ca27c42d6e56657c85e3afd99619fb153b9ea852d2fbbaac7c1c8567b3";
  // Just the phone app is listed with another signer. The launcher comes first and matches, so it
  // is installed; the run then stops at the phone app before its build is staged, and the pictures
  // are never reached.
  KnownPackages strict = KnownPackages::fromPairs({{"phone_app", other}, {"pictures_app", good}, {"launcher", good}}).value();
  Recorder r;
  base::Error err = installer::Run(ctx, Tools{phone, *client, r, strict}, e4610(), outcome);
  EXPECT_EQ(err.text(), "the build Tamsel Vaze sent is not signed by Tamsel Vaze (com.quarlo.tamselphone)");
  std::vector<std::string> names;
  for (const auto& i : phone.installs()) names.push_back(i.fileName);
  EXPECT_EQ(names, std::vector<std::string>{"zvt-part-com-quarlo-zvt.apk"});
  EXPECT_TRUE(stageEmpty());
}

// Something on this computer rewrites the staged build after the flow verified and wrote it: the
// phone is never given the changed file.
TEST_F(FlowTest, ABuildChangedAfterVerificationIsNeverInstalled) {
  // Uses the progress line as its moment to act: it is reported after the build was written and
  // before adb is started. A check made only at download time would miss the change.
  class Tamperer final : public Progress {
   public:
    explicit Tamperer(std::filesystem::path stage) : stage_(std::move(stage)) {}
    void Status(const std::string&) override {}
    void Detail(const std::string& t) override {
      if (!base::startsWith(t, "Writing it to the phone")) return;
      for (const auto& e : std::filesystem::recursive_directory_iterator(stage_)) {
        if (!e.is_regular_file()) continue;
        // Truncates, so nothing of the checked build remains. The first four bytes are those of a
        // zip file, so the change must be caught by content, not by a look at the file's start.
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "PK\x03\x04 not the build that was checked";
        ++changed;
      }
    }
    int changed = 0;

   private:
    std::filesystem::path stage_;
  };
  testing_support::scriptSimplePhone(phone, kSerial, "LGSERIAL1");
  Tamperer t(stage);
  base::Error err = run(t, lg());
  // Exactly one file was staged and changed. Without this, a reworded progress line would leave
  // the build untouched and the test would no longer prove anything.
  EXPECT_EQ(t.changed, 1);
  EXPECT_EQ(err.text(), "the staged build changed after it was checked");
  EXPECT_TRUE(phone.installs().empty());
  EXPECT_FALSE(outcome.Installed);
  EXPECT_TRUE(stageEmpty());
}

TEST_F(FlowTest, ACablePulledInEachStageEndsTheRunAndLeavesNothingStaged) {
  struct Case {
    std::string at;        // the first command that meets no phone
    std::string step;      // the step the run was in
    bool error;            // the run fails (a pull in the final checks fails checks instead)
    bool installed;
  };
  // The commands are matched by a piece of their text; the second one is the file name in an
  // install command. Installed turns true once all parts are on the phone, so a pull at pm grant
  // fails the run but keeps it true. In the last case the run itself ends without an error,
  // because the checks record the lost phone as failed results.
  const Case cases[] = {
      {"dumpsys device_policy", "check", true, false},
      {"zvt-part-com-quarlo-tamselphone.apk", "setup", true, false},
      {"pm grant", "protect", true, true},
      {"pm list packages", "final", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ScriptedPhone fresh(stage);
    Recorder r;
    base::Error err = runFresh(fresh, r, [&](ScriptedPhone& p) { p.unplugAt(c.at); });
    EXPECT_EQ(!err.ok(), c.error) << err.text();
    if (c.error) {
      EXPECT_NE(err.text().find("device 'E4610X' not found"), std::string::npos) << err.text();
    }
    // The blank after step keeps the "steps" plan lines out, so back() is the step the run was in
    // when the cable went.
    EXPECT_EQ(r.only("step ").back(), "step " + c.step);
    EXPECT_EQ(outcome.Installed, c.installed);
    EXPECT_FALSE(outcome.Checks.AllPassed());
    // The final lock is not asked for in any of the four cases, even when just the checks fail.
    EXPECT_FALSE(fresh.ran("PROVISIONING_DONE"));
    EXPECT_TRUE(stageEmpty());
  }
}

// If the owner component ends in ZvtAdminReceiver behind a slash, that class name is swapped and
// the rest kept: .ZvtAdminReceiver becomes .HomeActivity. Another receiver, or a name without a
// slash, falls back to the owner package followed by the full class name under com.quarlo.zvt.
TEST(ZvtComponent, FollowsTheOwnerComponentWhenItNamesTheReceiver) {
  struct Case {
    std::string owner, package, want;
  } cases[] = {
      {"com.quarlo.zvt/.ZvtAdminReceiver", "com.quarlo.zvt", "com.quarlo.zvt/.HomeActivity"},
      {"com.example/com.quarlo.zvt.ZvtAdminReceiver", "com.example", "com.example/com.quarlo.zvt.HomeActivity"},
      {"com.example/.OtherReceiver", "com.example", "com.example/com.quarlo.zvt.HomeActivity"},
      {"ZvtAdminReceiver", "com.example", "com.example/com.quarlo.zvt.HomeActivity"},
  };
  for (const Case& c : cases) {
    Artifact a;
    a.DeviceOwnerComponent = c.owner;
    a.DeviceOwnerPackage = c.package;
    EXPECT_EQ(zvtComponent(a, "HomeActivity"), c.want) << c.owner;
  }
}

}  // namespace
}  // namespace installer
