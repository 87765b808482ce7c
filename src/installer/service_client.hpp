#pragma once
// The installer's own client of the Tamsel Vaze service ("/api/v1/tamsel-installer/..."), one per
// install or push-build job, apart from the station's connection.
//
// It signs in with a one-time install code that travels in a sealed box to the service's key; the
// session token comes back sealed to a key pair made for that one sign-in and is never sent again.
// From then on every request carries
//   Authorization: ZVT-HMAC <session id>:<timestamp>:<hex HMAC-SHA-256 of "ts\nMETHOD\ntarget\nbody hash">
// under a key derived from the token, and every successful answer must carry "X-ZVT-MAC", the
// HMAC of the request MAC and the answer body's hash. Anything that changes a request or an answer
// on the way is caught and reported as ErrAltered (service_error.hpp). A pin sensor watches the TLS
// chains the connections meet (Connection()).
//
//   auto client = std::make_unique<installer::Client>(host);
//   if (base::Error err = client->Redeem(ctx, code)) ...   // err.is(installer::ErrAltered)?
//   auto artifact = client->ResolveArtifact(ctx, ...);
//
// Threads: one job's task calls the operations, one at a time or several at once; TLS handshakes
// call the pin sensor on the HTTP client's threads. Each operation blocks until the answer is read,
// the 10-minute limit passes or ctx ends. Redeem is not meant to overlap other calls.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_settings.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/device.hpp"
#include "installer/pin_sensor.hpp"
#include "installer/service_error.hpp"
#include "installer/service_records.hpp"
#include "net/http.hpp"

namespace installer {

// One request, answer body included.
inline constexpr base::Duration kServiceLimit = std::chrono::minutes(10);
// The largest answer read; more is refused rather than held in memory (the biggest APKs are a few
// tens of MiB).
inline constexpr std::size_t kAnswerCap = std::size_t{512} << 20;
// The key every sign-in is sealed to.
inline constexpr std::string_view kSealKeyID = "tamsel-seal-2026-10";
// Downloads must stay under this prefix.
inline constexpr std::string_view kDownloadPrefix = "/api/v1/tamsel-installer/download?";

// Values supplied with the build; tests give their own keys, pins and trusted roots.
struct ClientOptions {
  base::Clock* clock = &base::systemClock();  // the timestamps and the time limit
  settings::Pairs sealKeys = settings::sealKeys();  // key ID -> Base64 X25519 public key
  settings::Pairs rootPins = settings::rootPins();  // Base64 SPKI SHA-256 -> root name
  std::string macLabel = std::string(settings::macLabel());
  std::string rootsPem;  // PEM roots to trust instead of the host's (tests)
  net::ProxyFunc proxy = net::proxyFromEnvironment;
};

class Client {
 public:
  // NewClient: not signed in. Trailing "/" of the base URL are dropped.
  explicit Client(std::string_view baseUrl, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Signs in with the install code. Refusals come back as APIError; a missing or unopenable
  // reply as ErrAltered.
  [[nodiscard]] base::Error Redeem(const base::Ctx& ctx, std::string_view code);

  // What the phone should get. The state is accepted and not sent.
  [[nodiscard]] base::Result<Artifact> ResolveArtifact(const base::Ctx& ctx, std::string_view installedVersion,
                                                       std::string_view serial, std::string_view state,
                                                       std::string_view model, std::string_view manufacturer,
                                                       std::string_view deviceName, std::string_view androidRelease);
  // The phone app of a lane.
  [[nodiscard]] base::Result<std::string> Download(const base::Ctx& ctx, std::string_view lane);
  // The artifact's own download path when it names one under the download prefix, else its lane's.
  [[nodiscard]] base::Result<std::string> DownloadApp(const base::Ctx& ctx, const Artifact& artifact);
  // A further part; without a part or a path under the download prefix nothing is asked.
  [[nodiscard]] base::Result<std::string> DownloadPart(const base::Ctx& ctx, const ZVTPart* part);
  // The phone's wrapped key. The level and lane are sent only for a level other than "" and
  // "standard". An answer that is not usable fails with "the server's key for this phone is not
  // usable".
  [[nodiscard]] base::Result<DeviceKey> MintDeviceKey(const base::Ctx& ctx, std::string_view phoneID,
                                                      std::string_view publicKey, std::string_view level,
                                                      std::string_view lane);
  // Reports an install's outcome; the answer is not read.
  [[nodiscard]] base::Error Report(const base::Ctx& ctx, std::string_view outcome, const Artifact* artifact,
                                   const Results& checks, std::string_view detail, const Device& device);
  // Switches the phone's Simple mode on the service.
  [[nodiscard]] base::Error SetPhoneMode(const base::Ctx& ctx, std::string_view serial, bool simpleMode);

  // "pinned", "inspected" or "" (no verified TLS connection yet).
  [[nodiscard]] std::string Connection() const { return sensor_->state(); }

  // The base URL without trailing "/".
  [[nodiscard]] const std::string& Host() const { return host_; }
  // Set by Redeem: the dealer's provider name and the lanes the dealer may install.
  [[nodiscard]] const std::string& Provider() const { return provider_; }
  [[nodiscard]] const std::vector<std::string>& Lanes() const { return lanes_; }

 private:
  struct MacSession {
    std::int64_t id = 0;
    std::string key;  // 32 bytes
    std::mutex mu;
    std::int64_t lastTS = 0;
  };

  // Sends one request; `path` (with its query) is appended to Host. A signed request is refused
  // before sending when its target would not go out exactly as given.
  base::Result<std::string> send(const base::Ctx& ctx, std::string_view method, std::string_view path, bool sign,
                                 const std::optional<std::string>& body);
  std::int64_t nextTS(MacSession& s);

  const std::string host_;
  const ClientOptions options_;
  std::shared_ptr<PinSensor> sensor_;
  std::unique_ptr<net::HttpClient> http_;
  std::shared_ptr<MacSession> session_;  // set once by Redeem
  mutable std::mutex sessionMu_;         // guards the session_ pointer, not the session
  std::string provider_;
  std::vector<std::string> lanes_;
};

// The session's MAC key: HMAC-SHA-256 keyed with SHA-256(token) over the 10-byte label.
std::string macKeyFor(std::string_view token, std::string_view label);
// Lowercase hex HMAC of "<ts>\n<method>\n<target>\n<hex SHA-256 of body, or "" without one>".
std::string requestMAC(std::string_view key, std::int64_t ts, std::string_view method, std::string_view target,
                       std::string_view body);
// Lowercase hex HMAC of "<request MAC>\n<hex SHA-256 of the answer body>".
std::string responseMAC(std::string_view key, std::string_view requestMac, std::string_view body);

// Go's url.QueryEscape and url.PathEscape.
std::string queryEscape(std::string_view s);
std::string pathEscape(std::string_view s);

}  // namespace installer
