#pragma once
// URLs as the network layer dials them: scheme, host, port and the request target.
//
// Only absolute URLs with an authority ("scheme://host[:port]/path?query") are accepted. Texts in
// errors follow Go's net/url ("parse \"x\": invalid port \":y\" after host"), so messages that wrap
// them read the same as the service's other clients.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace net {

struct Url {
  std::string scheme;  // lower case
  std::string user;    // userinfo as written ("name" or "name:password"); empty when none
  std::string host;    // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;     // the explicit port, else the scheme's default (0 when it has none)
  bool explicitPort = false;  // a port was written (also when it is the default one)
  std::string path;           // escaped form; empty or starting with "/"
  std::string query;          // escaped form, without the "?"
  bool hasQuery = false;      // a "?" was written, even with nothing after it
  std::string fragment;       // never sent

  // https and wss.
  [[nodiscard]] bool secure() const;
  // What the request line names: the path ("/" when empty) and "?query" when there is one.
  [[nodiscard]] std::string target() const;
  // "host:port" with brackets around IPv6 addresses: the address a dial names in its errors.
  [[nodiscard]] std::string hostPort() const;
  // host, and ":port" when one was written: the Host header's value.
  [[nodiscard]] std::string authority() const;
  // The whole URL without its fragment; a password in the userinfo reads "***" (safe to log).
  [[nodiscard]] std::string text() const;
};

// The port a scheme uses when none is written: 80 for http and ws, 443 for https and wss, else 0.
std::uint16_t defaultPort(std::string_view scheme);
// True for a host given as an IPv4 or IPv6 address rather than a name.
bool isIpLiteral(std::string_view host);

// Parses an absolute URL. Characters that cannot stand in a request line (spaces, non-ASCII
// bytes, quotes and the like) are percent-encoded in the path and query; control characters and
// malformed authorities are refused.
base::Result<Url> parseUrl(std::string_view text);

// Resolves a reference (a redirect's Location) against a base URL the way browsers and Go's
// URL.Parse do: absolute, scheme-relative ("//host/x"), absolute-path, relative-path and
// query-only references, with "." and ".." segments removed.
base::Result<Url> resolveUrl(const Url& base, std::string_view ref);

}  // namespace net
