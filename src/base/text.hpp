#pragma once
// Texts the messages rely on: Go's duration and %q forms, and small string helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/clock.hpp"

namespace base {

// Go's Duration.String(): "0s", "500ms", "1.5s", "30s", "1m0s", "10m0s", "2h0m0s".
std::string durationText(Duration d);
// Go's %q of a string: double-quoted, with Go's escapes.
std::string quote(std::string_view s);
// Go's %v of a boolean.
inline const char* boolText(bool b) { return b ? "true" : "false"; }

// `s` when it has at most `most` bytes, else its longest start that ends on a whole UTF-8
// character and leaves room for "…", with "…" after it (at most `most` bytes in all). For texts
// from outside that the dealer is shown: cut where they come in, to what a screen shows.
std::string cutText(std::string_view s, std::size_t most);

// `s` with U+FFFD in place of each byte that does not begin a whole UTF-8 character (one cut
// short, an overlong form, a surrogate, past U+10FFFF): text made fit to show, with the places
// that were not text in sight.
std::string wellFormed(std::string_view s);

std::string trimSpace(std::string_view s);  // Go's strings.TrimSpace for ASCII white space
std::string toLower(std::string_view s);    // ASCII only
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> split(std::string_view s, std::string_view sep);
inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Concatenates strings and numbers: cat("adb ", args, " timed out after ", 15).
namespace detail {
inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, char c) { out += c; }
inline void append(std::string& out, bool) = delete;  // say boolText() explicitly
template <class N, class = std::enable_if_t<std::is_arithmetic_v<N>>>
void append(std::string& out, N n) {
  out += std::to_string(n);
}
}  // namespace detail

template <class... A>
std::string cat(const A&... a) {
  std::string out;
  (detail::append(out, a), ...);
  return out;
}

}  // namespace base
