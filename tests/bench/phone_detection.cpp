// Costs of watching for phones: how fast a device list travels from the adb server to the
// callback, what an idle tracking stream costs in CPU, how long a device event takes to reach its
// handler, and one reading of the USB tree.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/linux/device_events_linux.hpp"
#include "station/adb_track.hpp"
#include "station/usb.hpp"
#include "support/fake_adb_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One slot the callback fills and the benchmark waits on.
struct Arrival {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void add() {
    {
      std::lock_guard lock(mu);
      ++count;
    }
    cv.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return count >= n; });
  }
};

// From the server writing a list to the tracking callback having it parsed.
void listDelivery(benchmark::State& state) {
  testing_support::FakeADBServer server;
  server.script({{"OKAY" + testing_support::adbFrame(""), false}});
  Arrival got;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread tracker([&, ctx = ctx] {
    (void)station::trackOnce(ctx, base::systemClock(), server.addr(), [&](station::DeviceList) { got.add(); });
  });
  if (!got.waitFor(1)) state.SkipWithError("no first list");
  const std::string list = testing_support::adbFrame("0123456789ABCDEF\tdevice usb:1-1 product:dura model:E4610 device:E4610 transport_id:3\n");
  int n = 1;
  for (auto _ : state) {
    server.push(list);
    if (!got.waitFor(++n)) {
      state.SkipWithError("list lost");
      break;
    }
  }
  cancel();
  tracker.join();
}
BENCHMARK(listDelivery)->Unit(benchmark::kMicrosecond)->UseRealTime();

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The station's side of a tracking stream to Debian's real adb server while nothing changes:
// process CPU time over `seconds` of idling (the benchmark's own thread only sleeps).
void idleTracking(benchmark::State& state) {
  const char* adb = "/usr/lib/android-sdk/platform-tools/adb";
  if (!std::filesystem::exists(adb)) {
    state.SkipWithError("Debian's adb is not installed");
    return;
  }
  std::string port;
  {
    testing_support::FakeADBServer probe;
    port = std::to_string(probe.port());
  }
  std::string cmd = std::string("ADB_MDNS=0 ") + adb + " -P " + port;
  if (std::system((cmd + " start-server >/dev/null 2>&1").c_str()) != 0) {
    state.SkipWithError("adb start-server failed");
    return;
  }
  const auto idle = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    Arrival lists;
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    std::thread watcher([&, ctx = ctx] {
      station::watchADB(ctx, base::systemClock(), "127.0.0.1:" + port, [] { return base::Error(); },
                        [&](station::DeviceList) { lists.add(); }, [] {});
    });
    lists.waitFor(1);
    double before = cpuSeconds();
    std::this_thread::sleep_for(idle);
    double used = cpuSeconds() - before;
    cancel();
    watcher.join();
    state.counters["cpu_us"] = used * 1e6;
    state.counters["lists"] = lists.count;
  }
  std::system((cmd + " kill-server >/dev/null 2>&1").c_str());
}
BENCHMARK(idleTracking)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From the kernel announcing a device change to the listener's handler running. A change of
// /dev/null stands in for a USB event: same netlink path, and root can cause it at will.
void deviceEventDelay(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  Clock::time_point at{};
  auto events = linuxplat::listenUevents(
      [&] {
        {
          std::lock_guard lock(mu);
          ++calls;
          at = Clock::now();
        }
        cv.notify_all();
      },
      "mem");
  if (!events.ok()) {
    state.SkipWithError(events.error().text().c_str());
    return;
  }
  int fd = ::open("/sys/devices/virtual/mem/null/uevent", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot cause a kernel event (needs root and a writable /sys)");
    return;
  }
  for (auto _ : state) {
    int want;
    {
      std::lock_guard lock(mu);
      want = calls + 1;
    }
    auto sent = Clock::now();
    if (::write(fd, "change", 6) != 6) {
      state.SkipWithError("uevent write failed");
      break;
    }
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return calls >= want; })) {
      state.SkipWithError("event lost");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(at - sent).count());
  }
  ::close(fd);
}
BENCHMARK(deviceEventDelay)->Unit(benchmark::kMicrosecond)->UseManualTime();

void readUSBTree(benchmark::State& state) {
  for (auto _ : state) {
    auto states = station::usbPresence(station::WatchedIdentities());
    benchmark::DoNotOptimize(states);
  }
}
BENCHMARK(readUSBTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
