#pragma once
// Reading values out of JSON that others wrote (the services, the phone, files on disk).
//
// nlohmann's own conversion of a number to an integer type casts blindly: a fraction is cut and a
// value outside the type's range is undefined behaviour, so a service answering {"id": 1e300}
// must not reach it. jsonGetTo reads integers only when the type holds them exactly (a whole
// number written as 42.0 included) and refuses anything else as a wrong type, the way a key of
// another type is refused; every other type is read as nlohmann reads it.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace base {

// The integer `j` holds, or nullopt when it is not a number that T holds exactly.
template <class T>
std::optional<T> jsonInteger(const nlohmann::json& j) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using Limits = std::numeric_limits<T>;
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max())) return std::nullopt;
    } else {
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    }
    return static_cast<T>(v);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    // The bounds are powers of two, exact as doubles; the upper one is one past the largest value.
    const double low = static_cast<double>(Limits::min());
    const double past = std::ldexp(1.0, Limits::digits);
    if (!std::isfinite(d) || d != std::trunc(d) || d < low || d >= past) return std::nullopt;
    return static_cast<T>(d);
  }
  return std::nullopt;
}

// j.get_to(out), with integers read by jsonInteger; a number T cannot hold throws nlohmann's
// type_error, as a value of another type does.
template <class T>
void jsonGetTo(const nlohmann::json& j, T& out) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!j.is_number()) {
      j.get_to(out);  // throws the usual type_error
      return;
    }
    auto v = jsonInteger<T>(j);
    if (!v) throw nlohmann::json::type_error::create(302, "number " + j.dump() + " is not a whole number in range", &j);
    out = *v;
  } else {
    j.get_to(out);
  }
}

}  // namespace base
