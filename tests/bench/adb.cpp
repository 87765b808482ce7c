// The adb tool's costs at start-up and per command: writing the embedded tools out, and one
// round trip of a trivial adb command through the process runner.
#include <benchmark/benchmark.h>

#include "installer/adb.hpp"

namespace {

void extractEmbeddedAdb(benchmark::State& state) {
  std::size_t bytes = 0;
  auto entries = platformTools().list("platform-tools");
  if (!entries.ok()) {
    state.SkipWithError(entries.error().text().c_str());
    return;
  }
  for (const auto& e : *entries) {
    if (!e.folder) bytes += platformTools().read("platform-tools/" + e.name)->size();
  }
  for (auto _ : state) {
    auto adb = installer::Extract(platformTools());
    if (!adb.ok()) {
      state.SkipWithError(adb.error().text().c_str());
      break;
    }
    state.PauseTiming();
    (void)adb->Cleanup();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(extractEmbeddedAdb)->Unit(benchmark::kMillisecond);

void runAdbVersion(benchmark::State& state) {
  auto adb = installer::Extract(platformTools());
  if (!adb.ok()) {
    state.SkipWithError(adb.error().text().c_str());
    return;
  }
  auto ctx = base::Context::background();
  for (auto _ : state) {
    installer::Output out = adb->run(ctx, installer::shellLimit, {"version"});
    if (out.err) {
      state.SkipWithError(out.err.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out.text);
  }
  (void)adb->Cleanup();
}
BENCHMARK(runAdbVersion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
