#pragma once
// A tap on the station's network seam for the session soak: it passes everything to the real
// transports, counts per job what crossed the station's sockets, follows the connect loop's
// dials and redial waits, and injects the faults that belong to the station's side (a result
// write that fails, a first frame that comes late, HTTP calls that take their time).
//
//   auto tap = std::make_shared<SoakTap>(clock, realHttpTransport(clock), realSocketDialer(clock));
//   Client client(store, ui, &jobs, cfg, ClientDeps{&clock, tap->http(), tap->dialer()});
//
// Every method may be called from any thread. Faults are armed for the next occasion and used
// once each. Times are on the given clock (the client's).
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/clock.hpp"
#include "station/transport.hpp"

namespace testing_support {

class SoakTap {
 public:
  SoakTap(base::Clock& clock, std::shared_ptr<station::HttpTransport> http, std::shared_ptr<station::SocketDialer> dialer);
  ~SoakTap();
  SoakTap(const SoakTap&) = delete;
  SoakTap& operator=(const SoakTap&) = delete;

  [[nodiscard]] std::shared_ptr<station::HttpTransport> http() const;
  [[nodiscard]] std::shared_ptr<station::SocketDialer> dialer() const;

  // Where the connect loop is: a dial under way, a socket open, or neither (its redial wait).
  enum class Phase { dialling, open, redialWait };
  [[nodiscard]] Phase phase() const;
  // When the loop's next dial is due by the redial rule (1, 2, 4, 8, 16, then 32 s after each
  // end), counted from the last socket's end or failed dial.
  [[nodiscard]] base::TimePoint nextRedial() const;
  [[nodiscard]] std::size_t opened() const;
  [[nodiscard]] std::size_t ended() const;  // sockets closed, failed dials not counted
  [[nodiscard]] std::size_t dialsFailed() const;
  // Messages read on the socket opened last.
  [[nodiscard]] std::size_t framesOnCurrent() const;
  // Ids of the jobs the station read off a socket.
  [[nodiscard]] std::set<std::int64_t> jobsRead() const;

  // The next `n` result writes fail without sending anything.
  void failResultWrites(int n);
  // The first message of the next socket reaches the station this long after the socket opened
  // (past its first-frame deadline, the read times out instead).
  void holdFirstFrame(base::Duration d);
  // The next call for the USB identities (a devices job makes one) answers only after `d` of
  // the clock; zero: at once. Empty, with clear = true: no more holds.
  void holdIdentities(base::Duration d, bool clear = false);
  // The next `n` heartbeats answer only after 20 s, past their 15 s limit.
  void slowHeartbeats(int n);

  struct Counts {
    std::map<std::int64_t, int> jobsRead;
    std::map<std::int64_t, int> resultsWritten;  // successful writes per job
    std::map<std::int64_t, std::string> lastResult;  // the payload last written, as JSON text
    std::map<std::int64_t, int> reportedRead;
    // Jobs whose result was written again after a "reported" for it had been read.
    std::set<std::int64_t> reportedBeforeResend;
    std::size_t resultWrites = 0;
    std::size_t failedResultWrites = 0;
    std::size_t opened = 0;
    std::size_t dialsFailed = 0;
    base::Duration longestRedial{};
    std::size_t redialsAtCap = 0;     // waits of 32 s or more
    std::size_t redialsTooEarly = 0;  // dials that came before the rule allows
    std::string firstEarly;           // the first of them, described
  };
  [[nodiscard]] Counts counts() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
  std::shared_ptr<station::HttpTransport> http_;
  std::shared_ptr<station::SocketDialer> dialer_;
};

}  // namespace testing_support
