// The Linux window on a real display (run under xvfb-run): how long a new reading takes to reach
// the screen, and how long the window takes from being made to its first paint. Both run the
// window's own logic and GTK host; only the service behind the view is a stand-in.
//
//   xvfb-run -a build/linux/bin/bench_window_gtk
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "paint/preview.hpp"
#include "platform/linux/window_gtk.hpp"
#include "window/bridge.hpp"
#include "window/window.hpp"

namespace {

// Views of two screens in turn, as readings of a phone coming and going would give.
class Views final : public window::Service {
 public:
  Views() {
    paint::Scene a, b;
    (void)paint::previewScene("no_phone", a);
    (void)paint::previewScene("ready", b);
    views_[0] = a.view;
    views_[1] = b.view;
  }
  void flip() {
    std::lock_guard lock(mu_);
    which_ ^= 1;
  }
  // Both views a running install, whose spinner turns.
  void busy() {
    paint::Scene sc;
    (void)paint::previewScene("installing", sc);
    std::lock_guard lock(mu_);
    views_[0] = views_[1] = sc.view;
  }
  station::View View() override {
    std::lock_guard lock(mu_);
    return views_[which_];
  }
  base::Result<std::string> Picture(const base::Ctx&, const station::GuideModel&) override {
    return base::Error("no pictures in the bench");
  }
  base::Result<std::string> GuidePicture(const base::Ctx&, const std::string&, int,
                                         const station::GuidePicture&) override {
    return base::Error("no pictures in the bench");
  }
  base::Error SelfJob(const base::Ctx&, const std::string&, const std::string&) override { return {}; }
  base::Error TryAgain(const base::Ctx&) override { return {}; }
  base::Error LookAgain(const base::Ctx&) override { return {}; }
  base::Error OpenSignIn() override { return {}; }
  base::Error SignOut(const base::Ctx&) override { return {}; }

 private:
  std::mutex mu_;
  station::View views_[2];
  int which_ = 0;
};

// A window with its logic, signed in as a dealer, counting its paints.
struct Station {
  Views views;
  window::WindowUI ui{"https://dealers.tamsel.example", nullptr};
  window::Window* logic = nullptr;
  int paints = 0;
  std::unique_ptr<window::GtkHost> host;
  std::unique_ptr<window::Window> w;

  bool open() {
    station::Credentials creds;
    creds.AccountName = "Corner Phones";
    creds.DealerNumber = 3;
    ui.SignedIn(creds);
    window::GtkEvents ev;
    ev.paint = [this](paint::Canvas& g) {
      logic->paint(g);
      ++paints;
    };
    ev.drawItem = [this](int id, paint::Canvas& g, const window::ItemState& item) { logic->drawItem(id, g, item); };
    ev.message = [this](window::Message m) { logic->message(m); };
    ev.timer = [this](window::TimerId t) { logic->timer(t); };
    auto made = window::GtkHost::create(std::move(ev));
    if (!made.ok()) return false;
    host = std::move(*made);
    w = std::make_unique<window::Window>(*host, ui, &views, base::Context::background());
    logic = w.get();
    ui.attach(host.get());
    w->refresh();
    host->show(false);
    return true;
  }
  void paintedOnce() {
    const int before = paints;
    while (paints == before) g_main_context_iteration(nullptr, TRUE);
  }
  ~Station() {
    ui.attach(nullptr);
    w.reset();
    host.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

void BM_ReadingToRepaint(benchmark::State& state) {
  if (base::Error why = window::openDisplay()) {
    state.SkipWithError(("no display: " + why.text()).c_str());
    return;
  }
  Station s;
  if (!s.open()) {
    state.SkipWithError("the window did not open");
    return;
  }
  s.paintedOnce();
  for (auto _ : state) {
    // What the change relay does for each change of the live view.
    s.views.flip();
    s.ui.post();
    s.paintedOnce();
  }
}

void BM_OpenToFirstPaint(benchmark::State& state) {
  if (base::Error why = window::openDisplay()) {
    state.SkipWithError(("no display: " + why.text()).c_str());
    return;
  }
  for (auto _ : state) {
    std::optional<Station> s;
    s.emplace();
    if (!s->open()) {
      state.SkipWithError("the window did not open");
      return;
    }
    s->paintedOnce();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// One turn of the spinner during an install: the timer's tick to the repainted window, and how
// much of the pane that repaint covered (the spinner's square only, not the whole pane).
void BM_SpinnerTurn(benchmark::State& state) {
  if (base::Error why = window::openDisplay()) {
    state.SkipWithError(("no display: " + why.text()).c_str());
    return;
  }
  Station s;
  s.views.busy();
  if (!s.open()) {
    state.SkipWithError("the window did not open");
    return;
  }
  s.paintedOnce();
  for (auto _ : state) {
    s.logic->timer(window::TimerId::spinner);
    s.paintedOnce();
  }
  double area = 0;
  for (const paint::RectF& r : s.logic->painter().spinners()) area += static_cast<double>(r.w) * r.h;
  state.counters["spinner_share_of_pane"] = area / (paint::paneWidth * paint::paneHeight);
}

BENCHMARK(BM_ReadingToRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpinnerTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
