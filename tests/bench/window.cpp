// Repaint time after a reading: the window's refresh (snapshot, view, footer plan, layout of the
// buttons) and one paint of the pane into a bitmap, as the window thread does for each change.
// The client's View is a fixed value here (bench_view measures that part).
#include <benchmark/benchmark.h>

#include <cmath>

#include "paint/canvas.hpp"
#include "window/fake_host.hpp"
#include "window/window.hpp"

namespace {

// Measures on a real canvas, as the window's layout passes do.
class BenchHost : public windowtest::FakeHost {
 public:
  std::unique_ptr<paint::Canvas> layoutCanvas() override {
    auto b = paint::newBitmap(1, 1);
    if (!b.ok()) return nullptr;
    (*b)->setup(paint::TextQuality::high, window::scaleOf(dpiValue));
    return std::move(*b);
  }
};

void BM_RefreshAndPaintAfterReading(benchmark::State& state) {
  const unsigned dpi = static_cast<unsigned>(state.range(0));
  BenchHost host;
  host.dpiValue = dpi;
  windowtest::FakeService service;
  window::WindowUI ui("https://tamsel.example", nullptr);
  ui.attach(&host);
  station::Credentials creds;
  creds.AccountName = "Corner Phones";
  creds.DealerNumber = 42;
  ui.SignedIn(creds);
  window::Window w(host, ui, &service, base::Context::background(), base::systemClock(),
                   [](std::function<void()>) {});
  auto bmp = paint::newBitmap(window::scaled(paint::paneWidth, dpi), window::scaled(paint::paneHeight, dpi));
  if (!bmp.ok()) {
    state.SkipWithError("no bitmap");
    return;
  }
  station::View v = windowtest::viewOf("installing");
  v.State.Busy = true;
  v.State.Steps = {"check", "download", "install", "owner", "finish"};
  v.State.Step = "install";
  int pct = 0;
  for (auto _ : state) {
    v.State.Pct = pct++ % 100;
    service.view = v;
    ui.Online(true);  // a reading: the bridge posts one refresh
    host.deliver(w);
    w.paint(**bmp);
  }
  ui.attach(nullptr);
}

}  // namespace

BENCHMARK(BM_RefreshAndPaintAfterReading)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
