#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include "base/text.hpp"
#include "base/wait.hpp"
#include "support/net_servers.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing_support::closedPort;
using testing_support::localhostCert;
using testing_support::startServer;
using testing_support::testHttpOptions;
using testing_support::testPki;

const base::Ctx bg = base::Context::background();

// Waits (in real time, as a safety net only) for a server handler to say it got its request.
bool arrivedIn(base::Signal& s) { return s.waitFor(bg, base::systemClock(), 10s); }

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(HttpClient, SendsTheRequestAndReadsTheAnswer) {
  ServerRequest seen;
  auto server = startServer([&](ServerExchange& ex) {
    seen = ex.request();
    ServerResponse res;
    res.status = 201;
    res.headers.add("X-Answer", "one");
    res.headers.add("X-Answer", "two");
    res.body = "created " + ex.request().body;
    ex.respond(std::move(res));
  });
  HttpClient client(testHttpOptions());
  Request req;
  req.method = "POST";
  req.url = server->url("/api/v1/tamsel-station/heartbeat?x=1");
  req.headers.set("Authorization", "Bearer tok");
  req.headers.set("Content-Type", "application/json");
  req.body = R"({"version":"0.6.0"})";
  auto res = client.send(bg, req);
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->reason, "Created");
  EXPECT_EQ(res->body, R"(created {"version":"0.6.0"})");
  EXPECT_FALSE(res->truncated);
  EXPECT_EQ(res->headers.get("x-answer"), "one");
  EXPECT_EQ(res->url, req.url);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/v1/tamsel-station/heartbeat");
  EXPECT_EQ(seen.query, "x=1");
  EXPECT_EQ(seen.headers.get("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.headers.get("Host"), base::cat("127.0.0.1:", server->port()));
  EXPECT_EQ(seen.headers.get("Content-Length"), "19");
}

TEST(HttpClient, ErrorAnswersAreAnswersNotErrors) {
  auto server = startServer([](ServerExchange& ex) { ex.respond(500, "<html>oops</html>", "text/html"); });
  HttpClient client(testHttpOptions());
  auto res = client.send(bg, get(server->url("/")));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "<html>oops</html>");
}

TEST(HttpClient, TransportFailuresReadLikeGo) {
  HttpClient client(testHttpOptions());
  std::uint16_t port = closedPort();
  auto res = client.send(bg, get(base::cat("http://127.0.0.1:", port, "/x")));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), base::cat("Get \"http://127.0.0.1:", port, "/x\": dial tcp 127.0.0.1:", port,
                                          ": connect: connection refused"));
  EXPECT_FALSE(res.error().is(errBodyRead));

  res = client.send(bg, get("ftp://svc.example/x"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), "Get \"ftp://svc.example/x\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpClient, RefusesHeaderInjectionBeforeSendingAnything) {
  std::atomic<int> requests{0};
  auto server = startServer([&](ServerExchange&) { ++requests; });
  HttpClient client(testHttpOptions());
  Request req = get(server->url("/"));
  req.headers.set("X-Job", "1\r\nX-Evil: yes");
  auto res = client.send(bg, req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), "net/http: invalid header field value for \"X-Job\"");
  req = get(server->url("/"));
  req.method = "GE T";
  EXPECT_EQ(client.send(bg, req).error().text(), "net/http: invalid method \"GE T\"");
  EXPECT_EQ(requests.load(), 0);
}

// ---- TLS --------------------------------------------------------------------------------------

TEST(HttpClient, VerifiesTheServerAgainstTheTrustedRoots) {
  auto server = startServer([](ServerExchange& ex) { ex.respond(200, "secure"); }, &localhostCert());
  HttpClient client(testHttpOptions());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto res = client.send(bg, get(base::cat("https://", host, ":", server->port(), "/")));
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->body, "secure");
  }
}

TEST(HttpClient, RefusesCertificatesThatDoNotVerify) {
  testing_support::TestPki stranger("Unknown Test CA");
  struct Case {
    const char* what;
    testing_support::PemPair cert;
    const char* host;
    std::string why;
  };
  const Case cases[] = {
      {"unknown CA", stranger.issue({"localhost", "127.0.0.1"}), "127.0.0.1",
       "x509: certificate signed by unknown authority"},
      {"other name", testPki().issue({"service.example"}), "localhost",
       "x509: certificate is valid for service.example, not localhost"},
      {"no IP names", testPki().issue({"service.example"}), "127.0.0.1",
       "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs"},
      {"other IP", testPki().issue({"127.0.0.2"}), "127.0.0.1", "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"},
      {"expired", testPki().issue({"127.0.0.1"}, -1), "127.0.0.1", "x509: certificate has expired or is not yet valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> requests{0};
    auto server = startServer([&](ServerExchange& ex) {
      ++requests;
      ex.respond(200, "should not be read");
    }, &c.cert);
    HttpClient client(testHttpOptions());
    std::string url = base::cat("https://", c.host, ":", server->port(), "/");
    auto res = client.send(bg, get(url));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().text(), base::cat("Get \"", url, "\": tls: failed to verify certificate: ", c.why));
    EXPECT_EQ(requests.load(), 0);
  }
}

TEST(HttpClient, TheHostsRootStoreLoadsAndDoesNotKnowTheTestCA) {
  auto server = startServer([](ServerExchange& ex) { ex.respond(200, "ok"); }, &localhostCert());
  HttpOptions opt = testHttpOptions();
  opt.tls.rootsPem.clear();
  HttpClient client(opt);
  auto res = client.send(bg, get(server->url("/")));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::endsWith(res.error().text(), ": tls: failed to verify certificate: x509: certificate signed by unknown authority"))
      << res.error().text();
}

TEST(HttpClient, TheChainHookSeesTheVerifiedChainAndMayRefuseIt) {
  std::atomic<int> requests{0};
  auto server = startServer([&](ServerExchange& ex) {
    ++requests;
    ex.respond(200, "ok");
  }, &localhostCert());

  std::vector<CertChain> seen;
  std::mutex mu;
  HttpOptions opt = testHttpOptions();
  opt.tls.onVerifiedChain = [&](const CertChain& chain) {
    std::lock_guard lock(mu);
    seen.push_back(chain);
    return base::Error();
  };
  HttpClient watching(opt);
  ASSERT_TRUE(watching.send(bg, get(server->url("/"))).ok());
  ASSERT_TRUE(watching.send(bg, get(server->url("/"))).ok());
  ASSERT_EQ(seen.size(), 1u) << "a reused connection is not verified again";
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0][0], testing_support::pemToDer(localhostCert().certPem));
  EXPECT_EQ(seen[0][1], testing_support::pemToDer(testPki().caPem()));
  EXPECT_EQ(requests.load(), 2);

  opt.tls.onVerifiedChain = [](const CertChain&) { return base::Error("the chain holds no pinned root"); };
  HttpClient refusing(opt);
  auto res = refusing.send(bg, get(server->url("/")));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), base::cat("Get \"", server->url("/"), "\": the chain holds no pinned root"));
  EXPECT_EQ(requests.load(), 2);
}

// ---- time limits and cancellation ---------------------------------------------------------------

struct Hanging {
  // Hangs after the head and `partial` body bytes when `partial` is set, else before any answer.
  explicit Hanging(std::string partial = {}) {
    server = startServer([this, partial](ServerExchange& ex) {
      if (!partial.empty()) ex.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + partial);
      arrived.notify();
      ex.hang();
    });
  }
  base::Signal arrived;
  std::unique_ptr<HttpServer> server;
};

TEST(HttpClient, TheTimeLimitRunsOnTheClientsClock) {
  for (bool inBody : {false, true}) {
    SCOPED_TRACE(inBody ? "while reading the body" : "while awaiting the head");
    base::ManualClock clock;
    Hanging h(inBody ? "some" : "");
    base::Signal gotHead;
    HttpOptions opt = testHttpOptions(&clock);
    opt.onHead = [&](int) { gotHead.notify(); };
    HttpClient client(opt);
    Request req = get(h.server->url("/slow"));
    req.timeLimit = 600s;
    auto pending = std::async(std::launch::async, [&] { return client.send(bg, req); });
    ASSERT_TRUE(arrivedIn(h.arrived));
    if (inBody) {
      ASSERT_TRUE(arrivedIn(gotHead));
    }
    clock.advance(599s);
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    auto res = pending.get();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().is(base::errDeadlineExceeded));
    EXPECT_EQ(res.error().is(errBodyRead), inBody);
    if (inBody) {
      EXPECT_EQ(res.error().text(), "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
    } else {
      EXPECT_EQ(res.error().text(), base::cat("Get \"", req.url,
                                              "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)"));
    }
  }
}

TEST(HttpClient, TheClientsDefaultTimeLimitAppliesWhenTheRequestSetsNone) {
  base::ManualClock clock;
  Hanging h;
  HttpOptions opt = testHttpOptions(&clock);
  opt.timeLimit = 15s;
  HttpClient client(opt);
  auto pending = std::async(std::launch::async, [&] { return client.send(bg, get(h.server->url("/"))); });
  ASSERT_TRUE(arrivedIn(h.arrived));
  clock.advance(15s);
  EXPECT_TRUE(pending.get().error().is(base::errDeadlineExceeded));
}

TEST(HttpClient, AnEndedContextStopsTheRequest) {
  Hanging h;
  HttpClient client(testHttpOptions());
  auto [ctx, cancel] = base::Context::withCancel(bg);
  auto pending = std::async(std::launch::async, [&, c = ctx] { return client.send(c, get(h.server->url("/"))); });
  ASSERT_TRUE(arrivedIn(h.arrived));
  cancel();
  auto res = pending.get();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().is(base::errCanceled));
  EXPECT_EQ(res.error().text(), base::cat("Get \"", h.server->url("/"), "\": context canceled"));

  auto again = client.send(ctx, get(h.server->url("/")));
  EXPECT_TRUE(again.error().is(base::errCanceled)) << "an ended context sends nothing";
}

TEST(HttpClient, ABodyCutShortIsABodyReadError) {
  auto server = startServer([](ServerExchange& ex) { ex.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"); });
  HttpClient client(testHttpOptions());
  auto res = client.send(bg, get(server->url("/")));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), "unexpected EOF");
  EXPECT_TRUE(res.error().is(errBodyRead));
}

// ---- body caps ----------------------------------------------------------------------------------

// What an answer declares reserves nothing beyond what is read (a declared 22 PB once made the
// client reserve it: std::bad_alloc); the cap still ends a long body.
TEST(HttpClient, ADeclaredLengthReservesNothingItDoesNotRead) {
  const std::string big(3u << 20, 'b');
  auto server = startServer([&](ServerExchange& ex) {
    if (ex.request().path == "/short") {
      ex.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 22222222222222220\r\n\r\nabc");
    } else {
      ex.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n" + big);
    }
  });
  HttpClient client(testHttpOptions());
  auto cut = client.send(bg, get(server->url("/short")));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "unexpected EOF");
  Request capped = get(server->url("/long"));
  capped.bodyCap = 1u << 20;
  auto res = client.send(bg, capped);
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->body.size(), 1u << 20);
  EXPECT_TRUE(res->truncated);
}

TEST(HttpClient, TheBodyCapReadsNoMoreAndSaysSo) {
  const std::string body(100, 'x');
  auto server = startServer([&](ServerExchange& ex) {
    if (ex.request().path == "/chunked") {
      ex.sendRaw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + body.substr(0, 50) + "\r\n32\r\n" +
                 body.substr(50) + "\r\n0\r\n\r\n");
    } else {
      ex.respond(200, body);
    }
  });
  struct Case {
    const char* path;
    std::size_t cap;
    std::size_t got;
    bool truncated;
  };
  const Case cases[] = {
      {"/sized", 10, 10, true},   {"/sized", 99, 99, true},   {"/sized", 100, 100, false},
      {"/sized", 0, 0, true},     {"/chunked", 60, 60, true}, {"/chunked", 100, 100, false},
      {"/sized", noBodyCap, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::cat(c.path, " cap ", c.cap));
    HttpClient client(testHttpOptions());
    Request req = get(server->url(c.path));
    req.bodyCap = c.cap;
    auto res = client.send(bg, req);
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->body.size(), c.got);
    EXPECT_EQ(res->truncated, c.truncated);
  }
}

// ---- redirects ----------------------------------------------------------------------------------

// "/r/<status>" redirects to "/echo", which answers "method|body|authorization".
ServerHandler redirector() {
  return [](ServerExchange& ex) {
    const auto& r = ex.request();
    if (base::startsWith(r.path, "/r/")) {
      ServerResponse res;
      res.status = std::atoi(r.path.substr(3).c_str());
      res.headers.set("Location", r.query.empty() ? "/echo" : r.query);
      ex.respond(std::move(res));
    } else if (base::startsWith(r.path, "/hop/")) {
      int left = std::atoi(r.path.substr(5).c_str());
      ServerResponse res;
      res.status = left > 0 ? 302 : 200;
      if (left > 0) res.headers.set("Location", base::cat(left - 1));  // relative: /hop/<left-1>
      res.body = "landed";
      ex.respond(std::move(res));
    } else {
      ex.respond(200, base::cat(r.method, "|", r.body, "|", r.headers.get("Authorization"), "|",
                                r.headers.get("Content-Type")));
    }
  };
}

TEST(HttpClient, FollowsRedirectsTheWayCommonClientsDo) {
  auto server = startServer(redirector());
  HttpClient client(testHttpOptions());
  struct Case {
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {301, "GET||Bearer t|"},
      {302, "GET||Bearer t|"},
      {303, "GET||Bearer t|"},
      {307, "POST|payload|Bearer t|application/json"},
      {308, "POST|payload|Bearer t|application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Request req;
    req.method = "POST";
    req.url = server->url(base::cat("/r/", c.status));
    req.headers.set("Authorization", "Bearer t");
    req.headers.set("Content-Type", "application/json");
    req.body = "payload";
    auto res = client.send(bg, req);
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.answer);
    EXPECT_EQ(res->url, server->url("/echo"));
  }
}

TEST(HttpClient, StopsAfterTenRedirects) {
  auto server = startServer(redirector());
  HttpClient client(testHttpOptions());
  auto res = client.send(bg, get(server->url("/hop/10")));
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->body, "landed");
  EXPECT_EQ(res->url, server->url("/hop/0"));

  res = client.send(bg, get(server->url("/hop/11")));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), base::cat("Get \"", server->url("/hop/1"), "\": stopped after 10 redirects"));
}

TEST(HttpClient, NeverCarriesCredentialsToAnotherHost) {
  auto other = startServer(redirector());
  auto server = startServer(redirector());
  HttpClient client(testHttpOptions());
  struct Case {
    std::string location;
    const char* answer;
  };
  const Case cases[] = {
      {server->url("/echo"), "GET||Bearer t|"},
      {base::cat("http://localhost:", server->port(), "/echo"), "GET|||"},  // another host name
      {other->url("/echo"), "GET|||"},                                       // another port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Request req = get(server->url("/r/302?" + c.location));
    req.headers.set("Authorization", "Bearer t");
    req.headers.set("Cookie", "session=1");
    auto res = client.send(bg, req);
    ASSERT_TRUE(res.ok()) << res.error().text();
    EXPECT_EQ(res->body, c.answer);
  }
}

TEST(HttpClient, ARedirectWithoutLocationIsTheAnswer) {
  auto server = startServer([](ServerExchange& ex) { ex.respond(302, "no location"); });
  HttpClient client(testHttpOptions());
  auto res = client.send(bg, get(server->url("/")));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->body, "no location");
}

// ---- connection reuse ---------------------------------------------------------------------------

TEST(HttpClient, ReusesConnectionsWhereTheAnswerAllows) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    std::vector<std::uint64_t> connections;
    std::mutex mu;
    auto server = startServer([&](ServerExchange& ex) {
      {
        std::lock_guard lock(mu);
        connections.push_back(ex.request().connection);
      }
      ServerResponse res;
      res.body = "hello";
      res.close = ex.request().path == "/close";
      ex.respond(std::move(res));
    }, tls ? &localhostCert() : nullptr);
    HttpClient client(testHttpOptions());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.send(bg, get(server->url("/keep"))).ok());
    Request head = get(server->url("/keep"));
    head.method = "HEAD";
    auto res = client.send(bg, head);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->headers.get("Content-Length"), "5");
    EXPECT_EQ(server->accepted(), 1u);

    ASSERT_TRUE(client.send(bg, get(server->url("/close"))).ok());  // the server says close
    ASSERT_TRUE(client.send(bg, get(server->url("/keep"))).ok());
    EXPECT_EQ(server->accepted(), 2u);

    Request capped = get(server->url("/keep"));
    capped.bodyCap = 2;  // the rest is never read, so the connection cannot be used again
    ASSERT_TRUE(client.send(bg, capped).ok());
    ASSERT_TRUE(client.send(bg, get(server->url("/keep"))).ok());
    EXPECT_EQ(server->accepted(), 3u);
  }
}

TEST(HttpClient, ReplacesAPooledConnectionThatDiedOnceWhenSafe) {
  struct Case {
    const char* method;
    bool succeeds;
  };
  for (const Case c : {Case{"GET", true}, Case{"PUT", true}, Case{"POST", false}}) {
    SCOPED_TRACE(c.method);
    std::atomic<int> served{0};
    // The first connection answers once, then hangs up on its next request without a word.
    auto server = startServer([&](ServerExchange& ex) {
      if (ex.request().connection == 1 && served++ > 0) return ex.drop();
      ex.respond(200, base::cat("conn ", ex.request().connection));
    });
    HttpClient client(testHttpOptions());
    ASSERT_TRUE(client.send(bg, get(server->url("/"))).ok());
    Request req = get(server->url("/"));
    req.method = c.method;
    req.body = "data";
    auto res = client.send(bg, req);
    ASSERT_EQ(res.ok(), c.succeeds) << (res.ok() ? "" : res.error().text());
    if (c.succeeds) {
      EXPECT_EQ(res->body, "conn 2");
    } else {
      EXPECT_EQ(res.error().text(), base::cat("Post \"", req.url, "\": EOF"));
    }
  }
}

TEST(HttpClient, APooledConnectionClosedByTheServerIsNotUsed) {
  auto server = startServer([](ServerExchange& ex) {
    // A complete keep-alive answer, after which the server hangs up anyway.
    ex.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  HttpClient client(testHttpOptions());
  for (std::uint64_t i = 0; i < 3; ++i) {
    Request req = get(server->url("/"));
    req.method = "POST";  // never retried: the dead connection must be noticed before sending
    auto res = client.send(bg, req);
    ASSERT_TRUE(res.ok()) << res.error().text();
    ASSERT_TRUE(server->waitEnded(i + 1));
  }
  EXPECT_EQ(server->accepted(), 3u);
}

// ---- proxies ------------------------------------------------------------------------------------

TEST(HttpClient, SpeaksToAPlainProxyInAbsoluteForm) {
  ServerRequest seen;
  auto proxy = startServer([&](ServerExchange& ex) {
    seen = ex.request();
    ex.respond(200, "via proxy");
  });
  HttpOptions opt = testHttpOptions();
  opt.proxy = [&](const Url&) -> base::Result<std::optional<Url>> {
    auto u = parseUrl(base::cat("http://agent:s%40cret@127.0.0.1:", proxy->port()));
    return std::optional<Url>(*u);
  };
  HttpClient client(opt);
  auto res = client.send(bg, get("http://svc.example/api?x=1"));
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->body, "via proxy");
  EXPECT_EQ(seen.target, "http://svc.example/api?x=1");
  EXPECT_EQ(seen.headers.get("Host"), "svc.example");
  EXPECT_EQ(seen.headers.get("Proxy-Authorization"), "Basic YWdlbnQ6c0BjcmV0");  // agent:s@cret
}

TEST(HttpClient, TunnelsThroughAProxyForHttps) {
  std::mutex mu;
  ServerRequest seen;
  auto proxy = startServer([&](ServerExchange& ex) {
    {
      std::lock_guard lock(mu);
      seen = ex.request();
    }
    if (ex.request().headers.get("Proxy-Authorization").empty()) return ex.respond(407, "who are you?");
    ex.tunnel();
  });
  auto server = startServer([](ServerExchange& ex) { ex.respond(200, "through the tunnel"); }, &localhostCert());
  for (bool withCredentials : {true, false}) {
    SCOPED_TRACE(withCredentials ? "with credentials" : "without");
    HttpOptions opt = testHttpOptions();
    opt.proxy = [&](const Url&) -> base::Result<std::optional<Url>> {
      return std::optional<Url>(*parseUrl(base::cat("http://", withCredentials ? "agent:pw@" : "", "127.0.0.1:", proxy->port())));
    };
    HttpClient client(opt);
    auto res = client.send(bg, get(server->url("/")));
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.method, "CONNECT");
    EXPECT_EQ(seen.target, base::cat("127.0.0.1:", server->port()));
    if (withCredentials) {
      ASSERT_TRUE(res.ok()) << res.error().text();
      EXPECT_EQ(res->body, "through the tunnel");
      EXPECT_EQ(seen.headers.get("Proxy-Authorization"), "Basic YWdlbnQ6cHc=");
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().text(), base::cat("Get \"", server->url("/"),
                                              "\": proxyconnect tcp: the proxy refused the tunnel: 407 Proxy Authentication Required"));
    }
  }
}

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

TEST(ProxyFromEnvironment, ReadsTheUsualVariables) {
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
  for (const char* n : names) setEnv(n, nullptr);
  setEnv("HTTPS_PROXY", "proxy.shop.example:3128");
  setEnv("http_proxy", "http://plain.shop.example");
  setEnv("NO_PROXY", "intranet.example, .corp.example,10.1.2.3,svc.example:8443");
  struct Case {
    const char* url;
    const char* proxy;  // "" for direct
  };
  const Case cases[] = {
      {"https://svc.example/", "http://proxy.shop.example:3128"},
      {"wss://svc.example/ws", "http://proxy.shop.example:3128"},
      {"http://svc.example/", "http://plain.shop.example"},
      {"https://svc.example:8443/", ""},
      {"https://intranet.example/", ""},
      {"https://a.intranet.example/", ""},
      {"https://x.corp.example/", ""},
      {"https://corp.example/", "http://proxy.shop.example:3128"},
      {"https://10.1.2.3/", ""},
      {"https://127.0.0.1:9/", ""},
      {"https://localhost/", ""},
      {"https://[::1]/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = proxyFromEnvironment(*parseUrl(c.url));
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(p->has_value() ? (*p)->text() : "", c.proxy);
  }
  setEnv("HTTPS_PROXY", "socks5://proxy.shop.example:1080");
  EXPECT_FALSE(proxyFromEnvironment(*parseUrl("https://svc.example/")).ok());
  for (const char* n : names) setEnv(n, nullptr);
  EXPECT_FALSE(proxyFromEnvironment(*parseUrl("https://svc.example/"))->has_value());
}

}  // namespace
}  // namespace net
