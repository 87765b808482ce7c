#include "station/live_view.hpp"

#include <cstdio>

namespace station {

void LiveView::addTrailLocked(const std::string& text) {
  auto since = clock_.wallNow().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % (24LL * 3600 * 1000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  trail_.push_back(std::string(stamp) + " " + text);
  while (trail_.size() > trailLimit) trail_.pop_front();
}

}  // namespace station
