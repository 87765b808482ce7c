/*
 * Turns durations and byte strings into text for messages, next to small string helpers. quote and
 * wellFormed both walk their input with utf8At, which gives the length of a whole character or 0;
 * on 0 they deal with one byte and go on at the next. The functions share no state and build new
 * strings.
 */
#include "base/text.hpp"

#include <cstdio>

namespace base {

namespace {

// Writes v / 10^prec with its trailing fractional zeros (and a bare point) removed.
void appendFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  if (prec > 0) {
    // Pads so that at least one digit stands before the point: v = 5 with prec 9 becomes ten
    // digits, split into "0" and "000000005".
    if (static_cast<int>(digits.size()) <= prec) digits.insert(0, prec - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - prec);
    std::string frac = digits.substr(digits.size() - prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += whole;
    if (!frac.empty()) out += "." + frac;
  } else {
    out += digits;
  }
}

}  // namespace

std::string durationText(Duration d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Unsigned magnitude avoids overflow on the most negative value.
  std::uint64_t u = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) out += '-';
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      // Three decimal places turn nanoseconds into microseconds: 1500 gives "1.5".
      appendFraction(out, u, 3);
      out += "\xC2\xB5s";  // µs, as Go prints it
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  // For 90.5 seconds secNs is 30'500'000'000 and mins is 1, which gives "1m30.5s". Minutes are
  // also written when they are 0 but hours are not.
  std::uint64_t secNs = u % 60'000'000'000ULL;
  std::uint64_t mins = u / 60'000'000'000ULL;
  std::uint64_t hours = mins / 60;
  mins %= 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || mins > 0) out += std::to_string(mins) + "m";
  appendFraction(out, secNs, 9);
  out += "s";
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0 when invalid.
int utf8At(std::string_view s, std::size_t i, char32_t& cp) {
  // char may be signed, and then a byte such as 0xC3 would be negative and pass the c < 0x80 test
  // below.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  int len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of s is refused here, before its missing bytes could be read.
  if (i + len > s.size()) return 0;
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
  // which is below 0x80, so this overlong form is refused.
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string wellFormed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const int len = utf8At(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the length the lead byte announced, so what follows survives: E2 41
      // gives U+FFFD and then "A".
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    int len = utf8At(s, i, cp);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if ((cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x2028 && cp <= 0x2029)) {
          // Not printable in Go's sense.
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // Copies the original bytes, so printable non-ASCII characters stay as they are.
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string trimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// With a separator there is always at least one element: "" gives one empty string, and "a,,b"
// split at "," gives "a", "" and "b". With an empty separator the text falls into single bytes,
// not characters, and "" gives no elements.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string cutText(std::string_view s, std::size_t most) {
  if (s.size() <= most) return std::string(s);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // With no room even for the three bytes of the ellipsis, the result is empty rather than over
  // the limit.
  if (most < kEllipsis.size()) return std::string();
  // s is longer than most, so s[end] exists. For "abécde" (7 bytes) and most = 6, end starts at 3,
  // inside the "é", and moves back to 2, giving "ab…" in 5 bytes.
  std::size_t end = most - kEllipsis.size();
  // Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + std::string(kEllipsis);
}

}  // namespace base
