#include "net/url.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(Url, ParsesTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    bool explicitPort;
    const char* target;
    const char* authority;
  };
  const Case cases[] = {
      {"https://Svc.Example", "https", "svc.example", 443, false, "/", "svc.example"},
      {"HTTP://127.0.0.1:8080/api/v1/x?a=1&b=2#frag", "http", "127.0.0.1", 8080, true, "/api/v1/x?a=1&b=2", "127.0.0.1:8080"},
      {"ws://localhost/ws/tamsel-station", "ws", "localhost", 80, false, "/ws/tamsel-station", "localhost"},
      {"wss://svc.example:443/ws?job=7", "wss", "svc.example", 443, true, "/ws?job=7", "svc.example:443"},
      {"http://[::1]:9000/p", "http", "::1", 9000, true, "/p", "[::1]:9000"},
      {"http://user:secret@host.example:81/", "http", "host.example", 81, true, "/", "host.example:81"},
      {"https://svc.example?only=query", "https", "svc.example", 443, false, "/?only=query", "svc.example"},
      {"http://svc.example/a b/\xc3\xa9?q=x y", "http", "svc.example", 80, false, "/a%20b/%C3%A9?q=x%20y", "svc.example"},
      {"http://svc.example/already%20escaped", "http", "svc.example", 80, false, "/already%20escaped", "svc.example"},
      {"http://svc.example:/x", "http", "svc.example", 80, false, "/x", "svc.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parseUrl(c.text);
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->explicitPort, c.explicitPort);
    EXPECT_EQ(u->target(), c.target);
    EXPECT_EQ(u->authority(), c.authority);
  }
}

TEST(Url, RefusesMalformedTextsWithGoWording) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"svc.example/x", "parse \"svc.example/x\": missing protocol scheme"},
      {"", "parse \"\": missing protocol scheme"},
      {"https:svc.example", "parse \"https:svc.example\": missing host"},
      {"https:///x", "parse \"https:///x\": missing host"},
      {"http://svc.example:80x/", "parse \"http://svc.example:80x/\": invalid port \":80x\" after host"},
      {"http://svc.example:70000/", "parse \"http://svc.example:70000/\": invalid port \":70000\" after host"},
      {"http://svc example/", "parse \"http://svc example/\": invalid character \" \" in host name"},
      {"http://svc.example/\r\nX-Evil: 1", "parse \"http://svc.example/\\r\\nX-Evil: 1\": net/url: invalid control character in URL"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parseUrl(c.text);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text(), c.error);
  }
}

TEST(Url, TextHidesThePasswordAndDropsTheFragment) {
  auto u = parseUrl("https://dealer:hunter2@svc.example:8443/a?b=c#d");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->text(), "https://dealer:***@svc.example:8443/a?b=c");
  EXPECT_EQ(u->hostPort(), "svc.example:8443");
  EXPECT_EQ(u->user, "dealer:hunter2");
}

TEST(Url, ResolvesReferencesLikeABrowser) {
  auto base = parseUrl("https://svc.example:8443/api/v1/jobs/7?x=1");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//cdn.example/p.png", "https://cdn.example/p.png"},
      {"/login", "https://svc.example:8443/login"},
      {"next", "https://svc.example:8443/api/v1/jobs/next"},
      {"../users/3?y=2", "https://svc.example:8443/api/v1/users/3?y=2"},
      {"../../../../up", "https://svc.example:8443/up"},
      {"./same/", "https://svc.example:8443/api/v1/jobs/same/"},
      {"?page=2", "https://svc.example:8443/api/v1/jobs/7?page=2"},
      {"", "https://svc.example:8443/api/v1/jobs/7?x=1"},
      {"HTTP://Loud.Example/", "http://loud.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto u = resolveUrl(*base, c.ref);
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->text(), c.want);
  }
}

TEST(Url, KnowsIpLiteralsAndDefaultPorts) {
  EXPECT_TRUE(isIpLiteral("127.0.0.1"));
  EXPECT_TRUE(isIpLiteral("::1"));
  EXPECT_TRUE(isIpLiteral("fe80::1:2"));
  EXPECT_FALSE(isIpLiteral("256.0.0.1"));
  EXPECT_FALSE(isIpLiteral("1.2.3"));
  EXPECT_FALSE(isIpLiteral("svc.example"));
  EXPECT_EQ(defaultPort("wss"), 443);
  EXPECT_EQ(defaultPort("ws"), 80);
  EXPECT_EQ(defaultPort("ftp"), 0);
}

}  // namespace
}  // namespace net
