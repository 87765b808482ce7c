#pragma once
// The one call start-up makes to open the window: defined by each system's window host
// (window_win32.cpp on Windows, window_gtk.cpp on Linux).
#include <functional>

#include "base/context.hpp"
#include "base/error.hpp"
#include "window/bridge.hpp"

namespace station {
class Client;
}

namespace window {

struct WindowStart {
  bool minimized = false;            // shown minimised and not activated
  WindowUI* ui = nullptr;            // the bridge; required
  station::Client* client = nullptr; // may be null: nothing that needs the service is started
  base::Ctx ctx;                     // the program's background context
  // Windows: called on the window thread when the dealer logs off or the computer shuts down
  // (WM_ENDSESSION); it asks for the ordered shutdown, which then closes the window. May be empty.
  std::function<void()> sessionEnding;
};

// Opens the main window on the calling thread (which then owns it), calls `opened` once it shows,
// and runs the window's loop until the window is closed or WindowUI::endWindow() is called. An
// error means the window could not be opened (`opened` was not called); start-up then shows
// "Could not open the window: " followed by it. The window is gone when this returns.
base::Error runWindow(const WindowStart& start, const std::function<void()>& opened);

// Whether the window closed because its display went away (on Linux, the X server ended or the
// connection to it broke) rather than by the dealer or a stop request. Any thread.
bool displayLost();

}  // namespace window
