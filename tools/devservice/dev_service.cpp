// The development service: its records of stations, jobs and pairings, the station's REST
// endpoints, and the Service's methods. The records file is dev_service_state.cpp, the routes
// dev_service_routes.cpp.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "base/context.hpp"
#include "dev_service_impl.hpp"
#include "station/job_kinds.hpp"

namespace devservice {

namespace {

using namespace std::chrono_literals;

// Upper bound on the event log that see() fills and seen() returns. The per-kind counters are
// separate and are not trimmed with it.
constexpr std::size_t kSeenKept = 10000;

// Two lowercase digits per byte, high half first: 0xA7 becomes "a7", so n bytes give 2n
// characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The length is in bytes, not characters: randomHex(32), used for device codes and tokens, gives
// 64 hexadecimal digits. start() must have run sodium_init() before the random source is used.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  return hex(raw.data(), raw.size());
}

// Letters that cannot be mistaken for one another or spell words: the device grant's advice.
std::string randomUserCode() {
  static const char* letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // The 20 must equal the number of letters in the string above. randombytes_uniform draws 0 to
    // 19 without favouring any letter, which a plain remainder would not guarantee. The result has
    // the shape "BCDF-GHJK".
    code += letters[randombytes_uniform(20)];
  }
  return code;
}

// Tokens are kept as digests only: the records file holds nothing a station could sign in with.
std::string digest(const std::string& token) {
  // No key is passed, so a token gives the same 64-digit digest in every run. stationOf() relies
  // on that to match a presented token against a stored digest.
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return hex(out, sizeof out);
}

// UTC with whole seconds. Both floors round down, so a time 1.9 s past midnight prints as
// 00:00:01, and the time of day stays non-negative even for moments before 1970.
std::string isoTime(base::WallTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss time{floor<seconds>(t - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

}  // namespace

namespace detail {

void respondJson(net::ServerExchange& ex, int status, const Json& body) {
  ex.respond(status, jsonText(body), "application/json");
}

// Percent-encodes every byte outside the unreserved set, working on bytes rather than characters:
// a space becomes "%20" and a two-byte UTF-8 letter becomes two escapes. The loop variable is
// unsigned because std::isalnum is undefined for negative values.
std::string urlEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Compact output. With the replace handler, invalid UTF-8 inside a string is written as the
// replacement character; the library's default would throw while an answer is being built.
std::string jsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const char* accountText(Account a) { return a == Account::dealer ? "dealer" : "person"; }

}  // namespace detail

using detail::accountText;
using detail::jsonText;
using detail::kApi;
using detail::respondJson;
using detail::urlEncode;

std::optional<Account> accountFromText(const std::string& text) {
  if (text == "dealer") return Account::dealer;
  if (text == "person") return Account::person;
  return std::nullopt;
}

// Empty text counts as "frame", so a caller that names no way gets the message on the socket.
// Unknown text gives nullopt rather than a default.
std::optional<Revoke> revokeFromText(const std::string& text) {
  if (text == "frame" || text.empty()) return Revoke::frame;
  if (text == "close") return Revoke::close;
  if (text == "quiet") return Revoke::quiet;
  return std::nullopt;
}

void Service::Impl::log(const std::string& line) const {
  if (opt.log) opt.log(line);
}

// Records one event and wakes the waiters in waitSeen() and waitConnected(). It takes mu itself,
// so callers in this file release the lock first.
void Service::Impl::see(std::string what, std::int64_t station, Json data) {
  {
    std::lock_guard lock(mu);
    // The count must be raised before the next line moves the text away. It keeps growing after
    // old entries leave the log, so waitSeen() still works past the kept limit.
    ++seenCount[what];
    seenLog.push_back(Seen{std::move(what), station, std::move(data)});
    if (seenLog.size() > kSeenKept) seenLog.pop_front();
  }
  seenCv.notify_all();
}

// The caller holds mu. It takes the next id, stores the record and returns a copy, so later
// changes must go to the entry in stations, as addStation() does with the token digest. The new
// record has no digest yet, and stationOf() skips such stations.
Service::Impl::StationRec Service::Impl::makeStationLocked(Account account, const std::string& machineName,
                                                           const std::string& machineId, const std::string& version) {
  StationRec s;
  s.id = nextStation++;
  s.machineName = machineName;
  s.machineId = machineId;
  s.version = version;
  // Without a machine name the id makes the name, such as "Station 7".
  s.name = machineName.empty() ? base::cat("Station ", s.id) : machineName;
  if (account == Account::dealer) {
    s.accountName = "Dev Dealer Shop";
    s.dealerNumber = 4711;
  } else {
    s.accountName = "Dev Person";
    s.dealerNumber = 0;
  }
  stations[s.id] = s;
  return s;
}

// Built from the id alone, so a job gets the same reference whenever it is computed. Six digits is
// a minimum width: job 42 gives "DEV-000042", and job 1234567 keeps all seven digits. It takes no
// lock, which lets recordResult() call it while holding mu.
std::string Service::Impl::reference(std::int64_t jobId) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "DEV-%06lld", static_cast<long long>(jobId));
  return buf;
}

// Finds the station whose bearer token came with the request, or 0 when the header is absent,
// malformed, or matches no station that is still paired. The token is hashed before the lock is
// taken, then compared with each stored digest.
std::int64_t Service::Impl::stationOf(const net::ServerRequest& req) {
  std::string auth = req.headers.get("Authorization");
  if (!base::startsWith(auth, "Bearer ")) return 0;
  std::string token = auth.substr(7);
  if (token.empty()) return 0;
  std::string d = digest(token);
  std::lock_guard lock(mu);
  for (const auto& [id, s] : stations) {
    // An approved station whose computer has not yet collected its token has an empty digest and
    // must not match. A revoked one keeps its record but no longer signs in.
    if (!s.revoked && !s.tokenDigest.empty() && s.tokenDigest == d) return id;
  }
  return 0;
}

// Answers the request from a script() entry if its path has one. True means the exchange has been
// answered, so the caller must not answer it again; false leaves it untouched.
bool Service::Impl::scripted(net::ServerExchange& ex) {
  Scripted answer;
  {
    std::lock_guard lock(mu);
    auto it = scripts.find(ex.request().path);
    if (it == scripts.end()) return false;
    // Copied because the next line may erase the entry, and because the answer goes out after the
    // lock is released. With a count of 2, the first request leaves 1 and the second erases the
    // entry.
    answer = it->second;
    if (--it->second.count <= 0) scripts.erase(it);
  }
  log(base::cat("answered ", ex.request().method, " ", ex.request().path, " with the scripted ", answer.status));
  ex.respond(answer.status, answer.body, answer.body.empty() ? "" : "application/json");
  return true;
}

// Stores a station's result once and gives the job its reference. Callers tell success by a
// non-empty reference; otherwise status and problem hold the refusal: 404 for a job that is
// unknown or belongs to another station, 409 for a different result to a finished job.
Service::Impl::Recorded Service::Impl::recordResult(std::int64_t station, std::int64_t jobId, const Json& result) {
  Recorded out;
  {
    std::lock_guard lock(mu);
    auto it = jobs.find(jobId);
    if (it == jobs.end() || it->second.stationId != station) {
      out.status = 404;
      out.problem = base::cat("no job ", jobId, " of this station");
      return out;
    }
    JobInfo& j = it->second;
    if (j.status == "done") {
      // The same result again (a resend after a lost answer) gets the same reference.
      if (j.result == result) {
        // Nothing has changed, so this path returns without saving.
        out.reference = j.reference;
        return out;
      }
      out.status = 409;
      out.problem = base::cat("job ", jobId, " already has a result");
      return out;
    }
    j.status = "done";
    j.result = result;
    j.reference = reference(jobId);
    out.reference = j.reference;
  }
  save();
  return out;
}

// Parses the request body and answers 400 itself when it is not an object, so a caller that gets
// nullopt just returns. Parsing runs with exceptions off: malformed text yields a discarded value,
// which also fails the is_object() test.
std::optional<Json> Service::Impl::bodyObject(net::ServerExchange& ex) {
  Json body = Json::parse(ex.request().body, nullptr, false);
  if (!body.is_object()) {
    respondJson(ex, 400, {{"detail", "the body must be a JSON object"}});
    return std::nullopt;
  }
  return body;
}

// A missing key and a value of another type both read as "". The contains() test has to come
// first, because operator[] on a const object must not be used with a key that is absent.
std::string Service::Impl::str(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

std::string Service::Impl::approvalURL(const std::string& userCode) const {
  return url("/approve") + (userCode.empty() ? "" : "?user_code=" + urlEncode(userCode));
}

std::string Service::Impl::url(const std::string& path) const {
  return base::cat(tls ? "https" : "http", "://", opt.address == "0.0.0.0" ? "127.0.0.1" : opt.address, ":", port,
                   path);
}

// Starts a pairing and hands out two codes: the short user code, which a person approves, and the
// long device code, with which the computer polls pairPoll(). The record starts out pending,
// waiting for approve() or deny().
void Service::Impl::pairStart(net::ServerExchange& ex) {
  auto body = bodyObject(ex);
  if (!body) return;
  PairingRec p;
  p.machineName = str(*body, "name");
  p.machineId = str(*body, "machine_id");
  p.version = str(*body, "version");
  p.deviceCode = randomHex(32);
  p.interval = std::chrono::seconds(opt.pollInterval);
  p.expires = opt.clock->now() + std::chrono::seconds(opt.codeLife);
  {
    std::lock_guard lock(mu);
    // The user code is the key of the map, so a collision would overwrite another computer's
    // pairing. Drawing and inserting under one lock keeps two simultaneous starts from taking the
    // same code.
    do {
      p.userCode = randomUserCode();
    } while (pairings.count(p.userCode));
    pairings[p.userCode] = p;
  }
  log(base::cat("pairing ", p.userCode, " started by ", base::quote(p.machineName), " (version ", p.version,
                "); approve it at ", approvalURL(p.userCode)));
  see("pair-start", 0, {{"user_code", p.userCode}, {"mode", str(*body, "mode")}, {"name", p.machineName}});
  // approve() takes mu itself, so it runs after the block above has released it. The answer below
  // is the same either way; the computer learns of the approval from its next poll.
  if (opt.autoApprove) (void)approve(p.userCode, *opt.autoApprove);
  respondJson(ex, 200,
              {{"user_code", p.userCode},
               {"device_code", p.deviceCode},
               {"verification_uri", approvalURL("")},
               {"verification_uri_complete", approvalURL(p.userCode)},
               {"interval", opt.pollInterval},
               {"expires_in", opt.codeLife}});
}

// One poll of a waiting computer. The checks run in a fixed order: unknown or used code, expiry,
// polling too fast, then the pairing's state. Every outcome except the token goes out as status
// 400 with the error word, including the ordinary "authorization_pending".
void Service::Impl::pairPoll(net::ServerExchange& ex) {
  auto body = bodyObject(ex);
  if (!body) return;
  const std::string deviceCode = str(*body, "device_code");
  std::string answer;  // the device grant's error word, empty on success
  Json creds;
  std::string userCode;
  {
    std::lock_guard lock(mu);
    // The map is keyed by user code, so the device code needs a scan. A body without a device code
    // reads as "" and matches nothing.
    auto it = std::find_if(pairings.begin(), pairings.end(),
                           [&](const auto& e) { return !deviceCode.empty() && e.second.deviceCode == deviceCode; });
    if (it == pairings.end() || it->second.state == "collected") {
      answer = "invalid_grant";
    } else {
      PairingRec& p = it->second;
      // Copied now because two of the branches below erase the record, which leaves p dangling,
      // while the event and the log line still need the code.
      userCode = p.userCode;
      const base::TimePoint now = opt.clock->now();
      // Expiry wins over approval: a code approved but not collected in time yields no token. The
      // comparison includes equality, so expire(), which sets the limit to the present moment,
      // takes effect at once. The erased code answers "invalid_grant" from then on.
      if (now >= p.expires) {
        answer = "expired_token";
        pairings.erase(it);
      } else if (opt.enforceInterval && p.polled && now - p.lastPoll < p.interval) {
        // The wait is measured from this early poll, not from the last accepted one. With an
        // interval of 1 s, polls at 0 s and 0.4 s raise it to 6 s, so the next one is accepted
        // from 6.4 s on. A first poll is never too early, since polled is still false.
        p.interval += 5s;
        p.lastPoll = now;
        answer = "slow_down";
      } else {
        p.polled = true;
        p.lastPoll = now;
        if (p.state == "pending") {
          answer = "authorization_pending";
        } else if (p.state == "denied") {
          answer = "access_denied";
          pairings.erase(it);
        } else {
          // The token exists in plain form only here and in creds; the station record gets its
          // digest. Marking the pairing "collected" makes it a one-time handover, because a
          // repeated poll then gets "invalid_grant".
          std::string token = opt.tokens ? opt.tokens("station") : randomHex(32);
          StationRec& s = stations[p.stationId];
          s.tokenDigest = digest(token);
          p.state = "collected";
          creds = {{"station_token", token},
                   {"station_id", s.id},
                   {"station_name", s.name},
                   {"account_name", s.accountName},
                   {"dealer_number", s.dealerNumber}};
        }
      }
    }
  }
  // The event names the outcome "token" and leaves the token itself out.
  see("pair-poll", 0, {{"user_code", userCode}, {"answer", answer.empty() ? "token" : answer}});
  if (!answer.empty()) {
    // Pending answers come back on poll after poll while someone decides, so they are left out of
    // the log; the event above still counts them.
    if (answer != "authorization_pending") log(base::cat("pairing ", userCode, ": poll answered ", answer));
    respondJson(ex, 400, {{"error", answer}});
    return;
  }
  save();
  log(base::cat("pairing ", userCode, ": station ", creds["station_id"].get<std::int64_t>(), " collected its token"));
  respondJson(ex, 200, creds);
}

// Creates a job that the station's own window asked for. A local one is recorded as running and
// never sent; any other is queued and goes out over the socket after the HTTP answer. All checks
// come before the lock, so a refused request uses up no job id.
void Service::Impl::selfJob(net::ServerExchange& ex, std::int64_t station) {
  auto body = bodyObject(ex);
  if (!body) return;
  const std::string kind = str(*body, "kind");
  if (!station::windowKind(kind)) {
    respondJson(ex, 400, {{"detail", "the window cannot start a job of kind " + base::quote(kind)}});
    return;
  }
  // A missing payload becomes an empty object, but one that is present with another type, null
  // included, is refused.
  Json payload = body->value("payload", Json::object());
  if (!payload.is_object()) {
    respondJson(ex, 400, {{"detail", "the payload must be a JSON object"}});
    return;
  }
  const bool local = str(*body, "run") == "local";
  JobInfo j;
  std::shared_ptr<Socket> sock;
  {
    std::lock_guard lock(mu);
    j.id = nextJob++;
    j.stationId = station;
    j.kind = kind;
    j.payload = payload;
    j.local = local;
    if (local) {
      j.status = "running";
    } else {
      auto it = sockets.find(station);
      // While silent, or without an open socket, sock stays empty and the job remains queued. The
      // pointer only decides whether deliverQueued() is called below.
      if (it != sockets.end() && !silent) sock = it->second;
      j.status = "queued";
    }
    jobs[j.id] = j;
  }
  save();
  log(base::cat("station ", station, ": the window started job ", j.id, " (", kind, local ? ", runs locally" : "",
                ")"));
  see("self-job", station, {{"job_id", j.id}, {"kind", kind}, {"local", local}});
  // Built from the local copy of the job, so the status reads "queued" even though delivery may
  // follow right away.
  Json out = {{"id", j.id},
              {"station_id", station},
              {"kind", kind},
              {"status", j.status},
              {"payload", payload},
              {"result", Json::object()},
              {"created_at", isoTime(opt.clock->wallNow())},
              {"finished_at", nullptr}};
  if (local) out["run"] = "local";
  respondJson(ex, 201, out);
  // Sent once the answer is out, as the service would after committing the job.
  if (sock) deliverQueued(station);
}

// Takes a result over HTTP. The job id comes from the path, and recordResult() decides whether the
// result is accepted.
void Service::Impl::resultPost(net::ServerExchange& ex, std::int64_t station) {
  // /api/v1/tamsel-station/self-jobs/<id>/result
  const std::string prefix = std::string(kApi) + "/self-jobs/";
  // The path must already be known to start with the prefix; substr() throws when the path is
  // shorter than it.
  std::string rest = ex.request().path.substr(prefix.size());
  std::size_t slash = rest.find('/');
  std::int64_t jobId = 0;
  try {
    std::size_t used = 0;
    jobId = std::stoll(rest.substr(0, slash), &used);
    // The digits must reach exactly to the slash. "42/result" has its slash at 2 and uses 2
    // characters, giving job 42; "42x/result" uses 2 of 3 and becomes 0. Without a slash the
    // position is npos, which never matches.
    if (used != slash) jobId = 0;
  } catch (const std::exception&) {
    jobId = 0;
  }
  // The npos test must stay first, since substr(npos) would throw. Bad ids, among them text and
  // numbers too large for stoll, arrive here as 0.
  if (slash == std::string::npos || rest.substr(slash) != "/result" || jobId <= 0) {
    respondJson(ex, 404, {{"detail", "no such job"}});
    return;
  }
  auto body = bodyObject(ex);
  if (!body) return;
  Recorded rec = recordResult(station, jobId, *body);
  // Seen whether or not the result was accepted, so the "result-post" count includes refusals and
  // resends.
  see("result-post", station, {{"job_id", jobId}, {"payload", *body}});
  if (rec.reference.empty()) {
    log(base::cat("station ", station, ": posted result for job ", jobId, " not taken: ", rec.problem));
    respondJson(ex, rec.status, {{"detail", rec.problem}});
    return;
  }
  log(base::cat("station ", station, ": posted result for job ", jobId, ": ", resultSummary(*body), "; reported as ",
                rec.reference));
  respondJson(ex, 200, {{"reference", rec.reference}});
}

// Turns a pending pairing into a station and returns its id. Only "pending" qualifies, so
// approving twice cannot make two stations. The station cannot sign in yet: its token is made when
// the computer next polls and pairPoll() finds the pairing approved.
base::Result<std::int64_t> Service::Impl::approve(const std::string& userCode, Account account) {
  std::int64_t id;
  {
    std::lock_guard lock(mu);
    auto it = pairings.find(userCode);
    if (it == pairings.end() || it->second.state != "pending")
      return base::Error("no computer is waiting with the code " + base::quote(userCode));
    PairingRec& p = it->second;
    id = makeStationLocked(account, p.machineName, p.machineId, p.version).id;
    p.state = "approved";
    p.stationId = id;
  }
  save();
  log(base::cat("pairing ", userCode, ": approved for the ", accountText(account), " account as station ", id));
  see("approved", id, {{"user_code", userCode}, {"account", accountText(account)}});
  return id;
}

// The record stays in place so that the computer's next poll can be told "access_denied";
// pairPoll() erases it then.
base::Error Service::Impl::deny(const std::string& userCode) {
  {
    std::lock_guard lock(mu);
    auto it = pairings.find(userCode);
    if (it == pairings.end() || it->second.state != "pending")
      return base::Error("no computer is waiting with the code " + base::quote(userCode));
    it->second.state = "denied";
  }
  log(base::cat("pairing ", userCode, ": turned away"));
  return {};
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops the server before impl_ is destroyed, because its handlers work on the records in there.
// After an explicit pause() this does nothing.
Service::~Service() { pause(); }

base::Result<std::unique_ptr<Service>> Service::start(Options options) {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure and several services can start in one process.
  if (sodium_init() < 0) return base::Error("could not start the random source");
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->tls = !impl->opt.certPem.empty();
  // Records are loaded before listening starts, so the first request already meets the stored
  // stations and jobs.
  if (base::Error err = impl->load()) return err;
  if (base::Error err = impl->listen()) return err;
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

std::string Service::url(const std::string& path) const { return impl_->url(path); }
std::uint16_t Service::port() const { return impl_->port; }

// serverMu keeps pause() and resume() from overlapping. It is taken before mu here, and code that
// needs both must keep that order to avoid a deadlock.
void Service::pause() {
  std::lock_guard lock(impl_->serverMu);
  if (impl_->server) {
    // Going away: every station hears it before its connection ends.
    std::vector<std::shared_ptr<Impl::Socket>> open;
    {
      std::lock_guard records(impl_->mu);
      // Copying the shared pointers keeps the sockets alive while the closing messages are sent
      // without mu, which must not be held across network I/O.
      for (const auto& [id, sock] : impl_->sockets) open.push_back(sock);
    }
    for (const auto& sock : open) (void)impl_->close(*sock, 1001);
    impl_->server->stop();
    impl_->server.reset();
  }
}

// Calling it while the service is already listening does nothing and reports success.
base::Error Service::resume() {
  std::lock_guard lock(impl_->serverMu);
  if (impl_->server) return {};
  return impl_->listen();
}

std::vector<PairingInfo> Service::pairings() {
  std::vector<PairingInfo> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [code, p] : impl_->pairings) {
    out.push_back(PairingInfo{code, p.machineName, p.machineId, p.version, p.state, p.stationId});
  }
  return out;
}

base::Result<std::int64_t> Service::approve(const std::string& userCode, Account account) {
  return impl_->approve(userCode, account);
}

base::Error Service::deny(const std::string& userCode) { return impl_->deny(userCode); }

// Only the deadline moves; the state is left alone, so an approved but uncollected code runs out
// as well. The record remains until the next poll erases it.
base::Error Service::expire(const std::string& userCode) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->pairings.find(userCode);
  if (it == impl_->pairings.end()) return base::Error("no pairing " + base::quote(userCode));
  it->second.expires = impl_->opt.clock->now();
  return {};
}

StationInfo Service::addStation(Account account) {
  std::string token = impl_->opt.tokens ? impl_->opt.tokens("station") : randomHex(32);
  Impl::StationRec s;
  {
    std::lock_guard lock(impl_->mu);
    s = impl_->makeStationLocked(account, "", "", "");
    // s is a copy, so the digest has to be written to the stored record.
    impl_->stations[s.id].tokenDigest = digest(token);
  }
  impl_->save();
  // The two false values are revoked and connected. This is the one place where StationInfo
  // carries the token; stations() leaves it empty.
  StationInfo out{s.id, s.name, s.accountName, s.dealerNumber, s.machineName, s.version, false, false, token};
  return out;
}

std::vector<StationInfo> Service::stations() {
  std::vector<StationInfo> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [id, s] : impl_->stations) {
    out.push_back(StationInfo{id, s.name, s.accountName, s.dealerNumber, s.machineName, s.version, s.revoked,
                              impl_->sockets.count(id) > 0, ""});
  }
  return out;
}

// Works on the snapshot that stations() takes under its own lock, so the answer does not follow
// later changes.
std::optional<StationInfo> Service::station(std::int64_t id) {
  for (StationInfo& s : stations()) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

base::Error Service::revoke(std::int64_t stationId, Revoke how) { return impl_->revoke(stationId, how); }

bool Service::connected(std::int64_t stationId) { return impl_->socketOf(stationId) != nullptr; }

std::int64_t Service::lastConnected() {
  std::lock_guard lock(impl_->mu);
  return impl_->sockets.count(impl_->lastStation) ? impl_->lastStation : 0;
}

base::Result<std::int64_t> Service::createJob(std::int64_t stationId, const std::string& kind, Json payload) {
  JobInfo j;
  {
    std::lock_guard lock(impl_->mu);
    // Checked before an id is taken, so an unknown station leaves no gap in the numbering.
    if (!impl_->stations.count(stationId)) return base::Error(base::cat("no station ", stationId));
    j.id = impl_->nextJob++;
    j.stationId = stationId;
    j.kind = kind;
    j.payload = std::move(payload);
    // Marked "sent" instead of "queued", so the record does not count as waiting for a socket. A
    // result for it is accepted by recordResult() like that of any unfinished job.
    j.status = "sent";
    impl_->jobs[j.id] = j;
  }
  impl_->save();
  return j.id;
}

base::Result<std::int64_t> Service::pushJob(std::int64_t stationId, const std::string& kind, Json payload, bool staff) {
  return impl_->pushJob(stationId, kind, std::move(payload), staff);
}

std::optional<JobInfo> Service::job(std::int64_t id) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->jobs.find(id);
  if (it == impl_->jobs.end()) return std::nullopt;
  return it->second;
}

base::Error Service::closeSocket(std::int64_t stationId, int code) { return impl_->closeSocket(stationId, code); }

base::Error Service::dropSocket(std::int64_t stationId) {
  // The shared pointer keeps the socket object valid until drop() returns, even if its connection
  // ends meanwhile.
  auto sock = impl_->socketOf(stationId);
  if (!sock) return base::Error(base::cat("station ", stationId, " has no socket open"));
  impl_->log(base::cat("station ", stationId, ": dropping its socket without a word"));
  impl_->drop(*sock);
  return {};
}

// Sets the number rather than adding to it, so a second call replaces what is left of the first.
void Service::dropAfterResults(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->dropAfterResults = count;
}

base::Error Service::sendRaw(std::int64_t stationId, const std::string& text) {
  return impl_->sendRaw(stationId, text);
}

void Service::setSilent(bool silent) { impl_->setSilent(silent); }

void Service::script(const std::string& path, int status, std::string body, int count) {
  std::lock_guard lock(impl_->mu);
  // One entry per path: a new script replaces an earlier one, along with any answers it had left.
  impl_->scripts[path] = Impl::Scripted{status, std::move(body), count};
}

// A copy, oldest first, holding at most the last kSeenKept events. For totals use count(), which
// also covers events that have dropped out.
std::vector<Seen> Service::seen() {
  std::lock_guard lock(impl_->mu);
  return {impl_->seenLog.begin(), impl_->seenLog.end()};
}

std::size_t Service::count(const std::string& what) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->seenCount.find(what);
  return it == impl_->seenCount.end() ? 0 : it->second;
}

// n is a total since the service started, not a number of new events. If two "hello" events were
// already seen, waiting for another one means passing 3; passing 2 returns true at once.
bool Service::waitSeen(const std::string& what, std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->seenCv.wait_for(lock, limit, [&] {
    auto it = impl_->seenCount.find(what);
    return it != impl_->seenCount.end() && it->second >= n;
  });
}

// Shares the condition variable that see() notifies, so a change in sockets is noticed at the next
// recorded event, or at the latest when the limit runs out and the condition is checked a last
// time.
bool Service::waitConnected(std::int64_t stationId, bool want, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->seenCv.wait_for(lock, limit, [&] { return (impl_->sockets.count(stationId) > 0) == want; });
}

}  // namespace devservice
