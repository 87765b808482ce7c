/*
 * Turns URL text into a Url and back, and resolves a reference such as a redirect target against a
 * base. parseUrl and resolveUrl reject control characters first, then hand whatever follows the
 * host to setTail, which splits it and escapes path and query. A parsed Url therefore holds a
 * lower-case scheme and host, an IPv6 host without brackets, and a path and query ready for a
 * request line. The Url methods only reassemble these fields and rely on that form. Dot segments
 * are removed by resolveUrl alone; parseUrl keeps them.
 */
#include "net/url.hpp"

#include <charconv>
#include <vector>

#include "base/text.hpp"

namespace net {
namespace {

// Explicit ranges give false for bytes above 0x7f whatever the locale or the signedness of char;
// the <cctype> functions would need a cast to unsigned char first.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

base::Error parseError(std::string_view text, std::string_view why) {
  return base::Error(base::cat("parse ", base::quote(text), ": ", why));
}

// Characters that may stand unescaped in a path or query of a request line. Everything else is
// percent-encoded; a "%" that starts a valid escape is kept as it is.
bool keepsInTarget(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

// Escaping twice gives the same text as escaping once, because an existing "%41" passes through. A
// lone "%" becomes "%25", so "5%" turns into "5%25".
std::string escapeTarget(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (keepsInTarget(c)) {
      out += c;
    } else if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += c;
    } else {
      // Where char is signed, a byte such as 0xC3 is negative and would index outside the hex
      // table; as unsigned it gives 12 and 3, hence "%C3".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

bool validHostChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// A shape check, not a full parse: hex digits, dots and at least two colons. "::1" passes, "ab:80"
// does not.
bool validIPv6(std::string_view s) {
  if (s.empty()) return false;
  int colons = 0;
  for (char c : s) {
    if (c == ':') {
      ++colons;
    } else if (!isHex(c) && c != '.') {
      return false;
    }
  }
  return colons >= 2;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view path) {
  // Stack of kept segments, viewing the caller's path. Empty segments are kept too, which is how
  // "/a/" retains its final slash.
  std::vector<std::string_view> out;
  bool absolute = !path.empty() && path.front() == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  bool trailingSlash = false;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // A ".." with nothing left to pop is dropped, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // A path ending in "." or ".." names a directory: "/a/b/.." leaves "a" and yields "/a/". The
  // back() test stops "/a/.." from becoming "//".
  if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

// Splits "path?query#fragment" into the URL's fields.
void setTail(Url& u, std::string_view tail) {
  // The fragment goes first, so a "?" after "#" stays part of it. The tail must not view u's own
  // strings, since they are overwritten while it is still being read.
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(tail.substr(hash + 1));
    tail = tail.substr(0, hash);
  } else {
    u.fragment.clear();
  }
  std::size_t q = tail.find('?');
  if (q != std::string_view::npos) {
    u.query = escapeTarget(tail.substr(q + 1));
    // Kept apart from the query text so that "/a?" and "/a" stay different in target() and text().
    u.hasQuery = true;
    tail = tail.substr(0, q);
  } else {
    u.query.clear();
    u.hasQuery = false;
  }
  u.path = escapeTarget(tail);
}

}  // namespace

std::uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

bool isIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return validIPv6(host);
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Three digits at most also keep v below 1000, so the sum cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool Url::secure() const { return scheme == "https" || scheme == "wss"; }

std::string Url::target() const {
  std::string t = path.empty() ? "/" : path;
  if (hasQuery) {
    t += '?';
    t += query;
  }
  return t;
}

// Includes the port even when it came from the scheme; the brackets return because a bare "::1:80"
// would be ambiguous.
std::string Url::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return base::cat(h, ":", port);
}

std::string Url::authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicitPort) h += base::cat(":", port);
  return h;
}

std::string Url::text() const {
  std::string t = scheme + "://";
  if (!user.empty()) {
    std::size_t colon = user.find(':');
    // Masks the password: "bob:pw" prints as "bob:***". The query is printed in full.
    t += colon == std::string::npos ? user : user.substr(0, colon) + ":***";
    t += '@';
  }
  t += authority();
  t += path;
  if (hasQuery) t += "?" + query;
  return t;
}

base::Result<Url> parseUrl(std::string_view text) {
  // Done before splitting because user and fragment are stored unescaped and could otherwise carry
  // a CR or LF.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return parseError(text, "net/url: invalid control character in URL");
  }
  Url u;
  std::size_t i = 0;
  if (text.empty() || !isAlpha(text[0])) return parseError(text, "missing protocol scheme");
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  if (i >= text.size() || text[i] != ':') return parseError(text, "missing protocol scheme");
  u.scheme = base::toLower(text.substr(0, i));
  std::string_view rest = text.substr(i + 1);
  if (!base::startsWith(rest, "//")) return parseError(text, "missing host");
  rest = rest.substr(2);

  std::size_t end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  // The last "@" separates the host, so in "a@b@h" the user is "a@b".
  std::size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    u.user = std::string(auth.substr(0, at));
    auth = auth.substr(at + 1);
  }
  std::string_view host = auth;
  std::string_view port;
  bool hasPort = false;
  if (!auth.empty() && auth.front() == '[') {
    std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return parseError(text, "missing ']' in host");
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return parseError(text, base::cat("invalid port ", base::quote(after), " after host"));
      port = after.substr(1);
      hasPort = true;
    }
    if (!validIPv6(host)) return parseError(text, base::cat("invalid IPv6 host ", base::quote(host)));
  } else {
    // An IPv6 address without brackets fails below: "::1" splits into host ":" and port "1", and
    // ":" is no valid host character.
    std::size_t colon = auth.rfind(':');
    if (colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
      hasPort = true;
    }
    for (char c : host) {
      if (!validHostChar(c)) {
        return parseError(text, base::cat("invalid character ", base::quote(std::string(1, c)), " in host name"));
      }
    }
  }
  if (host.empty()) return parseError(text, "missing host");
  u.host = base::toLower(host);

  u.port = defaultPort(u.scheme);
  if (hasPort && !port.empty()) {
    unsigned value = 0;
    // Five digits at most bound the value to 99999, so from_chars cannot overflow and its result
    // needs no check; 65536 and above fail next.
    bool digits = port.size() <= 5;
    for (char c : port) digits = digits && isDigit(c);
    if (digits) std::from_chars(port.data(), port.data() + port.size(), value);
    if (!digits || value > 65535) {
      return parseError(text, base::cat("invalid port ", base::quote(base::cat(":", std::string(port))), " after host"));
    }
    u.port = static_cast<std::uint16_t>(value);
    u.explicitPort = true;
  }
  setTail(u, tail);
  return u;
}

base::Result<Url> resolveUrl(const Url& base, std::string_view ref) {
  for (char c : ref) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return parseError(ref, "net/url: invalid control character in URL");
  }
  // A scheme ("x:") before any "/", "?" or "#" makes the reference absolute.
  std::size_t colon = ref.find(':');
  std::size_t delim = ref.find_first_of("/?#");
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim) && colon > 0 &&
      isAlpha(ref[0])) {
    return parseUrl(ref);
  }
  if (base::startsWith(ref, "//")) return parseUrl(base.scheme + ":" + std::string(ref));

  // The remaining forms stay on the same host and inherit scheme, user, host and port through this
  // copy.
  Url u = base;
  if (ref.empty() || ref.front() == '#') {
    u.fragment = ref.empty() ? std::string() : std::string(ref.substr(1));
    return u;
  }
  if (ref.front() == '?') {
    // The stored path holds no "?" or "#", so the split falls exactly where ref begins.
    setTail(u, std::string(u.path) + std::string(ref));
    // setTail re-escapes the already escaped path, which leaves it unchanged.
    return u;
  }
  std::string merged;
  if (ref.front() == '/') {
    merged = std::string(ref);
  } else {
    // Drops everything after the last slash: base "/a/b" with "c" gives "/a/c".
    std::string dir = base.path.empty() ? "/" : base.path.substr(0, base.path.rfind('/') + 1);
    merged = dir + std::string(ref);
  }
  // Cut before removing dot segments, so that "../" inside a query such as "x?y=../z" is left
  // alone.
  std::size_t cut = merged.find_first_of("?#");
  std::string path = removeDotSegments(merged.substr(0, cut));
  setTail(u, path + (cut == std::string::npos ? std::string() : merged.substr(cut)));
  return u;
}

}  // namespace net
