// The logo job end to end: the development service's scripted write, over a real WebSocket,
// through the station's relay into a fake pipe, with the progress reaching the live view.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/jobs.hpp"
#include "station/net_transport.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/dev_service_logo.hpp"
#include "support/client_peer.hpp"
#include "support/fake_pipe.hpp"
#include "support/paths.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;

// Polls `pred` while loopback I/O completes; false after 10 s of real time.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
  return pred();
}

TEST(LogoService, TheScriptedWriteGoesThroughTheRelayIntoThePipe) {
  base::ManualClock clock;
  auto svc = devservice::Service::start({});
  ASSERT_TRUE(svc.ok()) << svc.error().text();
  std::filesystem::path dir = testing_support::tempDir("logo-service");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  devservice::StationInfo s = (*svc)->addStation(devservice::Account::dealer);
  ASSERT_FALSE(store->Save(Credentials{s.token, s.id, s.name, s.accountName, s.dealerNumber, (*svc)->url(), false}));

  testing_support::PipePlatform platform;
  platform.pipe.answer({"OLD LOGO", ""});
  platform.pipe.answer({"CHECKED", ""});
  Jobs jobs({.platform = &platform, .clock = &clock});
  testing_support::QuietUI ui;
  Client client(*store, ui, &jobs, Config{(*svc)->url(), "0.6.0", "shop-pc", "machine-1"},
                ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread runner([&, c = ctx] { (void)client.Run(c); });

  ASSERT_TRUE((*svc)->waitSeen("hello", 1));
  auto job = (*svc)->pushJob(s.id, "logo", devservice::Json::object());
  ASSERT_TRUE(job.ok()) << job.error().text();
  EXPECT_TRUE(eventually([&] {
    auto j = (*svc)->job(*job);
    return j && j->status == "done";
  }));
  auto done = (*svc)->job(*job);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->result["ok"], true) << done->result.dump();
  EXPECT_EQ(done->result["data"]["message"], "The new logo is on the phone.");

  // The logo arrived whole, in the service's pieces, and both reads were made.
  std::string written;
  for (const std::string& piece : platform.pipe.written()) written += piece;
  EXPECT_EQ(written, devservice::scriptedLogo());
  EXPECT_EQ(platform.pipe.written().size(), 3u);
  ASSERT_EQ(platform.pipe.reads().size(), 2u);
  EXPECT_EQ(platform.pipe.reads()[0].limit, 500ms);
  EXPECT_EQ(platform.pipe.reads()[1].limit, 100ms);
  EXPECT_EQ(platform.pipe.closes(), 1);
  EXPECT_EQ((*svc)->count("logo-hello"), 1u);
  EXPECT_EQ((*svc)->count("logo-reply"), 5u);

  // Every part the service named reached the job view, in order.
  std::vector<std::string> steps;
  {
    std::lock_guard lock(ClientTestPeer::view(client).mu);
    for (const std::string& line : ClientTestPeer::view(client).trailLocked()) {
      if (line.find(" step ") != std::string::npos) steps.push_back(line.substr(line.find(" step ") + 6));
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"backup -1", "backup 0", "backup 100", "write 40", "write 81",
                                             "write 100", "check 0", "check 100"}));
  cancel();
  runner.join();
  client.waitForJobs();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace station
