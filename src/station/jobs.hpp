#pragma once
// Runs jobs on this computer and keeps the station's adb server: started once until something
// says it is gone, restarted when the dealer asks the station to look again.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/adb.hpp"
#include "station/frame.hpp"
#include "station/records.hpp"

namespace station {

class Client;
class Platform;
struct Readings;

// What one adb command printed and how it ended.
struct ADBRun {
  std::string out;
  std::string err;
  int exitCode = -1;
  base::Error error;
};

class Jobs {
 public:
  using RunADB = std::function<ADBRun(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args)>;

  // adb may be null (the program then has none). Start-up sets runADB to execADB and bridgeUp to
  // bridgeListening; tests replace them.
  Jobs(const installer::ADB* adb, Platform* platform, base::Clock& clock = base::systemClock());

  Client* api = nullptr;
  Platform* platform;
  const installer::ADB* adb;
  RunADB runADB;
  std::function<bool()> bridgeUp;
  std::string adbAddr;  // empty: 127.0.0.1:5037
  std::function<void(std::int64_t, const JobEvent&)> onEvent;

  // Hands the job to the handler of its kind and returns its outcome. Jobs are not serialised.
  Result Run(const base::Ctx& ctx, const Frame& job);
  // A fault at a named step: OK false, Fault true.
  static Result stopped(const std::string& step, const std::string& text);
  void emit(std::int64_t id, const JobEvent& e);

  // Starts the adb server unless this station started it already. Serialised: two callers at once
  // start it once; a failed start is tried again by the next caller.
  base::Error ensureADB(const base::Ctx& ctx);
  void forgetADBStarted();
  // Kills and restarts the adb server.
  base::Error LookAgain(const base::Ctx& ctx);
  // Whether another adb server listens on 127.0.0.1:5038.
  bool bridgeListening();
  ADBRun execADB(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args);

  // The phone watch: keeps one reading of USB (re-read 300 ms after device events settle) and of
  // adb's device stream, and calls onChange with every changed reading, on the watch's own
  // threads. Runs until ctx ends, then returns success once everything it started has stopped;
  // fails at once when the device-event listener cannot start. Without a platform the USB tree
  // is read directly. Waits and timers go through clock().
  base::Error Watch(const base::Ctx& ctx, const std::function<void(const Readings&)>& onChange);

  // Handlers.
  Result devices(const base::Ctx& ctx);
  Result adbJob(const base::Ctx& ctx, const Json& payload);

  [[nodiscard]] base::Clock& clock() { return clock_; }

  // The presence of the service's watched identities (a JSON list), as a JSON list of identity
  // states: through the platform when there is one, else a fresh read of the device tree.
  base::Result<Json> usbPresence(const Json& identities);

 private:
  base::Clock& clock_;
  std::mutex startMu_;
  bool started_ = false;
};

inline constexpr std::size_t adbOutputCap = 1u << 20;  // 1 MiB per stream

}  // namespace station
