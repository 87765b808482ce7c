// Start-up, the background tasks and shutdown.
#include "app/entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/options.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "app/stop.hpp"
#include "app/system.hpp"
#include "app/uninstall.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "base/wait.hpp"
#include "installer/adb.hpp"
#include "net/openssl_config.hpp"
#include "paint/canvas.hpp"
#include "paint/preview.hpp"
#include "paint/scene.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/screen/guide.hpp"
#include "station/jobs.hpp"
#include "station/local.hpp"
#include "station/net_transport.hpp"
#include "station/system_platform.hpp"
#include "window/bridge.hpp"
#include "window/run_window.hpp"

namespace app {

namespace {
constexpr base::Duration kWatchRestart = std::chrono::seconds(5);
// Kept back from kill-server's limit for deleting adb's folder and the tasks' last steps, when the
// allowance is too short for both.
constexpr base::Duration kAfterKillServer = std::chrono::seconds(1);

// The ordered shutdown: cancel everything, stop adb's server, delete its folder, let the tasks
// end, release the lock. Every wait is bounded by the reason's allowance, and the lock is
// released in time whatever still runs, so a new start is never told that a closing copy runs.
void shutDown(StopReason why, const base::Cancel& cancelBackground, station::Jobs& jobs, station::Client& client,
              const installer::ADB& adb, BackgroundTasks& tasks, InstanceLock& lock) {
  base::Clock& clock = base::systemClock();
  const base::TimePoint until = clock.now() + shutdownAllowance(why);
  auto left = [&] { return std::max(base::Duration::zero(), until - clock.now()); };

  cancelBackground();
  jobs.stop();
  client.endJobs();
  // Waited for by a task of its own, so that the wait below covers the jobs too.
  tasks.start([&client] { client.waitForJobs(); });

  const base::Duration killLimit = std::min(installer::killServerLimit, left() - kAfterKillServer);
  if (killLimit > base::Duration::zero()) {
    (void)adb.run(base::Context::background(), killLimit, {"kill-server"});
  }
  if (base::Error err = removeFolder(adb.Dir, clock, left())) base::logLine("could not delete adb's folder: " + err.text());
  const bool ended = tasks.waitAll(clock, left());
  lock.release();
  stopRequests().finished();
  if (!ended) {
    // What still runs is cancelled and only winding down; adb is stopped and the lock is free.
    // Returning would destroy what those threads still use, so the process ends here.
    base::logLine("some background work did not stop in time; ending now");
    std::_Exit(0);
  }
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // Before anything is written (the options below may already say something). The elevated
  // driver child keeps to itself: it does not join a console of the unelevated dealer's.
  if (std::find(args.begin(), args.end(), "--bind-driver") == args.end()) connectDiagnostics();
  net::ignoreBuiltInOpenSSLConfig();
  options opts = parseArgs(args);
  if (opts.previewMode) {
    return paint::renderPreview({opts.preview, opts.out, opts.picture, opts.scale, opts.walk, opts.walkPhase,
                                 opts.pictures, selfPath().ok() ? selfPath()->parent_path() : std::filesystem::path()});
  }
  if (!opts.bindDriver.empty()) return station::RunBindDriverChild(opts.bindDriver, opts.result, opts.interfaceGUID);

  if (opts.uninstall) {
    UninstallSeams seams = systemUninstallSeams(std::string(base::kVersion));
    // The quiet command runs with no one to click a box away: it only logs how it went.
    if (opts.yes) seams.tell = [](const std::string& text) { base::logLine(text); };
    return uninstall(!opts.yes, seams);
  }

  prepareStopRequests();
  InstanceLock lock;
  if (!lock.take()) {
    bringExistingToFront();
    return 0;
  }
  if (installSelf(lock, opts)) return 0;

  if (auto self = selfPath(); self.ok()) {
    if (base::Error err = station::RegisterURLScheme(self->string()))
      base::logLine("could not register the tamsel-tech link: " + err.text());
    // Only the installed copy is offered for removal, which then takes its folder along.
    if (auto dir = installDir(); dir.ok() && samePath(*self, *dir / installedProgramName())) {
      if (base::Error err = registerInstall(*self, base::kVersion))
        base::logLine("could not record the installation for removal: " + err.text());
    }
  }

  // Decoded now, so a build with a broken built-in guide stops before anything starts.
  (void)station::BuiltinGuide();

  auto extracted = installer::Extract(platformTools());
  if (!extracted.ok()) {
    messageBox(nullptr, "This copy of Tamsel Vaze is damaged: " + extracted.error().text() + "\n\nDownload it again.",
               mbIconWarning);
    return 1;
  }
  const installer::ADB adb = *extracted;

  auto [background, cancelBackground] = base::Context::withCancel(base::Context::background());
  auto drawing = paint::startDrawing();
  if (!drawing.ok()) {
    messageBox(nullptr, "Could not open the window: " + drawing.error().text(), mbIconWarning);
    (void)removeFolder(adb.Dir, base::systemClock(), installer::killServerLimit);
    return 1;
  }
  const std::string host = hostName();
  window::WindowUI ui(opts.host, station::OpenInBrowser);
  const std::unique_ptr<station::Platform> usb = station::systemPlatform();
  window::JobAskers askers(ui);
  station::Jobs jobs({.adb = &adb, .platform = usb.get(), .askSimple = &askers, .askLevel = &askers});
  auto store = station::NewTokenStore();
  station::Config cfg{opts.host, std::string(base::kVersion), host, station::MachineID(), "", station::OpenInBrowser};
  station::Client client(*store, ui, &jobs, cfg,
                         station::ClientDeps{&base::systemClock(), station::realHttpTransport(),
                                             station::realSocketDialer()});

  forgetStartWithWindows();
  lock.serveRaise([&ui] { ui.raiseWindow(); }, [] { stopRequests().request(StopReason::closeAsked); });

  BackgroundTasks tasks;
  // The context is taken by copy by name: Clang 14 cannot capture a structured binding implicitly.
  auto startTasks = [&, background = background] {
    tasks.start([&, ctx = background] {
      base::Error ended = client.Run(ctx);
      if (ended.is(station::errAnotherCopy)) {
        ui.setMessage(std::string(paint::anotherCopyHeadline), std::string(paint::anotherCopyBody));
      }
    });
    tasks.start([&, ctx = background] {
      std::string lastFailure;
      while (!ctx->done()) {
        base::Error err = client.Watch(ctx);
        // A listener that cannot start fails the same way every 5 s: said once, and again when
        // the reason changes.
        if (err && err.text() != lastFailure) base::logLine("the phone watch stopped: " + err.text());
        lastFailure = err ? err.text() : std::string();
        if (base::sleep(ctx, base::systemClock(), kWatchRestart)) break;
      }
    });
    tasks.start([&, ctx = background] {
      while (client.Changes().wait(ctx)) ui.post();
    });
    // Ctrl+C, log-off and the like close the window as the dealer's close would, without asking.
    tasks.start([&ui] {
      if (stopRequests().wait() != StopReason::window) ui.endWindow();
    });
  };

  base::Error windowErr = window::runWindow(
      window::WindowStart{opts.minimized, &ui, &client, background,
                          [] { stopRequests().request(StopReason::endSession); }},
      startTasks);
  stopRequests().request(window::displayLost() ? StopReason::displayLost : StopReason::window);
  if (windowErr) messageBox(nullptr, "Could not open the window: " + windowErr.text(), mbIconWarning);
  const StopReason why = stopRequests().wait();
  base::logLine(base::cat("stopping: ", stopReasonText(why)));
  shutDown(why, cancelBackground, jobs, client, adb, tasks, lock);
  (*drawing)();
  return windowErr ? 1 : 0;
}

}  // namespace app
