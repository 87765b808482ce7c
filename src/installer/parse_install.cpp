#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

Verdict InstallSucceeded(std::string_view output) {
  std::string_view text = scan::trim(output);
  // A refusal wins over a "Success" elsewhere: the package manager may report one split of a
  // bundle as installed and the next as refused.
  scan::Lines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (line.starts_with("Failure") || line.starts_with("Error")) return {false, std::string(line)};
  }
  if (scan::contains(text, "Success")) return {true, ""};
  if (!text.empty()) return {false, std::string(text)};
  return {false, "adb said nothing at all"};
}

}  // namespace installer
