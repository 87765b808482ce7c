#include "station/live_view.hpp"

#include <cstdio>

#include "station/client.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
// The cable timer fires this long after the mark it waits for, so that the view made on its
// signal is past the mark.
constexpr base::Duration cableMargin = std::chrono::milliseconds(50);
}  // namespace

void LiveView::addTrailLocked(const std::string& text) {
  auto since = clock_.wallNow().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % (24LL * 3600 * 1000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  trail_.push_back(std::string(stamp) + " " + text);
  while (trail_.size() > trailLimit) trail_.pop_front();
}

base::Error Client::Watch(const base::Ctx& ctx) {
  if (!jobs_) return base::Error();
  return jobs_->Watch(ctx, [this](const Readings& r) { setReadings(r); });
}

void Client::setReadings(const Readings& r) {
  {
    std::lock_guard lock(view_.mu);
    view_.readings = r;
    view_.addTrailLocked(describeReadings(r));
    const bool installing = view_.job.Running && view_.job.Kind == "install";
    view_.cable.observe(clock_.now(), installing, view_.readings);
    armCableLocked();
    // Joins here with the finished job's phone-left timer and the sealed-phone questions, which
    // also look at every reading.
  }
  notify();
}

void Client::armCableLocked() {
  Readings scratch = view_.readings;
  base::Duration wait = view_.cable.apply(clock_.now(), scratch);
  base::Timer old = std::move(view_.cableTimer);
  // Its callback only raises the change signal and takes no lock, so stopping it here cannot
  // wait on this thread's lock.
  old.stop();
  if (wait > base::Duration::zero()) view_.cableTimer = clock_.afterFunc(wait + cableMargin, [this] { notify(); });
}

Readings Client::currentReadings() {
  std::lock_guard lock(view_.mu);
  Readings r = view_.readings;
  view_.cable.apply(clock_.now(), r);
  return r;
}

}  // namespace station
