#pragma once
// Inside the development service: its records, sockets and handlers, one file a concern (each
// section below names its file). Private to the library: callers see dev_service.hpp.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/wait.hpp"
#include "dev_service.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"

namespace devservice {

namespace detail {
// Where the station's REST endpoints live.
inline constexpr const char* kApi = "/api/v1/tamsel-station";
void respondJson(net::ServerExchange& ex, int status, const Json& body);
std::string urlEncode(std::string_view s);
std::string jsonText(const Json& j);
const char* accountText(Account a);
}  // namespace detail

// The built-in catalogue (dev_service_builds.cpp).
namespace catalogue {
struct Lookup {
  enum class Kind { found, turnedAway, unknown } kind;
  Json artifact;     // when found
  std::string name;  // the guide's name of the model
};
// The lanes of the models the guide sets up, in the guide's order.
std::vector<std::string> lanes();
Lookup artifactFor(const std::string& model);
// The catalogue's bytes for a download path; nullopt for a path it does not serve.
std::optional<std::string> download(const std::string& path);
}  // namespace catalogue

struct Service::Impl {
  struct StationRec {
    std::int64_t id = 0;
    std::string tokenDigest;  // empty until the pairing's poll collects the token
    std::string name;
    std::string accountName;
    std::int64_t dealerNumber = 0;
    std::string machineName;
    std::string machineId;
    std::string version;
    bool revoked = false;
  };
  struct PairingRec {
    std::string userCode;
    std::string deviceCode;
    std::string machineName;
    std::string machineId;
    std::string version;
    base::TimePoint expires{};
    base::TimePoint lastPoll{};
    bool polled = false;
    base::Duration interval{};
    std::string state = "pending";
    std::int64_t stationId = 0;
  };
  // One live socket. The session thread owns the WebSocket; others write through `writeMu`, under
  // which `open` says whether the WebSocket still exists.
  struct Socket {
    std::int64_t station = 0;
    std::uint64_t connection = 0;
    net::WebSocket* ws = nullptr;
    std::mutex writeMu;
    bool open = true;
    base::Notifier spoke;  // poked on every frame sent: the keep-alive counts from the last one
  };
  struct Scripted {
    int status = 0;
    std::string body;
    int count = 0;
  };

  Options opt;
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
  bool tls = false;
  std::mutex serverMu;  // pause and resume

  std::mutex mu;  // everything below
  std::condition_variable seenCv;
  std::map<std::int64_t, StationRec> stations;
  std::map<std::int64_t, JobInfo> jobs;
  std::map<std::string, PairingRec> pairings;  // by user code
  std::map<std::int64_t, std::shared_ptr<Socket>> sockets;
  std::int64_t nextStation = 1;
  std::int64_t nextJob = 1;
  std::int64_t lastStation = 0;
  bool silent = false;
  int dropAfterResults = 0;  // results still to be followed by a dropped socket
  std::map<std::string, Scripted> scripts;
  std::deque<Seen> seenLog;
  std::map<std::string, std::size_t> seenCount;
  std::mutex saveMu;

  // Records (dev_service.cpp). Methods ending in Locked expect `mu` held.
  void log(const std::string& line) const;
  void see(std::string what, std::int64_t station, Json data = nullptr);
  // The records file (dev_service_state.cpp): written after each change to stations or jobs, read
  // once at start.
  Json stateJsonLocked() const;
  void save();
  base::Error load();
  StationRec makeStationLocked(Account account, const std::string& machineName, const std::string& machineId,
                               const std::string& version);
  std::string reference(std::int64_t jobId) const;
  // The station a bearer token belongs to, 0 when none (missing, unknown or revoked).
  std::int64_t stationOf(const net::ServerRequest& req);
  // Answers with the scripted answer for the request's path, if one is waiting.
  bool scripted(net::ServerExchange& ex);
  // A job's result from the station: its reference, or the HTTP status and words of a refusal.
  struct Recorded {
    std::string reference;
    int status = 200;
    std::string problem;
  };
  Recorded recordResult(std::int64_t station, std::int64_t jobId, const Json& result);

  // The live socket (dev_service_socket.cpp).
  base::Error send(Socket& s, const std::string& text);
  base::Error close(Socket& s, int code);
  void drop(Socket& s);
  std::shared_ptr<Socket> socketOf(std::int64_t station);
  static Json jobFrame(const JobInfo& j);
  // Sends every queued job of the station over its socket.
  void deliverQueued(std::int64_t station);
  static std::string resultSummary(const Json& r);
  void onFrame(Socket& sock, const std::string& text);
  void socketSession(net::ServerExchange& ex);
  base::Error revoke(std::int64_t stationId, Revoke how);
  base::Result<std::int64_t> pushJob(std::int64_t stationId, const std::string& kind, Json payload, bool staff);
  base::Error closeSocket(std::int64_t stationId, int code);
  base::Error sendRaw(std::int64_t stationId, const std::string& text);
  void setSilent(bool quiet);

  // REST (dev_service.cpp).
  // Runs `fn` with the authenticated station, or answers 401.
  template <class Fn>
  void authed(net::ServerExchange& ex, Fn fn) {
    std::int64_t station = stationOf(ex.request());
    if (station == 0) {
      log(base::cat("refused ", ex.request().method, " ", ex.request().path, ": no valid station token"));
      see("unauthorized", 0, ex.request().path);
      detail::respondJson(ex, 401, {{"detail", "this computer is not signed in to Tamsel Vaze"}});
      return;
    }
    fn(station);
  }
  static std::optional<Json> bodyObject(net::ServerExchange& ex);
  static std::string str(const Json& j, const char* key);
  std::string approvalURL(const std::string& userCode) const;
  std::string url(const std::string& path) const;
  void pairStart(net::ServerExchange& ex);
  void pairPoll(net::ServerExchange& ex);
  base::Result<std::int64_t> approve(const std::string& userCode, Account account);
  base::Error deny(const std::string& userCode);
  void selfJob(net::ServerExchange& ex, std::int64_t station);
  void resultPost(net::ServerExchange& ex, std::int64_t station);

  // The routes (dev_service_routes.cpp): every path's handler, and the server that answers with them.
  net::Router router();
  base::Error listen();

  // The installer's endpoints (dev_service_installer.cpp): its own records and routes.
  struct Installer;
  std::shared_ptr<Installer> installer;
  void installerRoutes(net::Router& r);
  void rememberInstallCode(const std::string& code, std::int64_t station);
  bool installerAdmin(net::ServerExchange& ex);  // /dev/installer/...; false for other paths

  // The phone register (dev_service_phones.cpp): serial → model of phones already set up.
  std::map<std::string, std::string> sealedPhones;  // under mu
  void phoneStatus(net::ServerExchange& ex, std::int64_t station);

  // The approval page and the admin API (dev_service_pages.cpp).
  void approvalPage(net::ServerExchange& ex);
  void admin(net::ServerExchange& ex);

  // The guide and its pictures (dev_service_guide.cpp).
  void guideRoutes(net::Router& r);
  void logoRoutes(net::Router& r);  // dev_service_logo.cpp
};

}  // namespace devservice
