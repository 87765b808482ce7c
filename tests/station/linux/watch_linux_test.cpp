// The whole phone watch against Debian's real adb server and this computer's own device-event
// listener and USB tree, joined to a client.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "installer/adb.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "support/client_peer.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;

constexpr const char* debianADB = "/usr/lib/android-sdk/platform-tools/adb";

TEST(RealADBServer, TheWatchReportsAdbKnownSoonAfterItStarts) {
  if (!std::filesystem::exists(debianADB)) GTEST_SKIP() << "Debian's adb is not installed";
  // A server of our own on a port below the ephemeral range, so no other adb user is touched.
  const std::string port = std::to_string(std::random_device()() % 20000 + 10000);
  testing_support::ScopedEnv serverPort{"ANDROID_ADB_SERVER_PORT", port};
  installer::ADB adb;
  adb.Path = debianADB;
  // Port 5038 belongs to whoever runs there, not to this test.
  Jobs jobs({.adb = &adb, .bridgeUp = [] { return false; }, .adbAddr = "127.0.0.1:" + port});

  auto dir = testing_support::tempDir("watch-real");
  auto store = newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  Client client(*store, ui, &jobs, Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
                ClientDeps{&base::systemClock(), std::make_shared<testing_support::FakeHttp>(),
                           std::make_shared<testing_support::FakeDialer>(base::systemClock())});

  // The real clock bounds the wait only as a safety net.
  auto [ctx, cancel] = base::Context::withTimeout(base::Context::background(), base::systemClock(), 60s);
  const auto started = std::chrono::steady_clock::now();
  base::Error watched;
  std::thread watch([&, ctx = ctx] { watched = client.Watch(ctx); });
  bool known = false;
  while (!known && ClientTestPeer::view(client).changes().wait(ctx))
    known = ClientTestPeer::currentReadings(client).ADBKnown;
  const auto took = std::chrono::steady_clock::now() - started;
  cancel();
  watch.join();
  (void)adb.run(base::Context::background(), installer::killServerLimit, {"kill-server"});
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(known) << "no reading with adb known; the watch said: " << watched.text();
  EXPECT_TRUE(watched.ok()) << watched.text();
  base::logLine(base::cat("first reading with adb known after ",
                          std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), " ms"));
}

}  // namespace
}  // namespace station
