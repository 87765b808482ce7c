// Kept apart from the window host: Xlib's headers define macros (None, Status, Bool, True) that
// would leak into every name the host and the painter use.
#include "platform/linux/display_loss.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <utility>

namespace window {

namespace {

std::function<void()>& lostHandler() {
  static std::function<void()> handler;
  return handler;
}

std::atomic<bool> reported{false};

// GDK's handler would end the process here; returning hands the matter to the exit handler.
int ioError(Display*) { return 0; }

// Xlib calls this after ioError; when it returns, Xlib marks the connection dead instead of
// calling exit().
void ioErrorExit(Display*, void*) {
  if (reported.exchange(true)) return;
  if (lostHandler()) lostHandler()();
}

}  // namespace

void onDisplayLoss(std::function<void()> lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  lostHandler() = std::move(lost);
  XSetIOErrorHandler(ioError);
  XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), ioErrorExit, nullptr);
}

}  // namespace window
