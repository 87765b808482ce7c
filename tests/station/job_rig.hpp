#pragma once
// The rig of the install and push-build job tests: a job runner whose phone commands go to a
// scripted phone ("E4610X", own serial "PHONE1") and whose installer client signs in to a
// development service serving the signed fixture builds, with a window that answers the dealer
// questions from a script.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "station/jobs.hpp"
#include "support/install_rig.hpp"
#include "support/paths.hpp"

namespace station {

inline const std::string kApi = "/api/v1/tamsel-installer";

// The window's side: scripted answers, every question and call recorded in order.
class Window final : public LevelAsker, public SimplePhoneAsker {
  using Answer = installer::Answer;
 public:
  Answer AskTexts(const std::string& label, bool) override { return ask("texts", label, texts); }
  Answer AskEmail(const std::string& label) override { return ask("email", label, email); }
  installer::SimpleAnswer AskSimplePhone(const std::string& label) override {
    ask("simple", label, Answer::yes);
    return {false, true};
  }
  void Tamselized(std::int64_t id, const std::string& level) override { note(base::cat("tamselized ", id, " ", level)); }
  void LevelRefused(const std::string& message) override { note("refused " + message); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return log;
  }
  // Called with each question before it is answered (the two-phone test holds the first one).
  std::function<void()> beforeFirst;
  Answer texts = Answer::yes;
  Answer email = Answer::yes;

 private:
  Answer ask(const std::string& what, const std::string& label, Answer a) {
    std::function<void()> hold;
    {
      std::lock_guard lock(mu);
      log.push_back(what + " " + label);
      std::swap(hold, beforeFirst);
    }
    if (hold) hold();
    return a;
  }
  void note(const std::string& s) {
    std::lock_guard lock(mu);
    log.push_back(s);
  }
  std::mutex mu;
  std::vector<std::string> log;
};

class JobRig : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc) << "the development service did not start";
    addPhone("E4610X", "PHONE1");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void addPhone(const std::string& serial, const std::string& own) {
    devices += serial + "\tdevice usb:1-1 model:E4610\n";
    testing_support::scriptFreshPhone(phone, serial, own);
    const std::string g = "-s " + serial + " shell getprop ";
    phone.on(g + "ro.product.model", "E4610\n");
    phone.on(g + "ro.product.manufacturer", "KYOCERA\n");
    phone.on(g + "ro.product.device", "E4610\n");
    phone.on(g + "ro.build.version.release", "9\n");
  }
  void freshPhone() {
    phone.reset();
    devices = "List of devices attached\n";
    addPhone("E4610X", "PHONE1");
  }
  Result install(std::int64_t id = 7, const std::string& serial = "E4610X") {
    return jobs.install(base::Context::background(), id, Json{{"serial", serial}});
  }
  // The body of the last report the service received.
  Json lastReport() {
    Json body;
    for (const auto& s : svc->seen()) {
      if (s.what == "installer-report") body = s.data.at("body");
    }
    return body;
  }
  std::vector<std::string> log(const Result& r) { return r.Data->at("log").get<std::vector<std::string>>(); }

  base::ManualClock clock;
  std::unique_ptr<devservice::Service> svc = testing_support::startServingBuilds();
  std::filesystem::path dir = testing_support::tempDir("install-job");
  installer::ADB adb{testing_support::programPath("child_args"), dir, &clock};
  testing_support::ScriptedPhone phone{dir};
  installer::KnownPackages signers = testing_support::fixtureSigners();
  Window window;
  std::string devices = "List of devices attached\n";
  std::mutex mu;
  std::map<std::int64_t, std::vector<JobEvent>> events;
  std::function<void(std::int64_t, const JobEvent&)> onEvent = [](std::int64_t, const JobEvent&) {};
  // The one-time install code the jobs sign the installer in with; by default the service's.
  std::function<base::Result<std::string>(const base::Ctx&)> installCode = [this](const base::Ctx&) {
    return svc->installCode();
  };
  Jobs jobs{{.adb = &adb,
             .clock = &clock,
             .askSimple = &window,
             .askLevel = &window,
             .installerLink = {.code = [this](const base::Ctx& ctx) { return installCode(ctx); },
                               .host = svc ? svc->url() : std::string(),
                               .options = {.clock = &clock, .proxy = nullptr}},
             .phoneADB = &phone,
             .signers = &signers,
             .runADB =
                 [this](const base::Ctx&, base::Duration, const std::vector<std::string>& args) {
                   return base::join(args, " ") == "devices -l" ? ADBRun{devices, "", 0, {}} : ADBRun{"", "", 0, {}};
                 },
             .onEvent =
                 [this](std::int64_t id, const JobEvent& e) {
                   std::lock_guard lock(mu);
                   events[id].push_back(e);
                   onEvent(id, e);
                 }}};
};

}  // namespace station
