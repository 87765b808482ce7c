// Debian's real adb (package adb), extracted from the tree the Linux build embeds, against its
// own server on a port of this test's choosing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "installer/adb.hpp"
#include "support/processes.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RealAdb : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/lib/android-sdk/platform-tools/adb")) GTEST_SKIP() << "Debian's adb is not installed";
    auto adb = Extract(platformTools());
    ASSERT_TRUE(adb.ok()) << adb.error().text();
    adb_ = std::move(*adb);
  }
  void TearDown() override {
    if (adb_.Path.empty()) return;
    (void)adb_.run(base::Context::background(), killServerLimit, {"kill-server"});
    EXPECT_TRUE(adb_.Cleanup().ok());
    EXPECT_FALSE(fs::exists(adb_.Dir));
  }

  // A server port of our own, so other adb users on this machine are left alone; below the
  // system's range of ephemeral ports, where client connections would collide with it.
  testing_support::ScopedEnv port_{"ANDROID_ADB_SERVER_PORT", std::to_string(std::random_device()() % 20000 + 10000)};
  ADB adb_;
};

TEST_F(RealAdb, StartsTheServerListsPhonesAndStopsIt) {
  auto ctx = base::Context::background();
  base::Error started = adb_.StartServer(ctx);
  ASSERT_TRUE(started.ok()) << started.text();
  Output devices = adb_.run(ctx, 10s, {"devices", "-l"});
  EXPECT_TRUE(devices.err.ok()) << devices.err.text();
  EXPECT_THAT(devices.text, testing::StartsWith("List of devices attached"));
  Output stopped = adb_.run(ctx, killServerLimit, {"kill-server"});
  EXPECT_TRUE(stopped.err.ok()) << stopped.err.text();
}

TEST_F(RealAdb, CommandThatOutlivesItsLimitIsKilled) {
  // No phone ever comes: the real clock ends it after one second.
  Output out = adb_.run(base::Context::background(), 1s, {"wait-for-device"});
  EXPECT_EQ(out.err.text(), "adb wait-for-device timed out after 1s");
}

}  // namespace
}  // namespace installer
