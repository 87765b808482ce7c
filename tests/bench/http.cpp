// Requests per second over loopback with a kept-alive connection (plain and TLS), a 1 MiB download,
// and WebSocket round trips: the cost of the network layer itself, the service's time aside.
#include <benchmark/benchmark.h>

#include "net/http.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "support/net_servers.hpp"

namespace {

const base::Ctx bg = base::Context::background();

// Without a certificate and key in the options the server speaks plain HTTP. A failed start gives
// null.
std::unique_ptr<net::HttpServer> serve(bool tls, net::ServerHandler handler) {
  net::ServerOptions opt;
  if (tls) {
    opt.certChainPem = testing_support::localhostCert().certPem;
    opt.keyPem = testing_support::localhostCert().keyPem;
  }
  auto server = net::HttpServer::start(std::move(opt), std::move(handler));
  return server ? std::move(server.value()) : nullptr;
}

void KeepAliveGet(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  auto server = serve(tls, [](net::ServerExchange& ex) { ex.respond(200, R"({"ok":true})", "application/json"); });
  // One client serves all iterations, so its connection can be reused and the handshake isn't paid
  // per request.
  net::HttpClient client(testing_support::testHttpOptions());
  net::Request req;
  req.url = server->url("/api/v1/tamsel-station/heartbeat");
  for (auto _ : state) {
    auto res = client.send(bg, req);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Shows whether keep-alive worked: the count stays at 1 if one connection carried every request.
  state.counters["connections"] = static_cast<double>(server->accepted());
  state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Runs once plain and once with TLS. Real time is used because the thread mostly waits for the
// server, which CPU time would leave out.
BENCHMARK(KeepAliveGet)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

void Download(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const std::string body(1 << 20, 'z');
  // The handler refers to body, which is declared before the server and so outlives it.
  auto server = serve(tls, [&](net::ServerExchange& ex) { ex.respond(200, body, "application/octet-stream"); });
  net::HttpClient client(testing_support::testHttpOptions());
  net::Request req;
  req.url = server->url("/build.apk");
  for (auto _ : state) {
    auto res = client.send(bg, req);
    // A short body counts as a failure; otherwise the bytes reported below would be too many.
    if (!res || res->body.size() != body.size()) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(Download)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

void WebSocketRoundTrip(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  auto server = serve(tls, [](net::ServerExchange& ex) {
    auto ws = ex.upgrade();
    if (!ws) return;
    // Echoes each message with its own kind until the read yields nothing, which is how the
    // handler ends when the client closes.
    while (auto m = (*ws)->read()) {
      if ((*ws)->write(m->kind, m->data)) return;
    }
  });
  auto ws = net::WebSocket::dial(bg, server->url("/ws", true), testing_support::testWsOptions());
  if (!ws) {
    state.SkipWithError("dial failed");
    return;
  }
  const std::string frame = R"({"type":"heartbeat"})";
  for (auto _ : state) {
    // writeText returns an error that is true on failure, while read returns a value that is false
    // on failure, hence the single negation. Reading before the next write keeps one frame in
    // flight, so each iteration is one full round trip.
    if ((*ws)->writeText(frame) || !(*ws)->read()) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)(*ws)->close(1000);
}
BENCHMARK(WebSocketRoundTrip)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
