// Readings in the client's live view: the trail, the cable watch and its timer, look-again, and
// the model of a followed job, on a manual clock.
#include "station/live_view.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/readings.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

installer::Device dev(std::string serial, std::string model = "") {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = "device";
  d.Model = std::move(model);
  return d;
}

struct Rig {
  base::ManualClock clock;
  std::filesystem::path dir = tempDir("live-view");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  Jobs jobs{nullptr, nullptr, clock};
  std::vector<std::vector<std::string>> adbRuns;
  std::unique_ptr<Client> client;

  Rig() {
    jobs.runADB = [this](const base::Ctx&, base::Duration, const std::vector<std::string>& args) {
      adbRuns.push_back(args);
      return ADBRun{"", "", 0, {}};
    };
    client = std::make_unique<Client>(*store, ui, &jobs, Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
                                      ClientDeps{&clock, std::make_shared<FakeHttp>(), std::make_shared<FakeDialer>(clock)});
  }
  ~Rig() {
    client.reset();
    std::filesystem::remove_all(dir);
  }

  // Whether the change signal was raised since the last look.
  bool changed() { return client->view().changes().take(); }
  std::vector<std::string> trail() {
    std::lock_guard lock(client->view().mu);
    return client->view().trailLocked();
  }
};

TEST(SetReadings, KeepsTheReadingNotesItAndSignals) {
  Rig rig;
  Readings r = seen({kyoceraDebugOn}, {dev("R58", "E4610")});
  r.OtherADB = true;
  rig.client->setReadings(r);
  EXPECT_TRUE(rig.changed());
  EXPECT_EQ(rig.client->currentReadings(), r);
  auto trail = rig.trail();
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_TRUE(base::endsWith(trail[0], " seen usb[0482:0a9b(usbccgp)] adb[R58 device] other=true")) << trail[0];
  EXPECT_EQ(trail[0].size(), std::string("00:00:00.000 ").size() + describeReadings(r).size());
}

TEST(SetReadings, UnlistedShowsAtFifteenSecondsWithoutANewReading) {
  Rig rig;
  rig.client->setReadings(seen({kyoceraDebugOn}));
  ASSERT_TRUE(rig.changed());
  EXPECT_EQ(rig.clock.pending(), 1u) << "the cable timer";
  rig.clock.advance(14900ms);
  EXPECT_FALSE(rig.client->currentReadings().Unlisted);
  rig.clock.advance(149ms);
  EXPECT_TRUE(rig.client->currentReadings().Unlisted) << "past the 15 s mark";
  EXPECT_FALSE(rig.changed()) << "the timer waits 50 ms past the mark";
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.changed());
  EXPECT_FALSE(rig.client->currentReadings().CableTrouble);
  EXPECT_EQ(rig.clock.pending(), 0u);

  // adb listing the phone ends it, and disarms nothing that is not armed.
  rig.client->setReadings(seen({kyoceraDebugOn}, {dev("R58")}));
  EXPECT_FALSE(rig.client->currentReadings().Unlisted);
  EXPECT_EQ(rig.clock.pending(), 0u);
}

TEST(LookAgain, CountsFifteenSecondsFromTheRestartThenCableTroubleFollows) {
  Rig rig;
  rig.client->setReadings(seen({kyoceraDebugOn}));
  rig.clock.advance(10s);
  (void)rig.changed();
  ASSERT_TRUE(rig.client->LookAgain(base::Context::background()).ok());
  EXPECT_TRUE(rig.changed());
  EXPECT_EQ(rig.adbRuns, (std::vector<std::vector<std::string>>{{"kill-server"}, {"start-server"}}));
  EXPECT_EQ(rig.clock.pending(), 1u) << "the cable timer, re-armed for the restart";

  rig.clock.advance(14900ms);  // 24.9 s
  Readings before = rig.client->currentReadings();
  EXPECT_FALSE(before.Unlisted);
  EXPECT_FALSE(before.CableTrouble);
  EXPECT_FALSE(rig.changed()) << "nothing at the first reading's 15 s mark";
  rig.clock.advance(150ms);  // 25.05 s
  EXPECT_TRUE(rig.changed());
  Readings after = rig.client->currentReadings();
  EXPECT_TRUE(after.Unlisted);
  EXPECT_TRUE(after.CableTrouble);
}

TEST(LookAgain, WithoutAJobRunnerSucceedsAndRecordsNothing) {
  base::ManualClock clock;
  auto dir = tempDir("live-view-bare");
  auto store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  Client client(*store, ui, nullptr, Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
                ClientDeps{&clock, std::make_shared<FakeHttp>(), std::make_shared<FakeDialer>(clock)});
  EXPECT_TRUE(client.LookAgain(base::Context::background()).ok());
  EXPECT_TRUE(client.Watch(base::Context::background()).ok()) << "no job runner: nothing to watch";
  EXPECT_EQ(clock.pending(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(SetReadings, DropsCountOutsideAnInstallOnly) {
  for (bool installing : {false, true}) {
    SCOPED_TRACE(installing ? "during an install" : "no install");
    Rig rig;
    if (installing) rig.client->jobStarted(Frame{"job", 7, "install", false, Json{{"serial", "R58"}}});
    for (int i = 0; i < 3; ++i) {
      rig.client->setReadings(seen({kyoceraDebugOff}));
      rig.clock.advance(10s);
      rig.client->setReadings(seen({}));
      rig.clock.advance(10s);
    }
    // Drops at 10, 30 and 50 s; now is 60 s.
    EXPECT_EQ(rig.client->currentReadings().CableTrouble, !installing);
    (void)rig.changed();
    rig.clock.advance(9950ms);
    EXPECT_FALSE(rig.changed());
    rig.clock.advance(100ms);  // the first drop is a minute old at 70 s
    EXPECT_EQ(rig.changed(), !installing) << "the timer marks the drop expiring";
    EXPECT_FALSE(rig.client->currentReadings().CableTrouble);
  }
}

TEST(JobStarted, TakesTheModelAdbReportsForTheSerial) {
  Rig rig;
  rig.client->setReadings(seen({kyoceraDebugOn}, {dev("R58", " E4610\t"), dev("Q11", "")}));
  rig.client->jobStarted(Frame{"job", 7, "install", false, Json{{"serial", "R58"}}});
  {
    std::lock_guard lock(rig.client->view().mu);
    EXPECT_EQ(rig.client->view().job.Model, "E4610");
  }
  rig.client->jobStarted(Frame{"job", 8, "install", false, Json{{"serial", "NOPE"}}});
  std::lock_guard lock(rig.client->view().mu);
  EXPECT_EQ(rig.client->view().job.Model, "");
}

}  // namespace
}  // namespace station
