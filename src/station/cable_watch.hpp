#pragma once
// The cable watch: what adb alone cannot explain about a phone on USB. A phone that shows
// debugging on for a while yet stays out of adb's list is "unlisted"; one that keeps dropping off
// USB, or stays unlisted after adb was restarted, has "cable trouble".
//
// One per client, inside the live view and guarded by its lock: not thread-safe by itself. Every
// method takes the time from the caller, so it does no waiting of its own.
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "station/screen/readings.hpp"

namespace station {

struct cableWatch {
  // How long debugging may be on with adb listing nothing before the phone counts as unlisted.
  static constexpr base::Duration unlistedAfter = std::chrono::seconds(15);
  // How long a drop off USB counts, and how many within that window mean trouble.
  static constexpr base::Duration dropWindow = std::chrono::seconds(60);
  static constexpr std::size_t troubleDrops = 3;

  std::optional<base::TimePoint> debugSince;  // start of the current stretch of debugging on
  std::optional<base::TimePoint> restartAt;   // the last look-again (adb restart)
  int restarts = 0;                           // look-agains while debugSince was set
  bool onUSB = false;                         // the previous reading showed the phone on USB
  std::vector<base::TimePoint> drops;         // when the phone left USB, the last minute only

  // Takes in a reading as it reaches the live view. A phone leaving USB while an install runs is
  // the install's doing (it reboots the phone), not a drop.
  void observe(base::TimePoint now, bool installing, const Readings& r);
  // Sets r's Unlisted and CableTrouble as of now. Returns how long until that outcome can next
  // change without a new reading, or zero when it cannot.
  base::Duration apply(base::TimePoint now, Readings& r);
  // Forgets drops a minute old or older.
  void prune(base::TimePoint now);
  // The dealer asked to look again: adb is about to be restarted.
  void restarted(base::TimePoint now);
};

}  // namespace station
