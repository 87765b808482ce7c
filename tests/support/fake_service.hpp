#pragma once
// In-memory stand-ins for the client's network seam: a scripted HTTP service and WebSocket
// connections whose deadlines run on the test's clock. For the client's logic tests; the
// development service tests the same code over real sockets.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "station/transport.hpp"

namespace testing_support {

struct SeenRequest {
  std::string method;
  std::string url;
  station::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
};

class FakeHttp final : public station::HttpTransport {
 public:
  using Handler = std::function<base::Result<station::HttpAnswer>(const SeenRequest&)>;
  explicit FakeHttp(Handler h = {}) : handler_(std::move(h)) {}
  void setHandler(Handler h);
  base::Result<station::HttpAnswer> send(const base::Ctx& ctx, const std::string& method, const std::string& url,
                                         const station::Headers& headers, const std::string& body,
                                         std::size_t cap) override;
  std::vector<SeenRequest> requests();
  std::size_t count(const std::string& pathSuffix);
  // Blocks until n requests to that path were sent (real-time guard of 10 s).
  bool waitCount(const std::string& pathSuffix, std::size_t n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// One side of a fake WebSocket: the test pushes service messages and reads what the station sent.
class FakeConn final : public station::SocketConn {
 public:
  explicit FakeConn(base::Clock& clock) : clock_(clock) {}
  base::Result<std::string> read(base::TimePoint deadline) override;
  base::Error write(const std::string& text, base::TimePoint deadline) override;
  base::Error close(int code, base::TimePoint deadline) override;
  void cancel() override;
  void setReadLimit(std::size_t bytes) override { limit_ = bytes; }
  [[nodiscard]] int peerCloseCode() const override;

  // The service's side.
  void push(const std::string& text);
  void closeFromService(int code);
  void failWrites(bool fail);
  std::vector<std::string> sent();
  // Blocks until the station has sent at least n messages (real-time guard of 10 s).
  bool waitSent(std::size_t n);
  int stationCloseCode();

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> incoming_;
  std::vector<std::string> sent_;
  std::size_t limit_ = 0;
  int peerCode_ = 0;
  int stationCode_ = 0;
  bool cancelled_ = false;
  bool failWrites_ = false;
  bool timedOut_ = false;
};

class FakeDialer final : public station::SocketDialer {
 public:
  explicit FakeDialer(base::Clock& clock) : clock_(clock) {}
  // Each dial takes the next scripted outcome: a connection, or a failure. With nothing scripted,
  // a dial fails with "connection refused".
  void willAccept(std::shared_ptr<FakeConn> conn);
  void willRefuse(int status);
  void willFail(const std::string& text);
  base::Result<std::unique_ptr<station::SocketConn>> dial(const base::Ctx& ctx, const std::string& url,
                                                          const station::Headers& headers,
                                                          base::Duration limit) override;
  std::size_t dials();
  std::vector<std::string> urls();
  std::vector<station::Headers> headers();

 private:
  struct Outcome {
    std::shared_ptr<FakeConn> conn;
    int status = 0;
    std::string failure;
  };
  [[maybe_unused]] base::Clock& clock_;  // dials answer at once; kept for the rigs that pass one
  std::mutex mu_;
  std::deque<Outcome> script_;
  std::vector<std::string> urls_;
  std::vector<station::Headers> headers_;
};

}  // namespace testing_support
