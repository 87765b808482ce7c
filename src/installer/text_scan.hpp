#pragma once
// Small scanning helpers shared by the phone-output parsers (internal to the installer).
//
// Everything here works on views into the caller's text and never allocates, so a parser can walk a
// large dumpsys output line by line cheaply. All of them are total: any byte sequence is fine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace installer::scan {

// Go's ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The lines of a text split at each line feed, as Go's strings.Split(text, "\n") gives them: an
// empty text is one empty line, and a text ending in a line feed ends with an empty line.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // The next line (without its line feed), or nullopt after the last one.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    std::size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    std::string_view line = rest_.substr(0, nl);
    rest_.remove_prefix(nl + 1);
    return line;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// White-space separated fields of a line, as Go's strings.Fields gives them.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  std::optional<std::string_view> next() {
    std::size_t b = 0;
    while (b < rest_.size() && isSpace(rest_[b])) ++b;
    if (b == rest_.size()) return std::nullopt;
    std::size_t e = b;
    while (e < rest_.size() && !isSpace(rest_[e])) ++e;
    std::string_view field = rest_.substr(b, e - b);
    rest_.remove_prefix(e);
    return field;
  }

 private:
  std::string_view rest_;
};

constexpr bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// A decimal integer as Go's strconv.Atoi reads it: an optional sign, then one or more digits and
// nothing else; nullopt when that is not the text or the value does not fit.
std::optional<std::int64_t> parseInt(std::string_view s);

}  // namespace installer::scan
