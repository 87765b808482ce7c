#pragma once
// The logo write: the station opens the phone's raw bulk pipes in logo mode and relays, byte for
// byte, every read and write the service asks for over a WebSocket of its own, while the service
// drives the write (its protocol is the service's, not ours) and says which part is under way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "station/transport.hpp"
#include "station/usb.hpp"

namespace station {

// The parts of a logo write, in order: "backup", "write", "check".
const std::vector<std::string>& logoParts();
bool isLogoPart(std::string_view part);

// A read's time limit as the service asked for it, held between 100 ms and 60 s.
base::Duration clampReadTimeout(std::int64_t ms);

// Largest single read the service may ask for (16 MiB).
inline constexpr std::int64_t maxRelayRead = 0x1000000;
// How long the relay waits for the service's next request.
inline constexpr base::Duration relayReadWait = std::chrono::seconds(180);
// How long a reply of `bytes` (its JSON text) may take to go out: 15 s, plus 10 s for every MiB,
// so that a full-size "in" reply still goes out over a slow shop line.
base::Duration relayReplyLimit(std::size_t bytes);

// One request of the service; absent keys keep these values.
struct relayRequest {
  std::string Op;
  std::int64_t Seq = 0;
  std::string B64;
  std::int64_t Length = 0;
  std::int64_t TimeoutMS = 0;
  bool OK = false;
  std::string Message;
  std::string Part;
  std::int64_t Pct = 0;
};

// The relay's two steps of reading what the service sends, pure (the fuzz targets enter here):
// one message's bytes through base::readJson (the socket's read limit), then the request in it.
// A key of the wrong type, or a number its field does not hold, fails the request.
base::Result<nlohmann::json> readRelayMessage(std::string_view text);
base::Result<relayRequest> decodeRequest(const nlohmann::json& j);

// What the relay needs of its socket. One thread uses it at a time.
class relayConn {
 public:
  virtual ~relayConn() = default;
  // Reads the next message and decodes it as JSON; fails on a closed or silent socket (past the
  // read deadline) and on a message that is not JSON.
  virtual base::Error ReadJSON(nlohmann::json& out) = 0;
  // Sends the value as one text message, its keys in the order given.
  virtual base::Error WriteJSON(const nlohmann::ordered_json& value) = 0;
  virtual void SetReadDeadline(base::TimePoint deadline) = 0;
};

// relayConn over the client's WebSocket. Each write is bounded by relayReplyLimit on `clock`.
class socketRelayConn final : public relayConn {
 public:
  socketRelayConn(SocketConn& conn, base::Clock& clock) : conn_(conn), clock_(clock) {}
  base::Error ReadJSON(nlohmann::json& out) override;
  base::Error WriteJSON(const nlohmann::ordered_json& value) override;
  void SetReadDeadline(base::TimePoint deadline) override { deadline_ = deadline; }

 private:
  SocketConn& conn_;
  base::Clock& clock_;
  base::TimePoint deadline_{};
};

using LogoProgress = std::function<void(const std::string& part, int pct)>;

struct RelayOutcome {
  bool ok = false;
  std::string message;  // the service's words with its "done"
};

// Relays the service's requests to the pipe until the service says "done", strictly in turn: one
// request, one USB operation, one reply. Returns an error when the socket fails or falls silent
// for 180 s, when a reply cannot be sent (that error unchanged), or with ctx's error once ctx
// ends (the caller makes ctx's end wake a blocked read). USB failures and bad requests are the
// service's to judge: they go back in the reply and the relay goes on. `progress` may be empty;
// it is called on this thread. Read deadlines are set on `clock`.
base::Result<RelayOutcome> RelayLogoWithProgress(const base::Ctx& ctx, relayConn& conn, Pipe& pipe,
                                                 const LogoProgress& progress, const Identity& id,
                                                 base::Clock& clock);

}  // namespace station
