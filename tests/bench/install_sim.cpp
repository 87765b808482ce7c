// A whole simulated install (the "install" job on a Kyocera E4610 of the phone simulator, with the
// development service in this process): how long the station itself takes, against the time the
// phone simulator spends answering its adb commands.
//
// Every adb command goes through a timing wrapper, so the simulator's share is the wall time of
// its children as the station sees them (start to exit, the process start included); the
// station's own time is the rest of the job: its logic, the staging of builds, the signature and
// digest checks, and its loopback exchanges with the service. Counters, per install:
//   total_ms    the job, from its start to its Result
//   adb_ms      inside adb children (the simulator answering), adb_calls of them
//   station_ms  total_ms - adb_ms
//   station_pct station_ms as a share of adb_ms (the goal is at most 2 %)
// Wall time on a busy machine also counts the moments the station's threads wait for a core, so
// the same split is given in processor time: this process (the station, and the development
// service's threads with it) against the adb children it reaped (the simulator):
//   station_cpu_ms, sim_cpu_ms, station_cpu_pct
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "installer/known_packages.hpp"
#include "installer/service_client.hpp"
#include "station/jobs.hpp"
#include "support/dev_service.hpp"
#include "support/paths.hpp"
#include "support/phone_models.hpp"
#include "support/phonesim.hpp"

namespace {

namespace sim = testing_support::phonesim;
using Clock = std::chrono::steady_clock;

double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Wall time spent inside adb, summed over every call.
struct AdbTime {
  std::atomic<std::int64_t> ns{0};
  std::atomic<int> calls{0};
  template <class F>
  auto time(F fn) {
    auto t0 = Clock::now();
    auto out = fn();
    ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++calls;
    return out;
  }
};

class TimedADB final : public installer::PhoneADB {
 public:
  TimedADB(const installer::PhoneADB& inner, AdbTime& time) : inner_(inner), time_(time) {}
  installer::AdbOutput run(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) const override {
    return time_.time([&] { return inner_.run(ctx, limit, args); });
  }
  installer::AdbOutput shellInput(const base::Ctx& ctx, std::string_view serial, std::string_view script) const override {
    return time_.time([&] { return inner_.shellInput(ctx, serial, script); });
  }
  [[nodiscard]] std::filesystem::path stageDir() const override { return inner_.stageDir(); }

 private:
  const installer::PhoneADB& inner_;
  AdbTime& time_;
};

class Dealer final : public station::LevelAsker, public station::SimplePhoneAsker {
 public:
  installer::Answer AskEmail(const std::string&) override { return installer::Answer::yes; }
  installer::Answer AskTexts(const std::string&, bool) override { return installer::Answer::no; }
  void Tamselized(std::int64_t, const std::string&) override {}
  void LevelRefused(const std::string&) override {}
  installer::SimpleAnswer AskSimplePhone(const std::string&) override { return {true, true}; }
};

void fullSimulatedInstall(benchmark::State& state) {
  const sim::json description = {{"phones", {phone_models::phone(phone_models::Model::kyoceraE4610, "KY0001")}}};
  sim::Sim phones(description);
  sim::EnvScope env = phones.exportEnvironment();
  auto started = devservice::Service::start({});
  if (!started.ok()) {
    state.SkipWithError(started.error().text().c_str());
    return;
  }
  std::unique_ptr<devservice::Service> svc = std::move(*started);
  const std::filesystem::path dir = testing_support::tempDir("bench-install");
  installer::ADB adb;
  adb.Path = sim::program();
  adb.Dir = dir;
  const installer::ADBRunner runner(adb);
  AdbTime adbTime;
  const TimedADB timed(runner, adbTime);
  const installer::KnownPackages signers = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
  Dealer dealer;
  station::Jobs jobs(&adb, nullptr);
  jobs.bridgeUp = [] { return false; };
  jobs.phoneADB = &timed;
  jobs.signers = &signers;
  jobs.askLevel = &dealer;
  jobs.askSimple = &dealer;
  jobs.installerLink.code = [&](const base::Ctx&) -> base::Result<std::string> { return svc->installCode(); };
  jobs.installerLink.host = svc->url();
  jobs.installerLink.options.proxy = nullptr;
  jobs.runADB = [&](const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) {
    return adbTime.time([&] { return jobs.execADB(ctx, limit, args); });
  };
  const base::Ctx ctx = base::Context::background();
  // The phone watch has the adb server running long before a job comes.
  if (base::Error err = jobs.ensureADB(ctx)) {
    state.SkipWithError(err.text().c_str());
    return;
  }

  double totalMs = 0, adbMs = 0, calls = 0, selfCpu = 0, childCpu = 0;
  std::int64_t id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    phones.describe(description);  // a fresh phone from the shop
    adbTime.ns = 0;
    adbTime.calls = 0;
    state.ResumeTiming();
    const double self0 = cpuMs(RUSAGE_SELF), child0 = cpuMs(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    station::Result r = jobs.install(ctx, ++id, {{"serial", "KY0001"}});
    auto t1 = Clock::now();
    selfCpu += cpuMs(RUSAGE_SELF) - self0;
    childCpu += cpuMs(RUSAGE_CHILDREN) - child0;
    if (!r.OK) {
      state.SkipWithError(("the install failed: " + r.Error).c_str());
      break;
    }
    totalMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    adbMs += static_cast<double>(adbTime.ns.load()) / 1e6;
    calls += adbTime.calls.load();
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && adbMs > 0) {
    state.counters["total_ms"] = totalMs / n;
    state.counters["adb_ms"] = adbMs / n;
    state.counters["adb_calls"] = calls / n;
    state.counters["station_ms"] = (totalMs - adbMs) / n;
    state.counters["station_pct"] = 100.0 * (totalMs - adbMs) / adbMs;
    state.counters["station_cpu_ms"] = selfCpu / n;
    state.counters["sim_cpu_ms"] = childCpu / n;
    if (childCpu > 0) state.counters["station_cpu_pct"] = 100.0 * selfCpu / childCpu;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(fullSimulatedInstall)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The service's part of station_ms above: the installer's own exchanges of one install with the
// development service in this process (sign-in, artifact, three downloads, device key, Simple
// mode, report), made in a row with no phone.
void serviceExchangesOfOneInstall(benchmark::State& state) {
  auto started = devservice::Service::start({});
  if (!started.ok()) {
    state.SkipWithError(started.error().text().c_str());
    return;
  }
  std::unique_ptr<devservice::Service> svc = std::move(*started);
  const base::Ctx ctx = base::Context::background();
  for (auto _ : state) {
    installer::ClientOptions o;
    o.proxy = nullptr;
    installer::Client c(svc->url(), std::move(o));
    bool ok = !c.Redeem(ctx, svc->installCode());
    auto a = c.ResolveArtifact(ctx, "", "KY0001", "device", "E4610", "KYOCERA", "E4610", "9");
    ok = ok && a.ok() && c.DownloadPart(ctx, &*a->ZVT).ok() && c.DownloadApp(ctx, *a).ok() &&
         c.DownloadPart(ctx, &*a->Pictures).ok() &&
         c.MintDeviceKey(ctx, "KY0001", phone_models::launcherKey(), "email_no_texts", a->Lane).ok() &&
         !c.SetPhoneMode(ctx, "KY0001", true) && !c.Report(ctx, "installed", &*a, {}, "", installer::Device{});
    if (!ok) {
      state.SkipWithError("an exchange with the service failed");
      break;
    }
  }
}
BENCHMARK(serviceExchangesOfOneInstall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
