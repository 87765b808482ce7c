/*
 * Carries one adb connection: a reader thread takes messages off the socket and turns them into
 * stream events, while each opened service runs on its own thread and talks through its Stream.
 * Incoming data, acknowledgements and closes wake the waiting service through the stream's
 * condition variable; outgoing messages from every thread meet in Link::send. A link's mutex and a
 * stream's mutex are not held together, so neither side has to respect a lock order. When the
 * socket fails or is dropped, the reader ends the remaining streams, which releases the services
 * blocked on them.
 */
#include "link.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace phonesimd {

namespace asio = boost::asio;

// ---- Stream ---------------------------------------------------------------------------------

bool Stream::read(std::string& out, size_t n) {
  std::unique_lock lock(mu_);
  // Bytes that arrived before the end still count: a read they can satisfy succeeds even after the
  // stream ended.
  cv_.wait(lock, [&] { return inbox_.size() - taken_ >= n || ended_; });
  if (inbox_.size() - taken_ < n) return false;
  out.assign(inbox_, taken_, n);
  taken_ += n;
  // Small reads from a large push would otherwise move the rest of the inbox every time.
  if (taken_ > inbox_.size() / 2) {
    // With 10 bytes in the inbox, a first read of 4 only advances taken_; a second makes it 8,
    // more than half, and leaves the last 2 at the front.
    inbox_.erase(0, taken_);
    taken_ = 0;
  }
  return true;
}

// With a 262144-byte limit, 600000 bytes go out as 262144, 262144 and 75712. True means the last
// piece was sent, not that the host took it; waitTaken covers that.
bool Stream::write(std::string_view bytes) {
  const size_t chunk = link_.maxPayload();
  while (!bytes.empty()) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !awaitingAck_ || ended_; });
    if (ended_) return false;
    // Set before sending, because the OKAY can arrive before send returns and would otherwise be
    // overwritten. The lock is released first so that the reader can get in while the socket
    // blocks.
    awaitingAck_ = true;
    lock.unlock();
    size_t n = std::min(chunk, bytes.size());
    link_.send({kWrte, localId_, remoteId_, std::string(bytes.substr(0, n))});
    bytes.remove_prefix(n);
  }
  return true;
}

void Stream::waitTaken() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !awaitingAck_ || ended_; });
}

void Stream::close() {
  {
    std::lock_guard lock(mu_);
    if (closeSent_) return;
    closeSent_ = true;
  }
  link_.send({kClse, localId_, remoteId_, {}});
}

void Stream::waitEnded() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_; });
}

bool Stream::ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

void Stream::deliver(std::string_view bytes) {
  std::lock_guard lock(mu_);
  inbox_.append(bytes);
  cv_.notify_all();
}

void Stream::acked() {
  std::lock_guard lock(mu_);
  awaitingAck_ = false;
  cv_.notify_all();
}

void Stream::endedByHost() {
  std::lock_guard lock(mu_);
  ended_ = true;
  closeSent_ = true;  // the host's CLSE needs no answer, and the link may be gone
  cv_.notify_all();
}

// ---- Link -----------------------------------------------------------------------------------

Link::Link(asio::ip::tcp::socket socket, LinkHooks hooks) : socket_(std::move(socket)), hooks_(std::move(hooks)) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

Link::~Link() {
  drop();
  // The reader goes first because it alone adds services; after this join the list is final. It is
  // not joinable if start was not called.
  if (reader_.joinable()) reader_.join();
  std::vector<Service> services;
  {
    std::lock_guard lock(mu_);
    services.swap(services_);
  }
  // Joined without mu_, which each service thread still needs to remove its stream.
  for (auto& s : services) s.thread.join();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Link::start() {
  reader_ = std::thread([this] { readLoop(); });
}

void Link::drop() {
  boost::system::error_code ignored;
  // Shutting down wakes the reader's blocking read; closing alone would not on every system.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

bool Link::finished() {
  std::lock_guard lock(mu_);
  return finished_;
}

bool Link::idle() {
  std::lock_guard lock(mu_);
  if (!finished_) return false;
  reapLocked();
  return services_.empty();
}

uint32_t Link::maxPayload() {
  std::lock_guard lock(mu_);
  return maxPayload_;
}

// Failure is not returned: callers learn of it when their stream ends. A lock separate from mu_
// keeps a slow socket from blocking stream lookups.
void Link::send(const Message& m) {
  std::string bytes = encode(m);
  std::lock_guard lock(writeMu_);
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  if (ec) drop();  // the reader sees the end and ends every stream
}

void Link::readLoop() {
  for (;;) {
    char head[kHeaderSize];
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(head, sizeof head), ec);
    if (ec) break;
    auto h = decodeHeader(std::string_view(head, sizeof head));
    if (!h) break;  // not adb's protocol, or a broken peer: a phone drops such a link
    Message m{h->command, h->arg0, h->arg1, std::string(h->length, '\0')};
    if (h->length) {
      asio::read(socket_, asio::buffer(m.data.data(), m.data.size()), ec);
      if (ec) break;
    }
    handle(std::move(m));
  }
  drop();
  endAllStreams();
  std::lock_guard lock(mu_);
  // Set last, so finished() turns true only after the streams were ended.
  finished_ = true;
}

void Link::endAllStreams() {
  std::map<uint32_t, std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mu_);
    streams.swap(streams_);
  }
  for (auto& [id, s] : streams) s->endedByHost();
}

void Link::handle(Message m) {
  switch (m.command) {
    case kCnxn: {
      auto banner = hooks_.hello();
      if (!banner) return;  // offline: the phone says nothing
      if (banner->empty()) {
        send({kAuth, kAuthToken, 0, randomToken()});
        return;
      }
      {
        std::lock_guard lock(mu_);
        // A host announcing 4096 gets pieces of 4096, one announcing 1048576 gets 262144, and zero
        // counts as no limit of its own.
        maxPayload_ = std::min<uint32_t>(kMaxPayload, m.arg1 ? m.arg1 : kMaxPayload);
        online_ = true;
      }
      send({kCnxn, kVersion, kMaxPayload, *banner});
      return;
    }
    case kAuth:
      // A signature is never good enough for an unauthorized phone: it asks again, and the public
      // key the host offers then waits for a dialog nobody answers.
      if (m.arg0 == kAuthSignature) send({kAuth, kAuthToken, 0, randomToken()});
      return;
    case kOpen: {
      std::string service = m.data;
      // The name may arrive with a closing NUL; cutting there gives the hooks the plain name.
      if (auto nul = service.find('\0'); nul != std::string::npos) service.resize(nul);
      {
        std::lock_guard lock(mu_);
        // Until the handshake succeeds, opens go unanswered, which covers offline and unauthorized
        // phones.
        if (!online_) return;
      }
      if (!hooks_.offers(service)) {
        send({kClse, 0, m.arg0, {}});
        return;
      }
      std::shared_ptr<Stream> stream;
      {
        std::lock_guard lock(mu_);
        reapLocked();
        uint32_t id = nextId_++;
        stream = std::make_shared<Stream>(*this, id, m.arg0);
        streams_[id] = stream;
      }
      // Sent before the thread starts, so the host knows the local id before the service's first
      // WRTE.
      send({kOkay, stream->localId(), m.arg0, {}});
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The thread shares ownership of the stream, since a CLSE from the host removes it from the
      // map while the service may still be using it.
      std::thread t([this, service, stream, done] {
        hooks_.runService(service, *stream, *this);
        stream->close();
        {
          std::lock_guard lock(mu_);
          streams_.erase(stream->localId());
        }
        *done = true;
      });
      std::lock_guard lock(mu_);
      services_.push_back({std::move(t), done});
      return;
    }
    case kWrte: {
      auto s = streamFor(m.arg1);
      if (!s) {
        send({kClse, 0, m.arg0, {}});
        return;
      }
      s->deliver(m.data);
      // Acknowledges arrival, not reading, so a slow service does not hold up the reader.
      send({kOkay, m.arg1, m.arg0, {}});
      return;
    }
    case kOkay:
      if (auto s = streamFor(m.arg1)) s->acked();
      return;
    case kClse: {
      std::shared_ptr<Stream> s;
      {
        std::lock_guard lock(mu_);
        auto it = streams_.find(m.arg1);
        if (it == streams_.end()) return;
        s = it->second;
        // Removed before it is ended, so a later WRTE for this id is answered with CLSE.
        streams_.erase(it);
      }
      s->endedByHost();
      return;
    }
    default:
      return;  // STLS and anything newer: this phone offers no TLS
  }
}

std::shared_ptr<Stream> Link::streamFor(uint32_t localId) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(localId);
  return it == streams_.end() ? nullptr : it->second;
}

// The caller holds mu_. Joining under it cannot deadlock, because a thread sets done only after
// its last use of that lock.
void Link::reapLocked() {
  for (auto it = services_.begin(); it != services_.end();) {
    if (*it->done) {
      it->thread.join();
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string Link::randomToken() {
  std::random_device rd;
  std::string token(20, '\0');
  for (char& c : token) c = static_cast<char>(rd() & 0xff);
  return token;
}

}  // namespace phonesimd
