/*
 * Reads a whole string as a signed decimal; the plus sign is dropped by hand because
 * std::from_chars takes only a minus, and leftover characters or overflow give nullopt.
 */
#include "installer/text_scan.hpp"

#include <charconv>

namespace installer::scan {

std::optional<std::int64_t> parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;  // "+-5" is not a number
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace installer::scan
