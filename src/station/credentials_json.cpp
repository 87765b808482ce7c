// The sign-in's JSON form, apart from where it is kept: the service sends it and the store keeps it
// in this form.
#include "station/credentials.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace station {

namespace {
// A sign-in is seven short keys; the pairing answer that carries it is read with the client's
// answer limit, which this matches.
constexpr std::size_t kSignInLimit = 64u << 10;
}  // namespace

std::string Credentials::toJson() const {
  nlohmann::json j = {{"station_token", Token},   {"station_id", StationID},       {"station_name", StationName},
                      {"account_name", AccountName}, {"dealer_number", DealerNumber}, {"host", Host},
                      {"person", Person}};
  // Names can hold broken UTF-8; replacing it keeps dump from throwing, so a sign-in can still be
  // saved.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<Credentials> Credentials::fromJson(std::string_view text) {
  auto parsed = base::readJson(text, kSignInLimit);
  if (!parsed.ok()) return base::Error::wrap("the sign-in is not a JSON object", parsed.error());
  return fromValue(*parsed);
}

bool tokenSendable(std::string_view token) {
  if (token.empty() || token.size() > kMostTokenBytes) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

base::Result<Credentials> Credentials::fromValue(const nlohmann::json& j) {
  if (!j.is_object()) return base::Error("the sign-in is not a JSON object");
  Credentials c;
  try {
    auto get = [&](const char* key, auto& field) {
      if (j.contains(key) && !j[key].is_null()) base::jsonGetTo(j[key], field);
    };
    get("station_token", c.Token);
    get("station_id", c.StationID);
    get("station_name", c.StationName);
    get("account_name", c.AccountName);
    get("dealer_number", c.DealerNumber);
    get("host", c.Host);
    get("person", c.Person);
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("the sign-in has a wrong value: ") + e.what());
  }
  // Saved, such a token would fail every request and every start after it.
  if (!c.Token.empty() && !tokenSendable(c.Token))
    return base::Error(base::cat("the station token cannot be sent (", c.Token.size(), " bytes)"));
  return c;
}

}  // namespace station
