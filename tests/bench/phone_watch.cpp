// Costs of the whole phone watch joined to a client: the CPU it uses while nothing happens
// (against Debian's real adb server, this computer's device-event listener and USB tree), and
// the delay from a kernel device event to the client holding the new reading.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "installer/adb.hpp"
#include "platform/linux/device_events_linux.hpp"
#include "station/client.hpp"
#include "station/device_events.hpp"
#include "station/jobs.hpp"
#include "support/client_peer.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"
#include "support/readings.hpp"
#include "support/quiet_ui.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A client on the real clock with an in-memory network, for the watch to feed.
struct ClientRig {
  std::filesystem::path dir = testing_support::tempDir("bench-watch");
  std::unique_ptr<station::Store> store = station::newTokenStoreAt(dir / "station.token");
  testing_support::QuietUI ui;
  std::unique_ptr<station::Client> client;

  explicit ClientRig(station::Jobs& jobs) {
    client = std::make_unique<station::Client>(
        *store, ui, &jobs, station::Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
        station::ClientDeps{&base::systemClock(), std::make_shared<testing_support::FakeHttp>(),
                            std::make_shared<testing_support::FakeDialer>(base::systemClock())});
  }
  ~ClientRig() {
    client.reset();
    std::filesystem::remove_all(dir);
  }
  // Waits for readings until one satisfies pred (10 s at most).
  template <class Pred>
  bool waitFor(Pred pred) {
    auto [ctx, cancel] = base::Context::withTimeout(base::Context::background(), base::systemClock(), 10s);
    if (pred(station::ClientTestPeer::currentReadings(*client))) return true;
    while (station::ClientTestPeer::view(*client).changes().wait(ctx)) {
      if (pred(station::ClientTestPeer::currentReadings(*client))) return true;
    }
    return false;
  }
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time over `seconds` of a running watch with nothing plugged in or out: a
// watch that polls shows here. The benchmark's own thread only sleeps.
void idleWatch(benchmark::State& state) {
  const char* debianADB = "/usr/lib/android-sdk/platform-tools/adb";
  if (!std::filesystem::exists(debianADB)) {
    state.SkipWithError("Debian's adb is not installed");
    return;
  }
  const std::string port = std::to_string(std::random_device()() % 20000 + 10000);
  testing_support::ScopedEnv serverPort{"ANDROID_ADB_SERVER_PORT", port};
  installer::ADB adb;
  adb.Path = debianADB;
  station::Jobs jobs({.adb = &adb, .bridgeUp = [] { return false; }, .adbAddr = "127.0.0.1:" + port});
  ClientRig rig(jobs);
  const auto idle = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    base::Error err;
    std::thread watch([&, ctx = ctx] { err = rig.client->Watch(ctx); });
    const auto started = Steady::now();
    bool ready = rig.waitFor([](const station::Readings& r) { return r.ADBKnown && r.USBKnown; });
    const auto firstReading = Steady::now() - started;
    std::size_t trailBefore = 0;
    {
      std::lock_guard lock(station::ClientTestPeer::view(*rig.client).mu);
      trailBefore = station::ClientTestPeer::view(*rig.client).trailLocked().size();
    }
    double before = cpuSeconds();
    std::this_thread::sleep_for(idle);
    double used = cpuSeconds() - before;
    std::size_t trailAfter = 0;
    {
      std::lock_guard lock(station::ClientTestPeer::view(*rig.client).mu);
      trailAfter = station::ClientTestPeer::view(*rig.client).trailLocked().size();
    }
    cancel();
    watch.join();
    if (!ready) state.SkipWithError(("no reading with adb and USB known: " + err.text()).c_str());
    state.counters["cpu_ms"] = used * 1e3;
    state.counters["first_reading_ms"] = std::chrono::duration<double, std::milli>(firstReading).count();
    state.counters["readings_while_idle"] = static_cast<double>(trailAfter - trailBefore);
  }
  (void)adb.run(base::Context::background(), installer::killServerLimit, {"kill-server"});
}
BENCHMARK(idleWatch)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A USB platform whose answer flips on every read, so that every refresh is news for the client.
class FlippingPlatform final : public station::Platform {
 public:
  base::Result<station::BindResult> BindDriver(const station::Identity&) override { return base::Error("no"); }
  base::Result<std::unique_ptr<station::Pipe>> OpenPipe(const station::Identity&) override { return base::Error("no"); }
  base::Result<std::vector<station::IdentityState>> Presence(const std::vector<station::Identity>&) override {
    bool on = reads_++ % 2 == 0;
    return testing_support::watchedStates(on ? std::vector<testing_support::USBID>{testing_support::kyoceraDebugOff}
                                             : std::vector<testing_support::USBID>{});
  }

 private:
  std::atomic<int> reads_{0};
};

// From the kernel announcing a device change to the client holding the reading it caused: the
// 300 ms the watch lets a burst settle, plus the listener, the USB read and the hand-over. A
// change of /dev/null stands in for a USB event (same netlink path; root can cause it at will).
void deviceEventToReading(benchmark::State& state) {
  int fd = ::open("/sys/devices/virtual/mem/null/uevent", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot cause a kernel event (needs root and a writable /sys)");
    return;
  }
  station::DeviceEventsStarter saved = station::startDeviceEvents;
  station::startDeviceEvents = [](station::DeviceEventHandler h, station::DeviceEventFailure f) {
    return linuxplat::listenUevents(std::move(h), "mem", std::move(f));
  };
  FlippingPlatform platform;
  station::Jobs jobs({.platform = &platform, .bridgeUp = [] { return false; }});  // no adb: its loop only backs off
  {
    ClientRig rig(jobs);
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    std::thread watch([&, ctx = ctx] { (void)rig.client->Watch(ctx); });
    if (!rig.waitFor([](const station::Readings& r) { return r.USBKnown; })) state.SkipWithError("no first reading");
    bool on = station::ClientTestPeer::currentReadings(*rig.client).phoneOnUSB();
    for (auto _ : state) {
      (void)station::ClientTestPeer::view(*rig.client).changes().take();
      auto sent = Steady::now();
      if (::write(fd, "change", 6) != 6) {
        state.SkipWithError("uevent write failed");
        break;
      }
      if (!rig.waitFor([&](const station::Readings& r) { return r.phoneOnUSB() != on; })) {
        state.SkipWithError("no reading came");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(Steady::now() - sent).count());
      on = !on;
    }
    cancel();
    watch.join();
  }
  ::close(fd);
  station::startDeviceEvents = saved;
}
BENCHMARK(deviceEventToReading)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
