#pragma once
// Reading values out of JSON that others wrote (the services, the phone, files on disk).
//
// Every JSON text from outside enters through readJson. nlohmann's parser does not recurse, but
// copying, comparing, dumping and destroying a value do, one stack frame per level (Windows
// threads have small stacks), and a parse that fails late has already built what came before:
// an unclosed "[[[[..." costs about 80 bytes of memory per byte received. readJson therefore
// scans the text first and refuses, before any value is built, a text longer than the caller's
// limit (sized by each caller to its real answers) or one nesting deeper than kJsonDepth.
// Pure and thread-safe; callers (and the fuzz targets, which enter through the same decode
// functions) pass the bytes exactly as received.
//
// nlohmann's own conversion of a number to an integer type casts blindly: a fraction is cut and a
// value outside the type's range is undefined behaviour, so a service answering {"id": 1e300}
// must not reach it. jsonGetTo reads integers only when the type holds them exactly (a whole
// number written as 42.0 included) and refuses anything else as a wrong type, the way a key of
// another type is refused; every other type is read as nlohmann reads it.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

// Levels of arrays and objects a JSON text may open. The station's own messages and the service's
// answers need fewer than 16; 64 leaves room for payloads the station only carries and stays far
// below what a recursive destructor can reach on a 1 MiB Windows thread stack.
inline constexpr int kJsonDepth = 64;

// One JSON value parsed from `text`. Fails without building anything when `text` is longer than
// `maxBytes` ("more than N bytes") or opens more than kJsonDepth levels ("nested deeper than 64
// levels"), and otherwise when it is not one JSON text in UTF-8 (nlohmann's own message). Callers
// put the words of their own answer in front of the error.
Result<nlohmann::json> readJson(std::string_view text, std::size_t maxBytes);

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
