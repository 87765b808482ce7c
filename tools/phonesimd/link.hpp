#pragma once
// One host connection to the simulated phone: adb's transport over TCP, its streams and their
// flow control. The reader thread answers the handshake and runs each opened service on a thread
// of its own (a phone command may sleep or hang without holding up the others).
//
// Flow control as adb's protocol has it: every WRTE is answered by OKAY before the peer may send
// the next one on that stream, in both directions.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "wire.hpp"

namespace phonesimd {

class Link;

// One stream of a link, as a service sees it. Every call may block; every blocking call ends
// when the host closes the stream or the link goes.
class Stream {
 public:
  Stream(Link& link, uint32_t localId, uint32_t remoteId) : link_(link), localId_(localId), remoteId_(remoteId) {}

  // Waits until n bytes came from the host and takes them; false when the stream ended first.
  bool read(std::string& out, size_t n);
  // Sends the bytes in payload-sized WRTEs, each after the host took the one before. False when
  // the stream ended.
  bool write(std::string_view bytes);
  // Waits until the host took the last WRTE sent (or the stream ended).
  void waitTaken();
  // Sends CLSE (once).
  void close();
  // Waits until the host closes the stream or the link goes.
  void waitEnded();
  bool ended();

  // For the link's reader.
  void deliver(std::string_view bytes);
  void acked();
  void endedByHost();

  uint32_t localId() const { return localId_; }

 private:
  Link& link_;
  const uint32_t localId_;
  const uint32_t remoteId_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string inbox_;
  size_t taken_ = 0;  // bytes at the front of inbox_ already read
  bool awaitingAck_ = false;
  bool ended_ = false;
  bool closeSent_ = false;
};

// What the link asks of the daemon: the phone's answer to the host's hello, and the services.
struct LinkHooks {
  // Called on the host's CNXN: the banner ("device::ro.product.name=...;features=..."), or ""
  // to ask for authorisation that never comes (an unauthorized phone), or nullopt to say nothing
  // (an offline phone).
  std::function<std::optional<std::string>()> hello;
  // Whether a service name is one the phone offers; runService is then run on its own thread.
  std::function<bool(const std::string&)> offers;
  std::function<void(const std::string& service, Stream& stream, Link& link)> runService;
};

class Link {
 public:
  Link(boost::asio::ip::tcp::socket socket, LinkHooks hooks);
  ~Link();  // drops the connection and joins every thread
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void start();
  // Cuts the connection, as a pulled cable does; the threads end by themselves.
  void drop();
  bool finished();  // the reader ended (the host went or the link was dropped)
  bool idle();      // finished, and every service it ran has ended

  void send(const Message& m);  // whole messages, one writer at a time
  uint32_t maxPayload();

 private:
  struct Service {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void readLoop();
  void handle(Message m);
  void endAllStreams();
  std::shared_ptr<Stream> streamFor(uint32_t localId);
  void reapLocked();  // joins the service threads that ended
  static std::string randomToken();

  boost::asio::ip::tcp::socket socket_;
  LinkHooks hooks_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  uint32_t nextId_ = 1;
  uint32_t maxPayload_ = kMaxPayload;
  bool online_ = false;
  bool finished_ = false;
  std::vector<Service> services_;
  std::thread reader_;
};

}  // namespace phonesimd
