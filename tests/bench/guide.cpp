// What the guide costs the window: every refresh fills one screen's copy (Text) and looks the
// phone's model up; a guide from the service is decoded once per live socket.
#include <benchmark/benchmark.h>

#include "station/screen/guide.hpp"

namespace {

void BM_DecodeBuiltinGuide(benchmark::State& state) {
  const std::string_view json = station::builtinGuideJson();
  for (auto _ : state) benchmark::DoNotOptimize(station::loadBuiltinGuide(json));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeBuiltinGuide);

void BM_TextOfAScreen(benchmark::State& state) {
  const station::Guide& g = station::BuiltinGuide();
  station::State s;
  s.Code = state.range(0) ? "debugging_off" : "install_failed";
  s.Model = "E4610";
  s.Failed = "setup";
  s.Reference = "TV-2026-000042";
  for (auto _ : state) benchmark::DoNotOptimize(g.Text(s));
}
BENCHMARK(BM_TextOfAScreen)->Arg(0)->Arg(1);

void BM_ModelForLastRow(benchmark::State& state) {
  const station::Guide& g = station::BuiltinGuide();
  for (auto _ : state) benchmark::DoNotOptimize(g.ModelFor("CAT S22 FLIP"));
}
BENCHMARK(BM_ModelForLastRow);

}  // namespace

BENCHMARK_MAIN();
