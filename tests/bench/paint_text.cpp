// Text measuring and flowing on this system's canvas: what one layout pass of the window costs.
#include <benchmark/benchmark.h>

#include <string>

#include "paint/canvas.hpp"
#include "paint/text.hpp"

namespace {

constexpr std::string_view kParagraph =
    "On the phone, open Settings, then Phone settings, then About phone, and press Build number "
    "seven times until it says that you are now a developer. Go back, open Developer options and "
    "turn on USB debugging. When the phone asks, tick Always allow from this computer and press "
    "OK. If nothing happens, unplug the cable, plug it back in, and press Try again.";

std::unique_ptr<paint::BitmapCanvas> canvas() {
  auto b = paint::newBitmap(680, 500);
  if (!b) return nullptr;
  (*b)->setup(paint::TextQuality::standard, 1);
  return std::move(*b);
}

// One word measured by the canvas itself, no cache.
void BM_MeasureWord(benchmark::State& state) {
  auto g = canvas();
  paint::Painter p;
  const paint::Font* f = p.font(*g, paint::kRegular, 14);
  if (!f) return state.SkipWithError("no font");
  for (auto _ : state) benchmark::DoNotOptimize(g->measure("debugging", *f));
}
BENCHMARK(BM_MeasureWord);

// The same word through the painter's width cache.
void BM_WidthCached(benchmark::State& state) {
  auto g = canvas();
  paint::Painter p;
  const paint::Font* f = p.font(*g, paint::kRegular, 14);
  if (!f) return state.SkipWithError("no font");
  for (auto _ : state) benchmark::DoNotOptimize(p.width(*g, "debugging", f));
}
BENCHMARK(BM_WidthCached);

void BM_Emphasize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(paint::emphasize(kParagraph));
}
BENCHMARK(BM_Emphasize);

// Laying the paragraph out in the body style, widths already cached (every repaint after the
// first), without and with drawing.
void BM_FlowParagraph(benchmark::State& state) {
  auto g = canvas();
  paint::Painter p;
  const auto runs = paint::emphasize(kParagraph);
  const auto draw = state.range(0) ? paint::Draw::yes : paint::Draw::no;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        p.flow(*g, runs, paint::kRegular, 0xFF4A4F5E, paint::Align::left, draw, 14, 224, 100, 432, 21));
  }
}
BENCHMARK(BM_FlowParagraph)->Arg(0)->Arg(1)->ArgName("draw");

// The first layout of a paragraph: every word measured by the canvas.
void BM_FlowParagraphCold(benchmark::State& state) {
  auto g = canvas();
  const auto runs = paint::emphasize(kParagraph);
  for (auto _ : state) {
    paint::Painter p;
    benchmark::DoNotOptimize(p.flow(*g, runs, paint::kRegular, 0xFF4A4F5E, paint::Align::left,
                                    paint::Draw::no, 14, 224, 100, 432, 21));
  }
}
BENCHMARK(BM_FlowParagraphCold);

}  // namespace

BENCHMARK_MAIN();
