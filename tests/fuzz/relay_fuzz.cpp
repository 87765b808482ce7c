// The logo relay's requests (RelayLogoWithProgress over the relay's own socket reader): each piece
// is one message the service sends on the relay socket; the phone's pipe answers every read with
// bytes and takes every write. After the last message the socket ends.
// What must hold: the relay ends (with the service's "done" or an error that says why); it asks the
// pipe for no read outside 1 byte..16 MiB and writes only what the request carried; every reply
// is a JSON object whose "seq" is the request's own number, as the service wrote it; progress stays
// within 0..100 for a known part.
#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "crypto/digest.hpp"
#include "fuzz/client_rig.hpp"
#include "station/logo.hpp"

namespace {

class EchoPipe final : public station::Pipe {
 public:
  base::Error Close() override { return {}; }
  base::Result<std::string> Read(std::size_t count, base::Duration limit) override {
    fuzz::require(count >= 1 && count <= static_cast<std::size_t>(station::maxRelayRead),
                  "a pipe read asks for 1 byte to 16 MiB");
    fuzz::require(limit >= std::chrono::milliseconds(100) && limit <= std::chrono::seconds(60),
                  "a pipe read waits 100 ms to 60 s");
    // A phone answers a long read with what it has: a short packet.
    return std::string(std::min<std::size_t>(count, 64), '\x5a');
  }
  base::Error Write(std::string_view bytes, std::size_t& written) override {
    written = bytes.size();
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::vector<std::string> messages;
  while (!in.empty()) messages.emplace_back(in.piece());
  fuzz::ScriptedSocket socket(std::move(messages));
  base::ManualClock clock;
  station::socketRelayConn conn(socket, clock);
  EchoPipe pipe;
  station::Identity id;
  id.VID = 0x0482;
  id.PID = 0x0aa4;
  id.Purpose = "logo";
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  auto outcome = station::RelayLogoWithProgress(
      ctx, conn, pipe,
      [](const std::string& part, int pct) {
        fuzz::require(station::isLogoPart(part), "progress names a part of the logo write");
        fuzz::require(pct >= 0 && pct <= 100, "progress stays within 0..100");
      },
      id, clock);
  cancel();
  if (!outcome.ok()) fuzz::require(!outcome.error().text().empty(), "a relay that fails says why");

  const auto replies = socket.written();
  fuzz::require(!replies.empty() && replies.front().after == SIZE_MAX, "the relay greets the service first");
  std::size_t writes = 0;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    fuzz::require(replies[i].after != SIZE_MAX, "a reply answers a request");
    const std::string& request = socket.messages()[replies[i].after];
    auto r = nlohmann::json::parse(replies[i].text, nullptr, false);
    fuzz::require(r.is_object() && r.contains("seq") && r.contains("ok"), "a reply is an object with seq and ok");
    auto q = nlohmann::json::parse(request, nullptr, false);
    fuzz::require(q.is_object(), "only a request that reads is answered");
    const auto seq = q.find("seq");
    if (seq == q.end() || seq->is_null()) {
      fuzz::require(r["seq"].dump() == "0", "a request without seq is answered as seq 0");
    } else {
      // The number the request's seq reads as (a whole number may be written 1E3 or 1000.0), compared
      // by its integer: nlohmann finds -1 equal to 18446744073709551615.
      const auto asked = base::jsonInteger<std::int64_t>(*seq);
      const auto told = base::jsonInteger<std::int64_t>(r["seq"]);
      fuzz::require(asked && told && *asked == *told && r["seq"].is_number_integer(),
                    "a reply carries the request's seq as the integer it reads as");
    }
    if (r["ok"] == true && q.value("op", "") == "out") {
      fuzz::require(writes < pipe.writes.size(), "a write that succeeded reached the pipe");
      auto b64 = q.find("b64");
      const std::string sent = b64 != q.end() && b64->is_string() ? b64->get<std::string>() : std::string();
      auto bytes = crypto::fromBase64(sent);
      fuzz::require(bytes && *bytes == pipe.writes[writes], "the pipe gets exactly the bytes the request carried");
      ++writes;
    }
  }
  fuzz::require(writes == pipe.writes.size(), "the pipe gets no write that was not asked for");
  return 0;
}
