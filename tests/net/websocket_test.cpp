#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "base/text.hpp"
#include "base/wait.hpp"
#include "support/net_servers.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing_support::localhostCert;
using testing_support::startServer;
using testing_support::testWsOptions;

const base::Ctx bg = base::Context::background();

bool arrivedIn(base::Signal& s) { return s.waitFor(bg, base::systemClock(), 10s); }

// A server whose WebSocket sessions run `session` with the accepted socket.
std::unique_ptr<HttpServer> wsServer(std::function<void(WebSocket&, const ServerRequest&)> session,
                                     const testing_support::PemPair* cert = nullptr, std::size_t readLimit = 0) {
  return startServer([session, readLimit](ServerExchange& ex) {
    auto ws = ex.upgrade(readLimit);
    if (!ws) return;
    session(**ws, ex.request());
  }, cert);
}

std::unique_ptr<WebSocket> dialOk(const std::string& url, WsDialOptions opt = testWsOptions()) {
  auto ws = WebSocket::dial(bg, url, std::move(opt));
  EXPECT_TRUE(ws.ok()) << ws.error().text();
  return ws.ok() ? std::move(ws.value()) : nullptr;
}

TEST(WebSocket, ExchangesTextAndBinaryMessagesOverWsAndWss) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    ServerRequest upgrade;
    auto server = wsServer([&](WebSocket& ws, const ServerRequest& req) {
      upgrade = req;
      while (true) {
        auto m = ws.read();
        if (!m) return;
        if (ws.write(m->kind, base::cat(m->kind == MessageKind::text ? "text:" : "binary:", m->data))) return;
      }
    }, tls ? &localhostCert() : nullptr);
    WsDialOptions opt = testWsOptions();
    opt.headers.set("Authorization", "Bearer station-token");
    auto ws = dialOk(server->url("/ws/tamsel-station?x=1", true), opt);
    ASSERT_TRUE(ws);
    ASSERT_FALSE(ws->writeText(R"({"type":"hello"})"));
    auto m = ws->read();
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->kind, MessageKind::text);
    EXPECT_EQ(m->data, R"(text:{"type":"hello"})");
    std::string bytes("\x00\x01\xff", 3);
    ASSERT_FALSE(ws->write(MessageKind::binary, bytes));
    m = ws->read();
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->kind, MessageKind::binary);
    EXPECT_EQ(m->data, "binary:" + bytes);
    EXPECT_EQ(upgrade.headers.get("Authorization"), "Bearer station-token");
    EXPECT_EQ(upgrade.target, "/ws/tamsel-station?x=1");
  }
}

TEST(WebSocket, DialsThroughAProxy) {
  std::atomic<int> tunnels{0};
  auto proxy = startServer([&](ServerExchange& ex) {
    ++tunnels;
    ex.tunnel();
  });
  auto server = wsServer([](WebSocket& ws, const ServerRequest&) { (void)ws.writeText("hello through the proxy"); },
                         &localhostCert());
  WsDialOptions opt = testWsOptions();
  opt.proxy = [&](const Url&) -> base::Result<std::optional<Url>> {
    return std::optional<Url>(*parseUrl(base::cat("http://127.0.0.1:", proxy->port())));
  };
  auto ws = dialOk(server->url("/ws", true), opt);
  ASSERT_TRUE(ws);
  auto m = ws->read();
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->data, "hello through the proxy");
  EXPECT_EQ(tunnels.load(), 1);
}

TEST(WebSocket, ARefusedHandshakeReportsTheStatusAndBody) {
  auto server = startServer([](ServerExchange& ex) { ex.respond(401, R"({"error":"revoked"})", "application/json"); });
  auto ws = WebSocket::dial(bg, server->url("/ws/tamsel-station", true), testWsOptions());
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().text(), "websocket: bad handshake");
  const auto* refusal = ws.error().as<HandshakeRefusal>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 401);
  EXPECT_EQ(refusal->body, R"({"error":"revoked"})");
  EXPECT_EQ(refusal->headers.get("Content-Type"), "application/json");
}

// Whatever a refusal declares or sends, what is kept of its body is its first 4 KiB, read into a
// buffer of that size (a declared 22 PB once made the dial reserve it: std::bad_alloc).
TEST(WebSocket, ARefusalKeepsAtMostFourKiBOfItsBody) {
  const std::string big(10u << 20, 'b');
  struct Case {
    std::string answer;
    int status;       // 0: the dial fails without a refusal
    std::size_t body;
  } cases[] = {
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 22222222222222220\r\n\r\nxxxx", 400, 4},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 18446744073709551615\r\n\r\nxxxx", 400, 4},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 10485760\r\n\r\n" + big, 502, 4096},
      {"HTTP/1.1 403 Forbidden\r\n\r\n" + big, 403, 4096},  // no length: read until 4 KiB
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 3\r\n\r\nabcdef", 401, 3},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, 0},
      {"HTTP/1.1 400 Bad Request\r\nX-Long: " + std::string(64u << 10, 'h'), 0, 0},  // a head without end
  };
  for (const Case& c : cases) {
    auto server = startServer([&](ServerExchange& ex) { ex.sendRaw(c.answer); });
    auto ws = WebSocket::dial(bg, server->url("/ws", true), testWsOptions());
    ASSERT_FALSE(ws.ok()) << c.answer.substr(0, 60);
    const auto* refusal = ws.error().as<HandshakeRefusal>();
    if (c.status == 0) {
      EXPECT_EQ(refusal, nullptr) << ws.error().text();
      continue;
    }
    ASSERT_NE(refusal, nullptr) << c.answer.substr(0, 60) << ": " << ws.error().text();
    EXPECT_EQ(ws.error().text(), "websocket: bad handshake");
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->body.size(), c.body) << c.answer.substr(0, 60);
  }
}

TEST(WebSocket, DialFailuresNameTheAddress) {
  std::uint16_t port = testing_support::closedPort();
  auto ws = WebSocket::dial(bg, base::cat("ws://127.0.0.1:", port, "/ws"), testWsOptions());
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().text(), base::cat("dial tcp 127.0.0.1:", port, ": connect: connection refused"));
  EXPECT_EQ(WebSocket::dial(bg, "https://svc.example/ws", testWsOptions()).error().text(), "malformed ws or wss URL");
}

TEST(WebSocket, TheHandshakeLimitRunsOnTheClock) {
  base::ManualClock clock;
  base::Signal arrived;
  auto server = startServer([&](ServerExchange& ex) {
    arrived.notify();
    ex.hang();
  });
  WsDialOptions opt = testWsOptions(&clock);
  opt.handshakeLimit = 20s;
  auto pending = std::async(std::launch::async, [&] { return WebSocket::dial(bg, server->url("/ws", true), opt); });
  ASSERT_TRUE(arrivedIn(arrived));
  clock.advance(20s);
  auto ws = pending.get();
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().text(), base::cat("dial tcp 127.0.0.1:", server->port(), ": i/o timeout"));
  EXPECT_TRUE(ws.error().is(base::errDeadlineExceeded));
}

TEST(WebSocket, AMessageOverTheReadLimitEndsTheConnection) {
  std::promise<base::Error> serverSaw;
  auto server = wsServer([&](WebSocket& ws, const ServerRequest&) {
    (void)ws.writeText(std::string(16, 'a'));
    (void)ws.writeText(std::string(17, 'b'));
    serverSaw.set_value(ws.read().error());
  });
  WsDialOptions opt = testWsOptions();
  opt.readLimit = 16;
  auto ws = dialOk(server->url("/", true), opt);
  ASSERT_TRUE(ws);
  auto m = ws->read();
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->data.size(), 16u);
  auto err = ws->read().error();
  EXPECT_EQ(err.text(), "websocket: read limit exceeded");
  EXPECT_EQ(ws->read().error().text(), "websocket: read limit exceeded") << "the connection stays broken";
  auto peer = serverSaw.get_future().get();
  ASSERT_NE(peer.as<WsClose>(), nullptr) << peer.text();
  EXPECT_EQ(peer.as<WsClose>()->code, 1009);
}

TEST(WebSocket, CloseCodesTravelBothWays) {
  // The service closes with a code of its own.
  auto revoking = wsServer([](WebSocket& ws, const ServerRequest&) { (void)ws.close(4401, "revoked"); });
  auto ws = dialOk(revoking->url("/", true));
  ASSERT_TRUE(ws);
  auto err = ws->read().error();
  EXPECT_EQ(err.text(), "websocket: close 4401: revoked");
  ASSERT_NE(err.as<WsClose>(), nullptr);
  EXPECT_EQ(err.as<WsClose>()->code, 4401);
  EXPECT_EQ(err.as<WsClose>()->reason, "revoked");

  // The station closes with 1000 and no reason; the service sees exactly that.
  std::promise<base::Error> serverSaw;
  auto listening = wsServer([&](WebSocket& ws, const ServerRequest&) { serverSaw.set_value(ws.read().error()); });
  ws = dialOk(listening->url("/", true));
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->close(1000));
  auto peer = serverSaw.get_future().get();
  EXPECT_EQ(peer.text(), "websocket: close 1000 (normal)");
  ASSERT_NE(peer.as<WsClose>(), nullptr);
  EXPECT_EQ(peer.as<WsClose>()->reason, "");
  EXPECT_EQ(ws->writeText("late").text(), "websocket: close sent");
}

TEST(WebSocket, APeerThatVanishesGivesAbnormalClosure) {
  auto server = startServer([](ServerExchange& ex) {
    auto ws = ex.upgrade();
    // The socket is dropped without a close frame when it goes out of scope.
  });
  auto ws = dialOk(server->url("/", true));
  ASSERT_TRUE(ws);
  auto err = ws->read().error();
  EXPECT_EQ(err.text(), "websocket: close 1006 (abnormal closure): unexpected EOF");
  ASSERT_NE(err.as<WsClose>(), nullptr);
  EXPECT_EQ(err.as<WsClose>()->code, 1006);
}

// A server session that stays silent until the test ends.
struct Silent {
  Silent() {
    server = wsServer([](WebSocket& ws, const ServerRequest&) { (void)ws.read(); });
  }
  std::unique_ptr<HttpServer> server;
};

TEST(WebSocket, TheReadDeadlineRunsOnTheClock) {
  base::ManualClock clock;
  Silent silent;
  auto ws = dialOk(silent.server->url("/", true), testWsOptions(&clock));
  ASSERT_TRUE(ws);
  ws->setReadDeadline(clock.now() + 45s);
  auto pending = std::async(std::launch::async, [&] { return ws->read(); });
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(44s);
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  auto err = pending.get().error();
  EXPECT_TRUE(err.is(errTimeout));
  EXPECT_TRUE(base::startsWith(err.text(), "read tcp 127.0.0.1:")) << err.text();
  EXPECT_TRUE(base::endsWith(err.text(), base::cat("->127.0.0.1:", silent.server->port(), ": i/o timeout")))
      << err.text();
  EXPECT_TRUE(ws->read().error().is(errTimeout));
}

TEST(WebSocket, MovingTheReadDeadlineToNowWakesTheReader) {
  Silent silent;
  auto ws = dialOk(silent.server->url("/", true));
  ASSERT_TRUE(ws);
  auto pending = std::async(std::launch::async, [&] { return ws->read(); });
  ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ws->setReadDeadline(base::systemClock().now());
  EXPECT_TRUE(pending.get().error().is(errTimeout));
}

TEST(WebSocket, AnEndedContextWakesABlockedRead) {
  Silent silent;
  auto ws = dialOk(silent.server->url("/", true));
  ASSERT_TRUE(ws);
  auto [ctx, cancel] = base::Context::withCancel(bg);
  ws->closeWhenDone(ctx);
  auto pending = std::async(std::launch::async, [&] { return ws->read(); });
  cancel();
  auto err = pending.get().error();
  EXPECT_TRUE(err.is(base::errCanceled)) << err.text();
  EXPECT_TRUE(ws->writeText("x").is(base::errCanceled));
}

TEST(WebSocket, APassedWriteDeadlineFailsTheWrite) {
  base::ManualClock clock;
  Silent silent;
  auto ws = dialOk(silent.server->url("/", true), testWsOptions(&clock));
  ASSERT_TRUE(ws);
  ws->setWriteDeadline(clock.now() + 15s);
  EXPECT_FALSE(ws->writeText("in time"));
  clock.advance(15s);
  auto err = ws->writeText("too late");
  EXPECT_TRUE(err.is(errTimeout)) << err.text();
  EXPECT_TRUE(base::startsWith(err.text(), "write tcp ")) << err.text();
}

TEST(WebSocket, ManyWritersAndOneReaderShareTheConnection) {
  constexpr int writers = 4, each = 50;
  std::promise<std::multiset<std::string>> received;
  auto server = wsServer([&](WebSocket& ws, const ServerRequest&) {
    std::multiset<std::string> got;
    for (int i = 0; i < writers * each; ++i) {
      auto m = ws.read();
      if (!m) break;
      got.insert(m->data);
      (void)ws.writeText("ack");
    }
    received.set_value(std::move(got));
    (void)ws.close(1000);
  });
  auto ws = dialOk(server->url("/", true));
  ASSERT_TRUE(ws);
  std::promise<int> acks;
  std::thread reader([&] {
    int n = 0;
    while (ws->read().ok()) ++n;
    acks.set_value(n);
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < each; ++i) EXPECT_FALSE(ws->writeText(base::cat("w", w, "-", i, std::string(300, 'x'))));
    });
  }
  for (auto& t : threads) t.join();
  auto got = received.get_future().get();
  reader.join();
  EXPECT_EQ(acks.get_future().get(), writers * each);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(writers * each));
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < each; ++i) EXPECT_EQ(got.count(base::cat("w", w, "-", i, std::string(300, 'x'))), 1u);
  }
}

}  // namespace
}  // namespace net
