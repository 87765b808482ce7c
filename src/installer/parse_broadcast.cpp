// Readers of "am broadcast": "Broadcast completed: result=1, data="...", extras: Bundle[...]".
#include <limits>

#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

std::optional<int> ParseBroadcastResult(std::string_view output) {
  // The first match of result=(-?\d+).
  constexpr std::string_view kKey = "result=";
  for (std::size_t at = output.find(kKey); at != std::string_view::npos;
       at = output.find(kKey, at + 1)) {
    std::size_t p = at + kKey.size();
    std::size_t begin = p;
    if (p < output.size() && output[p] == '-') ++p;
    std::size_t digits = p;
    while (p < output.size() && output[p] >= '0' && output[p] <= '9') ++p;
    if (p == digits) continue;
    // A receiver's result code is a 32-bit number; anything longer is not one.
    std::optional<std::int64_t> code = scan::parseInt(output.substr(begin, p - begin));
    if (!code || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(*code);
  }
  return std::nullopt;
}

std::optional<std::string> ParseBroadcastData(std::string_view output) {
  // data="([^"]*)": if the first data=" has no closing quote, no later one can have either.
  constexpr std::string_view kKey = "data=\"";
  std::size_t at = output.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + kKey.size();
  std::size_t end = output.find('"', begin);
  if (end == std::string_view::npos || end == begin) return std::nullopt;
  return std::string(output.substr(begin, end - begin));
}

}  // namespace installer
