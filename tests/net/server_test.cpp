#include "net/server.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/text.hpp"
#include "base/wait.hpp"
#include "support/net_servers.hpp"

namespace net {
namespace {

using testing_support::startServer;
using testing_support::testHttpOptions;

const base::Ctx bg = base::Context::background();

Response call(HttpClient& client, const std::string& method, const std::string& url, std::string body = {}) {
  Request req;
  req.method = method;
  req.url = url;
  req.body = std::move(body);
  auto res = client.send(bg, req);
  EXPECT_TRUE(res.ok()) << res.error().text();
  return res.ok() ? std::move(res.value()) : Response{};
}

TEST(Router, RoutesByMethodAndPath) {
  Router router;
  router.on("GET", "/api/v1/tamsel-station/guide", [](ServerExchange& ex) { ex.respond(200, "guide"); })
      .on("POST", "/api/v1/tamsel-station/heartbeat", [](ServerExchange& ex) { ex.respond(204); })
      .on("GET", "/pictures/*", [](ServerExchange& ex) { ex.respond(200, "picture " + ex.request().path.substr(10)); })
      .on("*", "/any", [](ServerExchange& ex) { ex.respond(200, ex.request().method); });
  auto server = startServer(std::ref(router));
  HttpClient client(testHttpOptions());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/api/v1/tamsel-station/guide", 200, "guide"},
      {"POST", "/api/v1/tamsel-station/heartbeat", 204, ""},
      {"GET", "/pictures/e4610-03.png", 200, "picture e4610-03.png"},
      {"DELETE", "/any", 200, "DELETE"},
      {"GET", "/api/v1/tamsel-station/nothing", 404, "404 page not found\n"},
      {"POST", "/api/v1/tamsel-station/guide", 405, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::cat(c.method, " ", c.path));
    Response res = call(client, c.method, server->url(c.path));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    if (c.status == 405) {
      EXPECT_EQ(res.headers.get("Allow"), "GET");
    }
  }
  EXPECT_EQ(server->accepted(), 1u) << "one kept-alive connection served them all";
}

TEST(HttpServer, GuardsItsOwnLimits) {
  ServerOptions opt;
  opt.bodyLimit = 16;
  auto started = HttpServer::start(opt, [](ServerExchange& ex) {
    if (ex.request().path == "/ws") {
      auto ws = ex.upgrade();
      EXPECT_FALSE(ws.ok());
      return;
    }
    ex.respond(200, "took " + ex.request().body);
  });
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto& server = *started;
  HttpClient client(testHttpOptions());
  EXPECT_EQ(call(client, "POST", server->url("/"), std::string(16, 'a')).body, "took " + std::string(16, 'a'));
  EXPECT_EQ(call(client, "POST", server->url("/"), std::string(17, 'a')).status, 413);
  EXPECT_EQ(call(client, "GET", server->url("/ws")).status, 400) << "a plain request cannot be upgraded";
}

TEST(HttpServer, StopEndsHangingHandlersAndOpenConnections) {
  base::Signal arrived;
  auto server = startServer([&](ServerExchange& ex) {
    arrived.notify();
    ex.hang();
  });
  HttpClient client(testHttpOptions());
  auto pending = std::async(std::launch::async, [&] { return client.send(bg, Request{"GET", server->url("/")}); });
  ASSERT_TRUE(arrived.waitFor(bg, base::systemClock(), std::chrono::seconds(10)));
  server->stop();
  auto res = pending.get();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text(), base::cat("Get \"", server->url("/"), "\": EOF"));
  EXPECT_EQ(server->ended(), 1u);
}

}  // namespace
}  // namespace net
