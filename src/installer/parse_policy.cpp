// Readers of "dumpsys device_policy", "appops get" and "dumpsys account".
#include <limits>

#include "base/text.hpp"
#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

Verdict ParseDeviceOwner(std::string_view dumpsys, std::string_view expectedPackage) {
  // The owner's admin component, name and package follow the heading within a few lines.
  constexpr int kBlockLines = 6;  // the heading and five after it
  scan::Lines lines(dumpsys);
  std::optional<std::string_view> line = lines.next();
  while (line && !scan::contains(*line, "Device Owner:")) line = lines.next();
  if (!line) return {false, "no device owner is set on this phone"};
  // An empty package name would be found in any block; it never names our app.
  if (!expectedPackage.empty()) {
    for (int i = 0; i < kBlockLines && line; ++i, line = lines.next()) {
      if (scan::contains(*line, expectedPackage)) return {true, std::string(scan::trim(*line))};
    }
  }
  return {false, "a device owner is set, but it is not our app"};
}

std::string firstLineContaining(std::string_view text, std::string_view needle) {
  scan::Lines lines(text);
  while (auto line = lines.next()) {
    if (scan::contains(*line, needle)) return std::string(*line);
  }
  return std::string(text);
}

Verdict ParseAppop(std::string_view output) {
  std::string text(scan::trim(output));
  std::string lower = base::toLower(text);
  if (scan::contains(lower, "deny") || scan::contains(lower, "ignore")) return {false, text};
  if (scan::contains(lower, "allow")) return {true, text};
  if (scan::contains(lower, "no operations")) {
    return {true, "not set either way (counts as allowed on this handset)"};
  }
  if (text.empty()) return {false, "the phone answered nothing"};
  return {false, text};  // "default" and anything else unknown: not known to be allowed
}

namespace {

// \s of the account-count pattern (RE2): tab, line feed, form feed, carriage return, space.
bool isPatternSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

int ParseAccountCount(std::string_view dumpsys) {
  // The first match of (?m)^\s*Accounts:\s*(\d+), without a regular-expression engine: the
  // output can be long and this stays linear. A match starts at a line start; the white space
  // after it may run over several lines.
  constexpr std::string_view kLabel = "Accounts:";
  const std::size_t n = dumpsys.size();
  std::size_t start = 0;  // a line start
  for (;;) {
    std::size_t p = start;
    while (p < n && isPatternSpace(dumpsys[p])) ++p;
    // Every later line start inside that run of white space reaches the same p, so a failure
    // here is a failure for all of them: look on from p.
    std::size_t resume = p;
    if (dumpsys.substr(p).starts_with(kLabel)) {
      p += kLabel.size();
      while (p < n && isPatternSpace(dumpsys[p])) ++p;
      std::size_t digits = p;
      while (p < n && dumpsys[p] >= '0' && dumpsys[p] <= '9') ++p;
      if (p > digits) {
        std::optional<std::int64_t> count = scan::parseInt(dumpsys.substr(digits, p - digits));
        if (!count || *count > std::numeric_limits<int>::max()) return -1;
        return static_cast<int>(*count);
      }
    }
    std::size_t nl = dumpsys.find('\n', resume);
    if (nl == std::string_view::npos) return -1;
    start = nl + 1;
  }
}

}  // namespace installer
