#pragma once
// What the window does when its X display goes away (the X server ended, the connection broke).
//
// Xlib's default answer to a broken connection, and GDK's own handler, end the process on the
// spot: adb's server would be left running, its folder undeleted and the lock held. Instead the
// handler installed here tells the window, which closes, so that start-up runs its ordered
// shutdown. Xlib then treats the dead connection as closed: later calls on it do nothing.
//
// Threads: the handler runs on the thread whose Xlib call found the connection broken, which is
// the window's thread (GDK calls Xlib from no other).
#include <functional>

namespace window {

// Installs the handler on GDK's default display when it is an X11 display; other displays (Wayland)
// keep their own behaviour. `lost` is called once, on the first broken call. Call after GTK has
// opened the display, once.
void onDisplayLoss(std::function<void()> lost);

}  // namespace window
