// The life of a job on the client side: run, skip or refuse it; follow it in the job view;
// deliver its result.
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/job_kinds.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
constexpr const char* kSelfJobs = "/api/v1/tamsel-station/self-jobs";
constexpr const char* kInstallCode = "/api/v1/tamsel-station/install-code";
constexpr const char* kIdentities = "/api/v1/tamsel-station/usb-identities";
constexpr std::string_view kUnreadableRecord = "Tamsel Vaze sent a job record this program cannot read: ";
constexpr int kResultAttempts = 8;
// The longest job reference kept; the service's are a dozen characters ("DEV-000042").
constexpr std::size_t kReferenceMost = 64;
constexpr auto kResultPostLimit = std::chrono::seconds(30);
// The wait between attempts doubles up to its cap.
constexpr auto kResultWaitFirst = std::chrono::seconds(1);
constexpr auto kResultWaitCap = std::chrono::seconds(30);
}  // namespace

bool Client::spawnJob(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  auto body = [this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (const std::exception& e) {
      base::logLine(std::string("job task ended by an internal error: ") + e.what());
    } catch (...) {
      base::logLine("job task ended by an internal error");
    }
    // What the task holds (the job, its context, the session's pieces) goes before the job counts
    // as ended: once waitForJobs returns the client may go, and nothing of a job may outlive it.
    task = nullptr;
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksCv_.notify_all();
  };
  try {
    startThread_(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    base::logLine(std::string("could not start a job thread: ") + e.what());
  }
  std::lock_guard lock(tasksMu_);
  if (--tasks_ == 0) tasksCv_.notify_all();
  return false;
}

// Blocks without a time limit until tasks_ is zero. The phone-status questions of startAskLocked
// use the same count, so they are waited for too. A task must not call this, as it would wait for
// itself.
void Client::waitForJobs() {
  std::unique_lock lock(tasksMu_);
  tasksCv_.wait(lock, [this] { return tasks_ == 0; });
}

Client::Clash Client::localClash(const Frame& job, Result& out) {
  {
    std::lock_guard lock(view_.mu);
    if (view_.abandoned.count(job.JobID)) {
      out = Result::refusal("this computer stopped waiting for that step when its connection could not hold \xE2\x80\x94 start it again");
      return Clash::refuse;
    }
  }
  std::lock_guard lock(mu_);
  if (localJobs_.count(job.JobID)) return Clash::skip;
  if (localRunning_ > 0 && followedKind(job.Kind)) {
    out = Result::refusal("this computer is already running a step it started itself \xE2\x80\x94 try again when it is done");
    return Clash::refuse;
  }
  return Clash::run;
}

void Client::handleJobFrame(const Frame& f, const base::Ctx& run, std::uint64_t turn) {
  Result refused;
  switch (localClash(f, refused)) {
    case Clash::skip:
      return;
    case Clash::refuse: {
      Frame result{"result", f.JobID};
      result.Payload = refused.toJson();
      queueResultOf(turn, std::move(result));
      return;
    }
    case Clash::run:
      break;
  }
  // The job outlives its socket: it runs under the connect loop's context.
  bool started = spawnJob([this, f, run, turn] {
    Result r = jobFinished(f, runJob(run, f));
    Frame result{"result", f.JobID};
    result.Payload = r.toJson();
    queueResultOf(turn, std::move(result));
  });
  if (!started) {
    // Never run on the reader's thread instead: a job of minutes would keep the socket unread
    // past its read limit.
    Frame result{"result", f.JobID};
    result.Payload = Result::refusal("this computer could not start that step \xE2\x80\x94 try again in a moment").toJson();
    queueResultOf(turn, std::move(result));
  }
}

Result Client::runJob(const base::Ctx& ctx, const Frame& job) {
  if (!knownKind(job.Kind))
    return Result::refusal("this version of the program does not know the job " + base::quote(job.Kind) + " \xE2\x80\x94 update it");
  if (staffOnlyKind(job.Kind) && !job.Staff) return Result::refusal("only Tamsel Vaze staff can run that on a phone");
  if (!jobs_) {
    return Result::failure("this program was started without its job runner");
  }
  const std::string title = jobTitle(job.Kind);
  try {
    jobStarted(job);
    ui_.Activity(title + "\xE2\x80\xA6");
    Result r = jobs_->Run(ctx, job);
    ui_.Activity(r.OK ? title + " \xE2\x80\x94 done" : title + " \xE2\x80\x94 " + r.Error);
    return r;
  } catch (const std::exception& e) {
    Result r;
    r.Error = std::string("the program hit an internal error: ") + e.what();
    r.Step = followedStep(job.JobID);
    r.Fault = true;
    return r;
  } catch (...) {
    Result r;
    r.Error = "the program hit an internal error: unknown failure";
    r.Step = followedStep(job.JobID);
    r.Fault = true;
    return r;
  }
}

// Clears the pending marks for a job of any kind, but replaces the job view only for a followed
// kind, so other jobs leave the last followed one on show.
void Client::jobStarted(const Frame& job) {
  const bool followed = followedKind(job.Kind);
  std::string serial;
  if (followed) {
    auto named = serialFrom(job.Payload);
    // A payload without a usable serial is no error here: the view then has an empty serial, and
    // judging the payload is left to the handler.
    if (named.ok()) serial = std::move(*named);
  }
  {
    std::lock_guard lock(view_.mu);
    view_.pending = false;
    view_.pendingOnSocket = false;
    if (followed) {
      view_.job = JobView{};
      view_.job.ID = job.JobID;
      view_.job.Kind = job.Kind;
      view_.job.Serial = serial;
      view_.job.Model = adbModel(view_.readings, serial);
      view_.job.Running = true;
      movedLocked();
      // The fresh JobView is not finished, so this call cancels a phone-left countdown still
      // running for the job before it.
      armPhoneLeftLocked();
      view_.lastKind = job.Kind;
      // Kept for TryAgain, which sends the same kind and payload through SelfJob.
      view_.lastPayload = job.Payload;
      view_.addTrailLocked(base::cat("job ", job.JobID, " ", job.Kind, " started"));
    }
  }
  notify();
}

// Applies an event to the view only while that job is the one shown and still running. A late
// event, or one of another job, adds at most its line to the trail.
void Client::jobEvent(std::int64_t id, const JobEvent& e) {
  bool changed = false;
  {
    std::lock_guard lock(view_.mu);
    if (!e.Line.empty()) view_.addTrailLocked(base::cat("job ", id, ": ", e.Line));
    JobView& j = view_.job;
    if (j.ID == id && j.Running) {
      if (e.Steps) j.Steps = *e.Steps;
      if (!e.Step.empty()) {
        // An install may name its current step again without a percentage. At 40 percent, a repeat
        // with Pct -1 keeps 40 and the piece, while a new step with -1 sets -1 and clears the
        // piece.
        bool sameInstallStep = j.Kind == "install" && e.Step == j.Step;
        if (!sameInstallStep) {
          j.Pct = e.Pct;
          j.Piece.clear();
        } else if (e.Pct >= 0) {
          j.Pct = e.Pct;
        }
        j.Step = e.Step;
        movedLocked();
        view_.addTrailLocked(base::cat("job ", id, " step ", e.Step, " ", e.Pct));
        changed = true;
      } else if (e.Pct >= 0 && !e.Steps && e.Line.empty()) {
        // A repeat of the same percentage and piece is not movement: movedLocked is not called, so
        // the stall timer runs on and a job stuck at one figure still shows as stalled.
        if (e.Pct != j.Pct || e.Piece != j.Piece) {
          j.Pct = e.Pct;
          j.Piece = e.Piece;
          movedLocked();
          changed = true;
        }
      } else if (e.Steps) {
        changed = true;
      }
    }
  }
  if (changed) notify();
}

std::string Client::followedStep(std::int64_t id) {
  std::lock_guard lock(view_.mu);
  return view_.job.ID == id ? view_.job.Step : std::string();
}

// Closes the job view and returns the result, with the trail under "events" when it is a fault. A
// job turned away before jobStarted has no view of its own, so the ID check leaves the shown job
// as it is.
Result Client::jobFinished(const Frame& job, Result r) {
  {
    std::lock_guard lock(view_.mu);
    if (r.Fault) {
      Json events = view_.trailLocked();
      // Missing or null data becomes an object holding only the events, an object gains the key,
      // and data of another type stays as it is.
      if (!r.Data || r.Data->is_null()) {
        r.Data = Json{{"events", events}};
      } else if (r.Data->is_object()) {
        (*r.Data)["events"] = events;
      }
    }
    JobView& j = view_.job;
    if (followedKind(job.Kind) && j.ID == job.JobID) {
      j.Running = false;
      j.Finished = true;
      j.OK = r.OK;
      j.Fault = r.Fault;
      j.Guide = r.guide;
      j.Message = r.Error;
      // A result without a step keeps the last step the events reported, so the view still shows
      // how far the job came.
      if (!r.Step.empty()) j.Step = r.Step;
      view_.addTrailLocked(base::cat("job ", job.JobID, " finished ok=", base::boolText(r.OK),
                                     " fault=", base::boolText(r.Fault), " step=", j.Step));
      view_.stallTimer.stop();
      // Finished is now set, so a phone that is already gone starts its phone-left countdown here
      // instead of at the next reading.
      armPhoneLeftLocked();
    }
  }
  notify();
  return r;
}

void Client::reported(std::int64_t id, const std::string& sent) {
  if (sent.empty()) return;
  // Shown to the dealer and kept in the trail: a reference is a short code, and a 7 MB one once
  // took the window to 1 GB in its layout.
  const std::string reference = base::cutText(sent, kReferenceMost);
  {
    std::lock_guard lock(view_.mu);
    view_.lastReport = reference;
    if (view_.job.ID == id) view_.job.ReportRef = reference;
    view_.addTrailLocked(base::cat("job ", id, " reported as ", reference));
  }
  notify();
}

base::Result<JobOut> Client::SelfJob(const base::Ctx& ctx, const std::string& kind, const Json* payloadIn) {
  if (!windowKind(kind)) return base::Error("the window cannot start a " + base::quote(kind) + " job");
  if (personSignedIn() && !personKind(kind)) return base::Error(errDealersOnly);
  Json payload = payloadIn && !payloadIn->is_null() ? *payloadIn : Json::object();
  const bool live = socketLive();
  if (!live && needsLiveKind(kind)) return base::Error(errLogoNeedsLive);
  {
    std::lock_guard lock(view_.mu);
    view_.pending = true;
    view_.pendingOnSocket = false;
  }
  notify();
  const std::string tok = token();
  auto clearPending = [this] {
    {
      std::lock_guard lock(view_.mu);
      view_.pending = false;
    }
    notify();
  };
  Json body = {{"kind", kind}, {"payload", payload}};
  if (!live) {
    auto local = localPayload(ctx, kind, payload);
    if (!local.ok()) {
      clearPending();
      return local.error();
    }
    payload = *local;
    body["payload"] = payload;
    body["run"] = "local";
  }
  Json answer;
  if (base::Error err = doAs(ctx, true, tok, "POST", kSelfJobs, &body, &answer)) {
    const APIError* api = asAPIError(err);
    bool missing = api && (api->Status == 404 || api->Status == 405);
    {
      std::lock_guard lock(view_.mu);
      view_.pending = false;
      if (missing) view_.selfMissing = true;
    }
    notify();
    return missing ? base::Error(errNoSelfJobs) : err;
  }
  // From here on the job exists on the service: a record this station cannot act on is said out
  // loud (log and Activity), never dropped without a word.
  auto unusable = [&](const base::Error& err) {
    clearPending();
    base::logLine(base::cat("self job ", kind, ": created on the service but not followed: ", err.text(), "; answer ",
                            answer.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 500)));
    ui_.Activity(jobTitle(kind) + " \xE2\x80\x94 " + err.text());
    return err;
  };
  auto record = decodeJobRecord(answer);
  if (!record.ok()) return unusable(record.error());
  const JobOut out = std::move(*record);
  // Run here without an id, its result could never be posted: the service's record would stay open.
  if (!live && out.Run == "local" && out.ID <= 0) {
    return unusable(base::Error(std::string(kUnreadableRecord) + "it asks this computer to run a job without its id"));
  }
  if (!live && out.Run == "local") {
    // The job runs as the kind the window asked for, whatever the record says.
    JobOut run = out;
    run.Kind = kind;
    startLocal(run, payload, tok);
    return out;
  }
  {
    std::lock_guard lock(view_.mu);
    view_.pendingOnSocket = view_.pending;
    view_.pendingJob = out.ID;
  }
  return out;
}

// A driver job run here gets its identities from the service, and the window's payload is dropped;
// other kinds keep their payload.
base::Result<Json> Client::localPayload(const base::Ctx& ctx, const std::string& kind, const Json& payload) {
  if (kind == "driver") {
    auto ids = identities(ctx);
    if (!ids.ok()) return ids.error();
    return Json{{"identities", *ids}};
  }
  return payload;
}

base::Ctx Client::jobContext() {
  std::lock_guard lock(mu_);
  // Without a session a local job lives as long as the client, which ends it when it goes.
  return session_ ? session_ : life_;
}

// Registers the id before the task starts, so that localClash skips a socket frame for the same
// job from the first moment.
void Client::startLocal(const JobOut& out, const Json& payload, const std::string& tok) {
  {
    std::lock_guard lock(mu_);
    localJobs_[out.ID] = true;
    ++localRunning_;
  }
  base::Ctx ctx = jobContext();
  // Staff is false, so runJob refuses a staff-only kind that is started this way.
  Frame job{"job", out.ID, out.Kind, false, payload};
  auto task = [this, ctx, job, tok] {
    Result r = runJob(ctx, job);
    {
      std::lock_guard lock(mu_);
      // Lowered before the result is posted: the phone work is over, and retries that may take
      // minutes should not make localClash refuse new jobs.
      --localRunning_;
    }
    {
      std::lock_guard lock(view_.mu);
      // runJob can return before jobStarted, which would otherwise be what clears this mark;
      // without this line the view would wait on a refused job.
      view_.pending = false;
    }
    r = jobFinished(job, std::move(r));
    postResult(ctx, job.JobID, job.Kind, r, tok);
  };
  // Without a thread of its own the job runs on the window's short task that asked for it, which
  // exists to wait for work like this, rather than being lost after the service created it.
  if (!spawnJob(task)) task();
}

void Client::postResult(const base::Ctx& ctx, std::int64_t id, const std::string& kind, const Result& r,
                        const std::string& tok) {
  const std::string path = base::cat(kSelfJobs, "/", id, "/result");
  const Json body = r.toJson();
  base::Duration wait = kResultWaitFirst;
  base::Error last;
  for (int attempt = 1; attempt <= kResultAttempts; ++attempt) {
    Json answer;
    auto [limited, release] = base::Context::withTimeout(ctx, clock_, kResultPostLimit);
    last = doAs(limited, true, tok, "POST", path, &body, &answer);
    release();
    if (!last) {
      std::string ref = answer.is_object() && answer.contains("reference") && answer["reference"].is_string()
                            ? answer["reference"].get<std::string>()
                            : std::string();
      reported(id, ref);
      return;
    }
    const APIError* api = asAPIError(last);
    bool final = api && api->Status >= 400 && api->Status <= 499 && api->Status != 408 && api->Status != 429;
    if (final || attempt == kResultAttempts || ctx->done()) break;
    if (base::sleep(ctx, clock_, wait)) return;
    if (wait < kResultWaitCap) wait *= 2;
  }
  ui_.Activity(jobTitle(kind) + " \xE2\x80\x94 could not tell Tamsel Vaze how it ended: " + last.text());
}

// Repeats the last followed job as a new one with its own id. Kind and payload are copied out
// first because SelfJob takes the view's lock itself.
base::Result<JobOut> Client::TryAgain(const base::Ctx& ctx) {
  std::string kind;
  Json payload;
  {
    std::lock_guard lock(view_.mu);
    kind = view_.lastKind;
    payload = view_.lastPayload;
  }
  if (kind.empty()) return base::Error("there is no job to try again");
  if (payload.is_null()) payload = Json::object();
  return SelfJob(ctx, kind, &payload);
}

base::Error Client::LookAgain(const base::Ctx& ctx) {
  if (!jobs_) return base::Error();
  {
    // Told before the restart, so the 15 s of an unlisted phone count from it.
    std::lock_guard lock(view_.mu);
    view_.cable.restarted(clock_.now());
    armCableLocked();
  }
  notify();
  return jobs_->LookAgain(ctx);
}

// An answer without a string "code" is an error, so a caller never goes on with an empty code made
// up here.
base::Result<std::string> Client::installCode(const base::Ctx& ctx) {
  Json body = Json::object();
  Json answer;
  if (base::Error err = doRequest(ctx, "POST", kInstallCode, true, &body, &answer)) return err;
  if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_string())
    return base::Error("Tamsel Vaze sent no install code");
  return answer["code"].get<std::string>();
}

base::Result<Json> Client::identities(const base::Ctx& ctx) {
  Json answer;
  if (base::Error err = doRequest(ctx, "GET", kIdentities, true, nullptr, &answer)) return err;
  return readIdentities(answer);
}

base::Result<Json> readIdentities(const Json& answer) {
  if (!answer.is_object() || !answer.contains("identities") || answer["identities"].is_null()) return Json::array();
  if (!answer["identities"].is_array()) return base::Error("Tamsel Vaze sent USB identities this program cannot read");
  return answer["identities"];
}

base::Result<JobOut> decodeJobRecord(const Json& answer) {
  try {
    if (!answer.is_object()) throw Json::type_error::create(302, "the answer is not an object", nullptr);
    return JobOut::fromJson(answer);
  } catch (const Json::exception& e) {
    return base::Error(std::string(kUnreadableRecord) + e.what());
  }
}

}  // namespace station
