// Paint time of one frame of the heaviest screens: the install in progress, and the debugging
// screen with its picture walkthrough. The painter is kept between frames, as the window keeps
// it, so fonts and widths come from its caches after the first frame. The phone's picture and the
// walkthrough's picture are the guide's own, scaled into the card on every frame as in the window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "base/files.hpp"
#include "paint/accessible.hpp"
#include "paint/canvas.hpp"
#include "paint/footer_plan.hpp"
#include "paint/paint_scene.hpp"
#include "paint/preview.hpp"
#include "paint/text.hpp"

namespace {

std::shared_ptr<const paint::Image> picture(const char* relative) {
  auto bytes = base::readFile(std::filesystem::path(STATION_ASSETS_DIR) / relative);
  if (!bytes.ok()) return nullptr;
  auto img = paint::imageFromPNG(*bytes);
  return img.ok() ? *img : nullptr;
}

void paintFrame(benchmark::State& state, const char* name, bool walk) {
  const float scale = float(state.range(0)) / 100;
  paint::Scene sc;
  if (!paint::previewScene(name, sc)) {
    state.SkipWithError("unknown scene");
    return;
  }
  sc.picture = picture("pictures/devices/duraxv.png");
  if (walk) {
    sc.walkPics = sc.view.Guide->Pictures(sc.view.State);
    sc.walk.Total = int(sc.walkPics.size());
    sc.walk.Index = 2;
    sc.walkPicture = picture("pictures/e4610/03-settings.png");
  }
  if (!sc.picture || (walk && !sc.walkPicture)) {
    state.SkipWithError("the guide's pictures are missing from assets/pictures");
    return;
  }
  auto bmp = paint::newBitmap(int(std::lround(680 * scale)), int(std::lround(500 * scale)));
  if (!bmp.ok()) {
    state.SkipWithError("no bitmap");
    return;
  }
  (*bmp)->setup(paint::TextQuality::standard, scale);
  paint::Painter p;
  for (auto _ : state) {
    sc.spin = std::fmod(sc.spin + 18, 360);
    paint::paintScene(**bmp, p, sc);
  }
}

void BM_PaintInstalling(benchmark::State& state) { paintFrame(state, "installing", false); }
void BM_PaintDebuggingOffWalk(benchmark::State& state) { paintFrame(state, "debugging_off", true); }

// The outline screen readers are given, which the window builds on every refresh (the countdown
// rebuilds it every second): the install's screen, its step list the longest.
void BM_OutlineInstalling(benchmark::State& state) {
  paint::Scene sc;
  if (!paint::previewScene("installing", sc)) {
    state.SkipWithError("unknown scene");
    return;
  }
  const paint::FooterPlan plan = paint::footerFor(sc);
  for (auto _ : state) benchmark::DoNotOptimize(paint::outlineOf(sc, plan));
}
BENCHMARK(BM_OutlineInstalling)->Unit(benchmark::kMicrosecond);

// Arguments are the scale in hundredths.
BENCHMARK(BM_PaintInstalling)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintDebuggingOffWalk)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
