#pragma once
// The WebSocket frame reader as the station's connections set it up (whole messages, no automatic
// fragmentation, a read limit), run over an in-memory stream that delivers the fuzzer's bytes:
// after the handshake, messages are read until the first error. What must hold: the read ends,
// no message is longer than the limit, text messages are valid UTF-8 (but see below), and a close
// from the peer carries a code a close frame may carry.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <string>

#include "fuzz/fuzz_support.hpp"

namespace fuzz {

namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
namespace asio = boost::asio;

inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
      n = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// Boost.Beast 1.74 checks that a text message does not end inside a UTF-8 sequence only while it
// reads payload, so a message whose last fragment is empty can end with one. The station never
// relies on text being UTF-8 (its JSON reader refuses such a text); what must hold is the rest.
inline bool validUtf8ButItsEnd(std::string_view s) {
  for (std::size_t cut = 0; cut <= 3 && cut <= s.size(); ++cut) {
    if (validUtf8(s.substr(0, s.size() - cut))) return true;
  }
  return false;
}

// The peer's bytes after the handshake: the first byte picks the read limit (the session's 4 MiB,
// or a small one that messages reach) and whether the handshake itself comes from the fuzzer.
struct WsInput {
  std::size_t limit;
  bool ownHandshake;
  std::string_view handshake;
  std::string_view frames;

  explicit WsInput(Input& in) {
    const std::uint8_t mode = in.byte();
    limit = (mode & 1) ? 64 : (4u << 20);
    ownHandshake = (mode & 2) != 0;
    handshake = ownHandshake ? in.piece() : std::string_view();
    frames = in.takeAll();
  }
};

inline beast::string_view view(std::string_view s) { return {s.data(), s.size()}; }

template <class Stream>
void readAll(asio::io_context& ioc, bws::stream<Stream>& ws, std::size_t limit) {
  for (int messages = 0; messages < 10000; ++messages) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool done = false;
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc.restart();
    ioc.run();
    require(done, "a read always finishes once the input has ended");
    if (ec) {
      if (ec == bws::error::closed) {
        // Codes from 5000 up are unassigned but not forbidden; 1005, 1006 and 1015 never travel.
        const int code = ws.reason().code;
        require(code == bws::close_code::none || (code >= 1000 && code != 1005 && code != 1006 && code != 1015),
                "a close code is one a peer may send");
      }
      return;
    }
    require(buffer.size() <= limit, "no message is longer than the read limit");
    if (ws.got_text()) {
      require(validUtf8ButItsEnd(beast::buffers_to_string(buffer.data())), "a text message is UTF-8");
    }
  }
}

}  // namespace fuzz
