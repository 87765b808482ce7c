// The sign-in's JSON form, apart from where it is kept: the service sends it and the store keeps it
// in this form.
#include "station/credentials.hpp"

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace station {

std::string Credentials::toJson() const {
  nlohmann::json j = {{"station_token", Token},   {"station_id", StationID},       {"station_name", StationName},
                      {"account_name", AccountName}, {"dealer_number", DealerNumber}, {"host", Host},
                      {"person", Person}};
  // Names can hold broken UTF-8; replacing it keeps dump from throwing, so a sign-in can still be
  // saved.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<Credentials> Credentials::fromJson(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  // The parse reports bad text as a discarded value, not an exception; an array or a bare string
  // is valid JSON but is refused too.
  if (j.is_discarded() || !j.is_object()) return base::Error("the sign-in is not a JSON object");
  Credentials c;
  try {
    auto get = [&](const char* key, auto& field) {
      // A missing or null key leaves the field's default, so an answer without "host" yields an
      // empty Host and is no error.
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
  // An empty token passes here; FileStore::Load is what treats it as no saved sign-in.
  return c;
}

}  // namespace station
