#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>

#include "station/device_events.hpp"
#include "station/usb.hpp"

namespace station {
namespace {

TEST(WindowsUSB, ListsPresentNodesWithoutError) {
  auto nodes = platform::presentUSB();
  ASSERT_TRUE(nodes.ok()) << nodes.error().text();
  for (const usbNode& n : *nodes) EXPECT_FALSE(n.instanceID.empty());
  auto states = usbPresence(WatchedIdentities());
  ASSERT_TRUE(states.ok());
  EXPECT_EQ(states->size(), WatchedIdentities().size());
}

// The listener windows of this process, newest first as the system keeps them.
std::vector<HWND> listenerWindows() {
  std::vector<HWND> out;
  HWND w = nullptr;
  // Passing the last window found continues the search behind it. Another running copy of the
  // station has windows of the same class, so the process id decides which ones count.
  while ((w = FindWindowExW(HWND_MESSAGE, w, L"TamselVazeDealerStationDeviceWatch", nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) out.push_back(w);
  }
  return out;
}

// Written on the listener's thread and read on the test's, hence the atomics. They also make the
// struct uncopyable, so the handlers capture it by reference.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread{0};
  void operator()() {
    thread = GetCurrentThreadId();
    ++calls;
  }
};

TEST(WindowsDeviceEvents, DeviceChangesReachTheHandlerOnTheListenersThread) {
  Seen seen;
  auto events = platform::listenDeviceEvents([&] { seen(); });
  ASSERT_TRUE(events.ok()) << events.error().text();
  std::vector<HWND> windows = listenerWindows();
  // Also guards windows[0], and fails if an earlier test left its listener running.
  ASSERT_EQ(windows.size(), 1u);
  HWND w = windows[0];

  // A sent message runs on the window's thread before SendMessage returns.
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_NE(seen.thread.load(), GetCurrentThreadId());
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), TRUE);
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0), TRUE);
  EXPECT_EQ(seen.calls.load(), 3);
  // Other device-change events are answered but are no news.
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0), TRUE);
  EXPECT_EQ(SendMessageW(w, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0), TRUE);
  EXPECT_EQ(seen.calls.load(), 3);

  events->stop();
  events->stop();  // a second stop does nothing
  EXPECT_TRUE(listenerWindows().empty()) << "stop returns after the window is gone";
}

TEST(WindowsDeviceEvents, TwoListenersKeepTheirOwnHandlers) {
  Seen first, second;
  auto a = platform::listenDeviceEvents([&] { first(); });
  ASSERT_TRUE(a.ok());
  auto b = platform::listenDeviceEvents([&] { second(); });
  ASSERT_TRUE(b.ok());
  std::vector<HWND> windows = listenerWindows();
  ASSERT_EQ(windows.size(), 2u);
  // Each window gets one message, so both counters reach 1. After a stops, the one window left
  // must be b's: second goes to 2 while first stays at 1.
  for (HWND w : windows) SendMessageW(w, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 1);
  a->stop();
  ASSERT_EQ(listenerWindows().size(), 1u);
  SendMessageW(listenerWindows()[0], WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 2);
}

TEST(WindowsDeviceEvents, StopFromInsideTheHandler) {
  std::atomic<int> calls{0};
  DeviceEvents held;
  // A real device change could arrive before the listener has been moved into held; until ready is
  // set, the handler only counts.
  std::atomic<bool> ready{false};
  auto events = platform::listenDeviceEvents([&] {
    ++calls;
    if (ready) held.stop();
  });
  ASSERT_TRUE(events.ok());
  held = std::move(*events);
  ready = true;
  std::vector<HWND> windows = listenerWindows();
  ASSERT_EQ(windows.size(), 1u);
  // Here stop runs on the listener's own thread. If it waited for that thread to end, neither it
  // nor this call would return.
  SendMessageW(windows[0], WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(calls.load(), 1);
  // The listener ends on its own; until its window is gone, events no longer reach the handler.
  SendMessageW(windows[0], WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace station
