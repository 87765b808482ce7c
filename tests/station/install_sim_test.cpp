// A whole install the way a shop runs one: the service pushes an "install" job down the live
// socket, the station signs its installer in with a one-time code, and the install flow drives a
// simulated phone (the phone simulator standing in for adb, with one of the set-up models) to the
// end, asking its questions of a test dealer. The service then holds the job's result and the
// install report, the phone holds what was set up, and the window's decision shows the screen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.hpp"
#include "installer/known_packages.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/net_transport.hpp"
#include "station/screen/view.hpp"
#include "devservice/dev_service.hpp"
#include "support/client_peer.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"
#include "support/quiet_ui.hpp"
#include "support/station_rig.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using devservice::Json;
using phone_models::Model;
namespace sim = testing_support::phonesim;

// The dealer: answers each question as told and remembers what was asked.
class TestDealer final : public LevelAsker, public SimplePhoneAsker {
 public:
  installer::Answer texts = installer::Answer::no;
  installer::Answer email = installer::Answer::yes;
  installer::SimpleAnswer simple{true, true};

  installer::Answer AskEmail(const std::string& label) override {
    note("email " + label);
    return email;
  }
  installer::Answer AskTexts(const std::string& label, bool noTextsOffered) override {
    note(base::cat("texts ", label, noTextsOffered ? " (no_texts offered)" : ""));
    return texts;
  }
  void Tamselized(std::int64_t, const std::string& level) override { note("tamselized " + level); }
  void LevelRefused(const std::string& message) override { note("level refused " + message); }
  installer::SimpleAnswer AskSimplePhone(const std::string& label) override {
    note("simple " + label);
    return simple;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  void note(std::string s) {
    std::lock_guard lock(mu_);
    asked_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// Built for Windows and run under wine, where each of an install's forty-odd adb children takes
// up to a second to start: there one whole install shows the Windows road, and the other phones,
// whose differences are the simulator's, run in the Linux lane.
bool underWine() { return sim::program().extension() == ".exe"; }

template <class Pred>
bool eventually(Pred pred, int tries = 24000) {  // 2 minutes of loopback I/O and adb children
  for (int i = 0; i < tries && !pred(); ++i) std::this_thread::sleep_for(5ms);
  return pred();
}

// One station signed in to a development service, whose adb is the phone simulator holding one
// phone of the model.
struct Shop {
  explicit Shop(sim::json phone, sim::json rules = sim::json::array())
      : phones({{"phones", sim::json::array({std::move(phone)})}, {"rules", std::move(rules)}}),
        env(phones.exportEnvironment()) {
    auto started = devservice::Service::start({});
    EXPECT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
    adb.Path = sim::program();
    adb.Dir = dir;
    client = std::make_unique<Client>(*store, ui, &jobs, testing_support::serviceConfig(*svc),
                                      ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
    station = testing_support::addSignedInDealer(*svc, *store).id;
    std::tie(ctx, cancel) = base::Context::withCancel(base::Context::background());
    runner = std::thread([this] { (void)client->Run(ctx); });
    EXPECT_TRUE(svc->waitSeen("hello", 1));
    EXPECT_TRUE(eventually([&] { return ClientTestPeer::socketLive(*client); }));
  }
  ~Shop() {
    cancel();
    if (runner.joinable()) runner.join();
    client->waitForJobs();
    svc.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Pushes an install job for the serial and waits for its result at the service.
  Json install(const std::string& serial) {
    auto job = svc->pushJob(station, "install", {{"serial", serial}});
    EXPECT_TRUE(job.ok()) << job.error().text();
    if (!job.ok()) return nullptr;
    EXPECT_TRUE(eventually([&] {
      auto j = svc->job(*job);
      return j && j->status == "done" && client->View().Job.ReportRef == j->reference;
    }));
    auto done = svc->job(*job);
    return done ? done->result : Json();
  }
  std::vector<JobEvent> progress() {
    std::lock_guard lock(eventsMu);
    return events;
  }

  sim::Sim phones;
  sim::EnvScope env;
  base::ManualClock clock;
  std::unique_ptr<devservice::Service> svc;
  std::filesystem::path dir = testing_support::tempDir("install-sim");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  TestDealer dealer;
  installer::KnownPackages signers = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
  installer::ADB adb;
  Jobs jobs{{.adb = &adb,
             .askSimple = &dealer,
             .askLevel = &dealer,
             .installerLink = {.options = {.proxy = nullptr}},
             .signers = &signers,
             .bridgeUp = [] { return false; },
             .onEvent =
                 [this](std::int64_t, const JobEvent& e) {
                   std::lock_guard lock(eventsMu);
                   events.push_back(e);
                 }}};
  std::unique_ptr<Client> client;
  std::int64_t station = 0;
  base::Ctx ctx;
  base::Cancel cancel;
  std::thread runner;
  std::mutex eventsMu;
  std::vector<JobEvent> events;
};

std::vector<std::string> lines(const Json& result) {
  std::vector<std::string> out;
  if (result.contains("data") && result["data"].contains("log")) out = result["data"]["log"].get<std::vector<std::string>>();
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

struct ModelRun {
  const char* name;
  Model model;
  const char* serial;
  const char* label;
  const char* launcher;
  const char* level;
  std::vector<std::string> asked;
};

class InstallSim : public ::testing::TestWithParam<ModelRun> {};

TEST_P(InstallSim, RunsFromCheckToFinalAndTheServiceHearsOfIt) {
  const ModelRun& t = GetParam();
  if (underWine() && t.model != Model::kyoceraE4610) GTEST_SKIP() << "one install is enough under wine";
  Shop shop(phone_models::phone(t.model, t.serial));
  Json result = shop.install(t.serial);

  // The job's result at the service.
  EXPECT_EQ(result.value("ok", false), true) << result.dump(1);
  const Json& data = result["data"];
  EXPECT_EQ(data.value("outcome", ""), "installed");
  EXPECT_EQ(data.value("level", ""), t.level);
  EXPECT_EQ(data.value("installed_version", ""), "3.1.0");
  EXPECT_NE(data.value("summary", "").find("5 of 5 checked, 5 passed."), std::string::npos) << data.value("summary", "");
  std::vector<std::string> log = lines(result);
  EXPECT_TRUE(has(log, "Simple phone: yes")) << base::join(log, " | ");
  EXPECT_TRUE(has(log, "Texts on this phone: no")) << base::join(log, " | ");
  EXPECT_TRUE(has(log, "Simple mode is on — the phone picks it up at its next check-in.")) << base::join(log, " | ");

  // The questions, asked once each with the phone's label.
  EXPECT_EQ(shop.dealer.asked(), t.asked);

  // Progress: the job's steps, then the flow's four stages in order, with every part's piece.
  std::vector<std::string> steps, pieces;
  std::optional<std::vector<std::string>> strip;
  for (const JobEvent& e : shop.progress()) {
    if (e.Steps) strip = e.Steps;
    if (!e.Step.empty() && (steps.empty() || steps.back() != e.Step)) steps.push_back(e.Step);
    if (!e.Piece.empty() && (pieces.empty() || pieces.back() != e.Piece)) pieces.push_back(e.Piece);
  }
  EXPECT_EQ(strip, (std::vector<std::string>{"check", "setup", "protect", "final"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "setup", "protect", "final"}));
  EXPECT_EQ(pieces, (std::vector<std::string>{"launcher", "app", "pictures"}));

  // The report the service received, and what else the flow told it.
  ASSERT_TRUE(shop.svc->waitReports(1));
  Json report = shop.svc->reports().at(0);
  EXPECT_EQ(report.value("outcome", ""), "installed");
  EXPECT_EQ(report.value("serial", ""), t.serial);
  EXPECT_EQ(report["checks"].size(), 5u) << report.dump(1);
  for (const auto& [name, check] : report["checks"].items()) EXPECT_EQ(check.value("ok", false), true) << name;
  EXPECT_EQ(shop.svc->phoneMode(t.serial), true);
  EXPECT_EQ(shop.svc->count("installer-device-key"), 1u);

  // The phone: owned by the launcher, which holds the texts-off right for a no-texts level.
  sim::json phone = shop.phones.phoneState(t.serial);
  EXPECT_EQ(phone.value("device_owner", ""), std::string(t.launcher) + "/.ZvtAdminReceiver");
  bool secure = false;
  for (const auto& p : phone["packages"]) {
    if (p["name"] == t.launcher) secure = has(p["granted_permissions"].get<std::vector<std::string>>(),
                                             "android.permission.WRITE_SECURE_SETTINGS");
  }
  EXPECT_TRUE(secure);

  // The window shows the finished phone.
  View v = shop.client->View();
  EXPECT_EQ(v.State.Code, "done");
  EXPECT_EQ(v.State.Serial, t.serial);
}

INSTANTIATE_TEST_SUITE_P(
    Models, InstallSim,
    ::testing::Values(ModelRun{"Kyocera", Model::kyoceraE4610, "KY0001", "Kyocera DuraXV (serial KY0001)", "com.quarlo.zvt",
                            "email_no_texts",
                            {"texts Kyocera DuraXV (serial KY0001) (no_texts offered)",
                             "email Kyocera DuraXV (serial KY0001)", "simple Kyocera DuraXV (serial KY0001)",
                             "tamselized email_no_texts"}},
                      ModelRun{"LG", Model::lgClassic, "LG0001", "LG Classic (serial LG0001)", "com.android.cts.zvt",
                            "no_texts",
                            {"texts LG Classic (serial LG0001) (no_texts offered)", "simple LG Classic (serial LG0001)",
                             "tamselized no_texts"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Phones the flow must stop on: each ends in its own result and screen, and the service hears of
// it in the report.
TEST(InstallSimRefusals, EachEndsInItsResultAndScreen) {
  if (underWine()) GTEST_SKIP() << "one install is enough under wine";
  struct Case {
    const char* what;
    Model model;
    std::function<void(sim::json&)> change;
    sim::json rules;
    std::string error;  // the start of the job's error
    std::string step;
    bool fault;
    std::string screen;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"an account on the phone", Model::kyoceraE4610,
       [](sim::json& p) { p["accounts"] = {{{"name", "someone@example.com"}}}; }, sim::json::array(),
       "Remove every account from this phone", "check", false, "account_on_phone", "refused"},
      {"the LG refuses the phone app", Model::lgClassic,
       [](sim::json& p) {
         p["installs"].insert(p["installs"].begin(),
                              phone_models::refuseInstall("com.android.cts.tamselphone",
                                                          "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES: "
                                                          "Package couldn't be installed]"));
       },
       sim::json::array(), "the phone refused the phone app: This LG only installs apps under its own list of names", "setup", true,
       "install_failed", "failed"},
      {"the cable comes out as the owner is set", Model::kyoceraE4610,
       [](sim::json&) {}, {{{"args", {"shell", "dpm", "set-device-owner", "*"}}, {"unplug", true}}},
       "the phone did not accept Tamsel Vaze as its owner", "protect", true, "install_failed", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::json phone = phone_models::phone(c.model, "PH0001");
    c.change(phone);
    Shop shop(phone, c.rules);
    Json result = shop.install("PH0001");
    EXPECT_EQ(result.value("ok", true), false) << result.dump(1);
    EXPECT_EQ(result.value("error", "").rfind(c.error, 0), 0u) << result.value("error", "");
    EXPECT_EQ(result.value("step", ""), c.step);
    EXPECT_EQ(result.value("fault", false), c.fault);
    EXPECT_EQ(result["data"].value("outcome", ""), c.outcome);
    ASSERT_TRUE(shop.svc->waitReports(1));
    EXPECT_EQ(shop.svc->reports().at(0).value("outcome", ""), c.outcome);
    EXPECT_EQ(shop.client->View().State.Code, c.screen);
  }
}

}  // namespace
}  // namespace station
