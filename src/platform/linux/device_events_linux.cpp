#include "platform/linux/device_events_linux.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"

namespace linuxplat {

namespace {

base::Error sysError(const char* what, int code) {
  return base::Error(base::cat("could not listen for USB devices: ", what, ": ", std::strerror(code)));
}

// The monitor and its wake-up, owned by the listener thread's shared state.
struct Listener {
  udev* u = nullptr;
  udev_monitor* mon = nullptr;
  int wake = -1;
  std::atomic<bool> stopping{false};  // no handler call starts once set
  station::DeviceEventHandler handler;
  station::DeviceEventFailure failed;
  // The thread can call stop (from its handler) before its creator has finished storing it here,
  // so both sides touch it under this lock only.
  std::mutex threadMu;
  std::thread thread;

  ~Listener() {
    if (mon) udev_monitor_unref(mon);
    if (u) udev_unref(u);
    if (wake >= 0) ::close(wake);
  }

  // Blocks in poll until the monitor has events or the wake-up fires; no timeouts, no polling.
  void run() {
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(base::cat("USB device events stopped: poll: ", std::strerror(errno)));
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return fail("USB device events stopped: the monitor socket failed");
      if (fds[0].revents & POLLIN) drain();
    }
  }

  // The listener is over for good: its starter must hear it, or device events would stay silent
  // for the rest of the run.
  void fail(const std::string& why) {
    if (stopping.load()) return;
    if (failed) {
      failed(base::Error(why));
    } else {
      base::logLine(why);
    }
  }

  // Takes every queued event. A receive buffer that overflowed in a storm still means something
  // changed, so it counts as one event.
  void drain() {
    for (;;) {
      errno = 0;
      udev_device* dev = udev_monitor_receive_device(mon);
      bool overflow = !dev && errno == ENOBUFS;
      if (dev) udev_device_unref(dev);
      if (!dev && !overflow) return;
      if (stopping.load()) return;
      handler();
    }
  }
};

}  // namespace

base::Result<station::DeviceEvents> listenUevents(station::DeviceEventHandler handler, const char* subsystem,
                                                  station::DeviceEventFailure failed) {
  auto l = std::make_shared<Listener>();
  l->handler = std::move(handler);
  l->failed = std::move(failed);
  l->u = udev_new();
  if (!l->u) return sysError("udev_new", errno ? errno : ENOMEM);
  // Without a running udev nobody relays events on its channel; the kernel's own are then the
  // only ones there are.
  const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  l->mon = udev_monitor_new_from_netlink(l->u, source);
  if (!l->mon) return sysError("udev_monitor_new_from_netlink", errno ? errno : EINVAL);
  if (int r = udev_monitor_filter_add_match_subsystem_devtype(l->mon, subsystem, nullptr); r < 0) {
    return sysError("udev_monitor_filter_add_match_subsystem_devtype", -r);
  }
  if (int r = udev_monitor_enable_receiving(l->mon); r < 0) return sysError("udev_monitor_enable_receiving", -r);
  l->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->wake < 0) return sysError("eventfd", errno);

  {
    std::lock_guard lock(l->threadMu);
    l->thread = std::thread([l] { l->run(); });
  }
  return station::DeviceEvents([l] {
    l->stopping.store(true);
    std::uint64_t one = 1;
    ssize_t w = ::write(l->wake, &one, sizeof one);
    (void)w;  // an eventfd write fails only when the counter is full, which also wakes the poll
    std::thread running;
    {
      std::lock_guard lock(l->threadMu);
      running = std::move(l->thread);
    }
    if (!running.joinable()) return;
    if (running.get_id() == std::this_thread::get_id()) {
      running.detach();  // stopped from inside the handler: the thread ends on its own
    } else {
      running.join();
    }
  });
}

}  // namespace linuxplat

namespace station::platform {

base::Result<DeviceEvents> listenDeviceEvents(DeviceEventHandler handler, DeviceEventFailure failed) {
  return linuxplat::listenUevents(std::move(handler), "usb", std::move(failed));
}

}  // namespace station::platform
