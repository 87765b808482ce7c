// Pairing as the station runs it (Client::SignIn): the service's answer to pair/start, then its
// answers to each poll, through the client's request path. Pieces: the start answer, then one per
// poll ("400 {"error": "authorization_pending"}" and the like); see client_rig.hpp.
// What must hold: the pairing ends (with a sign-in or an error that says why); a sign-in is only
// ever the one saved, it carries a token the station can send, and the station never waits longer
// for its first poll than the code it was given lives.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "fuzz/client_rig.hpp"
#include "support/client_peer.hpp"

namespace {

// The code's life as the start answer gives it, when it is a plain number of seconds in range.
std::optional<base::Duration> codeLife(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("expires_in")) return std::nullopt;
  const auto& v = j["expires_in"];
  if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_integer() && v.get<std::int64_t>() <= 0) return std::nullopt;
  const auto s = v.get<std::uint64_t>();
  if (s > 7u * 24 * 3600) return std::nullopt;
  return std::chrono::seconds(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::vector<fuzz::Answer> answers = fuzz::answersOf(in);
  if (answers.empty()) return 0;
  const fuzz::Answer start = answers.front();

  fuzz::ClientRun run(std::move(answers));
  const base::TimePoint began = run.rush.clock().now();
  auto signedIn = station::ClientTestPeer::SignIn(*run.client, run.ctx());
  const std::vector<fuzz::Request> requests = run.http->requests();

  fuzz::require(!requests.empty() && requests.front().url == std::string(fuzz::ClientRun::kHost) +
                                                               "/api/v1/tamsel-station/pair/start",
                "a pairing starts with pair/start");
  if (!signedIn.ok()) {
    fuzz::require(!signedIn.error().text().empty(), "a pairing that fails says why");
  } else {
    auto saved = run.store.Load();
    fuzz::require(saved.ok() && saved->has_value(), "an approved sign-in is saved");
    fuzz::require((*saved)->toJson() == signedIn->toJson(), "the sign-in used is the one saved");
    fuzz::require(fuzz::sendableToken(signedIn->Token), "a saved token is one the station can send");
    fuzz::require(signedIn->Host == fuzz::ClientRun::kHost, "a sign-in belongs to the service that gave it");
    // What the store keeps must read back as the same sign-in on the next start.
    auto again = station::Credentials::fromJson(signedIn->toJson());
    fuzz::require(again.ok() && again->toJson() == signedIn->toJson(), "a saved sign-in reads back the same");
  }
  if (start.status >= 200 && start.status <= 299) {
    if (auto life = codeLife(start.body); life && requests.size() > 1) {
      // Five seconds is the station's own interval when the service names none.
      const base::Duration most = std::max<base::Duration>(*life, std::chrono::seconds(5));
      fuzz::require(requests[1].at - began <= most, "the first poll comes before the code runs out");
    }
  }
  return 0;
}
