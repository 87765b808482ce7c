#pragma once
// The client's live view: what the window shows, kept under one lock. Every change raises the
// one-slot change signal, so a burst of changes costs the window one refresh.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/wait.hpp"
#include "station/cable_watch.hpp"
#include "station/screen/guide.hpp"
#include "station/screen/readings.hpp"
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

// The service's last answer about one serial: is that phone already set up?
struct sealedAnswer {
  static constexpr base::Duration sealedLife = std::chrono::seconds(60);
  static constexpr base::Duration openLife = std::chrono::seconds(15);

  bool sealed = false;
  std::string model;  // only kept when sealed
  base::TimePoint at{};

  // How long the answer counts before the serial is asked about again.
  [[nodiscard]] base::Duration ttl() const { return sealed ? sealedLife : openLife; }
};

// The phone-status endpoint's answer: {"sealed": bool, "model": text or null}.
struct phoneStatus {
  bool Sealed = false;
  std::string Model;

  // A missing "sealed" reads as false and a missing or null "model" as none; anything else of
  // the wrong type, or an answer that is not an object, is an error.
  static base::Result<phoneStatus> fromJson(const Json& j);
  [[nodiscard]] sealedAnswer answer(base::TimePoint now) const;
};

// The serials worth asking the service about, in reading order (a serial may come twice): those
// of phones on USB with debugging off or on, then those adb lists as "device". Only serials of 4
// to 32 letters and digits are ever sent.
std::vector<std::string> serialsToAsk(const Readings& r);

// How the station sees a serial, for the service: via "nodebug" or "debug" with the USB
// identity ("0482:0A9A") of the first present entry with that serial, then via "adb" when adb
// lists it too. Both empty when neither knows it.
struct askVia {
  std::string via;
  std::string usb;
  bool operator==(const askVia&) const = default;
};
askVia askSource(const std::string& serial, const Readings& r);

// The phone-status query: "serial" and, when not empty, "model", "via" and "usb", form-encoded
// with the keys in alphabetical order.
std::string phoneStatusQuery(const std::string& serial, const std::string& model, const askVia& source);

// The text of a job payload's "serial" key; empty when it has none (or it is not a text).
std::string payloadSerial(const Json& payload);

class LiveView {
 public:
  static constexpr std::size_t trailLimit = 50;

  explicit LiveView(base::Clock& clock) : clock_(clock) {}
  // The timers' callbacks reach the client, which dies with this view.
  ~LiveView() { stopTimers(); }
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

  // The followed job's phone-left timer. Its callback only raises the change signal (so it may be
  // stopped under mu); PhoneLeft itself is settled under mu once `leftDue` has passed, by the
  // next reading or view.
  static constexpr base::Duration leftAfter = std::chrono::seconds(8);
  base::Timer leftTimer;
  std::optional<base::TimePoint> leftDue;  // set while the timer is armed
  std::int64_t leftJob = 0;                // the job it was armed for

  // A running install that shows no progress this long is stalled (View marks it). The stall
  // timer raises the change signal just after that mark; it only signals.
  static constexpr base::Duration stallAfter = std::chrono::seconds(20);
  base::Timer stallTimer;

  // The service's answers about phones already set up, kept for the client's life.
  std::map<std::string, sealedAnswer> sealedAnswers;
  std::set<std::string> sealedAsking;  // a question is in flight
  bool noPhoneStatus = false;          // the service has no phone-status endpoint (one-way)

  // Re-asks, one per serial. Their callbacks take mu, so they are armed, replaced and stopped
  // only under rechecksMu and never while mu is held.
  std::mutex rechecksMu;
  std::map<std::string, base::Timer> rechecks;

  // Stops every timer; waits for a callback under way. Call without holding mu.
  void stopTimers();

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
