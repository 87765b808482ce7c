#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "station/adb_track.hpp"
#include "support/fake_adb_server.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;

// A loopback listener whose accept queue is full, so further connects hang unanswered (Linux
// drops their SYNs) until the dialer gives up.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(listener_, 0) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = ok_ && filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~FullListener() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return ok_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1, filler_ = -1;
  bool ok_ = false;
  unsigned port_ = 0;
};

TEST(TrackOnce, AHangingDialGivesUpAtThreeSecondsOnTheClock) {
  FullListener server;
  ASSERT_TRUE(server.ok());
  base::ManualClock clock;
  auto done = std::async(std::launch::async, [&] {
    return trackOnce(base::Context::background(), clock, server.addr(), [](DeviceList) {});
  });
  ASSERT_TRUE(clock.waitForPending(1));  // the dial's limit
  clock.advance(3s - 1ms);
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get().text(), "the phone service on this computer is not running");
}

// Debian's adb server, started on a port of its own so it cannot meet any other adb.
class RealADB {
 public:
  static constexpr const char* path = "/usr/lib/android-sdk/platform-tools/adb";

  RealADB() {
    testing_support::FakeADBServer probe;  // borrows a free port, then gives it back
    port_ = std::to_string(probe.port());
  }
  ~RealADB() {
    if (started_) run("kill-server");
  }
  bool start() { return started_ = run("start-server") == 0; }
  std::string addr() const { return "127.0.0.1:" + port_; }

 private:
  int run(const std::string& command) const {
    std::string line = std::string("ADB_MDNS=0 ") + path + " -P " + port_ + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
  }
  std::string port_;
  bool started_ = false;
};

TEST(RealADBServer, TheFirstListOfAnIdleServerIsEmpty) {
  if (!std::filesystem::exists(RealADB::path)) GTEST_SKIP() << "Debian's adb is not installed";
  RealADB adb;
  ASSERT_TRUE(adb.start());
  // The real clock bounds the whole exchange only as a safety net; a list arrives at once.
  auto [ctx, cancel] = base::Context::withTimeout(base::Context::background(), base::systemClock(), 30s);
  std::vector<DeviceList> lists;
  base::Error err = trackOnce(ctx, base::systemClock(), adb.addr(), [&, cancel = cancel](DeviceList l) {
    lists.push_back(std::move(l));
    cancel();
  });
  ASSERT_EQ(lists.size(), 1u) << err.text();
  EXPECT_TRUE(lists[0].empty());
  EXPECT_TRUE(err.is(errClosed)) << err.text();
}

}  // namespace
}  // namespace station
