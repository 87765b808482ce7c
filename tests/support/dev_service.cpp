// The development service. Also compiled into the program tools/devservice, so it includes its
// own header by a relative name and uses nothing else from the test support.
#include "dev_service.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/wait.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"

namespace devservice {

namespace {

using namespace std::chrono_literals;

// Root of the station's REST paths; resultPost also measures it to cut the job id out of a path.
constexpr const char* kApi = "/api/v1/tamsel-station";
constexpr const char* kSocketPath = "/ws/tamsel-station";
// Results carry up to 1 MiB of each adb stream, escaped: room for the worst of them.
constexpr std::size_t kSocketReadLimit = 16u << 20;
// Bounds how long one stuck station can hold its socket's writeMu and so keep other writers
// waiting.
constexpr auto kWriteLimit = 10s;
constexpr auto kCloseLimit = 5s;
// Only the log of events is cut to this length. The counters in seenCount go on, so waits by count
// still work after old entries have gone.
constexpr std::size_t kSeenKept = 10000;

const std::vector<std::string> kKinds = {"devices", "driver", "logo", "install", "push_artifact", "adb"};
// The kinds selfJob accepts from the station's own window. Jobs pushed by a test or the admin API
// are not checked against any list, so unknown kinds can be sent on purpose.
const std::vector<std::string> kWindowKinds = {"devices", "driver", "logo", "install"};

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The argument counts random bytes, so the text is twice as long: 32 gives 64 digits. Needs
// sodium_init, which Service::start calls before anything else.
std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Letters that cannot be mistaken for one another or spell words: the device grant's advice.
std::string randomUserCode() {
  static const char* letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // Twenty letters in eight places give 20^8, about 25.6 billion codes. randombytes_uniform
    // draws each letter with equal chance, which a plain remainder would not.
    code += letters[randombytes_uniform(20)];
  }
  return code;
}

// An unkeyed 32-byte hash written as 64 hex digits. Station records keep only this, so the records
// file never holds a token; stationOf hashes the token it is given and compares the digests.
std::string digest(const std::string& token) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string isoTime(base::WallTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays positive for dates before 1970 too.
  // Fractions of a second are dropped in the same way: 01:02:03.9 prints as 01:02:03.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss time{floor<seconds>(t - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

// Works one character at a time, so the ampersands it adds are not escaped again. Both kinds of
// quote are covered, because the pages also put the result inside attribute values.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A percent sign that is not followed by two hex digits stays as it is: "a+b%21" becomes "a b!",
// while "50%" and "%2G" keep their percent sign. The hex check also keeps std::stoi from throwing.
std::string urlDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Everything outside the unreserved characters becomes %XX, byte by byte, so UTF-8 text works. A
// space is written as %20 and a plus as %2B, which urlDecode turns back into the same text.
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

// The fields of a query string or an urlencoded form.
std::map<std::string, std::string> formFields(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const std::string& part : base::split(std::string(text), "&")) {
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    // Splitting comes before decoding, so an encoded & or = stays inside its value. A name without
    // = gets an empty value, and the last of several equal names wins: "a=1&b&a=2" gives a "2" and
    // b "".
    out[urlDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(part.substr(eq + 1));
  }
  return out;
}

// Query fields, then form fields of the body (a form wins).
std::map<std::string, std::string> requestFields(const net::ServerRequest& req) {
  auto fields = formFields(req.query);
  if (base::startsWith(base::toLower(req.headers.get("Content-Type")), "application/x-www-form-urlencoded")) {
    for (auto& [k, v] : formFields(req.body)) fields[k] = v;
  }
  return fields;
}

// The last form is an IPv4 loopback address as an IPv6 socket reports it. The approval page and
// the admin API both depend on this check, as neither asks for a token.
bool loopbackPeer(const std::string& peer) {
  return base::startsWith(peer, "127.") || base::startsWith(peer, "::1") || base::startsWith(peer, "[::1]") ||
         base::startsWith(peer, "::ffff:127.");
}

void respondJson(net::ServerExchange& ex, int status, const Json& body) {
  ex.respond(status, body.dump(), "application/json");
}

// Only the title is escaped here. The body goes in as HTML, so callers must pass every piece of
// outside text through htmlEscape first.
void respondHtml(net::ServerExchange& ex, int status, const std::string& title, const std::string& body) {
  std::string page =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + htmlEscape(title) + "</title><style>"
      "body{font-family:system-ui,sans-serif;max-width:44rem;margin:3rem auto;padding:0 1rem;color:#1d2733}"
      "h1{font-size:1.5rem}code{font-size:1.1rem;background:#eef2f6;padding:.1rem .3rem;border-radius:.2rem}"
      "button{font-size:1rem;padding:.6rem 1rem;margin:.3rem .3rem .3rem 0;border-radius:.3rem;border:1px solid #2b5d8a;"
      "background:#2b5d8a;color:white;cursor:pointer}button.other{background:white;color:#2b5d8a}"
      "table{border-collapse:collapse}td,th{text-align:left;padding:.2rem .8rem .2rem 0;vertical-align:top}"
      ".note{color:#5b6873}</style></head><body>\n" + body + "\n</body></html>\n";
  ex.respond(status, std::move(page), "text/html; charset=utf-8");
}

// Broken UTF-8 becomes a replacement character. The default dump would throw instead, and a log
// line about a strange hello must not end the station's session.
std::string jsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const char* accountText(Account a) { return a == Account::dealer ? "dealer" : "person"; }

}  // namespace

// Unknown text gives no value instead of a default, so the approval page can answer a form without
// a proper choice with a hint.
std::optional<Account> accountFromText(const std::string& text) {
  if (text == "dealer") return Account::dealer;
  if (text == "person") return Account::person;
  return std::nullopt;
}

// Empty text counts as frame, which makes that the default when an admin command leaves out "how".
std::optional<Revoke> revokeFromText(const std::string& text) {
  if (text == "frame" || text.empty()) return Revoke::frame;
  if (text == "close") return Revoke::close;
  if (text == "quiet") return Revoke::quiet;
  return std::nullopt;
}

// All state and logic of the service. Handlers run on the server's threads and tests call in from
// their own, so records are read and changed under mu, and each socket is written under its own
// writeMu. Methods ending in Locked expect mu to be held. mu is not recursive: see, save, socketOf
// and deliverQueued take it themselves and must be called without it. Network and disk writes also
// happen outside mu, so one slow station does not hold up the rest.
struct Service::Impl {
  struct StationRec {
    std::int64_t id = 0;
    std::string tokenDigest;  // empty until the pairing's poll collects the token
    std::string name;
    std::string accountName;
    // 0 stands for a person's account, which has no dealer number.
    std::int64_t dealerNumber = 0;
    std::string machineName;
    std::string machineId;
    std::string version;
    // A removed station stays in the map with this set. Its token stops matching in stationOf,
    // while its id and jobs can still be looked up.
    bool revoked = false;
  };
  // One sign-in attempt, from pairStart until its token is collected. Pairings live in memory
  // only, so a restart forgets those still waiting, while approved stations are kept in the
  // records file.
  struct PairingRec {
    std::string userCode;
    std::string deviceCode;
    std::string machineName;
    std::string machineId;
    std::string version;
    // Nothing removes a pairing when its time runs out; pairPoll compares this with the clock when
    // the computer next asks.
    base::TimePoint expires{};
    base::TimePoint lastPoll{};
    // Without this the first poll would be measured against an unset lastPoll.
    bool polled = false;
    base::Duration interval{};
    // Goes from "pending" to "approved" to "collected", or from "pending" to "denied". Only a
    // pending pairing can be approved or denied, and only an approved one yields a token.
    std::string state = "pending";
    // 0 until approve has made the station.
    std::int64_t stationId = 0;
  };
  // One live socket. The session thread owns the WebSocket; others write through `writeMu`, under
  // which `open` says whether the WebSocket still exists.
  struct Socket {
    std::int64_t station = 0;
    std::uint64_t connection = 0;
    // Not owned: it points at the WebSocket held by socketSession and may be used only under
    // writeMu while open is true.
    net::WebSocket* ws = nullptr;
    std::mutex writeMu;
    bool open = true;
    base::Notifier spoke;  // poked on every frame sent: the keep-alive counts from the last one
  };
  struct Scripted {
    int status = 0;
    std::string body;
    // Answers left. The entry is removed with the one that brings this to zero.
    int count = 0;
  };

  Options opt;
  std::unique_ptr<net::HttpServer> server;
  // 0 until the first listen, then the port really in use. It is kept over a pause, so resume
  // comes back where the stations expect it.
  std::uint16_t port = 0;
  bool tls = false;
  std::mutex serverMu;  // pause and resume

  std::mutex mu;  // everything below
  // Signalled after each recorded event and after a socket leaves the map. Both waitSeen and
  // waitConnected sleep on it, so a change to seenCount or sockets without a signal would leave
  // them waiting until their limit.
  std::condition_variable seenCv;
  std::map<std::int64_t, StationRec> stations;
  std::map<std::int64_t, JobInfo> jobs;
  std::map<std::string, PairingRec> pairings;  // by user code
  // At most one socket for each station, the newest. The shared pointer lets another thread go on
  // holding a Socket after its session has ended; open then tells it that the WebSocket is gone.
  std::map<std::int64_t, std::shared_ptr<Socket>> sockets;
  std::int64_t nextStation = 1;
  std::int64_t nextJob = 1;
  // Not reset when that socket closes: admin commands still use it as their default target, and
  // lastConnected checks for itself whether it is connected.
  std::int64_t lastStation = 0;
  bool silent = false;
  std::map<std::string, Scripted> scripts;
  std::deque<Seen> seenLog;
  std::map<std::string, std::size_t> seenCount;
  std::mutex saveMu;

  // --- records ---

  void log(const std::string& line) const {
    if (opt.log) opt.log(line);
  }

  void see(std::string what, std::int64_t station, Json data = nullptr) {
    {
      std::lock_guard lock(mu);
      // Must come before the next line, which moves what away.
      ++seenCount[what];
      seenLog.push_back(Seen{std::move(what), station, std::move(data)});
      if (seenLog.size() > kSeenKept) seenLog.pop_front();
    }
    seenCv.notify_all();
  }

  // Covers what has to survive a restart: stations, jobs and the next ids. Pairings, sockets and
  // scripted answers are left out. The admin API starts from the same JSON and removes the token
  // digests before showing it.
  Json stateJsonLocked() const {
    Json st = Json::array();
    for (const auto& [id, s] : stations) {
      st.push_back({{"id", s.id}, {"token_digest", s.tokenDigest}, {"name", s.name}, {"account_name", s.accountName},
                    {"dealer_number", s.dealerNumber}, {"machine_name", s.machineName}, {"machine_id", s.machineId},
                    {"version", s.version}, {"revoked", s.revoked}});
    }
    Json js = Json::array();
    for (const auto& [id, j] : jobs) {
      js.push_back({{"id", j.id}, {"station_id", j.stationId}, {"kind", j.kind}, {"payload", j.payload},
                    {"staff", j.staff}, {"status", j.status}, {"result", j.result}, {"reference", j.reference},
                    {"local", j.local}});
    }
    return {{"next_station", nextStation}, {"next_job", nextJob}, {"stations", st}, {"jobs", js}};
  }

  void save() {
    // Without a path the records live in memory only, and load does nothing either.
    if (opt.statePath.empty()) return;
    // One writer at a time, so an older snapshot never lands after a newer one.
    std::lock_guard order(saveMu);
    std::string text;
    {
      std::lock_guard lock(mu);
      // Only the text is made under mu; writing the file happens after it is released, so requests
      // need not wait for the disk.
      text = stateJsonLocked().dump(2);
    }
    // Readable by the owner alone, since the file holds the token digests. A failed write is
    // logged and the service goes on with its records in memory.
    if (base::Error err = base::writeFileAtomic(opt.statePath, text, std::filesystem::perms(0600)))
      log("could not keep the service's records: " + err.text());
  }

  // Called before the server listens, so no other thread exists yet and mu is not needed. A file
  // that does not exist is a normal first start; one that cannot be read or understood stops the
  // start, so it is not overwritten by the next save.
  base::Error load() {
    if (opt.statePath.empty()) return {};
    std::error_code ec;
    if (!std::filesystem::exists(opt.statePath, ec)) return {};
    auto text = base::readFile(opt.statePath);
    if (!text.ok()) return text.error();
    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // so is caught by the next line.
    Json j = Json::parse(*text, nullptr, false);
    if (!j.is_object()) return base::Error("the records file " + opt.statePath + " is not JSON");
    try {
      nextStation = j.value("next_station", std::int64_t{1});
      nextJob = j.value("next_job", std::int64_t{1});
      for (const Json& s : j.value("stations", Json::array())) {
        StationRec r;
        // The id is the one field a record must have: at throws without it. The others fall back
        // to defaults, so files with fewer fields still load, though a field of the wrong type
        // throws as well and counts as damage.
        r.id = s.at("id").get<std::int64_t>();
        r.tokenDigest = s.value("token_digest", "");
        r.name = s.value("name", "");
        r.accountName = s.value("account_name", "");
        r.dealerNumber = s.value("dealer_number", std::int64_t{0});
        r.machineName = s.value("machine_name", "");
        r.machineId = s.value("machine_id", "");
        r.version = s.value("version", "");
        r.revoked = s.value("revoked", false);
        stations[r.id] = r;
      }
      for (const Json& x : j.value("jobs", Json::array())) {
        JobInfo r;
        r.id = x.at("id").get<std::int64_t>();
        r.stationId = x.value("station_id", std::int64_t{0});
        r.kind = x.value("kind", "");
        r.payload = x.value("payload", Json::object());
        r.staff = x.value("staff", false);
        // The status is taken over unchanged. A job still "queued" goes out on the station's next
        // socket; one already "sent" is not sent again.
        r.status = x.value("status", "");
        r.result = x.value("result", Json());
        r.reference = x.value("reference", "");
        r.local = x.value("local", false);
        jobs[r.id] = r;
      }
    } catch (const Json::exception& e) {
      return base::Error(std::string("the records file ") + opt.statePath + " is damaged: " + e.what());
    }
    return {};
  }

  // Returns a copy. The token digest is still empty, so nobody can sign in as this station until
  // the caller or pairPoll stores one in the record in the map.
  StationRec makeStationLocked(Account account, const std::string& machineName, const std::string& machineId,
                               const std::string& version) {
    StationRec s;
    // The counter is saved with the records and removed stations are never erased, so an id is not
    // given out twice.
    s.id = nextStation++;
    s.machineName = machineName;
    s.machineId = machineId;
    s.version = version;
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

  // Made from the job id alone, so it is the same each time: job 42 gives DEV-000042. Ids above
  // six digits simply make it longer.
  std::string reference(std::int64_t jobId) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "DEV-%06lld", static_cast<long long>(jobId));
    return buf;
  }

  // The station a bearer token belongs to, 0 when none (missing, unknown or revoked).
  std::int64_t stationOf(const net::ServerRequest& req) {
    std::string auth = req.headers.get("Authorization");
    if (!base::startsWith(auth, "Bearer ")) return 0;
    // Skips the seven characters of "Bearer ".
    std::string token = auth.substr(7);
    if (token.empty()) return 0;
    std::string d = digest(token);
    std::lock_guard lock(mu);
    for (const auto& [id, s] : stations) {
      // A station that was approved but has not collected its token has an empty digest and is
      // passed over, as is a revoked one. This is what makes a removal take effect on the
      // station's next request.
      if (!s.revoked && !s.tokenDigest.empty() && s.tokenDigest == d) return id;
    }
    return 0;
  }

  // True when a scripted answer was given, and the caller must then not answer again. The path
  // alone decides, whatever the method.
  bool scripted(net::ServerExchange& ex) {
    Scripted answer;
    {
      std::lock_guard lock(mu);
      auto it = scripts.find(ex.request().path);
      if (it == scripts.end()) return false;
      answer = it->second;
      // The answer was copied first, because this may erase the entry. Counting down before the
      // test means that a count of 0 or less still gives one answer.
      if (--it->second.count <= 0) scripts.erase(it);
    }
    log(base::cat("answered ", ex.request().method, " ", ex.request().path, " with the scripted ", answer.status));
    ex.respond(answer.status, answer.body, answer.body.empty() ? "" : "application/json");
    return true;
  }

  // --- sockets ---

  base::Error send(Socket& s, const std::string& text) {
    std::lock_guard lock(s.writeMu);
    if (!s.open) return base::Error("the station's socket is closed");
    s.ws->setWriteDeadline(opt.clock->now() + kWriteLimit);
    base::Error err = s.ws->writeText(text);
    s.spoke.poke();
    return err;
  }

  // Only starts the end: the socket stays in the map until the session's read fails and
  // socketSession clears up. A test that needs it gone has to use waitConnected.
  base::Error close(Socket& s, int code) {
    std::lock_guard lock(s.writeMu);
    if (!s.open) return base::Error("the station's socket is closed");
    s.ws->setWriteDeadline(opt.clock->now() + kCloseLimit);
    return s.ws->close(code);
  }

  // Ends the connection without a close code, as Revoke::quiet wants. On a socket that is already
  // closed it does nothing.
  void drop(Socket& s) {
    std::lock_guard lock(s.writeMu);
    if (s.open) s.ws->closeNow();
  }

  // The socket may close right after this returns. The shared pointer keeps the Socket itself
  // alive, and send or close then report that it is closed.
  std::shared_ptr<Socket> socketOf(std::int64_t station) {
    std::lock_guard lock(mu);
    auto it = sockets.find(station);
    return it == sockets.end() ? nullptr : it->second;
  }

  static Json jobFrame(const JobInfo& j) {
    Json f = {{"type", "job"}, {"job_id", j.id}, {"kind", j.kind}, {"payload", j.payload}};
    // The field appears only for staff jobs, so its absence means false.
    if (j.staff) f["staff"] = true;
    return f;
  }

  // Sends every queued job of the station over its socket.
  void deliverQueued(std::int64_t station) {
    std::shared_ptr<Socket> sock;
    std::vector<JobInfo> due;
    {
      std::lock_guard lock(mu);
      // While the service is silent, jobs stay queued; setSilent calls this again for each open
      // socket when it ends.
      if (silent) return;
      auto it = sockets.find(station);
      if (it == sockets.end()) return;
      sock = it->second;
      for (auto& [id, j] : jobs) {
        if (j.stationId == station && j.status == "queued") {
          // Marked under the same lock that found it, before anything is sent. Two threads
          // delivering to one station at the same time can therefore never both pick up the same
          // job.
          j.status = "sent";
          due.push_back(j);
        }
      }
    }
    if (due.empty()) return;
    // Works on copies without mu. The map is ordered by id, so older jobs go out first.
    for (const JobInfo& j : due) {
      if (base::Error err = send(*sock, jobFrame(j).dump())) {
        log(base::cat("station ", station, ": job ", j.id, " could not be sent: ", err.text()));
        std::lock_guard lock(mu);
        // Back in the queue for the next delivery, at the latest when the station opens a new
        // socket.
        jobs[j.id].status = "queued";
        continue;
      }
      log(base::cat("station ", station, ": sent job ", j.id, " (", j.kind, j.staff ? ", staff" : "", ")"));
      see("job-sent", station, {{"job_id", j.id}, {"kind", j.kind}});
    }
    save();
  }

  // A job's result from the station. The reference, or an error with the HTTP status to answer.
  struct Recorded {
    std::string reference;
    int status = 200;
    std::string problem;
  };
  // Shared by the socket and the REST road, so a result may come by either. An empty reference in
  // the return value means that it was not taken; callers test that and not the status.
  Recorded recordResult(std::int64_t station, std::int64_t jobId, const Json& result) {
    Recorded out;
    {
      std::lock_guard lock(mu);
      auto it = jobs.find(jobId);
      // Another station's job gets the same answer as one that does not exist.
      if (it == jobs.end() || it->second.stationId != station) {
        out.status = 404;
        out.problem = base::cat("no job ", jobId, " of this station");
        return out;
      }
      JobInfo& j = it->second;
      if (j.status == "done") {
        // The same result again (a resend after a lost answer) gets the same reference.
        if (j.result == result) {
          out.reference = j.reference;
          return out;
        }
        out.status = 409;
        out.problem = base::cat("job ", jobId, " already has a result");
        return out;
      }
      // Any job that is not done yet takes a result, whether "queued", "sent" or "running". So
      // createJob's jobs, which were never sent, can be answered as well.
      j.status = "done";
      j.result = result;
      j.reference = reference(jobId);
      out.reference = j.reference;
    }
    save();
    return out;
  }

  static std::string resultSummary(const Json& r) {
    if (!r.is_object()) return "a result that is not an object";
    std::string s = base::cat("ok=", r.value("ok", false) ? "true" : "false");
    if (r.value("refused", false)) s += " refused";
    if (r.value("fault", false)) s += " fault";
    if (r.contains("error") && r["error"].is_string()) s += " error=" + base::quote(r["error"].get<std::string>());
    return s;
  }

  // Runs on the session's thread, for one message at a time. A silent service still logs and
  // records everything that comes in; it only leaves out its replies, which looks to the station
  // like a service that hangs.
  void onFrame(Socket& sock, const std::string& text) {
    const std::int64_t station = sock.station;
    Json f = Json::parse(text, nullptr, false);
    if (!f.is_object() || !f.contains("type") || !f["type"].is_string()) {
      log(base::cat("station ", station, ": a message that is not a frame (", text.size(), " bytes)"));
      // The first 200 bytes are enough to recognise the message without filling the log of events.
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
        // Stations are never erased from the map, so the entry is there. The new version stays in
        // memory until something else calls save.
        if (hello.is_object() && hello.contains("version") && hello["version"].is_string())
          stations[station].version = hello["version"].get<std::string>();
      }
      see("hello", station, hello);
    } else if (type == "heartbeat") {
      log(base::cat("station ", station, ": heartbeat"));
      see("heartbeat", station);
      if (!quiet) (void)send(sock, R"({"type":"heartbeat"})");
    } else if (type == "result") {
      // Job ids start at 1, so 0 stands for a missing or unfit id and is refused by recordResult
      // as an unknown job.
      std::int64_t jobId = f.contains("job_id") && f["job_id"].is_number_integer() ? f["job_id"].get<std::int64_t>() : 0;
      Json result = f.value("payload", Json());
      Recorded rec = recordResult(station, jobId, result);
      // Recorded after the job has changed, so a test woken by "result" finds the job done. It is
      // also recorded when the result was refused.
      see("result", station, {{"job_id", jobId}, {"payload", result}});
      if (rec.reference.empty()) {
        log(base::cat("station ", station, ": result for job ", jobId, " not taken: ", rec.problem));
        // The socket road has no message for a refused result, so the station hears nothing. Over
        // REST it would get the status and the reason.
        return;
      }
      log(base::cat("station ", station, ": result for job ", jobId, ": ", resultSummary(result), "; reported as ",
                    rec.reference));
      if (!quiet) (void)send(sock, Json{{"type", "reported"}, {"job_id", jobId}, {"reference", rec.reference}}.dump());
    } else {
      log(base::cat("station ", station, ": message ", base::quote(type)));
      see("message", station, f);
    }
  }

  // Serves one station's socket for its whole life: sign-in, upgrade, taking the place of an older
  // socket, then reading until the connection ends. The thread stays in here all that time. A
  // second thread sends heartbeats, and the steps at the end run in an order that lets the
  // WebSocket go only when no other thread can still use it.
  void socketSession(net::ServerExchange& ex) {
    const std::int64_t station = stationOf(ex.request());
    if (station == 0) {
      log("refused a socket: no valid station token");
      see("socket-refused", 0);
      // Has to come before the upgrade, as a plain HTTP status can no longer be sent after it.
      respondJson(ex, 401, {{"detail", "this computer is not signed in to Tamsel Vaze"}});
      return;
    }
    auto upgraded = ex.upgrade(kSocketReadLimit);
    if (!upgraded.ok()) return;
    std::unique_ptr<net::WebSocket> ws = std::move(*upgraded);
    auto sock = std::make_shared<Socket>();
    sock->station = station;
    sock->connection = ex.request().connection;
    sock->ws = ws.get();
    // ctx ends through cancel at the end of the session or through the server's own stop; either
    // way the speaker returns.
    auto [ctx, cancel] = base::Context::withCancel(ex.stopContext());

    bool quiet;
    std::shared_ptr<Socket> old;
    {
      std::lock_guard lock(mu);
      quiet = silent;
      auto it = sockets.find(station);
      if (it != sockets.end()) old = it->second;
      // The newer socket takes the place at once, so jobs from here on go to it. The older session
      // closes itself later and finds that the entry is no longer its own.
      sockets[station] = sock;
      lastStation = station;
    }
    log(base::cat("station ", station, ": socket opened (connection ", sock->connection, ")"));
    see("socket-open", station);
    if (old) {
      log(base::cat("station ", station, ": a newer socket took over; closing the older one with 4409"));
      (void)close(*old, 4409);
    }
    // Sent before the queued jobs, so that the welcome is the first frame this session writes
    // itself.
    if (!quiet) (void)send(*sock, R"({"type":"welcome"})");
    deliverQueued(station);

    // The service's own voice: a frame whenever nothing was sent for `speakEvery`.
    std::thread speaker([this, sock, ctx = ctx] {
      for (;;) {
        base::Notifier::Woke woke = sock->spoke.waitFor(ctx, *opt.clock, opt.speakEvery);
        if (woke == base::Notifier::Woke::done) return;
        // Woken by a frame that was just sent, so the wait begins anew. With speakEvery at 20 s
        // and a job sent at second 15, the next heartbeat is due at second 35.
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
      // Set again for each message: a station that sends nothing for quietLimit is taken for gone
      // and its session ends.
      ws->setReadDeadline(opt.clock->now() + opt.quietLimit);
      auto msg = ws->read();
      if (!msg.ok()) {
        why = msg.error().text();
        break;
      }
      onFrame(*sock, msg->data);
    }
    // The speaker may sit in a long wait, so it is cancelled first; join would otherwise last
    // until that wait ends. It must be finished before this function returns and destroys ws.
    cancel();
    speaker.join();
    {
      std::lock_guard lock(mu);
      auto it = sockets.find(station);
      // After a takeover the entry belongs to the newer session, and erasing it would make a
      // connected station look offline.
      if (it != sockets.end() && it->second == sock) sockets.erase(it);
    }
    {
      // Taking writeMu waits for a writer that is in the middle of a frame; whoever comes later
      // sees open as false. Only then may ws be destroyed at the end of this function.
      std::lock_guard lock(sock->writeMu);
      sock->open = false;
    }
    // waitConnected looks at the map changed above, not at recorded events.
    seenCv.notify_all();
    log(base::cat("station ", station, ": socket closed: ", why));
    see("socket-closed", station, why);
  }

  // --- REST ---

  // Runs `fn` with the authenticated station, or answers 401.
  template <class Fn>
  void authed(net::ServerExchange& ex, Fn fn) {
    std::int64_t station = stationOf(ex.request());
    if (station == 0) {
      log(base::cat("refused ", ex.request().method, " ", ex.request().path, ": no valid station token"));
      see("unauthorized", 0, ex.request().path);
      respondJson(ex, 401, {{"detail", "this computer is not signed in to Tamsel Vaze"}});
      return;
    }
    fn(station);
  }

  // An empty return means that the 400 has already been sent, so the caller only has to return.
  static std::optional<Json> bodyObject(net::ServerExchange& ex) {
    Json body = Json::parse(ex.request().body, nullptr, false);
    if (!body.is_object()) {
      respondJson(ex, 400, {{"detail", "the body must be a JSON object"}});
      return std::nullopt;
    }
    return body;
  }

  // A field of another type counts as absent, so a number sent as a name gives empty text and no
  // exception.
  static std::string str(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  }

  // Without a code this is the page that asks for one, the address a person can type by hand.
  std::string approvalURL(const std::string& userCode) const {
    return url("/approve") + (userCode.empty() ? "" : "?user_code=" + urlEncode(userCode));
  }

  std::string url(const std::string& path) const {
    return base::cat(tls ? "https" : "http", "://", opt.address == "0.0.0.0" ? "127.0.0.1" : opt.address, ":", port,
                     path);
  }

  // First half of the sign-in. It hands out two codes: a short one that a person confirms on the
  // approval page, and a long random one that the computer keeps to itself and shows when it
  // polls. No station exists until somebody approves.
  void pairStart(net::ServerExchange& ex) {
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
      // The check and the insert share one lock, so two computers starting together cannot get the
      // same code. Finished pairings still in the map count as taken too.
      do {
        p.userCode = randomUserCode();
      } while (pairings.count(p.userCode));
      pairings[p.userCode] = p;
    }
    log(base::cat("pairing ", p.userCode, " started by ", base::quote(p.machineName), " (version ", p.version,
                  "); approve it at ", approvalURL(p.userCode)));
    see("pair-start", 0, {{"user_code", p.userCode}, {"mode", str(*body, "mode")}, {"name", p.machineName}});
    // Comes after the pairing is stored, since approve looks it up, and before the answer, so the
    // computer's very first poll already gets its token.
    if (opt.autoApprove) (void)approve(p.userCode, *opt.autoApprove);
    respondJson(ex, 200,
                {{"user_code", p.userCode},
                 {"device_code", p.deviceCode},
                 {"verification_uri", approvalURL("")},
                 {"verification_uri_complete", approvalURL(p.userCode)},
                 {"interval", opt.pollInterval},
                 {"expires_in", opt.codeLife}});
  }

  // Second half of the sign-in, called again and again by the waiting computer. Until a token can
  // be given, the answer is status 400 with one of the device grant's error words. The order of
  // the checks matters: unknown or used, then expired, then too fast, and only then the pairing's
  // own state.
  void pairPoll(net::ServerExchange& ex) {
    auto body = bodyObject(ex);
    if (!body) return;
    const std::string deviceCode = str(*body, "device_code");
    std::string answer;  // the device grant's error word, empty on success
    Json creds;
    std::string userCode;
    {
      std::lock_guard lock(mu);
      // The map is ordered by user code, so the device code needs a search through all entries. An
      // empty one never matches.
      auto it = std::find_if(pairings.begin(), pairings.end(),
                             [&](const auto& e) { return !deviceCode.empty() && e.second.deviceCode == deviceCode; });
      // A token is given out once. A second poll after success is treated like an unknown code.
      if (it == pairings.end() || it->second.state == "collected") {
        answer = "invalid_grant";
      } else {
        PairingRec& p = it->second;
        // Copied now, because two of the branches below erase the entry that p refers to, and the
        // code is still needed afterwards.
        userCode = p.userCode;
        const base::TimePoint now = opt.clock->now();
        // Checked before the state, so a pairing that was approved but not collected in time gives
        // no token either.
        if (now >= p.expires) {
          answer = "expired_token";
          pairings.erase(it);
        } else if (opt.enforceInterval && p.polled && now - p.lastPoll < p.interval) {
          // Each poll that comes too early lengthens the wait and is itself the new starting
          // point. With an interval of 5 s, a poll after 2 s gets "slow_down", and the next one is
          // accepted 10 s after that.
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
            // The refusal is reported once; polls after it find nothing and get "invalid_grant".
            pairings.erase(it);
          } else {
            // The plain token exists only in this answer. The station record keeps the digest, so
            // a token lost on the way cannot be shown again and the computer has to pair anew.
            std::string token = randomHex(32);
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
    see("pair-poll", 0, {{"user_code", userCode}, {"answer", answer.empty() ? "token" : answer}});
    if (!answer.empty()) {
      // The pending answer comes with every poll and would drown the rest of the log.
      if (answer != "authorization_pending") log(base::cat("pairing ", userCode, ": poll answered ", answer));
      respondJson(ex, 400, {{"error", answer}});
      return;
    }
    // Done before the token goes out, so a service restarted right after the answer still knows
    // the station.
    save();
    log(base::cat("pairing ", userCode, ": station ", creds["station_id"].get<std::int64_t>(), " collected its token"));
    respondJson(ex, 200, creds);
  }

  // Serves the GET that shows the page and the POST its buttons send. GET without a code asks for
  // one, GET with a waiting code shows the computer, and POST approves or denies it. Outcomes of a
  // POST, failures included, are shown as text with status 200.
  void approvalPage(net::ServerExchange& ex) {
    if (!loopbackPeer(ex.request().peer)) {
      respondHtml(ex, 403, "Not here", "<h1>This page answers on this computer only.</h1>");
      return;
    }
    auto fields = requestFields(ex.request());
    const std::string code = fields["user_code"];
    if (ex.request().method == "POST") {
      const std::string choice = fields["account"];
      std::string done;
      // Comes before the account names, as "deny" uses the same form field but is not an account.
      if (choice == "deny") {
        base::Error err = deny(code);
        done = err ? err.text() : "This computer was turned away. You can close this page.";
      } else if (auto account = accountFromText(choice)) {
        auto approved = approve(code, *account);
        done = approved.ok() ? base::cat("This computer is approved for the ", accountText(*account),
                                         " account (station ", *approved, "). You can close this page.")
                             : approved.error().text();
      } else {
        done = "Choose a dealer account, a person's account, or turn the computer away.";
      }
      respondHtml(ex, 200, "Tamsel Vaze", "<h1>Tamsel Vaze</h1><p>" + htmlEscape(done) + "</p>");
      return;
    }
    if (code.empty()) {
      respondHtml(ex, 200, "Approve a computer",
                  "<h1>Approve a computer</h1><form method=\"get\" action=\"/approve\"><p>Code shown by the station: "
                  "<input name=\"user_code\" autofocus></p><button>Continue</button></form>");
      return;
    }
    std::optional<PairingRec> p;
    {
      std::lock_guard lock(mu);
      auto it = pairings.find(code);
      // A copy, so the page is built without holding mu. Approved, denied and collected pairings
      // give the same page as unknown codes.
      if (it != pairings.end() && it->second.state == "pending") p = it->second;
    }
    if (!p) {
      respondHtml(ex, 404, "Unknown code",
                  "<h1>No computer is waiting with the code <code>" + htmlEscape(code) +
                      "</code></h1><p class=\"note\">It may have been approved already or have run out.</p>");
      return;
    }
    log(base::cat("pairing ", code, ": approval page opened"));
    respondHtml(ex, 200, "Approve this computer",
                "<h1>Approve this computer for Tamsel Vaze</h1><table>"
                "<tr><th>Code</th><td><code>" + htmlEscape(code) + "</code></td></tr>"
                "<tr><th>Computer</th><td>" + htmlEscape(p->machineName) + "</td></tr>"
                "<tr><th>Program version</th><td>" + htmlEscape(p->version) + "</td></tr></table>"
                "<form method=\"post\" action=\"/approve\"><input type=\"hidden\" name=\"user_code\" value=\"" +
                    htmlEscape(code) + "\">"
                "<p><button name=\"account\" value=\"dealer\">Approve for the dealer account</button>"
                "<button name=\"account\" value=\"person\">Approve for my own phone</button>"
                "<button class=\"other\" name=\"account\" value=\"deny\">This is not my computer</button></p></form>"
                "<p class=\"note\">Development service: the dealer account is \"Dev Dealer Shop\" (dealer 4711); "
                "a person's account has no dealer number.</p>");
  }

  // A job started from the station's own window. Either the station runs it itself and posts the
  // result, or the service queues it and sends it back over the socket like any other job.
  void selfJob(net::ServerExchange& ex, std::int64_t station) {
    auto body = bodyObject(ex);
    if (!body) return;
    const std::string kind = str(*body, "kind");
    if (!contains(kWindowKinds, kind)) {
      respondJson(ex, 400, {{"detail", "the window cannot start a job of kind " + base::quote(kind)}});
      return;
    }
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
        // Never "queued", so deliverQueued does not send the station a job it is already running.
        j.status = "running";
      } else {
        auto it = sockets.find(station);
        // Only notes whether a delivery is worth trying below. A job that cannot go out now stays
        // queued for the next socket or for the end of the silence.
        if (it != sockets.end() && !silent) sock = it->second;
        j.status = "queued";
      }
      jobs[j.id] = j;
    }
    save();
    log(base::cat("station ", station, ": the window started job ", j.id, " (", kind, local ? ", runs locally" : "", ")"));
    see("self-job", station, {{"job_id", j.id}, {"kind", kind}, {"local", local}});
    Json out = {{"id", j.id},         {"station_id", station},
                {"kind", kind},       {"status", j.status},
                {"payload", payload}, {"result", Json::object()},
                {"created_at", isoTime(opt.clock->wallNow())}, {"finished_at", nullptr}};
    if (local) out["run"] = "local";
    respondJson(ex, 201, out);
    // Sent once the answer is out, as the service would after committing the job.
    if (sock) deliverQueued(station);
  }

  void resultPost(net::ServerExchange& ex, std::int64_t station) {
    // /api/v1/tamsel-station/self-jobs/<id>/result
    const std::string prefix = std::string(kApi) + "/self-jobs/";
    std::string rest = ex.request().path.substr(prefix.size());
    std::size_t slash = rest.find('/');
    std::int64_t jobId = 0;
    try {
      std::size_t used = 0;
      jobId = std::stoll(rest.substr(0, slash), &used);
      // std::stoll stops at the first character that is no digit, so the whole part before the
      // slash must have been used. For "42/result" both numbers are 2 and the id is 42; for
      // "4x/result" they are 1 and 2 and the id becomes 0. Without a slash they can never be
      // equal.
      if (used != slash) jobId = 0;
    } catch (const std::exception&) {
      jobId = 0;
    }
    if (slash == std::string::npos || rest.substr(slash) != "/result" || jobId <= 0) {
      respondJson(ex, 404, {{"detail", "no such job"}});
      return;
    }
    auto body = bodyObject(ex);
    if (!body) return;
    Recorded rec = recordResult(station, jobId, *body);
    // Recorded whether or not the result was taken, so tests can count resends too.
    see("result-post", station, {{"job_id", jobId}, {"payload", *body}});
    if (rec.reference.empty()) {
      log(base::cat("station ", station, ": posted result for job ", jobId, " not taken: ", rec.problem));
      respondJson(ex, rec.status, {{"detail", rec.problem}});
      return;
    }
    log(base::cat("station ", station, ": posted result for job ", jobId, ": ", resultSummary(*body),
                  "; reported as ", rec.reference));
    respondJson(ex, 200, {{"reference", rec.reference}});
  }

  net::Router router() {
    net::Router r;
    const std::string api = kApi;
    r.on("POST", api + "/pair/start", [this](net::ServerExchange& ex) { pairStart(ex); });
    r.on("POST", api + "/pair/poll", [this](net::ServerExchange& ex) { pairPoll(ex); });
    r.on("DELETE", api + "/self", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) {
        {
          std::lock_guard lock(mu);
          // The station signs itself out. From here on its token is refused, while a socket that
          // is still open is left alone.
          stations[station].revoked = true;
        }
        save();
        log(base::cat("station ", station, ": signed out on the computer"));
        see("signed-out", station);
        ex.respond(204);
      });
    });
    r.on("POST", api + "/heartbeat", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) {
        // The body is optional here: anything that is not a JSON object only leaves the version
        // empty.
        Json body = Json::parse(ex.request().body, nullptr, false);
        std::string version = body.is_object() ? str(body, "version") : "";
        log(base::cat("station ", station, ": heartbeat over HTTP (version ", version, ")"));
        see("http-heartbeat", station, {{"version", version}});
        respondJson(ex, 200, Json::object());
      });
    });
    r.on("GET", api + "/usb-identities", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) {
        see("usb-identities", station);
        respondJson(ex, 200,
                    {{"identities",
                      Json::array({{{"vid", 0x0482},
                                    {"pid", 0x0aa4},
                                    {"mi", -1},
                                    {"name", "Kyocera logo mode"},
                                    {"purpose", "logo"},
                                    {"interface_guid", "{8f1c2a64-5d0e-4b7a-9c3e-2f6d1e0b7a51}"}}})}});
      });
    });
    r.on("POST", api + "/self-jobs", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) { selfJob(ex, station); });
    });
    r.on("POST", api + "/self-jobs/*", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) { resultPost(ex, station); });
    });
    r.on("POST", api + "/install-code", [this](net::ServerExchange& ex) {
      authed(ex, [&](std::int64_t station) {
        // The random part runs from 0 to 89999999, so the code always has eight digits and no
        // leading zero.
        std::string code = base::cat(10000000 + randombytes_uniform(90000000));
        log(base::cat("station ", station, ": handed out an install code"));
        see("install-code", station);
        respondJson(ex, 200, {{"code", code}});
      });
    });
    // The guide and the phone register are later parts of the service: 404 tells the station so.
    r.on("GET", kSocketPath, [this](net::ServerExchange& ex) { socketSession(ex); });
    r.on("GET", "/approve", [this](net::ServerExchange& ex) { approvalPage(ex); });
    r.on("POST", "/approve", [this](net::ServerExchange& ex) { approvalPage(ex); });
    r.on("*", "/dev*", [this](net::ServerExchange& ex) { admin(ex); });
    return r;
  }

  // Used by start and again by resume, so it makes a new server and router each time.
  base::Error listen() {
    net::ServerOptions so;
    so.address = opt.address;
    // After the first start the port in use wins over the option. With option 0 a resume would
    // otherwise land on a different port, and links and stations would point to the old one.
    so.port = port ? port : opt.port;
    so.certChainPem = opt.certPem;
    so.keyPem = opt.keyPem;
    so.clock = opt.clock;
    auto started = net::HttpServer::start(so, [this, r = router()](net::ServerExchange& ex) {
      // A scripted answer goes first, also for paths the service does not serve (the guide, say);
      // the approval page and the admin API are never scripted.
      const std::string& path = ex.request().path;
      if (!base::startsWith(path, "/dev") && path != "/approve" && scripted(ex)) return;
      r(ex);
    });
    if (!started.ok()) return started.error();
    server = std::move(*started);
    port = server->port();
    return {};
  }

  // --- admin API (loopback only) ---

  void admin(net::ServerExchange& ex);

  base::Result<std::int64_t> approve(const std::string& userCode, Account account);
  base::Error deny(const std::string& userCode);
  base::Error revoke(std::int64_t stationId, Revoke how);
  base::Result<std::int64_t> pushJob(std::int64_t stationId, const std::string& kind, Json payload, bool staff);
  base::Error closeSocket(std::int64_t stationId, int code);
  base::Error sendRaw(std::int64_t stationId, const std::string& text);
  void setSilent(bool silent);
};

// Makes the station at once, but without a token: that is created when the computer next polls.
// Returns the new station's id.
base::Result<std::int64_t> Service::Impl::approve(const std::string& userCode, Account account) {
  std::int64_t id;
  {
    std::lock_guard lock(mu);
    auto it = pairings.find(userCode);
    // Check and change happen under one lock, so two approvals of one code cannot make two
    // stations.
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

base::Error Service::Impl::deny(const std::string& userCode) {
  {
    std::lock_guard lock(mu);
    auto it = pairings.find(userCode);
    if (it == pairings.end() || it->second.state != "pending")
      return base::Error("no computer is waiting with the code " + base::quote(userCode));
    // The entry stays until the computer's next poll, which has to find it to answer
    // "access_denied". Pairings are not saved, so no save follows.
    it->second.state = "denied";
  }
  log(base::cat("pairing ", userCode, ": turned away"));
  return {};
}

// Commands for tests and for a person with a browser or a command line. Each parameter may come in
// a JSON body, a form or the query, and field hides the difference. The overview page and the two
// reading commands come first; everything after the method check changes something and needs POST.
void Service::Impl::admin(net::ServerExchange& ex) {
  const net::ServerRequest& req = ex.request();
  if (!loopbackPeer(req.peer)) {
    respondJson(ex, 403, {{"detail", "the admin API answers on this computer only"}});
    return;
  }
  auto fields = requestFields(req);
  Json body = Json::parse(req.body, nullptr, false);
  auto field = [&](const std::string& key) -> std::string {
    // The JSON body wins over form and query fields. Values that are not strings are turned into
    // their JSON text, so true reads as "true" and 7 as "7", just as a form would send them.
    if (body.is_object() && body.contains(key)) return body[key].is_string() ? body[key].get<std::string>() : body[key].dump();
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  // The station a command is for: station_id, or the one whose socket opened last.
  auto target = [&]() -> std::int64_t {
    std::string s = field("station_id");
    if (!s.empty()) {
      try {
        return std::stoll(s);
      } catch (const std::exception&) {
        // No station has this id, so the command fails with its usual "no station" error and does
        // not fall back to the last connected one.
        return -1;
      }
    }
    std::lock_guard lock(mu);
    return lastStation;
  };
  auto fail = [&](int status, const std::string& text) { respondJson(ex, status, {{"error", text}}); };
  auto done = [&](Json j = Json::object()) {
    j["ok"] = true;
    respondJson(ex, 200, j);
  };
  const std::string& path = req.path;

  if (path == "/dev" || path == "/dev/") {
    std::string rows;
    {
      std::lock_guard lock(mu);
      for (const auto& [code, p] : pairings) {
        if (p.state != "pending") continue;
        rows += "<tr><td><a href=\"/approve?user_code=" + urlEncode(code) + "\">" + htmlEscape(code) + "</a></td><td>" +
                htmlEscape(p.machineName) + "</td><td>pairing</td></tr>";
      }
      for (const auto& [id, s] : stations) {
        rows += base::cat("<tr><td>station ", id, "</td><td>", htmlEscape(s.name), " — ", htmlEscape(s.accountName),
                          "</td><td>", s.revoked ? "removed" : (sockets.count(id) ? "connected" : "offline"),
                          "</td></tr>");
      }
    }
    respondHtml(ex, 200, "Development service",
                "<h1>Tamsel Vaze development service</h1><table><tr><th>Who</th><th>What</th><th>State</th></tr>" + rows +
                    "</table><p class=\"note\">Admin API: GET /dev/state, GET /dev/seen, POST /dev/approve, "
                    "/dev/jobs, /dev/revoke, /dev/close, /dev/send, /dev/silent, /dev/script.</p>");
    return;
  }
  if (path == "/dev/state" && req.method == "GET") {
    Json out;
    {
      std::lock_guard lock(mu);
      out = stateJsonLocked();
      for (Json& s : out["stations"]) {
        // The digests are needed in the records file but are nobody's business here.
        s.erase("token_digest");
        s["connected"] = sockets.count(s["id"].get<std::int64_t>()) > 0;
      }
      Json ps = Json::array();
      for (const auto& [code, p] : pairings) {
        ps.push_back({{"user_code", code}, {"machine_name", p.machineName}, {"state", p.state}, {"station_id", p.stationId}});
      }
      out["pairings"] = ps;
      out["silent"] = silent;
    }
    respondJson(ex, 200, out);
    return;
  }
  if (path == "/dev/seen" && req.method == "GET") {
    Json out = Json::array();
    {
      std::lock_guard lock(mu);
      for (const Seen& s : seenLog) out.push_back({{"what", s.what}, {"station_id", s.stationId}, {"data", s.data}});
    }
    respondJson(ex, 200, out);
    return;
  }
  if (req.method != "POST") {
    fail(405, "use POST");
    return;
  }
  if (path == "/dev/approve") {
    std::string code = field("user_code");
    if (code.empty()) {
      // The only waiting pairing, when there is exactly one.
      std::lock_guard lock(mu);
      for (const auto& [c, p] : pairings) {
        // The first pending pairing gives its code and a second one turns it into "?", which stays
        // for all further ones. The test below then asks for the code instead of picking one.
        if (p.state == "pending") code = code.empty() ? c : "?";
      }
    }
    auto account = accountFromText(field("account").empty() ? "dealer" : field("account"));
    if (!account) return fail(400, "account must be dealer or person");
    if (code.empty() || code == "?") return fail(400, "give the user_code of the pairing to approve");
    auto id = approve(code, *account);
    if (!id.ok()) return fail(404, id.error().text());
    return done(Json{{"station_id", *id}});
  }
  if (path == "/dev/jobs") {
    std::int64_t station = target();
    std::string kind = field("kind");
    Json payload = body.is_object() && body.contains("payload") ? body["payload"] : Json::object();
    // In a form or query the payload is JSON text and has to be parsed here; in a JSON body it was
    // already a value. Broken text gives a discarded value, refused below.
    if (!body.is_object() && !field("payload").empty()) payload = Json::parse(field("payload"), nullptr, false);
    bool staff = field("staff") == "true" || field("staff") == "1";
    if (kind.empty()) return fail(400, "give the job's kind");
    if (payload.is_discarded()) return fail(400, "the payload is not JSON");
    auto id = pushJob(station, kind, payload, staff);
    if (!id.ok()) return fail(404, id.error().text());
    std::string status;
    {
      std::lock_guard lock(mu);
      // Tells the caller what became of the job: "sent" when it went out, "queued" when the
      // station is offline or the service silent.
      status = jobs[*id].status;
    }
    return done(Json{{"job_id", *id}, {"status", status}});
  }
  if (path == "/dev/revoke") {
    auto how = revokeFromText(field("how"));
    if (!how) return fail(400, "how must be frame, close or quiet");
    if (base::Error err = revoke(target(), *how)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/close") {
    int code = 1000;
    try {
      // 1000 is the WebSocket code for a normal close.
      code = field("code").empty() ? 1000 : std::stoi(field("code"));
    } catch (const std::exception&) {
      return fail(400, "the code must be a number");
    }
    if (base::Error err = closeSocket(target(), code)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/send") {
    std::string text = field("text");
    // Without a text field the whole body is the message, so a raw frame can be posted as it is.
    if (text.empty()) text = req.body;
    if (base::Error err = sendRaw(target(), text)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/silent") {
    std::string on = field("on");
    // Posting without "on" switches the silence on; any value besides "1" and "true" switches it
    // off.
    bool quiet = on.empty() || on == "1" || on == "true";
    setSilent(quiet);
    return done(Json{{"silent", quiet}});
  }
  if (path == "/dev/script") {
    int status = 0, count = 1;
    try {
      // A missing status also ends in the catch, as std::stoi throws on empty text. Only count has
      // a default, one answer.
      status = std::stoi(field("status"));
      if (!field("count").empty()) count = std::stoi(field("count"));
    } catch (const std::exception&) {
      return fail(400, "status and count must be numbers");
    }
    std::string p = field("path");
    if (p.empty()) return fail(400, "give the path to script");
    std::lock_guard lock(mu);
    scripts[p] = Scripted{status, field("body"), count};
    respondJson(ex, 200, {{"ok", true}});
    return;
  }
  fail(404, "unknown admin command " + path);
}

// Removes the station from its account and then tells it in the way how asks for, which lets a
// test try each way a station can find out.
base::Error Service::Impl::revoke(std::int64_t stationId, Revoke how) {
  std::shared_ptr<Impl::Socket> sock;
  {
    std::lock_guard lock(mu);
    auto it = stations.find(stationId);
    if (it == stations.end()) return base::Error(base::cat("no station ", stationId));
    // Set and saved before the station hears of it, so a station that reconnects at once is
    // already refused.
    it->second.revoked = true;
    auto s = sockets.find(stationId);
    if (s != sockets.end()) sock = s->second;
  }
  save();
  const char* word = how == Revoke::frame ? "a \"revoked\" message" : how == Revoke::close ? "close code 4401" : "no word";
  log(base::cat("station ", stationId, ": removed from its account (told by ", word, ")"));
  // An offline station cannot be told; it learns from the 401 on its next request.
  if (!sock) return {};
  switch (how) {
    case Revoke::frame: return send(*sock, R"({"type":"revoked"})");
    case Revoke::close: return close(*sock, 4401);
    case Revoke::quiet: drop(*sock); return {};
  }
  return {};
}

base::Result<std::int64_t> Service::Impl::pushJob(std::int64_t stationId, const std::string& kind, Json payload, bool staff) {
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
    // A null payload becomes an empty object, so the frame carries an object when none was given.
    j.payload = payload.is_null() ? Json::object() : std::move(payload);
    j.staff = staff;
    j.status = "queued";
    jobs[j.id] = j;
  }
  log(base::cat("station ", stationId, ": job ", id, " (", kind, ") queued"));
  save();
  // Does nothing when no socket is open or the service is silent. The job then stays queued, and
  // the returned id is valid all the same.
  deliverQueued(stationId);
  return id;
}

base::Error Service::Impl::closeSocket(std::int64_t stationId, int code) {
  auto sock = socketOf(stationId);
  if (!sock) return base::Error(base::cat("station ", stationId, " has no socket open"));
  log(base::cat("station ", stationId, ": closing its socket with ", code));
  return close(*sock, code);
}

// The text is not checked, so tests can send frames that are broken or of an unknown type.
base::Error Service::Impl::sendRaw(std::int64_t stationId, const std::string& text) {
  auto sock = socketOf(stationId);
  if (!sock) return base::Error(base::cat("station ", stationId, " has no socket open"));
  log(base::cat("station ", stationId, ": sending a message of ", text.size(), " bytes as it is"));
  return send(*sock, text);
}

void Service::Impl::setSilent(bool quiet) {
  {
    std::lock_guard lock(mu);
    // Has to change before the loop below, because deliverQueued returns at once while this is
    // set.
    silent = quiet;
  }
  log(quiet ? "the service is silent on every socket" : "the service speaks again");
  if (!quiet) {
    // Jobs held back while silent go out now.
    std::vector<std::int64_t> ids;
    {
      std::lock_guard lock(mu);
      // Only the ids are gathered under mu, as deliverQueued takes the lock itself.
      for (const auto& [id, s] : sockets) ids.push_back(id);
    }
    for (std::int64_t id : ids) deliverQueued(id);
  }
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The server's handlers use the Impl, so the server has to stop before the Impl is destroyed.
Service::~Service() { pause(); }

// The order is fixed: the random source before any code or token is made, and the records before
// the first request can ask for them. Any failure returns its error and no service.
base::Result<std::unique_ptr<Service>> Service::start(Options options) {
  // sodium_init returns 1 when it was already done, so a second service in the same process is
  // fine; only negative values are failures.
  if (sodium_init() < 0) return base::Error("could not start the random source");
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  // A certificate alone decides whether links start with https.
  impl->tls = !impl->opt.certPem.empty();
  if (base::Error err = impl->load()) return err;
  if (base::Error err = impl->listen()) return err;
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

std::string Service::url(const std::string& path) const { return impl_->url(path); }
std::uint16_t Service::port() const { return impl_->port; }

// Takes the server off the network and keeps all records in memory, so a test can play an outage.
// A second call finds no server and does nothing.
void Service::pause() {
  std::lock_guard lock(impl_->serverMu);
  if (impl_->server) {
    // Going away: every station hears it before its connection ends.
    std::vector<std::shared_ptr<Impl::Socket>> open;
    {
      std::lock_guard records(impl_->mu);
      for (const auto& [id, sock] : impl_->sockets) open.push_back(sock);
    }
    // 1001 is the WebSocket code for an end point that is going away.
    for (const auto& sock : open) (void)impl_->close(*sock, 1001);
    impl_->server->stop();
    impl_->server.reset();
  }
}

base::Error Service::resume() {
  std::lock_guard lock(impl_->serverMu);
  // Already running counts as success, so calling it twice is harmless.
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

base::Error Service::expire(const std::string& userCode) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->pairings.find(userCode);
  if (it == impl_->pairings.end()) return base::Error("no pairing " + base::quote(userCode));
  // pairPoll asks whether the time is at or past this, so the next poll finds the pairing expired
  // even when a test's clock stands still.
  it->second.expires = impl_->opt.clock->now();
  return {};
}

// A ready station without the pairing, for tests that only need a signed-in one. The plain token
// is in the returned info and nowhere else.
StationInfo Service::addStation(Account account) {
  std::string token = randomHex(32);
  Impl::StationRec s;
  {
    std::lock_guard lock(impl_->mu);
    s = impl_->makeStationLocked(account, "", "", "");
    // Written to the entry in the map, as s is only a copy of it. Both lines share one lock, so
    // the station is never visible without its digest.
    impl_->stations[s.id].tokenDigest = digest(token);
  }
  impl_->save();
  StationInfo out{s.id, s.name, s.accountName, s.dealerNumber, s.machineName, s.version, false, false, token};
  return out;
}

std::vector<StationInfo> Service::stations() {
  std::vector<StationInfo> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [id, s] : impl_->stations) {
    // The token is left empty because the service knows only its digest.
    out.push_back(StationInfo{id, s.name, s.accountName, s.dealerNumber, s.machineName, s.version, s.revoked,
                              impl_->sockets.count(id) > 0, ""});
  }
  return out;
}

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
  // Gives 0 when the station that connected last is gone, even if others are still connected.
  // Before the first socket the id is 0, which is no station.
  return impl_->sockets.count(impl_->lastStation) ? impl_->lastStation : 0;
}

// Unlike pushJob this sends nothing: the job is entered as "sent" right away, so a test can post
// or resend a result for it. A removed station is accepted as well.
base::Result<std::int64_t> Service::createJob(std::int64_t stationId, const std::string& kind, Json payload) {
  JobInfo j;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stations.count(stationId)) return base::Error(base::cat("no station ", stationId));
    j.id = impl_->nextJob++;
    j.stationId = stationId;
    j.kind = kind;
    j.payload = std::move(payload);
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

base::Error Service::sendRaw(std::int64_t stationId, const std::string& text) { return impl_->sendRaw(stationId, text); }

void Service::setSilent(bool silent) { impl_->setSilent(silent); }

void Service::script(const std::string& path, int status, std::string body, int count) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier script for the same path, together with whatever count it had left.
  impl_->scripts[path] = Impl::Scripted{status, std::move(body), count};
}

std::vector<Seen> Service::seen() {
  std::lock_guard lock(impl_->mu);
  return {impl_->seenLog.begin(), impl_->seenLog.end()};
}

// Counts since the service was made, including events that have dropped out of the log.
std::size_t Service::count(const std::string& what) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->seenCount.find(what);
  return it == impl_->seenCount.end() ? 0 : it->second;
}

// n is the total since the service was made and not since this call, so it returns at once when
// enough has happened before. To wait for the next event, take count first and ask for one more.
// The limit runs in real time, not by the service's own clock.
bool Service::waitSeen(const std::string& what, std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->seenCv.wait_for(lock, limit, [&] {
    auto it = impl_->seenCount.find(what);
    return it != impl_->seenCount.end() && it->second >= n;
  });
}

bool Service::waitConnected(std::int64_t stationId, bool want, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // Watches the map of sockets, so it follows the session's actual end and not the moment a close
  // was asked for. False means that the limit passed first.
  return impl_->seenCv.wait_for(lock, limit, [&] { return (impl_->sockets.count(stationId) > 0) == want; });
}

}  // namespace devservice
