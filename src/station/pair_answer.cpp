#include "station/pair_answer.hpp"

#include <algorithm>
#include <cstdint>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace station {

namespace {

constexpr std::int64_t kMostSeconds = 7 * 24 * 3600;

base::Error readString(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error(base::cat("\"", key, "\" is not a text"));
  out = it->get<std::string>();
  return {};
}

base::Error readSeconds(const Json& j, const char* key, std::chrono::seconds& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  auto s = base::jsonInteger<std::int64_t>(*it);
  if (!s) return base::Error(base::cat("\"", key, "\" is not a whole number of seconds"));
  out = std::chrono::seconds(std::clamp<std::int64_t>(*s, 0, kMostSeconds));
  return {};
}

}  // namespace

PairStart readPairStart(const Json& answer) {
  auto p = decodePairStart(answer);
  return p.ok() ? std::move(*p) : PairStart{};
}

base::Result<PairStart> decodePairStart(const Json& answer) {
  if (!answer.is_object()) return base::Error("the answer is not a JSON object");
  PairStart p;
  for (base::Error err : {readString(answer, "user_code", p.UserCode), readString(answer, "device_code", p.DeviceCode),
                          readString(answer, "verification_uri_complete", p.Page),
                          readSeconds(answer, "interval", p.Interval), readSeconds(answer, "expires_in", p.ExpiresIn)}) {
    if (err) return err;
  }
  return p;
}

}  // namespace station
