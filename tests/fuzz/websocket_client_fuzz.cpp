// The client side of a WebSocket as the station opens its live session (Client::dial: the real
// dialer, the upgrade request with its sign-in, the station's handshake reader and read limit),
// against a service on a loopback port of this process that answers with the fuzzer's bytes: the
// answer to the upgrade (or a correct 101 with the key's accept value), then frames, which are
// never masked; then it ends its side. Messages are read as the session reads them until the
// first error. The first byte picks the read limit and whether the handshake comes from the
// fuzzer (websocket_reader.hpp).
// What must hold: the dial and every read end; a refused upgrade says so with its status; no
// message is longer than the read limit; a close from the peer carries a code a close may carry.
#include <cstdlib>

#include "base/text.hpp"
#include "fuzz/client_rig.hpp"
#include "fuzz/loopback_service.hpp"
#include "fuzz/websocket_reader.hpp"
#include "station/net_transport.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loopback only: no proxy named by the environment may come between the station and the port.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::WsInput input(in);
  fuzz::LoopbackService& svc = fuzz::LoopbackService::get();
  svc.answerNext(true, input.ownHandshake, std::string(input.handshake), std::string(input.frames));
  {
    fuzz::ClientRun run({}, station::realSocketDialer(), base::cat("http://127.0.0.1:", svc.port()),
                        fuzz::Time::real);
    station::Client& client = *run.client;
    auto conn = client.dial(run.ctx(), "/ws/tamsel-station");
    if (!conn.ok()) {
      fuzz::require(!conn.error().text().empty(), "a dial that fails says why");
      if (const auto* refused = conn.error().as<station::HandshakeRefused>()) {
        // Three digits, as the status line wrote them ("043" is 43).
        fuzz::require(refused->status >= 0 && refused->status <= 999 && refused->status != 101,
                      "a refused upgrade carries the status it was refused with");
      }
    } else {
      station::SocketConn& sock = **conn;
      // The session's limit, or a small one that messages reach.
      if (input.limit != (4u << 20)) sock.setReadLimit(input.limit);
      for (int messages = 0; messages < 10000; ++messages) {
        auto text = sock.read(run.clock.now() + std::chrono::seconds(95));
        if (!text.ok()) break;
        fuzz::require(text->size() <= input.limit, "no message is longer than the read limit");
      }
      // 1005 (a close without a code) and 1006 (no close at all) are the station's own words;
      // any other code came in a close frame, which never carries 1015 or a code below 1000.
      const int code = sock.peerCloseCode();
      fuzz::require(code == 0 || (code >= 1000 && code <= 0xffff && code != 1015),
                    "a close code is one a peer may send");
    }
  }
  fuzz::require(svc.waitServed(), "the service's side of the connection ends");
  return 0;
}
