// The cost of Client::View, which the window thread pays on every paint: the copy under the
// live view's lock, the decision, the guide model and the filled-in copy.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "station/client.hpp"
#include "station/screen/view.hpp"
#include "support/client_peer.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/quiet_ui.hpp"
#include "support/readings.hpp"

namespace {

using namespace testing_support;

struct ViewRig {
  base::ManualClock clock;
  std::filesystem::path dir = tempDir("bench-view");
  std::unique_ptr<station::Store> store = station::newTokenStoreAt(dir / "station.token");
  QuietUI ui;
  std::unique_ptr<station::Client> client;

  ViewRig() {
    client = std::make_unique<station::Client>(
        *store, ui, nullptr, station::Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
        station::ClientDeps{&clock, std::make_shared<FakeHttp>(), std::make_shared<FakeDialer>(clock)});
  }
  ~ViewRig() {
    client.reset();
    std::filesystem::remove_all(dir);
  }
};

installer::Device device(std::string serial) {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = "device";
  d.Model = "E4610";
  return d;
}

// No phone: the shortest road through the decision.
void BM_ViewNoPhone(benchmark::State& state) {
  ViewRig rig;
  station::ClientTestPeer::setReadings(*rig.client, seen({}));
  for (auto _ : state) benchmark::DoNotOptimize(rig.client->View());
}
BENCHMARK(BM_ViewNoPhone);

// A running install with its steps, progress and a trail behind it: the screen painted most
// often (the spinner repaints it twenty times a second).
void BM_ViewInstalling(benchmark::State& state) {
  ViewRig rig;
  station::ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}, {device("R58")}));
  station::Frame job{"job", 7, "install", false, station::Json{{"serial", "R58"}}};
  station::ClientTestPeer::jobStarted(*rig.client, job);
  station::ClientTestPeer::jobEvent(*rig.client, 7,
                                    station::JobEvent::stepList({"check", "setup", "protect", "final"}));
  station::ClientTestPeer::jobEvent(*rig.client, 7, station::JobEvent::stepChange("setup"));
  station::ClientTestPeer::jobEvent(*rig.client, 7, station::JobEvent::percent(42, "launcher"));
  for (auto _ : state) benchmark::DoNotOptimize(rig.client->View());
}
BENCHMARK(BM_ViewInstalling);

// A phone ready, with the model's copy filled in ("{model_name}").
void BM_ViewReady(benchmark::State& state) {
  ViewRig rig;
  station::ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}, {device("R58")}));
  for (auto _ : state) benchmark::DoNotOptimize(rig.client->View());
}
BENCHMARK(BM_ViewReady);

}  // namespace

BENCHMARK_MAIN();
