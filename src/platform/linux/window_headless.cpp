// Linux without a window host yet: the station runs with no window until it is stopped. The GTK
// host (window_gtk.cpp) replaces this file.
#include "window/run_window.hpp"

namespace window {

base::Error runWindow(const WindowStart& start, const std::function<void()>& opened) {
  if (!start.ui) return base::Error("no UI bridge was given");
  opened();
  start.ui->waitEnded();
  return base::Error();
}

}  // namespace window
