/*
 * Turns dotted version texts into lists of numbers and compares two such lists from the left,
 * splitting the installed text first so that an absent app is reported before an unreadable
 * requirement.
 */
#include <algorithm>

#include "base/text.hpp"
#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

base::Result<std::vector<std::int64_t>> splitVersion(std::string_view version) {
  std::string_view text = scan::trim(version);
  if (text.empty()) return base::Error("the app is not installed");
  std::vector<std::int64_t> numbers;
  // The piece after the last dot ends the loop: find gives npos, and substr(0, npos) takes the
  // whole rest.
  for (;;) {
    std::size_t dot = text.find('.');
    std::optional<std::int64_t> n = scan::parseInt(scan::trim(text.substr(0, dot)));
    if (!n) return base::Error(base::cat("cannot read ", base::quote(scan::trim(version)), " as a version"));
    numbers.push_back(*n);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

Verdict CompareVersion(std::string_view installed, std::string_view needed) {
  base::Result<std::vector<std::int64_t>> have = splitVersion(installed);
  if (!have.ok()) return {false, have.error().text()};
  base::Result<std::vector<std::int64_t>> want = splitVersion(needed);
  if (!want.ok()) return {false, want.error().text()};
  bool pass = true;  // all equal
  for (std::size_t i = 0; i < std::max(have->size(), want->size()); ++i) {
    // The shorter list counts as padded with zeros, so 2.1 equals 2.1.0, while 2.10 beats 2.9.5
    // because 10 > 9 decides at the second part.
    std::int64_t h = i < have->size() ? (*have)[i] : 0;
    std::int64_t w = i < want->size() ? (*want)[i] : 0;
    if (h != w) {
      pass = h > w;
      break;
    }
  }
  return {pass, base::cat(installed, " (needs ", needed, " or newer)")};
}

}  // namespace installer
