// Start-up, the background tasks and shutdown.
#include "app/entry.hpp"

#include <memory>
#include <thread>

#include "app/log_ui.hpp"
#include "app/options.hpp"
#include "app/startup.hpp"
#include "app/system.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "base/wait.hpp"
#include "installer/adb.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/guide.hpp"
#include "station/jobs.hpp"
#include "station/local.hpp"
#include "station/net_transport.hpp"

namespace app {

namespace {
constexpr const char* kVersion = "0.6.0";
constexpr base::Duration kWatchRestart = std::chrono::seconds(5);
}  // namespace

int run(const std::vector<std::string>& args) {
  options opts = parseArgs(args);
  if (opts.previewMode) {
    base::logLine("the preview renderer is not part of this build yet");
    return 2;
  }
  if (!opts.bindDriver.empty()) {
    base::logLine("the driver-binding step is not part of this build yet");
    return 2;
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
  const std::string host = hostName();
  station::Jobs jobs(&adb, nullptr);
  auto store = station::NewTokenStore();
  LogUI ui;
  station::Config cfg{opts.host, kVersion, host, station::MachineID(), "", station::OpenInBrowser};
  station::Client client(*store, ui, &jobs, cfg,
                         station::ClientDeps{&base::systemClock(), station::realHttpTransport(),
                                             station::realSocketDialer()});
  jobs.api = &client;
  jobs.onEvent = [&client](std::int64_t id, const station::JobEvent& e) { client.jobEvent(id, e); };

  forgetStartWithWindows();
  lock.serveRaise([] { base::logLine("another start asked this copy to come to the front"); });
  base::logLine("the window is not part of this build yet: the station runs without it until it is stopped");

  std::thread session([&, ctx = background] {
    base::Error ended = client.Run(ctx);
    if (ended.is(station::errAnotherCopy)) {
      base::logLine("Another copy is running: Tamsel Vaze opened again on this computer, and that copy took over. "
                    "You can close this one.");
    }
  });
  std::thread watch([&, ctx = background] {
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
  std::thread relay([&, ctx = background] {
    // Without a window the changes have nowhere to go but a wait; the relay keeps the signal
    // drained so a window joined later sees fresh changes only.
    while (client.view().changes().wait(ctx)) {
    }
  });

  waitForStopRequest();
  base::logLine("stopping");

  cancelBackground();
  session.join();
  watch.join();
  relay.join();
  client.waitForJobs();
  (void)adb.run(base::Context::background(), installer::killServerLimit, {"kill-server"});
  if (base::Error err = adb.Cleanup()) base::logLine("could not delete adb's folder: " + err.text());
  lock.release();
  return 0;
}

}  // namespace app
