// The logo relay's cost per request: the service's requests ("out" with a piece of the logo, or
// "in" asking for bytes) round trip over loopback through the station's real WebSocket and the
// relay into a pipe that costs nothing, one request at a time as the relay runs them.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "crypto/digest.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "station/logo.hpp"
#include "station/net_transport.hpp"

namespace {

// Writes vanish; reads return as many bytes as asked for.
class NullPipe final : public station::Pipe {
 public:
  base::Error Close() override { return base::Error(); }
  base::Result<std::string> Read(std::size_t count, base::Duration) override { return std::string(count, 'r'); }
  base::Error Write(std::string_view bytes, std::size_t& written) override {
    written = bytes.size();
    return base::Error();
  }
};

void RelayRoundTrip(benchmark::State& state) {
  const bool out = state.range(0) == 0;
  const auto bytes = static_cast<std::size_t>(state.range(1));
  std::promise<net::WebSocket*> accepted;
  std::promise<void> finished;
  std::shared_future<void> finishedF = finished.get_future().share();
  auto server = net::HttpServer::start({}, [&](net::ServerExchange& ex) {
    auto ws = ex.upgrade(64u << 20);
    if (!ws.ok()) return;
    accepted.set_value(ws->get());
    finishedF.wait();  // the handler owns the socket until the benchmark is done with it
  });
  if (!server.ok()) {
    state.SkipWithError("no server");
    return;
  }
  base::Clock& clock = base::systemClock();
  auto conn = station::realSocketDialer(clock)->dial(base::Context::background(),
                                                    (*server)->url("/ws/tamsel-station/logo?job=1", true), {},
                                                    std::chrono::seconds(5));
  if (!conn.ok()) {
    finished.set_value();
    state.SkipWithError("no socket");
    return;
  }
  (*conn)->setReadLimit(64u << 20);
  net::WebSocket* service = accepted.get_future().get();
  NullPipe pipe;
  station::socketRelayConn relay(**conn, clock);
  station::Identity id{0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo", ""};
  std::thread station([&] {
    (void)station::RelayLogoWithProgress(base::Context::background(), relay, pipe, {}, id, clock);
  });
  (void)service->read();  // hello

  nlohmann::json request = out ? nlohmann::json{{"op", "out"}, {"b64", crypto::base64(std::string(bytes, 'w'))}}
                               : nlohmann::json{{"op", "in"}, {"length", bytes}, {"timeout_ms", 100}};
  std::int64_t seq = 0;
  for (auto _ : state) {
    request["seq"] = ++seq;
    if (service->writeText(request.dump()) || !service->read().ok()) {
      state.SkipWithError("relay failed");
      break;
    }
  }
  (void)service->writeText(R"({"op":"done","ok":true,"message":"bench"})");
  station.join();
  finished.set_value();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RelayRoundTrip)
    ->Args({0, 64})
    ->Args({0, 16384})
    ->Args({1, 64})
    ->Args({1, 16384})
    ->ArgNames({"in", "bytes"})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
