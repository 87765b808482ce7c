// The device-event listener on Windows: a message-only window on a thread of its own, registered
// for the notifications of every device interface class.
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "platform/windows/win_text.hpp"
#include "station/device_events.hpp"

namespace station::platform {

namespace {

constexpr wchar_t watchClassName[] = L"TamselVazeDealerStationDeviceWatch";

// One listener's state. The window finds it through its user data, so listeners never share a
// handler.
struct Listener {
  std::atomic<bool> stopping{false};  // no handler call starts once set
  std::atomic<bool> loopEnded{false};  // the message loop has returned: nothing left to post to
  DeviceEventHandler handler;
  DeviceEventFailure failed;
  // The thread can call stop (from its handler) before its creator has finished storing it here,
  // so both sides touch it under this lock only.
  std::mutex threadMu;
  std::thread thread;
  DWORD tid = 0;
};

struct Started {
  DWORD tid = 0;
  base::Error err;
};

LRESULT CALLBACK watchWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DEVICECHANGE) {
    if (wp == DBT_DEVNODES_CHANGED || wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE) {
      auto* l = reinterpret_cast<Listener*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (l && !l->stopping.load() && l->handler) l->handler();
    }
    return TRUE;  // never veto a device change
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registers the window class once per process; a failure is remembered and returned every time.
base::Error registerWatchClass(HMODULE module) {
  static std::once_flag once;
  static base::Error failure;
  std::call_once(once, [module] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = watchWndProc;
    wc.hInstance = module;
    wc.lpszClassName = watchClassName;
    if (!RegisterClassExW(&wc)) {
      DWORD code = GetLastError();
      if (code != ERROR_CLASS_ALREADY_EXISTS) failure = winplat::lastError("RegisterClassExW", code);
    }
  });
  return failure;
}

void runListener(Listener* l, std::promise<Started>& started) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(0, nullptr, &module)) {
    started.set_value({0, winplat::lastError("GetModuleHandleExW", GetLastError())});
    return;
  }
  if (auto err = registerWatchClass(module)) {
    FreeLibrary(module);
    started.set_value({0, err});
    return;
  }
  HWND hwnd = CreateWindowExW(0, watchClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!hwnd) {
    auto err = winplat::lastError("CreateWindowExW", GetLastError());
    FreeLibrary(module);
    started.set_value({0, err});
    return;
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(l));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HDEVNOTIFY note =
      RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  if (!note) {
    auto err = winplat::lastError("RegisterDeviceNotificationW", GetLastError());
    DestroyWindow(hwnd);
    FreeLibrary(module);
    started.set_value({0, err});
    return;
  }
  // The window gave this thread its message queue, so a quit posted from now on is not lost.
  started.set_value({GetCurrentThreadId(), base::Error()});
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  DWORD code = got < 0 ? GetLastError() : 0;
  l->loopEnded.store(true);
  // A quit nobody asked for, or a broken queue: the watch must hear that the events stopped.
  if (!l->stopping.load() && l->failed) {
    l->failed(code ? winplat::lastError("USB device events stopped: GetMessageW", code)
                   : base::Error("USB device events stopped: the listener was told to quit"));
  }
  UnregisterDeviceNotification(note);
  DestroyWindow(hwnd);
  FreeLibrary(module);
}

}  // namespace

base::Result<DeviceEvents> listenDeviceEvents(DeviceEventHandler handler, DeviceEventFailure failed) {
  auto l = std::make_shared<Listener>();
  l->handler = std::move(handler);
  l->failed = std::move(failed);
  std::promise<Started> promise;
  std::future<Started> report = promise.get_future();
  {
    std::lock_guard lock(l->threadMu);
    l->thread = std::thread([l, p = std::move(promise)]() mutable { runListener(l.get(), p); });
  }
  Started s = report.get();
  if (s.err) {
    std::lock_guard lock(l->threadMu);
    l->thread.join();
    return s.err;
  }
  l->tid = s.tid;
  return DeviceEvents([l] {
    l->stopping.store(true);
    bool posted = false;
    DWORD postError = 0;
    for (int attempt = 0; attempt < 1000 && !posted && !l->loopEnded.load(); ++attempt) {
      posted = PostThreadMessageW(l->tid, WM_QUIT, 0, 0) != 0;
      if (!posted) {
        postError = GetLastError();
        std::this_thread::yield();  // only a full message queue refuses a post
      }
    }
    std::thread running;
    {
      std::lock_guard lock(l->threadMu);
      running = std::move(l->thread);
    }
    if (!running.joinable()) return;
    if (!posted && !l->loopEnded.load()) {
      base::logLine(winplat::lastError("USB device events: could not stop the listener", postError).text());
      running.detach();
      return;
    }
    if (running.get_id() == std::this_thread::get_id()) {
      running.detach();  // stopped from inside the handler: the loop ends on its own
    } else {
      running.join();
    }
  });
}

}  // namespace station::platform
