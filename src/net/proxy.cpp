/*
 * Decides from the environment which proxy, if any, carries a request to a target URL. Loopback
 * targets go direct first, then an unset variable, then a bypass match, so a malformed proxy
 * address is reported only for a target that would use it. An empty optional means a direct
 * connection; an error means a proxy was named but cannot be used.
 */
#include <algorithm>
#include <cstdlib>

#include "base/text.hpp"
#include "net/http.hpp"

namespace net {
namespace {

// The upper-case name wins; a variable set to an empty string counts as unset, so the lower-case
// one is tried next.
std::string env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

bool loopback(const std::string& host) {
  return host == "localhost" || base::endsWith(host, ".localhost") || host == "::1" ||
         (isIpLiteral(host) && base::startsWith(host, "127."));
}

// NO_PROXY as Go reads it: "*", or a comma-separated list of host names ("corp.example" matches
// the name and its subdomains, ".corp.example" the subdomains only) and IP addresses, each
// optionally with ":port".
bool bypassed(const Url& target, const std::string& noProxy) {
  for (std::string entry : base::split(noProxy, ",")) {
    entry = base::toLower(base::trimSpace(entry));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string host = entry;
    std::string port;
    if (!entry.empty() && entry.front() == '[') {
      std::size_t close = entry.find(']');
      // For "[::1]:8080" close is 4, which gives host "::1" and port "8080".
      host = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      host = entry.substr(0, entry.find(':'));
      port = entry.substr(entry.find(':') + 1);
    }
    // An entry with a port applies to that port only: with target port 443, "corp.example:80" is
    // skipped.
    if (!port.empty() && port != std::to_string(target.port)) continue;
    if (isIpLiteral(host) || host.find(':') != std::string::npos) {
      if (host == target.host) return true;
      continue;
    }
    if (!host.empty() && host.front() == '.') {
      if (base::endsWith(target.host, host)) return true;  // ".corp.example": its subdomains only
      continue;
    }
    if (target.host == host || base::endsWith(target.host, "." + host)) return true;
  }
  return false;
}

}  // namespace

base::Result<std::optional<Url>> proxyFromEnvironment(const Url& target) {
  if (loopback(target.host)) return std::optional<Url>();
  std::string proxy = target.secure() ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return std::optional<Url>();
  if (bypassed(target, env("NO_PROXY", "no_proxy"))) return std::optional<Url>();
  // A bare host and port such as "proxy.example:3128" is taken as an http proxy.
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  auto url = parseUrl(proxy);
  if (!url) return base::Error::wrap("invalid proxy address", url.error());
  if (url->scheme != "http") {
    return base::Error(base::cat("invalid proxy address ", base::quote(url->text()), ": only http:// proxies are supported"));
  }
  return std::optional<Url>(std::move(*url));
}

}  // namespace net
