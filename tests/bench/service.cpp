// The service connection's costs over loopback against the development service: REST calls
// through the client (keep-alive connections from its pool), and the time from a result put on
// the queue to the service's "reported" answer reaching the live view over the live socket.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/text.hpp"
#include "installer/adb.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/net_transport.hpp"
#include "support/client_peer.hpp"
#include "devservice/dev_service.hpp"
#include "support/paths.hpp"
#include "support/phonesim.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

std::unique_ptr<devservice::Service> startService() {
  auto svc = devservice::Service::start({});
  return svc.ok() ? std::move(*svc) : nullptr;
}

// A dealer station the service knows, saved as this computer's sign-in in a store under dir.
std::unique_ptr<Store> savedStation(devservice::Service& svc, const std::filesystem::path& dir,
                                    devservice::StationInfo& station) {
  auto store = newTokenStoreAt(dir / "station.token");
  // The station goes back through the reference because the caller needs its id to address jobs,
  // while the saved copy carries the service's own address for the client to connect to.
  station = svc.addStation(devservice::Account::dealer);
  (void)store->Save(Credentials{station.token, station.id, station.name, station.accountName, station.dealerNumber,
                                svc.url(), false});
  return store;
}

// POST heartbeat with the station token: the call the station makes most over HTTP.
void doRequestHeartbeat(benchmark::State& state) {
  // These are static because the benchmark's threads share them. Thread 0 fills them before its
  // loop, and the library holds all threads at the start of the loop until the last one arrives,
  // so the others must not touch them earlier.
  static std::unique_ptr<devservice::Service> svc;
  static std::unique_ptr<Client> client;
  static std::string token;
  static std::unique_ptr<Store> store;
  static testing_support::QuietUI ui;
  if (state.thread_index() == 0) {
    svc = startService();
    token = svc->addStation(devservice::Account::dealer).token;
    // Nothing is saved in this store: the token travels as an argument of each call instead.
    store = newTokenStoreAt(testing_support::tempDir("bench-service") / "station.token");
    client = std::make_unique<Client>(*store, ui, nullptr, Config{svc->url(), "0.6.0", "bench", "", "", {}},
                                      ClientDeps{nullptr, realHttpTransport(), realSocketDialer()});
  }
  const Json body = {{"version", "0.6.0"}};
  const auto ctx = base::Context::background();
  for (auto _ : state) {
    base::Error err =
        ClientTestPeer::doAs(*client, ctx, true, token, "POST", "/api/v1/tamsel-station/heartbeat", &body, nullptr);
    if (err) {
      state.SkipWithError(err.text().c_str());
      break;
    }
  }
  // Each thread reports its own iterations and the library adds them up, so the rate with four
  // threads is that of the four together.
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // The client goes first, as it was built on the store and the service. Emptying them here lets
    // the four-thread run begin with a fresh service.
    client.reset();
    svc.reset();
    store.reset();
  }
}
// Real time is measured because a round trip is mostly waiting, which the thread's CPU time would
// leave out.
BENCHMARK(doRequestHeartbeat)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(4);

// A result frame queued by a finished job until its reference is in the live view.
void resultToReported(benchmark::State& state) {
  auto svc = startService();
  std::filesystem::path dir = testing_support::tempDir("bench-service");
  devservice::StationInfo station;
  auto store = savedStation(*svc, dir, station);
  testing_support::QuietUI ui;
  Client client(*store, ui, nullptr, Config{svc->url(), "0.6.0", "bench", "", "", {}},
                ClientDeps{nullptr, realHttpTransport(), realSocketDialer()});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  // The lambda holds the client by reference, so the thread must be joined before this function
  // returns; the context is copied in.
  std::thread runner([&, ctx = ctx] { (void)client.Run(ctx); });
  // A failed connection is only noted here. Returning at once would destroy a thread that is still
  // joinable, which ends the program, so the loop breaks on the flag and the cancel and join below
  // still run.
  bool failed = !svc->waitSeen("hello", 1);
  if (failed) state.SkipWithError("the station did not connect");

  const Json result = Result{true}.toJson();
  std::vector<std::int64_t> jobs;
  for (auto _ : state) {
    if (failed) break;
    state.PauseTiming();
    if (jobs.empty()) {
      // Jobs are made a thousand at a time while the clock is stopped. Reversing them makes
      // pop_back hand out the oldest first: 1, 2, 3 is stored as 3, 2, 1 and gives 1.
      for (int i = 0; i < 1000; ++i) jobs.push_back(*svc->createJob(station.id, "devices"));
      std::reverse(jobs.begin(), jobs.end());
    }
    std::int64_t id = jobs.back();
    jobs.pop_back();
    char want[32];
    // The reference is the id padded to six digits: job 7 is awaited as "DEV-000007".
    std::snprintf(want, sizeof want, "DEV-%06lld", static_cast<long long>(id));
    Frame f{"result", id};
    f.Payload = result;
    (void)ClientTestPeer::view(client).changes().take();
    state.ResumeTiming();

    ClientTestPeer::queueResult(client, std::move(f));
    // The view is checked before waiting, since the answer may already be there. Each job has its
    // own id, so a report left by the previous iteration cannot match. The lock is released before
    // the wait.
    for (;;) {
      {
        std::lock_guard lock(ClientTestPeer::view(client).mu);
        if (ClientTestPeer::view(client).lastReport == want) break;
      }
      // The ten seconds count from the latest change, not from the start, because each turn of the
      // loop waits anew.
      if (!ClientTestPeer::view(client).changes().waitFor(ctx, base::systemClock(), std::chrono::seconds(10))) {
        std::string last;
        {
          std::lock_guard lock(ClientTestPeer::view(client).mu);
          last = ClientTestPeer::view(client).lastReport;
        }
        auto job = svc->job(id);
        state.SkipWithError(base::cat("no reported answer for job ", id, " within 10 s (last ", last, "; job ",
                                      job ? job->status : "?", "; results seen ", svc->count("result"), "; sockets ",
                                      svc->count("socket-open"), ")")
                                .c_str());
        // The break leaves just the inner loop; the flag stops the outer one on its next turn.
        failed = true;
        break;
      }
    }
  }
  cancel();
  runner.join();
  std::filesystem::remove_all(dir);
}
BENCHMARK(resultToReported)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One "adb" job, end to end: the service pushes it down the live socket, the station runs it
// through the phone simulator standing in for adb, and the service's "reported" answer reaches
// the live view.
void adbJobEndToEnd(benchmark::State& state) {
  namespace sim = testing_support::phonesim;
  sim::Sim phones(sim::json{{"phones", sim::json::array({sim::phone("ABC123")})}});
  // Held in a variable so that the simulator's environment lasts as long as the jobs that run its
  // program.
  sim::EnvScope env = phones.exportEnvironment();
  auto svc = startService();
  std::filesystem::path dir = testing_support::tempDir("bench-service");
  devservice::StationInfo station;
  auto store = savedStation(*svc, dir, station);
  installer::ADB adb;
  adb.Path = sim::program();
  adb.Dir = dir;
  // Unlike the other benchmarks, this one gives its client a job runner, so pushed jobs are really
  // carried out.
  Jobs jobs({.adb = &adb, .bridgeUp = [] { return false; }});
  testing_support::QuietUI ui;
  Client client(*store, ui, &jobs, Config{svc->url(), "0.6.0", "bench", "", "", {}},
                ClientDeps{nullptr, realHttpTransport(), realSocketDialer()});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread runner([&, ctx = ctx] { (void)client.Run(ctx); });
  bool failed = !svc->waitSeen("hello", 1);
  if (failed) state.SkipWithError("the station did not connect");
  // The serial has to be that of the simulated phone above.
  const devservice::Json payload = {{"serial", "ABC123"}, {"args", {"shell", "getprop", "ro.product.model"}}};

  for (auto _ : state) {
    if (failed) break;
    state.PauseTiming();
    (void)ClientTestPeer::view(client).changes().take();
    state.ResumeTiming();
    // The clock is already running, so the push itself is measured. The report may arrive before
    // the id has been turned into text, which the check ahead of the wait allows for.
    auto id = svc->pushJob(station.id, "adb", payload, true);
    if (!id.ok()) {
      state.SkipWithError(id.error().text().c_str());
      break;
    }
    char want[32];
    std::snprintf(want, sizeof want, "DEV-%06lld", static_cast<long long>(*id));
    for (;;) {
      {
        std::lock_guard lock(ClientTestPeer::view(client).mu);
        if (ClientTestPeer::view(client).lastReport == want) break;
      }
      if (!ClientTestPeer::view(client).changes().waitFor(ctx, base::systemClock(), std::chrono::seconds(10))) {
        state.SkipWithError(base::cat("no reported answer for job ", *id, " within 10 s").c_str());
        failed = true;
        break;
      }
    }
  }
  cancel();
  runner.join();
  // Jobs may outlast the connection thread. They use adb, the simulator and dir, so they must end
  // before the directory is removed and those locals are destroyed.
  client.waitForJobs();
  std::filesystem::remove_all(dir);
}
BENCHMARK(adbJobEndToEnd)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace station

BENCHMARK_MAIN();
