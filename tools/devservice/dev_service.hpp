#pragma once
// The development service: the Tamsel Vaze service as the station sees it, on loopback, for tests,
// demos and manual checks. It pairs computers through an approval page, keeps each station's live
// socket (greets it at once, speaks at least every 30 s, answers heartbeats and results), pushes
// jobs, takes results over the socket and over HTTP, and revokes stations or closes their sockets
// on demand.
//
// A library of its own (devservice_lib): tests drive it in-process through this class; the program
// devservice (main.cpp beside it) wraps the same class with a command line, a scenario file and an admin API (/dev/...) for curl.
//
//   auto svc = devservice::Service::start({});           // plain HTTP on 127.0.0.1, any port
//   station runs with --host svc->url()
//   svc->waitSeen("pair-start", 1);  svc->approve(svc->pairings().back().userCode, Account::dealer);
//   svc->waitSeen("hello", 1);  svc->pushJob(stationId, "devices", {});
//
// Threads: every method may be called from any thread. Handlers run on the server's connection
// threads; the service's lock guards its records only and is never held across network I/O.
// Waits that a test makes on the service (waitSeen, waitConnected) are bounded by real time: they
// wait for loopback I/O, never for time to pass.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace devservice {

using Json = nlohmann::json;

enum class Account { dealer, person };

// How a station learns that it was removed.
enum class Revoke {
  frame,  // a "revoked" message on its socket
  close,  // its socket closed with 4401
  quiet,  // its socket dropped without a word; the next handshake and every call answer 401
};

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // zero: any free port
  // TLS: both given, the service speaks https and wss.
  std::string certPem;
  std::string keyPem;
  // Times the codes, the service's own socket frames and its socket deadlines.
  base::Clock* clock = &base::systemClock();
  // Approve every pairing as soon as it starts.
  std::optional<Account> autoApprove;
  int pollInterval = 1;  // seconds, handed out at pairing
  int codeLife = 600;    // seconds a pairing code lives
  // Answer "slow_down" to a poll that comes sooner than the interval after the last one, and make
  // that code's interval 5 s longer (the device grant's rule). Off for clients on a manual clock.
  bool enforceInterval = true;
  // The service sends a frame of its own on every socket at least this often.
  base::Duration speakEvery = std::chrono::seconds(30);
  // A socket that sends nothing for this long is dropped: well past the station's own beat (set in
  // src/station/session.cpp).
  base::Duration quietLimit = std::chrono::seconds(120);
  // Where stations and jobs are kept across restarts; empty: in memory only. Tokens are kept only
  // as digests.
  std::string statePath;
  // Makes the tokens the service hands out ("station" for a pairing's or addStation's token,
  // "installer" for an installer sign-in's); empty: random ones. For tests that look for a token
  // where it must never be.
  std::function<std::string(std::string_view kind)> tokens;
  // One line per thing the service sees; empty: nothing is logged.
  std::function<void(const std::string&)> log;
  // The installer's side: Base64 of the X25519 secret key that opens sign-ins sealed to
  // "tamsel-seal-2026-10", and the 10-byte MAC label. Empty: the development key pair (whose public
  // half is in settings/development.json) and the build's label.
  std::string installerSealSecret;
  std::string installerMacLabel;
};

// How the service spoils its next signed answers to the installer (tests of tamper detection).
enum class Tamper {
  wrongMac,  // "X-ZVT-MAC" of another body
  noMac,     // no "X-ZVT-MAC" at all
  body,      // the body changed after its MAC was made
};

struct PairingInfo {
  std::string userCode;
  std::string machineName;
  std::string machineId;
  std::string version;
  std::string state;           // "pending", "approved", "denied", "collected"
  std::int64_t stationId = 0;  // once approved
};

struct StationInfo {
  std::int64_t id = 0;
  std::string name;
  std::string accountName;
  std::int64_t dealerNumber = 0;
  std::string machineName;
  std::string version;
  bool revoked = false;
  bool connected = false;
  std::string token;  // only in the answer of addStation: the service keeps a digest
};

struct JobInfo {
  std::int64_t id = 0;
  std::int64_t stationId = 0;
  std::string kind;
  Json payload = Json::object();
  bool staff = false;
  std::string status;  // "queued", "sent", "running" (run locally), "done"
  Json result;         // null until done
  std::string reference;
  bool local = false;
};

// One thing the service saw: "pair-start", "pair-poll", "approved", "socket-open",
// "socket-refused", "socket-closed", "hello", "heartbeat" (on the socket), "http-heartbeat",
// "result" (on the socket), "result-post", "self-job", "install-code", "usb-identities",
// "signed-out", "job-sent", "message" (any other socket message), "unauthorized" (a call without a
// valid token; data: the path); the installer's "installer-redeem", "installer-artifact",
// "installer-download", "installer-device-key", "installer-report", "installer-phone-mode" (data:
// {"target", "authorization", "body"}: the request line's target, the signature header and the
// request's JSON, null without a body) and "installer-refused" (a sign-in or signature the
// service did not accept; data: the path and why).
struct Seen {
  std::string what;
  std::int64_t stationId = 0;
  Json data;
};

// A signed test build the service serves (tests/fixtures/builds): the phone app, the launcher
// and the pictures app, under the maker's names and under the LG Classic's.
struct Build {
  std::string file;     // "zvt.apk"
  std::string package;  // "com.quarlo.zvt"
  std::string family;   // "phone_app", "pictures_app", "launcher"
  std::string versionName;
  std::int64_t versionCode = 0;
  std::string signer;  // SHA-256 of the signing certificate, as apksigner printed it
  std::string bytes;
  std::string sha256;  // of bytes, lowercase hexadecimal
};
// Every test build, in the order of builds.json.
const std::vector<Build>& testBuilds();
// Family -> signer of the test builds: the expected certificates of a station that accepts them
// (installer::KnownPackages::fromPairs).
std::vector<std::pair<std::string, std::string>> testBuildSigners();
// "/api/v1/tamsel-installer/download?lane=<lane>[&part=<part>]": where the catalogue serves a
// lane's phone app (part empty), launcher ("zvt") or pictures app ("pictures").
std::string downloadPath(const std::string& lane, const std::string& part = "");

class Service {
 public:
  static base::Result<std::unique_ptr<Service>> start(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "http://127.0.0.1:port" (https with TLS): the station's --host.
  [[nodiscard]] std::string url(const std::string& path = "") const;
  [[nodiscard]] std::uint16_t port() const;

  // Stops listening and drops every connection, keeping every record; resume() listens again on
  // the same port.
  void pause();
  base::Error resume();

  // Pairing.
  [[nodiscard]] std::vector<PairingInfo> pairings();
  base::Result<std::int64_t> approve(const std::string& userCode, Account account);
  base::Error deny(const std::string& userCode);
  // Makes a pairing code run out now: its next poll answers "expired_token".
  base::Error expire(const std::string& userCode);

  // Stations.
  // A paired station made without a pairing (tests save its sign-in directly); the answer carries
  // its token.
  StationInfo addStation(Account account);
  [[nodiscard]] std::vector<StationInfo> stations();
  [[nodiscard]] std::optional<StationInfo> station(std::int64_t id);
  base::Error revoke(std::int64_t stationId, Revoke how);

  // Live sockets.
  [[nodiscard]] bool connected(std::int64_t stationId);
  // The station whose socket opened last, 0 when none is open.
  [[nodiscard]] std::int64_t lastConnected();
  // A job for the station: sent at once over its socket, or kept until its next socket opens.
  base::Result<std::int64_t> pushJob(std::int64_t stationId, const std::string& kind, Json payload, bool staff = false);
  // A job record that is not sent (a result for it may come back).
  base::Result<std::int64_t> createJob(std::int64_t stationId, const std::string& kind, Json payload = Json::object());
  [[nodiscard]] std::optional<JobInfo> job(std::int64_t id);
  // Closes the station's socket with this code (4401, 4409, 1000...).
  base::Error closeSocket(std::int64_t stationId, int code);
  // Drops the station's connection without a closing message (a cable pulled, a proxy that gave up).
  base::Error dropSocket(std::int64_t stationId);
  // The next `count` results that come over any socket are recorded and then that socket is dropped
  // before its "reported" goes out: the station sent the result but never hears that it arrived.
  void dropAfterResults(int count = 1);
  // Sends these bytes as one text message on the station's socket (malformed or huge frames).
  base::Error sendRaw(std::int64_t stationId, const std::string& text);
  // While silent, the service sends nothing of its own on any socket: no greeting, no keep-alive,
  // no answers, no jobs (jobs wait). Explicit sends (sendRaw, closeSocket, revoke) still go.
  void setSilent(bool silent);

  // The phone register: GET phone-status answers {"sealed": true, "model": model or null} for this
  // serial from now on (an empty model is sent as null).
  void sealPhone(const std::string& serial, const std::string& model);

  // The next `count` requests to `path` (or WebSocket handshakes when the path is the socket's)
  // get this answer instead of the service's own.
  void script(const std::string& path, int status, std::string body = {}, int count = 1);

  // The installer's side (dev_service_installer.cpp). Sign-ins take install codes handed out
  // over /install-code or by installCode(), each once.
  [[nodiscard]] std::string installCode();
  // The built-in catalogue answers the artifact lookup for every model of the station's built-in
  // guide: a model the guide marks as not set up is refused 403 "not_tamselized", a model it does
  // not know 404 "unknown_handset"; every other gets its guide lane and name, the test builds of
  // its lane (the LG Classic's lane "lg" carries the LG names) and the four levels (the "lg"
  // lane: "standard" and "no_texts", no email).
  // setArtifact answers for exactly this model text instead (the keys are those of the service's
  // answer). "sha256" and "size_bytes" are filled from the download's bytes when left out.
  void setArtifact(const std::string& model, Json artifact);
  // The bytes a download path serves instead of the catalogue's build (downloadPath()). A path
  // named only by a setArtifact answer serves a line of text unless set here.
  void setDownload(const std::string& path, std::string bytes);
  // The next `count` signed answers of any installer path are spoiled this way.
  void tamperInstaller(Tamper how, int count = 1);
  // The next `count` requests to the installer path get this body as a correctly signed 200 answer
  // (malformed device keys, a mode the service keeps, odd artifacts).
  void answerSigned(const std::string& path, Json body, int count = 1);
  // The next `count` requests to the path are refused with {"detail": {"code", "message"}}.
  void refuse(const std::string& path, int status, const std::string& code, const std::string& message,
              int count = 1);
  // The Simple mode the service keeps for a phone; nullopt when never set.
  [[nodiscard]] std::optional<bool> phoneMode(const std::string& serial);
  // The install reports the service took, oldest first: each the request's JSON as received.
  [[nodiscard]] std::vector<Json> reports();
  // Waits until at least n reports came; false after `limit` of real time.
  bool waitReports(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Observations.
  [[nodiscard]] std::vector<Seen> seen();
  [[nodiscard]] std::size_t count(const std::string& what);
  // Waits until at least n events of that kind were seen; false after `limit` of real time.
  bool waitSeen(const std::string& what, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool waitConnected(std::int64_t stationId, bool connected = true,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "dealer" / "person".
std::optional<Account> accountFromText(const std::string& text);
std::optional<Revoke> revokeFromText(const std::string& text);

}  // namespace devservice
