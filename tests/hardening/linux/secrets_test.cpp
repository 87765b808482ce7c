// A whole shop journey with tokens the test knows: the computer pairs through the approval page,
// the service pushes an install that signs the installer in and sets a simulated phone up, the
// window's pictures are fetched, and the dealer signs out. Neither the station's token nor the
// installer's session token (nor their Base64 or hexadecimal forms) may then be found in the log,
// in anything the window was told, in any file left in the data or temporary folders (the sealed
// sign-in aside), or in anything the service received.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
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
#include "support/station_rig.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using devservice::Json;
namespace fs = std::filesystem;
namespace sim = testing_support::phonesim;

const std::string kStationToken = "st0ken-6f1d2c9a84e7b35061ca9d7e2f4b8a13";
const std::string kInstallerToken = "1nstall-b2e94f07c3a6d8151e7f9c0a4d2b6e38";

template <class Pred>
bool eventually(Pred pred, int tries = 24000) {  // 2 minutes of loopback I/O and adb children
  for (int i = 0; i < tries && !pred(); ++i) std::this_thread::sleep_for(5ms);
  return pred();
}

// Moves the client's clock a second at a time until pred holds, giving the I/O each step starts
// a moment to land.
template <class Pred>
bool advanceUntil(base::ManualClock& clock, Pred pred, int steps = 120) {
  for (int i = 0; i < steps; ++i) {
    if (pred()) return true;
    clock.advance(1s);
    for (int k = 0; k < 40 && !pred(); ++k) std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Everything the window is told, kept as text.
class TellingUI final : public UI {
 public:
  void Activity(const std::string& t) override { add("activity " + t); }
  void Online(bool) override {}
  void OpenURL(const std::string& u) override { add("open " + u); }
  void ShowSignIn(const std::string& code, const std::string& u) override { add("signin " + code + " " + u); }
  void SignedIn(const Credentials& c) override {
    add(base::cat("signedin ", c.StationID, " ", c.StationName, " ", c.AccountName, " ", c.Host));
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return base::join(said_, "\n");
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    said_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> said_;
};

// The ways a secret could be written out.
std::vector<std::string> formsOf(const std::string& secret) {
  std::string upper = crypto::hex(secret);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {secret, crypto::base64(secret), crypto::hex(secret), upper};
}

// Where in `haystacks` (name → text) any form of any secret appears.
std::vector<std::string> leaks(const std::vector<std::pair<std::string, std::string>>& haystacks,
                               const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& [where, text] : haystacks) {
    for (const std::string& secret : secrets) {
      for (const std::string& form : formsOf(secret)) {
        if (text.find(form) != std::string::npos) found.push_back(where + " holds " + form);
      }
    }
  }
  return found;
}

// Every regular file under the folders, but the sealed sign-in.
std::vector<std::pair<std::string, std::string>> filesUnder(const std::vector<fs::path>& roots, const fs::path& except) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file() || it->path() == except) continue;
      auto bytes = base::readFile(it->path());
      out.emplace_back(base::utf8Text(it->path()), bytes.ok() ? *bytes : std::string());
    }
  }
  return out;
}

TEST(Secrets, NoTokenIsLeftInTheLogFilesOrWhatTheServiceReceived) {
  const fs::path root = testing_support::tempDir("secrets");
  const fs::path data = root / "data";
  const fs::path temp = root / "temp";
  fs::create_directories(data);
  fs::create_directories(temp);
  const fs::path tokenFile = data / "station.token";

  std::mutex logMu;
  std::vector<std::string> logLines;
  base::LogSink before = base::setLogSink([&](std::string_view line) {
    std::lock_guard lock(logMu);
    logLines.emplace_back(line);
  });

  sim::Sim phones({{"phones", sim::json::array({phone_models::phone(phone_models::Model::kyoceraE4610, "KY0001")})},
                   {"rules", sim::json::array()}});
  sim::EnvScope env = phones.exportEnvironment();
  devservice::Options opt;
  opt.enforceInterval = false;
  opt.tokens = [](std::string_view kind) { return kind == "station" ? kStationToken : kInstallerToken; };
  auto started = devservice::Service::start(opt);
  ASSERT_TRUE(started.ok()) << started.error().text();
  std::unique_ptr<devservice::Service> svc = std::move(*started);

  base::ManualClock clock;
  TellingUI ui;
  testing_support::EasyDealer dealer;
  installer::KnownPackages signers = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
  installer::ADB adb;
  adb.Path = sim::program();
  adb.Dir = temp / "adb";
  fs::create_directories(adb.Dir);
  Jobs jobs(testing_support::simulatedInstallDeps(adb, signers, dealer));
  std::unique_ptr<Store> store = newTokenStoreAt(tokenFile);
  std::mutex openedMu;
  std::vector<std::string> opened;
  Config cfg{svc->url(), "0.6.0", "shop-pc", "machine-1", base::utf8Text(data / "pictures"),
             [&](const std::string& u) {
               std::lock_guard lock(openedMu);
               opened.push_back(u);
               return base::Error();
             }};
  auto client = std::make_unique<Client>(*store, ui, &jobs, cfg,
                                         ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread runner([&, ctx = ctx] { (void)client->Run(ctx); });

  // Pairing: the dealer approves the code the browser was sent to.
  ASSERT_TRUE(svc->waitSeen("pair-start", 1));
  ASSERT_TRUE(eventually([&] { return svc->pairings().size() == 1; }));
  ASSERT_TRUE(svc->approve(svc->pairings()[0].userCode, devservice::Account::dealer).ok());
  ASSERT_TRUE(advanceUntil(clock, [&] { return svc->count("hello") >= 1 && ClientTestPeer::socketLive(*client); }));
  auto saved = store->Load();
  ASSERT_TRUE(saved.ok() && saved->has_value());
  ASSERT_EQ((*saved)->Token, kStationToken);  // the token under test is the one in use
  const std::int64_t station = (*saved)->StationID;

  // The install: the installer signs in (its session token is the known one) and sets the phone up.
  auto job = svc->pushJob(station, "install", {{"serial", "KY0001"}});
  ASSERT_TRUE(job.ok()) << job.error().text();
  ASSERT_TRUE(eventually([&] {
    auto j = svc->job(*job);
    return j && j->status == "done" && client->View().Job.ReportRef == j->reference;
  }));
  EXPECT_EQ(svc->job(*job)->result.value("ok", false), true) << svc->job(*job)->result.dump(1);
  ASSERT_TRUE(svc->waitReports(1));
  EXPECT_GE(svc->count("installer-device-key"), 1u);

  // The window's picture of the phone, through the cache in the data folder.
  View v = client->View();
  const GuideModel* model = nullptr;
  for (const GuideModel& m : v.Guide->Models) {
    if (m.Model == "E4610") model = &m;
  }
  EXPECT_TRUE(model != nullptr);
  if (model) {
    auto picture = client->Picture(ctx, *model);
    EXPECT_TRUE(picture.ok()) << picture.error().text();
  }
  std::string trail;
  {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    trail = base::join(ClientTestPeer::view(*client).trailLocked(), "\n");
  }

  ASSERT_FALSE(client->SignOut(base::Context::background()));
  EXPECT_EQ(svc->count("signed-out"), 1u);
  cancel();
  runner.join();
  client->waitForJobs();
  base::setLogSink(before);

  // What to look through.
  std::vector<std::pair<std::string, std::string>> haystacks = filesUnder({data, temp, phones.dir()}, tokenFile);
  EXPECT_GE(haystacks.size(), 2u);  // the picture cache and the simulator's call log at least
  {
    std::lock_guard lock(logMu);
    haystacks.emplace_back("the log", base::join(logLines, "\n"));
  }
  haystacks.emplace_back("the window", ui.text());
  haystacks.emplace_back("the trail", trail);
  for (const devservice::Seen& s : svc->seen()) haystacks.emplace_back("the service's " + s.what, s.data.dump());
  for (const Json& r : svc->reports()) haystacks.emplace_back("an install report", r.dump());
  haystacks.emplace_back("the job's result", svc->job(*job)->result.dump());

  EXPECT_EQ(leaks(haystacks, {kStationToken, kInstallerToken}), std::vector<std::string>{});
  // The search itself finds what it looks for.
  EXPECT_EQ(leaks({{"a planted file", "x" + crypto::base64(kInstallerToken) + "x"}}, {kInstallerToken}).size(), 1u);

  svc.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace station
