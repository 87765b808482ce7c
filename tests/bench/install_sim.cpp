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
//
// installAgainstShellScript sets the same job beside the alternative a dealer could write: a bare
// shell script issuing the very adb commands the station issued (as the simulator logged them,
// with their standard input and the staged builds) against a fresh phone of the same simulator.
// Both leave the phone in the same state, or the benchmark fails. Per install:
//   station_ms, script_ms  wall time of the job and of the script
//   overhead_pct           station_ms over script_ms, minus one (the goal is at most 2 %)
//
// dayOfFiftyPhones sets up fifty phones one after another in one process, each a new serial, and
// reads the resident memory after 1, 10, 25 and 50 (rss_N_mb); it must not grow with the phones.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "installer/known_packages.hpp"
#include "installer/service_client.hpp"
#include "station/jobs.hpp"
#include "devservice/dev_service.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"
#include "support/station_rig.hpp"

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
  testing_support::EasyDealer dealer;
  station::Jobs jobs(
      {.adb = &adb,
       .askSimple = &dealer,
       .askLevel = &dealer,
       .installerLink = {.code = [&](const base::Ctx&) -> base::Result<std::string> { return svc->installCode(); },
                         .host = svc->url(),
                         .options = {.proxy = nullptr}},
       .phoneADB = &timed,
       .signers = &signers,
       .runADB =
           [&](const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) {
             return adbTime.time([&] { return jobs.execADB(ctx, limit, args); });
           },
       .bridgeUp = [] { return false; }});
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

// What an install needs around the job: the simulated phones, the service, adb, the dealer.
struct InstallRig {
  sim::json description;
  sim::Sim phones;
  sim::EnvScope env;
  std::unique_ptr<devservice::Service> svc;
  std::filesystem::path dir = testing_support::tempDir("bench-install");
  installer::ADB adb;
  installer::KnownPackages signers = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
  testing_support::EasyDealer dealer;
  std::unique_ptr<installer::ADBRunner> runner;
  std::unique_ptr<station::Jobs> jobs;
  // Called with every adb command's arguments before it runs.
  std::function<void(const std::vector<std::string>&)> seeArgs = [](const std::vector<std::string>&) {};
  std::string problem;

  class Watched final : public installer::PhoneADB {
   public:
    explicit Watched(InstallRig& rig) : rig_(rig) {}
    installer::AdbOutput run(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) const override {
      rig_.seeArgs(args);
      return rig_.runner->run(ctx, limit, args);
    }
    installer::AdbOutput shellInput(const base::Ctx& ctx, std::string_view serial, std::string_view script) const override {
      return rig_.runner->shellInput(ctx, serial, script);
    }
    [[nodiscard]] std::filesystem::path stageDir() const override { return rig_.runner->stageDir(); }

   private:
    InstallRig& rig_;
  };
  std::unique_ptr<Watched> watched;

  explicit InstallRig(sim::json desc) : description(std::move(desc)), phones(description), env(phones.exportEnvironment()) {
    auto started = devservice::Service::start({});
    if (!started.ok()) {
      problem = started.error().text();
      return;
    }
    svc = std::move(*started);
    adb.Path = sim::program();
    adb.Dir = dir;
    runner = std::make_unique<installer::ADBRunner>(adb);
    watched = std::make_unique<Watched>(*this);
    jobs = std::make_unique<station::Jobs>(station::JobsDeps{
        .adb = &adb,
        .askSimple = &dealer,
        .askLevel = &dealer,
        .installerLink = {.code = [this](const base::Ctx&) -> base::Result<std::string> { return svc->installCode(); },
                          .host = svc->url(),
                          .options = {.proxy = nullptr}},
        .phoneADB = watched.get(),
        .signers = &signers,
        .runADB =
            [this](const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) {
              seeArgs(args);
              return jobs->execADB(ctx, limit, args);
            },
        .bridgeUp = [] { return false; }});
    // The phone watch has the adb server running long before a job comes.
    if (base::Error err = jobs->ensureADB(base::Context::background())) problem = err.text();
  }
  ~InstallRig() {
    jobs.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  station::Result install(std::int64_t id, const std::string& serial) {
    return jobs->install(base::Context::background(), id, {{"serial", serial}});
  }
};

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A bash script that issues the logged calls in order, with their environment and standard input,
// reading the files named in `files` from their copies. Output goes nowhere: what a bare script
// does with it (a grep here and there) costs less than what the station does.
std::string scriptOf(const std::vector<sim::Call>& calls, const std::map<std::string, std::string>& files) {
  std::string out = "#!/bin/bash\nADB=" + shellQuoted(sim::program().string()) + "\n";
  for (const sim::Call& call : calls) {
    std::string command;
    for (const auto& [name, value] : call.env) command += name + "=" + shellQuoted(value) + " ";
    command += "\"$ADB\"";
    for (const std::string& a : call.args) {
      auto it = files.find(a);
      command += " " + shellQuoted(it == files.end() ? a : it->second);
    }
    command += " >/dev/null 2>&1";
    if (!call.input) {
      out += command + " </dev/null\n";
    } else if (!call.input->empty() && call.input->back() == '\n' && ("\n" + *call.input).find("\nEND_OF_INPUT\n") == std::string::npos) {
      out += command + " <<'END_OF_INPUT'\n" + *call.input + "END_OF_INPUT\n";
    } else {
      out += "printf '%s' " + shellQuoted(*call.input) + " | " + command + "\n";
    }
  }
  return out;
}

void installAgainstShellScript(benchmark::State& state) {
  const std::string serial = "KY0001";
  InstallRig rig(sim::json{{"phones", {phone_models::phone(phone_models::Model::kyoceraE4610, serial)}}});
  if (!rig.problem.empty()) {
    state.SkipWithError(rig.problem.c_str());
    return;
  }
  // Once, untimed: the station's install as the simulator logs it, and copies of every file the
  // station hands to adb (the staged builds are gone when the job ends).
  const std::filesystem::path copies = rig.dir / "script-files";
  std::filesystem::create_directories(copies);
  std::map<std::string, std::string> files;
  rig.seeArgs = [&](const std::vector<std::string>& args) {
    for (const std::string& a : args) {
      std::error_code ec;
      if (files.contains(a) || !std::filesystem::path(a).is_absolute() || !std::filesystem::is_regular_file(a, ec)) continue;
      const std::filesystem::path copy = copies / (std::to_string(files.size()) + "-" + std::filesystem::path(a).filename().string());
      std::filesystem::copy_file(a, copy, ec);
      files[a] = copy.string();
    }
  };
  const std::size_t before = rig.phones.calls().size();
  station::Result first = rig.install(1, serial);
  rig.seeArgs = [](const std::vector<std::string>&) {};
  if (!first.OK) {
    state.SkipWithError(("the install failed: " + first.Error).c_str());
    return;
  }
  const sim::json stationLeft = rig.phones.phoneState(serial);
  std::vector<sim::Call> calls = rig.phones.calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  const std::filesystem::path script = rig.dir / "install.sh";
  {
    std::ofstream(script) << scriptOf(calls, files);
  }
  rig.phones.describe(rig.description);
  if (sim::Output out = sim::runProgram("/bin/bash", {script.string()}); out.exitCode < 0) {
    state.SkipWithError("the script did not run to its end");
    return;
  }
  if (rig.phones.phoneState(serial) != stationLeft) {
    state.SkipWithError("the script left the phone otherwise than the station did");
    return;
  }

  double stationMs = 0, scriptMs = 0, stationCpu = 0, scriptCpu = 0;
  std::int64_t id = 1;
  for (auto _ : state) {
    rig.phones.describe(rig.description);
    double self0 = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    station::Result r = rig.install(++id, serial);
    auto t1 = Clock::now();
    stationCpu += cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN) - self0;
    if (!r.OK) {
      state.SkipWithError(("the install failed: " + r.Error).c_str());
      break;
    }
    rig.phones.describe(rig.description);
    const double child0 = cpuMs(RUSAGE_CHILDREN);
    auto t2 = Clock::now();
    sim::Output out = sim::runProgram("/bin/bash", {script.string()});
    auto t3 = Clock::now();
    scriptCpu += cpuMs(RUSAGE_CHILDREN) - child0;
    if (out.exitCode < 0) {
      state.SkipWithError("the script did not run to its end");
      break;
    }
    stationMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    scriptMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && scriptMs > 0) {
    state.counters["adb_calls"] = static_cast<double>(calls.size());
    state.counters["station_ms"] = stationMs / n;
    state.counters["script_ms"] = scriptMs / n;
    state.counters["overhead_pct"] = 100.0 * (stationMs / scriptMs - 1.0);
    state.counters["station_cpu_ms"] = stationCpu / n;
    state.counters["script_cpu_ms"] = scriptCpu / n;
  }
}
BENCHMARK(installAgainstShellScript)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return 0;
}

void dayOfFiftyPhones(benchmark::State& state) {
  auto serialOf = [](int n) {
    std::string digits = std::to_string(n);
    return "KY" + std::string(4 - digits.size(), '0') + digits;
  };
  InstallRig rig(sim::json{{"phones", {phone_models::phone(phone_models::Model::kyoceraE4610, serialOf(1))}}});
  if (!rig.problem.empty()) {
    state.SkipWithError(rig.problem.c_str());
    return;
  }
  for (auto _ : state) {
    for (int n = 1; n <= 50; ++n) {
      // The next phone from the shop: the one before is unplugged.
      rig.phones.describe({{"phones", {phone_models::phone(phone_models::Model::kyoceraE4610, serialOf(n))}}});
      station::Result r = rig.install(n, serialOf(n));
      if (!r.OK) {
        state.SkipWithError(("install " + std::to_string(n) + " failed: " + r.Error).c_str());
        return;
      }
      if (n == 1 || n == 10 || n == 25 || n == 50) state.counters["rss_" + std::to_string(n) + "_mb"] = residentMb();
    }
  }
}
BENCHMARK(dayOfFiftyPhones)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
