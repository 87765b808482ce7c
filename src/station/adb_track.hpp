#pragma once
// adb device tracking: one long-lived connection to the local adb server that streams the whole
// device list at once and again whenever it changes, and the loop that keeps such a stream open
// for as long as the phone watch runs.
//
// Wire form (adb's host protocol): the station sends "0014host:track-devices-l"; the server
// answers "OKAY" and then, until the connection ends, four hexadecimal digits giving a length and
// that many bytes of "adb devices -l" text; or "FAIL", four digits and a reason.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/device.hpp"
#include "station/tcp.hpp"

namespace station {

using DeviceList = std::vector<installer::Device>;
// Receives each list on the tracking task, in the order received; the next list is not read until
// it returns.
using OnDeviceList = std::function<void(DeviceList)>;

// The adb server the station starts; the phone watch uses it unless told otherwise.
inline constexpr const char* defaultADBAddr = "127.0.0.1:5037";
// The longest device list accepted (a list exactly this long is fine).
inline constexpr std::uint32_t maxADBList = 1 << 20;
// The one request: "host:track-devices-l" with its length in front.
inline constexpr const char* trackRequest = "0014host:track-devices-l";

// Keeps a tracking stream open until `ctx` ends, then returns. Each attempt calls `ensure` (make
// sure the adb server is started); when that succeeds, streams lists into `onList` with
// trackOnce; then calls `afterStream` whatever happened, and waits before the next attempt:
// 0.5 s after a stream that delivered a list, else a back-off of 0.5, 1, 2, 4, 8, 10, 10... s
// that starts over at 1 s after a delivering stream. Errors stay inside: what the caller sees is
// lists, and afterStream between streams. Waits go through `clock`.
void watchADB(const base::Ctx& ctx, base::Clock& clock, const std::string& addr,
              const std::function<base::Error()>& ensure, const OnDeviceList& onList,
              const std::function<void()>& afterStream);

// One connection: dial (3 s limit), send the request, read lists until the stream ends. Ending
// `ctx` closes the connection at once, which ends a read that waits for the server.
base::Error trackOnce(const base::Ctx& ctx, base::Clock& clock, const std::string& addr, const OnDeviceList& onList);

// Reads the status and then lists from an open stream, calling onList once per list; returns the
// error that ends the stream (its end included).
base::Error readTrackDevices(Reader& r, const OnDeviceList& onList);

// Reads four hexadecimal digits (either case) as a length.
base::Result<std::uint32_t> readADBLength(Reader& r);

}  // namespace station
