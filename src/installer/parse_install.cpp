#include <optional>

#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

namespace {

// The package manager's own verdict, when the output holds one.
std::optional<Verdict> statedVerdict(std::string_view text) {
  // A refusal wins over a "Success" elsewhere: the package manager may report one split of a
  // bundle as installed and the next as refused.
  scan::Lines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (line.starts_with("Failure") || line.starts_with("Error")) return Verdict{false, std::string(line)};
    // adb 29 and newer word a refused streamed install on standard error themselves:
    // "adb: failed to install <file>: Failure [REASON: words]". The phone's own words are the
    // verdict; what adb says around them names only the staged file.
    if (line.starts_with("adb: failed to install")) {
      std::size_t at = line.find("Failure");
      return Verdict{false, std::string(at == std::string_view::npos ? line : line.substr(at))};
    }
    if (line.starts_with("adb: error:") || line.starts_with("error:")) return Verdict{false, std::string(line)};
  }
  if (scan::contains(text, "Success")) return Verdict{true, ""};
  return std::nullopt;
}

}  // namespace

bool InstallVerdictStated(std::string_view output) { return statedVerdict(scan::trim(output)).has_value(); }

Verdict InstallSucceeded(std::string_view output) {
  std::string_view text = scan::trim(output);
  if (std::optional<Verdict> v = statedVerdict(text)) return *std::move(v);
  if (!text.empty()) return {false, std::string(text)};
  return {false, "adb said nothing at all"};
}

}  // namespace installer
