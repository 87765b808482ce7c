/*
 * Turns the service's JSON answer into a PairStart by looking up each key on its own. The two
 * helpers give an empty string or zero seconds where a key is missing or mistyped, so one bad
 * field does not spoil the others.
 */
#include "station/pair_answer.hpp"

#include <algorithm>
#include <cstdint>

namespace station {

namespace {

std::string stringOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::chrono::seconds secondsOf(const Json& j, const char* key) {
  constexpr std::int64_t kMost = 7 * 24 * 3600;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::chrono::seconds(0);
  std::int64_t s = 0;
  if (it->is_number_float()) {
    // Compared as a double first: converting one outside int64's range is undefined.
    double d = it->get<double>();
    // Cut down before the cast: 1e300 becomes 604800, and 2.9 becomes 2.
    s = d > 0 ? static_cast<std::int64_t>(std::min(d, static_cast<double>(kMost))) : 0;
  } else if (it->is_number_unsigned()) {
    // Compared as unsigned, because 2^63 cast straight to int64 would be negative and end as 0
    // instead of seven days.
    s = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMost));
  } else {
    s = it->get<std::int64_t>();
  }
  return std::chrono::seconds(std::clamp<std::int64_t>(s, 0, kMost));
}

}  // namespace

PairStart readPairStart(const Json& answer) {
  PairStart p;
  if (!answer.is_object()) return p;
  p.UserCode = stringOf(answer, "user_code");
  p.DeviceCode = stringOf(answer, "device_code");
  p.Page = stringOf(answer, "verification_uri_complete");
  p.Interval = secondsOf(answer, "interval");
  p.ExpiresIn = secondsOf(answer, "expires_in");
  return p;
}

}  // namespace station
