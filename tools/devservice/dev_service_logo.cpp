// The development service's logo socket (see dev_service_logo.hpp).
#include "dev_service_logo.hpp"

#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "dev_service_impl.hpp"

namespace devservice {

namespace {
using namespace std::chrono_literals;
// The 40,000-byte logo goes out in pieces of 16384, 16384 and 7232 bytes, so the write takes three
// requests.
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kReadLimit = 32u << 20;  // a read of 16 MiB comes back as Base64
constexpr auto kWriteLimit = 10s;
constexpr auto kReplyLimit = 90s;  // longer than any read the script asks for
constexpr const char* kLogoPath = "/ws/tamsel-station/logo";

// One request and its reply, in turn; the failure says why the script stops.
struct relayScript {
  // Both references must outlive the script; logoRoutes keeps it on the handler's stack, beside
  // the upgraded socket.
  net::WebSocket& ws;
  base::Clock& clock;
  std::function<void(const Json&)> seeReply;
  std::int64_t seq = 0;
  std::string failure;

  bool send(const Json& j) {
    ws.setWriteDeadline(clock.now() + kWriteLimit);
    if (base::Error err = ws.writeText(j.dump())) {
      failure = "the station's socket failed: " + err.text();
      return false;
    }
    return true;
  }
  bool progress(const char* part, int pct) { return send({{"op", "progress"}, {"part", part}, {"pct", pct}}); }
  // Sends the request with the next seq and returns the station's reply, or none after a failure.
  std::optional<Json> ask(Json request) {
    // Counted up before sending, so the first request is 1. Progress and done messages carry no
    // seq; a full run uses 1 for the backup, 2 to 4 for the write and 5 for the check.
    request["seq"] = ++seq;
    if (!send(request)) return std::nullopt;
    ws.setReadDeadline(clock.now() + kReplyLimit);
    auto msg = ws.read();
    if (!msg.ok()) {
      failure = "the station's socket failed: " + msg.error().text();
      return std::nullopt;
    }
    // With exceptions off, bad JSON becomes a discarded value. It still reaches seeReply, then
    // fails the is_object test below and is reported like a wrong seq.
    Json reply = Json::parse(msg->data, nullptr, false);
    seeReply(reply);
    // A missing seq reads as -1, which cannot match because requests count up from 1.
    if (!reply.is_object() || reply.value("seq", std::int64_t(-1)) != seq) {
      failure = base::cat("the station answered request ", seq, " out of turn");
      return std::nullopt;
    }
    if (!reply.value("ok", false)) {
      failure = base::cat("request ", seq, " failed: ", reply.value("error", std::string()));
      return std::nullopt;
    }
    return reply;
  }
};
}  // namespace

std::string scriptedLogo() {
  std::string bytes(40000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is (1792 + 1) & 0xFF = 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void Service::Impl::logoRoutes(net::Router& r) {
  r.on("GET", kLogoPath, [this](net::ServerExchange& ex) {
    const std::int64_t station = stationOf(ex.request());
    // Refused before the upgrade, while a plain HTTP 401 can still be sent.
    if (station == 0) {
      see("socket-refused", 0, kLogoPath);
      detail::respondJson(ex, 401, {{"detail", "this computer is not signed in to Tamsel Vaze"}});
      return;
    }
    auto upgraded = ex.upgrade(kReadLimit);
    if (!upgraded.ok()) return;
    net::WebSocket& ws = **upgraded;
    ws.closeWhenDone(ex.stopContext());
    ws.setReadDeadline(opt.clock->now() + kReplyLimit);
    auto hello = ws.read();
    if (!hello.ok()) return;
    see("logo-hello", station, Json::parse(hello->data, nullptr, false));
    log(base::cat("station ", station, ": logo relay opened (", ex.request().query, ")"));

    relayScript s{ws, *opt.clock, [&](const Json& reply) { see("logo-reply", station, reply); }};
    const std::string logo = scriptedLogo();
    // The chain stops at the first step that fails, which leaves its reason in s.failure for the
    // done message.
    bool ok = s.progress("backup", 0) && s.ask({{"op", "in"}, {"length", 4096}, {"timeout_ms", 500}}) &&
              s.progress("backup", 100);
    for (std::size_t at = 0; ok && at < logo.size(); at += kChunk) {
      std::string piece = logo.substr(at, kChunk);
      auto reply = s.ask({{"op", "out"}, {"b64", crypto::base64(piece)}});
      // A missing n reads as 0, which no piece matches since each holds at least one byte. When
      // ask itself failed, its own reason is kept.
      if (reply && reply->value("n", std::size_t(0)) != piece.size()) s.failure = "the phone took part of a piece";
      // The percentage counts bytes the station has accepted, rounded down: 16384 * 100 / 40000
      // gives 40, then 81, then 100.
      ok = reply && s.failure.empty() &&
           s.progress("write", static_cast<int>((at + piece.size()) * 100 / logo.size()));
    }
    ok = ok && s.progress("check", 0) && s.ask({{"op", "in"}, {"length", 64}}) && s.progress("check", 100);
    Json done = {{"op", "done"}, {"ok", ok}};
    done["message"] = ok ? std::string("The new logo is on the phone.") : "The phone did not take the logo: " + s.failure;
    see("logo-done", station, {{"ok", ok}, {"message", done["message"]}});
    log(base::cat("station ", station, ": logo relay done: ", done["message"].get<std::string>()));
    if (s.send(done)) {
      // The station closes once it has the answer; wait for that, briefly.
      ws.setReadDeadline(opt.clock->now() + 5s);
      (void)ws.read();
    }
  });
}

}  // namespace devservice
