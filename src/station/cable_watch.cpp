/*
 * Turns successive USB and adb readings into the unlisted and cable-trouble marks: observe and
 * restarted record what happened and when, and apply judges those records at a given time.
 */
#include "station/cable_watch.hpp"

#include <algorithm>

namespace station {

void cableWatch::observe(base::TimePoint now, bool installing, const Readings& r) {
  if (!r.USBKnown) return;  // nothing is known about USB, so nothing changed on it
  if (r.mode(Mode::debuggingOn)) {
    if (!debugSince) debugSince = now;
  } else {
    debugSince.reset();
    restarts = 0;
  }
  const bool onNow = r.phoneOnUSB();
  if (onUSB && !onNow && !installing) drops.push_back(now);
  onUSB = onNow;
  prune(now);
}

void cableWatch::prune(base::TimePoint now) {
  std::erase_if(drops, [&](base::TimePoint at) { return now - at >= dropWindow; });
}

void cableWatch::restarted(base::TimePoint now) {
  restartAt = now;
  if (debugSince) ++restarts;
}

base::Duration cableWatch::apply(base::TimePoint now, Readings& r) {
  prune(now);
  base::Duration wait{0};
  r.Unlisted = false;
  if (debugSince && r.ADBKnown && r.ADB.empty()) {
    base::TimePoint start = *debugSince;
    // A restart begins the wait anew: with debugging on at 0 s and a restart at 20 s, the phone
    // counts as unlisted from 35 s.
    if (restartAt && *restartAt > start) start = *restartAt;
    wait = unlistedAfter - (now - start);
    if (wait <= base::Duration::zero()) {
      r.Unlisted = true;
      wait = base::Duration::zero();
    }
  }
  r.CableTrouble = drops.size() >= troubleDrops || (r.Unlisted && restarts > 0);
  if (drops.empty()) return wait;
  base::Duration expiry = dropWindow - (now - drops.front());
  // Returns the earlier of the two changes; a zero wait means the unlisted mark has none pending.
  if (expiry > base::Duration::zero() && (wait == base::Duration::zero() || expiry < wait)) return expiry;
  return wait;
}

}  // namespace station
