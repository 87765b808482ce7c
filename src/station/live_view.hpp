#pragma once
// The client's live view: what the window shows, kept under one lock. Every change raises the
// one-slot change signal, so a burst of changes costs the window one refresh.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/wait.hpp"
#include "station/cable_watch.hpp"
#include "station/guide.hpp"
#include "station/readings.hpp"
#include "station/records.hpp"

namespace station {

// What the window knows of the followed job (install, logo, driver).
struct JobView {
  std::int64_t ID = 0;
  std::string Kind;
  std::string Serial;
  std::string Model;
  bool Running = false;
  std::vector<std::string> Steps;
  std::string Step;
  int Pct = -1;
  std::string Piece;
  base::TimePoint Moved{};  // zero: never
  bool Finished = false;
  bool OK = false;
  bool Fault = false;
  std::string Guide;  // the screen-state code the job's result asks for
  std::string Message;
  std::string ReportRef;
  bool PhoneLeft = false;
};

class LiveView {
 public:
  static constexpr std::size_t trailLimit = 50;

  explicit LiveView(base::Clock& clock) : clock_(clock) {}
  // The cable timer's callback raises the change signal, which dies with this view.
  ~LiveView() { cableTimer.stop(); }
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // Guards every field below.
  std::mutex mu;

  // The last reading from the phone watch, as it came (Unlisted and CableTrouble are set on
  // copies only, by the cable watch, at the time of asking).
  Readings readings;
  cableWatch cable;
  base::Timer cableTimer;  // raises the change signal when the cable watch's outcome can change

  JobView job;
  std::string lastKind;
  Json lastPayload;  // null when none

  // Session health: the two roads.
  bool live = false;
  bool missed = false;
  bool httpOK = false;

  bool pending = false;
  bool pendingOnSocket = false;
  std::int64_t pendingJob = 0;
  std::set<std::int64_t> abandoned;
  bool selfMissing = false;
  std::string lastReport;

  // The service's guide once fetched (null: the built-in guide is in use), and whether the
  // service has none (it answered 404), after which it is not asked again.
  std::shared_ptr<const Guide> guide;
  bool noGuide = false;

  // Adds "HH:MM:SS.mmm text" (UTC), keeping the newest entries. Caller holds mu.
  void addTrailLocked(const std::string& text);
  [[nodiscard]] std::vector<std::string> trailLocked() const { return {trail_.begin(), trail_.end()}; }

  // Raises the change signal without waiting.
  void notify() { changes_.notify(); }
  base::Signal& changes() { return changes_; }
  base::Clock& clock() { return clock_; }

 private:
  base::Clock& clock_;
  std::deque<std::string> trail_;
  base::Signal changes_;
};

}  // namespace station
