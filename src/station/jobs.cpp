#include "station/jobs.hpp"
#include "station/watch.hpp"

#include <tuple>

#include "base/process.hpp"
#include "base/text.hpp"
#include "net/probe.hpp"
#include "station/job_kinds.hpp"

namespace station {

Jobs::Jobs(JobsDeps deps)
    : platform(deps.platform),
      adb(deps.adb),
      askSimple(deps.askSimple),
      askLevel(deps.askLevel),
      installerLink(std::move(deps.installerLink)),
      phoneADB(deps.phoneADB),
      signers(deps.signers),
      runADB(deps.runADB ? std::move(deps.runADB)
                         : RunADB([this](const base::Ctx& ctx, base::Duration limit,
                                         const std::vector<std::string>& args) { return execADB(ctx, limit, args); })),
      bridgeUp(deps.bridgeUp ? std::move(deps.bridgeUp) : [this] { return bridgeListening(); }),
      adbAddr(std::move(deps.adbAddr)),
      usbPresence(deps.usbPresence ? std::move(deps.usbPresence)
                                   : [this](const Json& ids) { return readUSBPresence(ids); }),
      otherADBHoldsPhone(deps.otherADBHoldsPhone
                             ? std::move(deps.otherADBHoldsPhone)
                             : [this](const base::Ctx& ctx) { return station::otherADBHoldsPhone(*this, ctx); }),
      clock_(deps.clock ? *deps.clock : base::systemClock()),
      onEvent_(std::move(deps.onEvent)) {
  std::tie(life_, endLife_) = base::Context::withCancel(base::Context::background());
}

void Jobs::attach(ClientKey, Client* client, std::function<void(std::int64_t, const JobEvent&)> sink) {
  api = client;
  sink_ = std::move(sink);
}

Result Jobs::Run(const base::Ctx& ctx, const Frame& job) {
  if (const JobKind* kind = findJobKind(job.Kind)) return kind->run(*this, ctx, job);
  return Result::refusal("unknown job " + job.Kind);
}

Result Jobs::stopped(const std::string& step, const std::string& text) {
  Result r;
  r.Error = text;
  r.Step = step;
  r.Fault = true;
  return r;
}

void Jobs::emit(std::int64_t id, const JobEvent& e) {
  if (sink_) sink_(id, e);
  if (onEvent_) onEvent_(id, e);
}

// Cancels the context a running server start was given, and makes a later ensureADB that still
// needs a start fail.
void Jobs::stop() { endLife_(); }

// The caller's context is ignored. The lock is held during the start, so a second caller waits and
// then finds started_ set; after a failed start the flag stays false and the next call tries
// again.
base::Error Jobs::ensureADB(const base::Ctx&) {
  std::lock_guard lock(startMu_);
  if (started_) return base::Error();
  if (!adb || adb->Path.empty()) return base::Error("this program has no adb inside it");
  // Its own limit: a job that gives up must not leave the server half started for the next. Only
  // the program's closing ends it, so that shutdown never waits out a start it cannot cancel.
  if (life_->done()) return base::Error("the station is closing");
  if (base::Error err = adb->StartServer(life_)) return err;
  started_ = true;
  return base::Error();
}

void Jobs::forgetADBStarted() {
  std::lock_guard lock(startMu_);
  if (adb && !adb->Path.empty()) started_ = false;
}

base::Error Jobs::LookAgain(const base::Ctx& ctx) {
  std::lock_guard lock(startMu_);
  (void)runADB(ctx, installer::killServerLimit, {"kill-server"});
  // Cleared before the start, so if that fails the next ensureADB does not take the killed server
  // for a running one.
  started_ = false;
  ADBRun run = runADB(ctx, installer::startServerLimit, {"start-server"});
  if (run.error) return run.error;
  // run.error covers a command that gave no exit status. One ended by a signal has exit code -1
  // and no error, so it is caught here and shown as "(-1)".
  if (run.exitCode != 0) {
    return base::Error(base::cat("the phone helper did not start again (", run.exitCode, "): ", base::trimSpace(run.err)));
  }
  started_ = true;
  return base::Error();
}

bool Jobs::bridgeListening() {
  return net::tcpReachable("127.0.0.1", 5038, std::chrono::milliseconds(500), clock_);
}

// A nonzero exit is not an error here: callers must check exitCode as well as error. The captured
// output is handed over for every ending, a timeout included.
ADBRun Jobs::execADB(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) {
  ADBRun out;
  if (!adb || adb->Path.empty()) {
    out.error = base::Error("this program has no adb inside it");
    return out;
  }
  base::Command cmd;
  cmd.program = adb->Path;
  cmd.args = args;
  cmd.env = installer::ADB::Env(base::processEnvironment());
  cmd.outLimit = adbOutputCap;
  cmd.errLimit = adbOutputCap;
  cmd.timeLimit = limit;
  cmd.clock = &clock_;
  cmd.window = base::Window::hidden;
  base::ProcessResult r = base::runProcess(ctx, cmd);
  out.out = std::move(r.out);
  out.err = std::move(r.err);
  switch (r.ending) {
    case base::Ending::timedOut:
      out.error = base::Error("adb did not finish within " + base::durationText(limit));
      break;
    case base::Ending::exited:
      out.exitCode = r.exitCode;
      break;
    case base::Ending::signaled:
      out.exitCode = -1;
      break;
    case base::Ending::notStarted:
    case base::Ending::canceled:
      out.error = r.error;
      break;
  }
  return out;
}

}  // namespace station
