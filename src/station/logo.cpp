#include "station/logo.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
constexpr auto kMinRead = std::chrono::milliseconds(100);
constexpr auto kMaxRead = std::chrono::seconds(60);
// A reply goes out within 15 s plus 10 s for every MiB it holds: a full 16 MiB "in" (22 MB of
// Base64) has 228 s, enough for an uplink of about 1 Mbit/s; in a flat 15 s it would need 12 Mbit/s.
constexpr auto kReplyWriteLimit = std::chrono::seconds(15);
constexpr auto kReplyWritePerMiB = std::chrono::milliseconds(10000);
constexpr std::uint64_t kMiB = 1024 * 1024;
// A relay request comes on a socket dialled like the session's, with its read limit.
constexpr std::size_t kRelayMessageLimit = kFrameLimit;
constexpr const char* kLogoSocket = "/ws/tamsel-station/logo?job=";


}  // namespace

base::Result<nlohmann::json> readRelayMessage(std::string_view text) {
  auto parsed = base::readJson(text, kRelayMessageLimit);
  if (!parsed.ok()) return base::Error::wrap("a message that is not JSON", parsed.error());
  return std::move(*parsed);
}

base::Result<relayRequest> decodeRequest(const nlohmann::json& j) {
  if (!j.is_object()) return base::Error("a request that is not a JSON object");
  relayRequest r;
  std::string bad;
  auto present = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& out) {
    if (const nlohmann::json* v = present(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else if (bad.empty()) bad = key;
    }
  };
  auto number = [&](const char* key, std::int64_t& out) {
    if (const nlohmann::json* v = present(key)) {
      if (auto n = base::jsonInteger<std::int64_t>(*v)) out = *n;
      else if (bad.empty()) bad = key;
    }
  };
  text("op", r.Op);
  number("seq", r.Seq);
  text("b64", r.B64);
  number("length", r.Length);
  number("timeout_ms", r.TimeoutMS);
  if (const nlohmann::json* v = present("ok")) {
    if (v->is_boolean()) r.OK = v->get<bool>();
    else if (bad.empty()) bad = "ok";
  }
  text("message", r.Message);
  text("part", r.Part);
  number("pct", r.Pct);
  if (!bad.empty()) return base::Error(base::cat("the request's \"", bad, "\" has the wrong type"));
  return r;
}

namespace {

nlohmann::ordered_json reply(std::int64_t seq, bool ok, const std::string& error) {
  nlohmann::ordered_json r;
  r["seq"] = seq;
  r["ok"] = ok;
  if (!error.empty()) r["error"] = error;
  return r;
}

nlohmann::ordered_json readReply(Pipe& pipe, const relayRequest& req) {
  // Refused before the pipe is touched: 0 and 16777217 both fail, 1 and 16777216 pass.
  if (req.Length < 1 || req.Length > maxRelayRead) return reply(req.Seq, false, base::cat("bad read length ", req.Length));
  auto bytes = pipe.Read(static_cast<std::size_t>(req.Length), clampReadTimeout(req.TimeoutMS));
  if (!bytes.ok()) return reply(req.Seq, false, "USB " + bytes.error().text());
  nlohmann::ordered_json r = reply(req.Seq, true, "");
  // A read that succeeds with no bytes is answered with ok true and no "b64" key.
  if (!bytes->empty()) r["b64"] = crypto::base64(*bytes);
  return r;
}

nlohmann::ordered_json writeReply(Pipe& pipe, const relayRequest& req) {
  std::optional<std::string> bytes = crypto::fromBase64(req.B64);
  if (!bytes) return reply(req.Seq, false, "bad data from the server");
  std::size_t written = 0;
  // The count in `written` is sent only on success; a failed write reports just the error text.
  if (base::Error err = pipe.Write(*bytes, written)) return reply(req.Seq, false, "USB " + err.text());
  nlohmann::ordered_json r;
  r["seq"] = req.Seq;
  r["ok"] = true;
  r["n"] = written;
  return r;
}
}  // namespace

const std::vector<std::string>& logoParts() {
  static const std::vector<std::string> parts = {"backup", "write", "check"};
  return parts;
}

bool isLogoPart(std::string_view part) {
  const auto& parts = logoParts();
  return std::find(parts.begin(), parts.end(), part) != parts.end();
}

// Brings a timeout into range: 0 or a negative value gives 100 ms, 2500 stays 2500 ms, and 90000
// gives 60 s.
base::Duration clampReadTimeout(std::int64_t ms) {
  // Compared in milliseconds first, so that no service value can overflow the duration.
  if (ms < kMinRead.count()) return kMinRead;
  if (ms > std::chrono::duration_cast<std::chrono::milliseconds>(kMaxRead).count()) return kMaxRead;
  return std::chrono::milliseconds(ms);
}

base::Error socketRelayConn::ReadJSON(nlohmann::json& out) {
  auto text = conn_.read(deadline_);
  if (!text.ok()) return text.error();
  auto parsed = readRelayMessage(*text);
  if (!parsed.ok()) return parsed.error();
  out = std::move(*parsed);
  return base::Error();
}

base::Duration relayReplyLimit(std::size_t bytes) {
  // In whole milliseconds, rounded down: a reply of a few hundred bytes keeps exactly 15 s.
  std::uint64_t ms = static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(kReplyWritePerMiB.count()) / kMiB;
  return kReplyWriteLimit + std::chrono::milliseconds(ms);
}

base::Error socketRelayConn::WriteJSON(const nlohmann::ordered_json& value) {
  std::string text = value.dump();
  return conn_.write(text, clock_.now() + relayReplyLimit(text.size()));
}

base::Result<RelayOutcome> RelayLogoWithProgress(const base::Ctx& ctx, relayConn& conn, Pipe& pipe,
                                                 const LogoProgress& progress, const Identity& id,
                                                 base::Clock& clock) {
  nlohmann::ordered_json hello;
  hello["op"] = "hello";
  hello["pid"] = id.PID;
  hello["vid"] = id.VID;
  if (base::Error err = conn.WriteJSON(hello)) return base::Error::wrap("could not start the logo write", err);
  while (!ctx->done()) {
    // Renewed for each message, so the limit applies to the service's silence and not to the
    // length of the whole write.
    conn.SetReadDeadline(clock.now() + relayReadWait);
    nlohmann::json raw;
    base::Error readErr = conn.ReadJSON(raw);
    if (ctx->done()) break;  // the read was woken by the job's end
    // A failed read and a request that cannot be decoded take the same way out: both end the
    // relay, since there is no usable "seq" to answer.
    base::Result<relayRequest> req = readErr ? base::Result<relayRequest>(readErr) : decodeRequest(raw);
    if (!req.ok()) return base::Error::wrap("the connection to Tamsel Vaze ended during the logo write", req.error());
    nlohmann::ordered_json answer;
    if (req->Op == "in") {
      answer = readReply(pipe, *req);
    } else if (req->Op == "out") {
      answer = writeReply(pipe, *req);
    } else if (req->Op == "done") {
      return RelayOutcome{req->OK, req->Message};
    } else if (req->Op == "progress") {
      // Unknown parts are ignored. The percentage is clamped while still 64 bits wide, so the cast
      // to int cannot overflow: 130 becomes 100. Progress gets no reply, hence the continue.
      if (progress && isLogoPart(req->Part)) progress(req->Part, static_cast<int>(std::clamp<std::int64_t>(req->Pct, 0, 100)));
      continue;
    } else {
      answer = reply(req->Seq, false, "unknown op");
    }
    if (base::Error err = conn.WriteJSON(answer)) return err;
  }
  return ctx->err();
}

// Turns a failed pipe opening into a result by asking for the phone's presence. Present with
// another driver asks for the setup guide; present with WinUSB, or an unknown presence, is a
// fault; a phone that is not present gets only the error and step.
Result Jobs::pipeNotReady(const base::Error& err, const Identity& id) {
  Result r;
  r.Error = err.text();
  r.Step = "backup";
  if (!platform) {
    r.Fault = true;
    return r;
  }
  auto states = platform->Presence({id});
  // The size check also protects front() below from an empty list.
  if (!states.ok() || states->size() != 1) {
    r.Fault = true;
  } else if (const IdentityState& st = states->front(); st.Present) {
    if (base::toLower(st.Driver) == "winusb") {
      r.Fault = true;
    } else {
      r.guide = "logo_needs_setup";
    }
  }
  return r;
}

Result Jobs::logo(const base::Ctx& ctx, std::int64_t jobID) {
  std::string step = "backup";
  JobEvent start;
  start.Steps = logoParts();
  start.Step = step;
  emit(jobID, start);

  const std::string askLead = "could not ask Tamsel Vaze which USB mode the logo uses: ";
  if (!api) return stopped(step, askLead + "this station is not connected to Tamsel Vaze");
  auto ids = api->identities(ctx);
  if (!ids.ok()) return stopped(step, askLead + ids.error().text());
  std::optional<Identity> logoID;
  // The first "logo" identity wins and later entries are not decoded, but an unreadable entry
  // before it stops the job.
  for (const Json& j : *ids) {
    auto id = Identity::fromJson(j);
    if (!id.ok()) return stopped(step, askLead + id.error().text());
    if (id->Purpose == "logo") {
      logoID = *id;
      break;
    }
  }
  if (!logoID) return stopped(step, "Tamsel Vaze lists no logo mode for this phone");
  if (!platform) return stopped(step, "this program cannot reach USB devices on this computer");

  auto opened = platform->OpenPipe(*logoID);
  if (!opened.ok()) return pipeNotReady(opened.error(), *logoID);
  std::unique_ptr<Pipe> pipe = std::move(*opened);
  // Closes the pipe on every return from here on; declared after `pipe`, it is destroyed first,
  // while the pipe still exists.
  struct closer {
    Pipe& p;
    ~closer() { (void)p.Close(); }
  } closePipe{*pipe};

  auto conn = api->dial(ctx, base::cat(kLogoSocket, jobID));
  if (!conn.ok()) return stopped(step, "could not reach Tamsel Vaze for the logo: " + conn.error().text());
  SocketConn& sock = **conn;
  // The socket is the one thing the relay blocks on: the job's end must wake it.
  base::DoneRegistration wake = ctx->onDone([&sock] { sock.cancel(); });
  socketRelayConn relay(sock, clock());
  auto out = RelayLogoWithProgress(
      ctx, relay, *pipe,
      [&](const std::string& part, int pct) {
        // Remembered so that an error after this point is reported under the part under way, not
        // under "backup".
        step = part;
        JobEvent e;
        e.Step = part;
        e.Pct = pct;
        emit(jobID, e);
      },
      *logoID, clock());
  // The wake-up is dropped before the normal close, as the relay no longer has a read to
  // interrupt.
  wake.reset();
  (void)sock.close(1000, clock().now() + std::chrono::seconds(2));
  if (!out.ok()) return stopped(step, out.error().text());
  Result r;
  r.OK = out->ok;
  r.Data = Json{{"message", out->message}};
  // The service ended the write itself but reported failure: its own message becomes the error.
  if (!out->ok) {
    r.Error = out->message;
    r.Step = step;
    r.Fault = true;
  }
  return r;
}

}  // namespace station
