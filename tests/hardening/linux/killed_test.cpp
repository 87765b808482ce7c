// Killed at any moment (SIGKILL, Linux): a program writing the station's saved sign-in and picture
// cache through the station's own code, a few hundred times at random moments, and the phone
// simulator in the middle of a set-up. Afterwards every file is whole or absent, the next start
// reads it or treats it as none, and a half-done set-up is reported as not done and runs again to
// the end.
//
// STATION_KILL_ROUNDS sets the number of kills of the writer (default 300) and STATION_KILL_SETUPS
// the number of set-ups killed (default 4); the counts are printed.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "installer/known_packages.hpp"
#include "net/http.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/jobs.hpp"
#include "station/local.hpp"
#include "station/net_transport.hpp"
#include "station/silent_ui.hpp"
#include "devservice/dev_service.hpp"
#include "support/net_servers.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"
#include "support/processes.hpp"
#include "support/station_rig.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using devservice::Json;
namespace fs = std::filesystem;
namespace sim = testing_support::phonesim;

int fromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 120s) {
  for (auto end = std::chrono::steady_clock::now() + limit; !pred();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(KilledAtAnyMoment, TheSavedSignInAndPictureCacheAreWholeOrAbsent) {
  const int rounds = fromEnv("STATION_KILL_ROUNDS", 300);
  auto started = devservice::Service::start({});
  ASSERT_TRUE(started.ok()) << started.error().text();
  std::unique_ptr<devservice::Service> svc = std::move(*started);
  const std::string picturePath = "/static/tamsel-devices/duraxv.png";
  net::HttpClient http(testing_support::testHttpOptions());
  net::Request req;
  req.method = "GET";
  req.url = svc->url(picturePath);
  auto got = http.send(base::Context::background(), std::move(req));
  ASSERT_TRUE(got.ok() && got->status == 200);
  const std::string picture = got->body;
  const std::string digest = crypto::hex(crypto::sha256(picture));

  const fs::path root = testing_support::tempDir("killed");
  const std::string tokenA = "token-a-" + std::string(40, 'a');
  const std::string tokenB = "token-b-" + std::string(40, 'b');
  const sim::Env env = {{"LOCALAPPDATA", (root / "local").string()},
                        {"CHILD_HOST", svc->url()},
                        {"CHILD_PICTURE_PATH", picturePath},
                        {"CHILD_PICTURE_SHA256", digest},
                        {"CHILD_TOKEN_A", tokenA},
                        {"CHILD_TOKEN_B", tokenB}};
  testing_support::ScopedEnv local("LOCALAPPDATA", (root / "local").string());
  auto dataDir = DataDir();
  ASSERT_TRUE(dataDir.ok()) << dataDir.error().text();
  const fs::path cached = DefaultPictureDir() / "kill.png";
  std::unique_ptr<Store> store = newTokenStoreAt(*dataDir / "station.token");
  const fs::path program = testing_support::programPath("child_writer");

  std::mt19937 rng(2026);
  std::map<std::string, int> seen;
  for (int i = 0; i < rounds; ++i) {
    testing_support::Rendezvous ready;
    sim::Env childEnv = env;
    childEnv.emplace_back("CHILD_READY_PATH", ready.path());
    {
      sim::Child writer(program, {"write"}, childEnv);
      ASSERT_GT(ready.receivePid(), 0) << "the writer did not start";
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
      writer.kill();
      (void)writer.wait();
    }
    // What is on disk now: whole or absent, read or treated as none.
    auto saved = store->Load();
    ASSERT_TRUE(saved.ok()) << "round " << i << ": " << saved.error().text();
    if (saved->has_value()) {
      const Credentials& c = **saved;
      const bool a = c.Token == tokenA && c.StationID == 1, b = c.Token == tokenB && c.StationID == 2;
      ASSERT_TRUE(a || b) << "round " << i << ": a sign-in that was never saved";
      ++seen[a ? "sign-in A" : "sign-in B"];
    } else {
      ++seen["no sign-in"];
    }
    auto bytes = base::readFile(cached);
    if (bytes.ok()) {
      ASSERT_EQ(crypto::hex(crypto::sha256(*bytes)), digest) << "round " << i << ": a torn picture";
      ++seen["picture whole"];
    } else {
      ++seen["picture absent"];
    }
    std::error_code ec;
    if (fs::exists(*dataDir / "station.token.tmp", ec)) ++seen["sign-in's temporary file left"];
    if (fs::exists(fs::path(cached).concat(".new"), ec)) ++seen["picture's temporary file left"];

    // Now and then a fresh process reads them the way the next start does.
    if (i % 50 == 49 || i == rounds - 1) {
      sim::Output next = sim::runProgram(program, {"read"}, std::nullopt, env);
      ASSERT_EQ(next.exitCode, 0) << next.err;
      const std::string want =
          base::cat("signin ", saved->has_value() ? ((*saved)->Token == tokenA ? "A" : "B") : "none", "\npicture ",
                    bytes.ok() ? "whole" : "absent", "\n");
      EXPECT_EQ(next.out, want) << "round " << i;
    }
  }
  std::printf("[ killed ] %d kills of the writer:", rounds);
  for (const auto& [what, n] : seen) std::printf(" %s %d;", what.c_str(), n);
  std::printf("\n");
  // The kills landed on both sides of the writes.
  EXPECT_GT(seen["sign-in A"] + seen["sign-in B"], 0);
  svc.reset();
  fs::remove_all(root);
}

// The phone simulator is the adb of a set-up; the k-th adb command is killed as it runs, with
// whatever the phone's state file held at that moment.
TEST(KilledAtAnyMoment, AHalfDoneSetUpIsReportedAndRunsAgain) {
  const int setups = fromEnv("STATION_KILL_SETUPS", 4);
  std::mt19937 rng(15);
  std::map<std::string, int> seen;
  for (int round = 0; round < setups; ++round) {
    SCOPED_TRACE(round);
    sim::Sim phones({{"phones", sim::json::array({phone_models::phone(phone_models::Model::kyoceraE4610, "KY0001")})},
                     {"rules", sim::json::array()}});
    sim::EnvScope simEnv = phones.exportEnvironment();
    auto started = devservice::Service::start({});
    ASSERT_TRUE(started.ok()) << started.error().text();
    std::unique_ptr<devservice::Service> svc = std::move(*started);
    const fs::path dir = testing_support::tempDir("killed-setup");
    base::ManualClock clock;
    SilentUI ui;
    testing_support::EasyDealer dealer;
    installer::KnownPackages signers = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
    installer::ADB adb;
    adb.Path = sim::program();
    adb.Dir = dir;
    Jobs jobs(testing_support::simulatedInstallDeps(adb, signers, dealer));
    std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
    auto client = std::make_unique<Client>(*store, ui, &jobs, testing_support::serviceConfig(*svc),
                                           ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
    devservice::StationInfo st = testing_support::addSignedInDealer(*svc, *store);
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    std::thread runner([&, ctx = ctx] { (void)client->Run(ctx); });
    ASSERT_TRUE(svc->waitSeen("hello", 1));

    auto install = [&]() -> Json {
      auto job = svc->pushJob(st.id, "install", {{"serial", "KY0001"}});
      EXPECT_TRUE(job.ok());
      if (!job.ok()) return nullptr;
      EXPECT_TRUE(eventually([&] {
        auto j = svc->job(*job);
        return j && j->status == "done";
      }));
      auto j = svc->job(*job);
      return j ? j->result : Json();
    };

    // A whole set-up runs some forty adb commands: one of them, picked at random, is killed as it
    // starts or a moment into its work.
    const std::size_t victim = 2 + rng() % 40;
    const auto pause = std::chrono::microseconds(rng() % 3000);
    std::atomic<bool> stop{false};
    std::atomic<long> killedPid{0};
    std::thread killer([&] {
      while (!stop) {
        std::vector<sim::Call> calls = phones.calls();
        if (calls.size() >= victim) {
          std::this_thread::sleep_for(pause);
          const long pid = calls[victim - 1].pid;
          if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) killedPid = pid;
          return;
        }
        std::this_thread::sleep_for(200us);
      }
    });
    Json first = install();
    stop = true;
    killer.join();
    const std::string killedWhat = phones.calls().size() >= victim ? phones.calls()[victim - 1].line() : "nothing";

    // The phone's state file is whole, or was never written.
    std::error_code ec;
    if (fs::exists(phones.statePath(), ec)) {
      auto text = base::readFile(phones.statePath());
      ASSERT_TRUE(text.ok());
      EXPECT_FALSE(Json::parse(*text, nullptr, false).is_discarded()) << "a torn state file after " << killedWhat;
    }
    // Not done is never reported as done: an OK set-up left the phone owned and checked.
    const bool ok = first.value("ok", false);
    sim::json phone = phones.phoneState("KY0001");
    const bool owned = phone.is_object() && phone.value("device_owner", "") == "com.quarlo.zvt/.ZvtAdminReceiver";
    if (ok) {
      EXPECT_TRUE(owned) << "reported done, phone not set up, after killing " << killedWhat;
      ++seen["set-up done all the same"];
    } else {
      EXPECT_FALSE(first.value("error", "").empty()) << first.dump(1);
      ++seen[killedPid ? "set-up reported as not done" : "set-up not done, kill missed"];
    }

    // And it runs again, to the end.
    Json again = install();
    EXPECT_EQ(again.value("ok", false), true) << "after killing " << killedWhat << ": " << again.dump(1);
    phone = phones.phoneState("KY0001");
    EXPECT_EQ(phone.value("device_owner", ""), "com.quarlo.zvt/.ZvtAdminReceiver");

    cancel();
    runner.join();
    client->waitForJobs();
    svc.reset();
    fs::remove_all(dir, ec);
  }
  std::printf("[ killed ] %d set-ups with an adb command killed:", setups);
  for (const auto& [what, n] : seen) std::printf(" %s %d;", what.c_str(), n);
  std::printf("\n");
}

}  // namespace
}  // namespace station
