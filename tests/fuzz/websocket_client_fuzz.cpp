// The client side of a WebSocket (the station's live session): the service's answer to the
// upgrade and then its frames, which are never masked.
#include "fuzz/websocket_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Input in(data, size);
  WsInput input(in);

  asio::io_context ioc;
  beast::test::stream local(ioc), peer(ioc);
  local.connect(peer);
  bws::stream<beast::test::stream&> ws(local);
  ws.auto_fragment(false);
  ws.read_message_max(input.limit);
  bws::response_type res;
  beast::error_code ec;
  bool done = false;
  ws.async_handshake(res, "127.0.0.1:8080", "/api/v1/tamsel-station/ws", [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  ioc.poll();  // the request goes out; the answer is awaited

  std::string answer;
  if (input.ownHandshake) {
    answer = std::string(input.handshake) + "\r\n\r\n";
  } else {
    std::string request(peer.str().data(), peer.str().size());
    const std::string field = "Sec-WebSocket-Key: ";
    std::size_t at = request.find(field);
    require(at != std::string::npos, "the upgrade request carries a key");
    std::string key = request.substr(at + field.size(), request.find("\r\n", at) - at - field.size());
    bws::detail::sec_ws_accept_type accept;
    bws::detail::make_sec_ws_accept(accept, view(key));
    answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             std::string(accept.data(), accept.size()) + "\r\n\r\n";
  }
  local.append(view(answer));
  local.append(view(input.frames));
  local.close_remote();
  ioc.restart();
  ioc.run();
  require(done, "the handshake finishes once the input has ended");
  if (ec) return 0;
  readAll(ioc, ws, input.limit);
  return 0;
}
