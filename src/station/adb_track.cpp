/*
 * Follows the local adb server's device list over TCP and reconnects whenever the stream ends.
 * watchADB repeats trackOnce, which connects, sends the request and leaves the reading to
 * readTrackDevices. Lists come back through the callback, which watchADB wraps to note whether the
 * stream delivered anything; that decides the next wait. All of it blocks the calling task until
 * the context ends.
 */
#include "station/adb_track.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"
#include "base/wait.hpp"

namespace station {

namespace {
using namespace std::chrono_literals;
constexpr base::Duration dialLimit = 3s;
constexpr base::Duration firstBackoff = 500ms;
constexpr base::Duration afterDelivery = 500ms;
constexpr base::Duration maxBackoff = 10s;
}  // namespace

// Most significant digit first: "00a5" runs through 0, 0, 10 and 165. Four digits reach 65535 at
// most.
base::Result<std::uint32_t> readADBLength(Reader& r) {
  char digits[4];
  if (auto err = readFull(r, digits)) return err;
  std::uint32_t n = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return base::Error(base::cat("adb sent a bad length ", base::quote(std::string_view(digits, 4))));
    n = n * 16 + static_cast<std::uint32_t>(d);
  }
  return n;
}

base::Error readTrackDevices(Reader& r, const OnDeviceList& onList) {
  char status[4];
  if (auto err = readFull(r, status)) return err;
  std::string_view st(status, 4);
  if (st == "FAIL") {
    auto len = readADBLength(r);
    if (!len.ok()) return len.error();
    std::string reason(std::min(*len, maxADBList), '\0');
    std::size_t got = 0;
    (void)readFull(r, reason, &got);  // a cut-off reason is still worth showing
    reason.resize(got);
    return base::Error("adb refused to track phones: " + reason);
  }
  if (st != "OKAY") return base::Error(base::cat("adb answered ", base::quote(st)));
  std::string list;
  // Left only by returning an error, the end of the stream included.
  for (;;) {
    auto len = readADBLength(r);
    if (!len.ok()) return len.error();
    if (*len > maxADBList) return base::Error(base::cat("adb sent a ", *len, "-byte device list"));
    list.resize(*len);
    if (auto err = readFull(r, list)) return err;
    onList(installer::ParseDevices(list));
  }
}

base::Error trackOnce(const base::Ctx& ctx, base::Clock& clock, const std::string& addr, const OnDeviceList& onList) {
  std::shared_ptr<TcpConn> conn;
  {
    // The limit covers the dial alone; once connected, the stream may stay silent for as long as
    // no phone changes.
    auto [dialCtx, cancelDial] = base::Context::withTimeout(ctx, clock, dialLimit);
    auto dialed = TcpConn::dial(dialCtx, addr);
    cancelDial();
    if (!dialed.ok()) return base::Error("the phone service on this computer is not running");
    conn = std::move(*dialed);
  }
  // The callback holds its own reference, so the connection outlives any close it makes from
  // elsewhere.
  base::DoneRegistration closeOnDone = ctx->onDone([conn] { conn->close(); });
  struct Closer {
    std::shared_ptr<TcpConn>& c;
    base::DoneRegistration& reg;
    // Withdraws the callback before closing. The closer is declared after the two objects it
    // refers to, so it is destroyed before them.
    ~Closer() {
      reg.reset();
      c->close();
    }
  } closer{conn, closeOnDone};
  if (auto err = conn->writeAll(trackRequest)) return err;
  return readTrackDevices(*conn, onList);
}

void watchADB(const base::Ctx& ctx, base::Clock& clock, const std::string& addr,
              const std::function<base::Error()>& ensure, const OnDeviceList& onList,
              const std::function<void()>& afterStream) {
  base::Duration backoff = firstBackoff;
  while (!ctx->done()) {
    bool delivered = false;
    if (ensure().ok()) {
      // The stream's error is not news: the dealer sees adb as unknown until a list comes.
      (void)trackOnce(ctx, clock, addr, [&](DeviceList list) {
        delivered = true;
        onList(std::move(list));
      });
    }
    afterStream();
    // The context may have ended during the stream or in afterStream; no wait is started then.
    if (ctx->done()) return;
    base::Duration wait = delivered ? afterDelivery : backoff;
    if (base::sleep(ctx, clock, wait)) return;
    // Doubles the wait just used, not the old back-off: failures give 0.5, 1, 2, 4, 8, then 10 s,
    // while a delivering stream waits 0.5 s and so resets the next back-off to 1 s.
    backoff = std::min(wait * 2, maxBackoff);
  }
}

}  // namespace station
