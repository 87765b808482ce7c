// The development service's live socket: one session per station socket, the frames it sends on
// its own and on demand, and the jobs it pushes.
#include <thread>

#include "base/context.hpp"
#include "dev_service_impl.hpp"

namespace devservice {

namespace {

using namespace std::chrono_literals;

// Results carry up to 1 MiB of each adb stream, escaped: room for the worst of them.
constexpr std::size_t kSocketReadLimit = 16u << 20;
// Each text frame gets its own ten seconds, counted from when send() holds writeMu; the wait for
// that lock is not part of it.
constexpr auto kWriteLimit = 10s;
constexpr auto kCloseLimit = 5s;

}  // namespace

using detail::jsonText;
using detail::respondJson;

// The session's thread, its speaker and callers such as pushJob() all write through here, so
// writeMu keeps their frames apart. The open check must stay under the same lock: socketSession()
// clears the flag under it just before the WebSocket behind the raw pointer is destroyed.
base::Error Service::Impl::send(Socket& s, const std::string& text) {
  std::lock_guard lock(s.writeMu);
  if (!s.open) return base::Error("the station's socket is closed");
  s.ws->setWriteDeadline(opt.clock->now() + kWriteLimit);
  base::Error err = s.ws->writeText(text);
  // The speaker is poked even when the write failed, so its wait for the next heartbeat starts
  // over either way.
  s.spoke.poke();
  return err;
}

// Leaves `open` as it is. Only socketSession() clears that flag, once its read has failed and the
// session winds down.
base::Error Service::Impl::close(Socket& s, int code) {
  std::lock_guard lock(s.writeMu);
  if (!s.open) return base::Error("the station's socket is closed");
  s.ws->setWriteDeadline(opt.clock->now() + kCloseLimit);
  return s.ws->close(code);
}

void Service::Impl::drop(Socket& s) {
  std::lock_guard lock(s.writeMu);
  if (s.open) s.ws->closeNow();
}

// Gives out a shared pointer, so the Socket outlives its removal from the map. Its WebSocket may
// be gone by then, which is why users go through send(), close() or drop(), and these check
// `open`.
std::shared_ptr<Service::Impl::Socket> Service::Impl::socketOf(std::int64_t station) {
  std::lock_guard lock(mu);
  auto it = sockets.find(station);
  return it == sockets.end() ? nullptr : it->second;
}

Json Service::Impl::jobFrame(const JobInfo& j) {
  Json f = {{"type", "job"}, {"job_id", j.id}, {"kind", j.kind}, {"payload", j.payload}};
  if (j.staff) f["staff"] = true;
  return f;
}

// Claims the station's queued jobs under mu by marking them sent, then writes them with mu
// released, since a write can block for seconds. Marking first keeps two calls at once, say from
// pushJob() and a new socket, from sending one job twice.
void Service::Impl::deliverQueued(std::int64_t station) {
  std::shared_ptr<Socket> sock;
  std::vector<JobInfo> due;
  {
    std::lock_guard lock(mu);
    // While the service is silent the jobs stay queued; setSilent(false) calls here again for
    // them.
    if (silent) return;
    auto it = sockets.find(station);
    if (it == sockets.end()) return;
    sock = it->second;
    for (auto& [id, j] : jobs) {
      if (j.stationId == station && j.status == "queued") {
        j.status = "sent";
        due.push_back(j);
      }
    }
  }
  if (due.empty()) return;
  for (const JobInfo& j : due) {
    if (base::Error err = send(*sock, jsonText(jobFrame(j)))) {
      log(base::cat("station ", station, ": job ", j.id, " could not be sent: ", err.text()));
      std::lock_guard lock(mu);
      // Back to queued, so a later call, for instance when the station reconnects, tries it again.
      // The remaining jobs are still attempted.
      jobs[j.id].status = "queued";
      continue;
    }
    log(base::cat("station ", station, ": sent job ", j.id, " (", j.kind, j.staff ? ", staff" : "", ")"));
    see("job-sent", station, {{"job_id", j.id}, {"kind", j.kind}});
  }
  save();
}

std::string Service::Impl::resultSummary(const Json& r) {
  if (!r.is_object()) return "a result that is not an object";
  std::string s = base::cat("ok=", r.value("ok", false) ? "true" : "false");
  if (r.value("refused", false)) s += " refused";
  if (r.value("fault", false)) s += " fault";
  // The contains() test has to come first: on a const Json, operator[] with an absent key is
  // undefined.
  if (r.contains("error") && r["error"].is_string()) s += " error=" + base::quote(r["error"].get<std::string>());
  return s;
}

// Runs on the session's thread, so one socket's frames are handled in order and the next read
// waits for this to return. Silence holds back only the answers: frames are still logged, noted
// and recorded.
void Service::Impl::onFrame(Socket& sock, const std::string& text) {
  const std::int64_t station = sock.station;
  // With exceptions turned off, bad JSON gives a discarded value. That is no object either, so it
  // takes the same branch as a list or a bare number.
  Json f = Json::parse(text, nullptr, false);
  if (!f.is_object() || !f.contains("type") || !f["type"].is_string()) {
    log(base::cat("station ", station, ": a message that is not a frame (", text.size(), " bytes)"));
    see("message", station, text.substr(0, 200));
    return;
  }
  const std::string type = f["type"].get<std::string>();
  bool quiet;
  {
    std::lock_guard lock(mu);
    quiet = silent;
  }
  if (type == "hello") {
    Json hello = f.value("payload", Json::object());
    log(base::cat("station ", station, ": hello ", jsonText(hello)));
    {
      std::lock_guard lock(mu);
      if (hello.is_object() && hello.contains("version") && hello["version"].is_string())
        stations[station].version = hello["version"].get<std::string>();
    }
    see("hello", station, hello);
  } else if (type == "heartbeat") {
    log(base::cat("station ", station, ": heartbeat"));
    see("heartbeat", station);
    if (!quiet) (void)send(sock, R"({"type":"heartbeat"})");
  } else if (type == "result") {
    // A job_id that is absent or no integer becomes 0, and recordResult() decides what to do with
    // it.
    std::int64_t jobId = f.contains("job_id") && f["job_id"].is_number_integer() ? f["job_id"].get<std::int64_t>() : 0;
    Json result = f.value("payload", Json());
    Recorded rec = recordResult(station, jobId, result);
    see("result", station, {{"job_id", jobId}, {"payload", result}});
    // An empty reference means the result was not recorded. The station then gets no "reported"
    // frame.
    if (rec.reference.empty()) {
      log(base::cat("station ", station, ": result for job ", jobId, " not taken: ", rec.problem));
      return;
    }
    bool dropNow = false;
    {
      std::lock_guard lock(mu);
      // Counts recorded results across all stations. At 2, the next two lose their sockets before
      // the answer and the third is answered; a result that was not taken leaves the count alone.
      if (dropAfterResults > 0) {
        --dropAfterResults;
        dropNow = true;
      }
    }
    if (dropNow) {
      log(base::cat("station ", station, ": result for job ", jobId, " recorded; dropping the socket before its answer"));
      drop(sock);
      return;
    }
    log(base::cat("station ", station, ": result for job ", jobId, ": ", resultSummary(result), "; reported as ",
                  rec.reference));
    if (!quiet) (void)send(sock, jsonText(Json{{"type", "reported"}, {"job_id", jobId}, {"reference", rec.reference}}));
  } else {
    log(base::cat("station ", station, ": message ", base::quote(type)));
    see("message", station, f);
  }
}

// Stays on the calling thread for the socket's whole life: upgrade, registration, welcome, queued
// jobs, then reading until an error. The teardown below depends on its order.
void Service::Impl::socketSession(net::ServerExchange& ex) {
  const std::int64_t station = stationOf(ex.request());
  if (station == 0) {
    log("refused a socket: no valid station token");
    see("socket-refused", 0);
    respondJson(ex, 401, {{"detail", "this computer is not signed in to Tamsel Vaze"}});
    return;
  }
  auto upgraded = ex.upgrade(kSocketReadLimit);
  if (!upgraded.ok()) return;
  std::unique_ptr<net::WebSocket> ws = std::move(*upgraded);
  auto sock = std::make_shared<Socket>();
  sock->station = station;
  sock->connection = ex.request().connection;
  // This function keeps the ownership; other threads borrow the pointer under writeMu while `open`
  // holds.
  sock->ws = ws.get();
  auto [ctx, cancel] = base::Context::withCancel(ex.stopContext());

  bool quiet;
  std::shared_ptr<Socket> old;
  {
    std::lock_guard lock(mu);
    quiet = silent;
    auto it = sockets.find(station);
    if (it != sockets.end()) old = it->second;
    // Looking up the old socket and replacing it happen in one locked step, so a station has one
    // entry and new jobs go to the newest socket. The old one is closed after mu is released,
    // because close() may wait for a writer.
    sockets[station] = sock;
    lastStation = station;
  }
  log(base::cat("station ", station, ": socket opened (connection ", sock->connection, ")"));
  see("socket-open", station);
  if (old) {
    log(base::cat("station ", station, ": a newer socket took over; closing the older one with 4409"));
    (void)close(*old, 4409);
  }
  if (!quiet) (void)send(*sock, R"({"type":"welcome"})");
  deliverQueued(station);

  // The service's own voice: a frame whenever nothing was sent for `speakEvery`.
  std::thread speaker([this, sock, ctx = ctx] {
    for (;;) {
      base::Notifier::Woke woke = sock->spoke.waitFor(ctx, *opt.clock, opt.speakEvery);
      if (woke == base::Notifier::Woke::done) return;
      // A poke means a frame was just sent, so the full wait begins again. With speakEvery at 30 s
      // and a frame sent at second 20, the heartbeat is due at second 50.
      if (woke != base::Notifier::Woke::timeout) continue;
      bool q;
      {
        std::lock_guard lock(mu);
        q = silent;
      }
      if (!q) (void)send(*sock, R"({"type":"heartbeat"})");
    }
  });

  std::string why;
  for (;;) {
    // Renewed before each read, so quietLimit bounds the silence between two messages and not the
    // length of the session.
    ws->setReadDeadline(opt.clock->now() + opt.quietLimit);
    auto msg = ws->read();
    if (!msg.ok()) {
      why = msg.error().text();
      break;
    }
    onFrame(*sock, msg->data);
  }
  // Cancel before join: the speaker leaves its loop only when its context is done.
  cancel();
  speaker.join();
  {
    std::lock_guard lock(mu);
    auto it = sockets.find(station);
    // A newer socket may have taken the entry meanwhile. Erasing by station number alone would
    // unregister the live one.
    if (it != sockets.end() && it->second == sock) sockets.erase(it);
  }
  {
    // Waits for a write in progress. After this, no send() or close() touches the WebSocket, which
    // is destroyed on return.
    std::lock_guard lock(sock->writeMu);
    sock->open = false;
  }
  seenCv.notify_all();
  log(base::cat("station ", station, ": socket closed: ", why));
  see("socket-closed", station, why);
}

// The mark is set and saved before the station is told, and it holds with no socket open, which
// counts as success. A "revoked" frame leaves the socket open; the other two ways end it.
base::Error Service::Impl::revoke(std::int64_t stationId, Revoke how) {
  std::shared_ptr<Impl::Socket> sock;
  {
    std::lock_guard lock(mu);
    auto it = stations.find(stationId);
    if (it == stations.end()) return base::Error(base::cat("no station ", stationId));
    it->second.revoked = true;
    auto s = sockets.find(stationId);
    if (s != sockets.end()) sock = s->second;
  }
  save();
  const char* word = how == Revoke::frame   ? "a \"revoked\" message"
                     : how == Revoke::close ? "close code 4401"
                                            : "no word";
  log(base::cat("station ", stationId, ": removed from its account (told by ", word, ")"));
  if (!sock) return {};
  switch (how) {
    case Revoke::frame:
      return send(*sock, R"({"type":"revoked"})");
    case Revoke::close:
      return close(*sock, 4401);
    case Revoke::quiet:
      drop(*sock);
      return {};
  }
  return {};
}

// Success means the job is queued, not that it reached the station. With no socket open, or while
// silent, it waits for a later deliverQueued().
base::Result<std::int64_t> Service::Impl::pushJob(std::int64_t stationId, const std::string& kind, Json payload,
                                                  bool staff) {
  std::int64_t id;
  {
    std::lock_guard lock(mu);
    auto st = stations.find(stationId);
    if (st == stations.end()) return base::Error(base::cat("no station ", stationId));
    if (st->second.revoked) return base::Error(base::cat("station ", stationId, " was removed"));
    JobInfo j;
    j.id = id = nextJob++;
    j.stationId = stationId;
    j.kind = kind;
    j.payload = payload.is_null() ? Json::object() : std::move(payload);
    j.staff = staff;
    j.status = "queued";
    jobs[j.id] = j;
  }
  log(base::cat("station ", stationId, ": job ", id, " (", kind, ") queued"));
  save();
  deliverQueued(stationId);
  return id;
}

base::Error Service::Impl::closeSocket(std::int64_t stationId, int code) {
  auto sock = socketOf(stationId);
  if (!sock) return base::Error(base::cat("station ", stationId, " has no socket open"));
  log(base::cat("station ", stationId, ": closing its socket with ", code));
  return close(*sock, code);
}

// The text is neither parsed nor held back by silence, so broken frames can be sent on purpose.
base::Error Service::Impl::sendRaw(std::int64_t stationId, const std::string& text) {
  auto sock = socketOf(stationId);
  if (!sock) return base::Error(base::cat("station ", stationId, " has no socket open"));
  log(base::cat("station ", stationId, ": sending a message of ", text.size(), " bytes as it is"));
  return send(*sock, text);
}

void Service::Impl::setSilent(bool quiet) {
  {
    std::lock_guard lock(mu);
    silent = quiet;
  }
  log(quiet ? "the service is silent on every socket" : "the service speaks again");
  if (!quiet) {
    // Jobs held back while silent go out now.
    std::vector<std::int64_t> ids;
    {
      // The numbers are copied out first because deliverQueued() locks mu itself. The flag is
      // already cleared by then, or each call would return at once.
      std::lock_guard lock(mu);
      for (const auto& [id, s] : sockets) ids.push_back(id);
    }
    for (std::int64_t id : ids) deliverQueued(id);
  }
}

}  // namespace devservice
