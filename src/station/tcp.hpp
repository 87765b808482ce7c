#pragma once
// A plain TCP connection to a service on this computer (the adb server): a dial bounded by a
// context, blocking reads and writes, and a close that any thread may call to end them at once.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace station {

inline const base::ErrorId errEOF{"EOF"};
inline const base::ErrorId errUnexpectedEOF{"unexpected EOF"};
inline const base::ErrorId errClosed{"use of closed network connection"};

// A source of bytes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Blocks until at least one byte is in `buf` (not empty) and says how many. At the end of the
  // stream the error is errEOF.
  virtual base::Result<std::size_t> read(std::span<char> buf) = 0;
};

// Fills `buf` completely. errEOF when the stream ended before the first byte, errUnexpectedEOF
// when it ended part-way, else the reader's error. `got`, when given, is set to the number of
// bytes that arrived, whatever the outcome.
base::Error readFull(Reader& r, std::span<char> buf, std::size_t* got = nullptr);

class TcpConn final : public Reader {
 public:
  // Connects to "host:port" ("[v6]:port" for an IPv6 literal). Gives up when `ctx` ends; a
  // deadline on `ctx` is therefore the dial's time limit. Errors read "dial tcp <addr>: <why>".
  static base::Result<std::shared_ptr<TcpConn>> dial(const base::Ctx& ctx, std::string_view addr);

  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Reads and writes block; one thread at a time does either.
  base::Result<std::size_t> read(std::span<char> buf) override;
  base::Error writeAll(std::string_view data);

  // Closes the connection: a blocked read or write returns errClosed at once, later ones fail the
  // same way. Any thread, any number of times; never blocks.
  void close();

  struct Impl;  // opaque

 private:
  explicit TcpConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace station
