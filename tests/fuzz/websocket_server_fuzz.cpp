// The server side of a WebSocket (the development service's and the relay's sockets): a
// station's upgrade request and then its frames, which must be masked.
#include "fuzz/websocket_reader.hpp"

// Queues the upgrade request, the frames and the end of the stream before the server side starts,
// so a single run of the io_context takes the handshake to its result. If the upgrade is accepted,
// readAll then reads messages from the same stream until the first error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Input in(data, size);
  // A first byte of 3 gives a 64-byte limit and a handshake from the input; 0 gives 4 MiB and the
  // fixed request.
  WsInput input(in);

  asio::io_context ioc;
  beast::test::stream local(ioc), peer(ioc);
  local.connect(peer);
  bws::stream<beast::test::stream&> ws(local);
  ws.auto_fragment(false);
  ws.read_message_max(input.limit);
  const std::string request = input.ownHandshake
                                  ? std::string(input.handshake) + "\r\n\r\n"
                                  : std::string("GET /api/v1/tamsel-station/ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\n\r\n");
  local.append(view(request));
  local.append(view(input.frames));
  // Without this end of stream, a read that wants more bytes would stay pending and its handler
  // would not run.
  local.close_remote();
  beast::error_code ec;
  bool done = false;
  ws.async_accept([&](beast::error_code e) {
    ec = e;
    done = true;
  });
  ioc.run();
  require(done, "the upgrade finishes once the input has ended");
  if (ec) return 0;
  readAll(ioc, ws, input.limit);
  return 0;
}
