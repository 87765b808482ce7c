// One phone, two faces: the cost of a shell round trip (one adb process per command, as the
// station runs them) through the stand-in adb and through Debian's adb against the device daemon,
// and of installing a test build both ways. Needs Debian's adb for the daemon's half.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>

#include "devservice/dev_service.hpp"
#include "support/paths.hpp"
#include "devservice/phone_models.hpp"
#include "support/phonesim.hpp"
#include "support/phonesimd.hpp"

namespace {

using namespace testing_support::phonesim;
namespace fs = std::filesystem;

json description() {
  return {{"servers", {{"5037", {{"running", true}}}}},
          {"phones", json::array({phone_models::phone(phone_models::Model::kyoceraE4610, "KY0001")})}};
}

// The daemon, the adb server and the connection, made once for every benchmark of this program.
struct DaemonFace {
  Sim sim{description()};
  AdbServer server;
  std::optional<PhoneDaemon> daemon;
  bool ready = false;
  DaemonFace() {
    if (!AdbServer::available()) return;
    daemon.emplace(sim);
    ready = daemon->started() && server.connect(*daemon);
  }
};

DaemonFace& face() {
  static DaemonFace f;
  return f;
}

fs::path testBuild() {
  static fs::path path = [] {
    fs::path p = testing_support::tempDir("bench-faces") / "zvt.apk";
    for (const auto& b : devservice::testBuilds()) {
      if (b.file == "zvt.apk") std::ofstream(p, std::ios::binary) << b.bytes;
    }
    return p;
  }();
  return path;
}

void shellViaStandIn(benchmark::State& state) {
  Sim sim(description());
  for (auto _ : state) {
    Output o = sim.run({"-s", "KY0001", "shell", "getprop", "ro.serialno"});
    if (o.exitCode != 0) state.SkipWithError("the stand-in failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(shellViaStandIn)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void shellViaDaemon(benchmark::State& state) {
  DaemonFace& f = face();
  if (!f.ready) {
    state.SkipWithError("Debian's adb or the daemon is not there");
    return;
  }
  for (auto _ : state) {
    Output o = f.server.run({"-s", f.daemon->serial(), "shell", "getprop", "ro.serialno"});
    if (o.exitCode != 0) state.SkipWithError("adb against the daemon failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(shellViaDaemon)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void installViaStandIn(benchmark::State& state) {
  Sim sim(description());
  for (auto _ : state) {
    Output o = sim.run({"-s", "KY0001", "install", "-r", "-d", testBuild().string()});
    if (o.exitCode != 0) state.SkipWithError("the stand-in's install failed");
  }
}
BENCHMARK(installViaStandIn)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void installViaDaemon(benchmark::State& state) {
  DaemonFace& f = face();
  if (!f.ready) {
    state.SkipWithError("Debian's adb or the daemon is not there");
    return;
  }
  for (auto _ : state) {
    Output o = f.server.run({"-s", f.daemon->serial(), "install", "-r", "-d", testBuild().string()});
    if (o.exitCode != 0) state.SkipWithError("the install through the daemon failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(testBuild())));
}
BENCHMARK(installViaDaemon)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
