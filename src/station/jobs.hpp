#pragma once
// Runs jobs on this computer and keeps the station's adb server: started once until something
// says it is gone, restarted when the dealer asks the station to look again.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/adb.hpp"
#include "installer/device.hpp"
#include "installer/known_packages.hpp"
#include "installer/service_client.hpp"
#include "station/askers.hpp"
#include "station/frame.hpp"
#include "station/question_turn.hpp"
#include "station/records.hpp"
#include "station/usb.hpp"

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

// The phone a job's payload names: its "serial", white space around it removed. Fails with "the
// job does not say which phone" unless the payload is an object with a non-blank string there.
base::Result<std::string> serialFrom(const Json& payload);

// The payload of the error for a phone adb does not list at all; make the error with error().
struct notPluggedError {
  std::string serial;
  [[nodiscard]] base::Error error() const;  // "phone <serial> is not plugged in to this computer"
};

// findPhone's answer. Both may be set: a phone that adb lists but that is not ready comes with
// the reason.
struct FoundPhone {
  installer::Device device;
  base::Error error;
};

// `data` with "connection" set to what connectionState says, when it says anything. The state
// comes from the installer's service client (its certificate-pin observer); that client joins
// through this function, and without one `data` comes back unchanged. A null `data` becomes an
// object; any other value that is not an object is returned as it is.
Json connectionData(const std::function<std::string()>& connectionState, Json data);

// An installer client and how its sign-in went: the client is there also when the sign-in failed,
// so that its connection state can still be reported; null only when no install code came.
struct InstallerSignIn {
  std::unique_ptr<installer::Client> client;
  base::Error err;
};

// How the install and push-build jobs reach the installer's side of the service.
struct InstallerLink {
  // The one-time install code; unset: the service client's installCode.
  std::function<base::Result<std::string>(const base::Ctx&)> code;
  // The service's address; empty: the service client's configured address.
  std::string host;
  // The installer client's keys, pins, clock and proxy.
  installer::ClientOptions options;
};

// Runs one adb command (the arguments after "adb") within `limit`.
using RunADB = std::function<ADBRun(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args)>;

// What the jobs run on and with, given once to the constructor. The seams at the end are for
// tests and rigs; unset, each is the real thing.
struct JobsDeps {
  const installer::ADB* adb = nullptr;  // null: the program has none
  Platform* platform = nullptr;         // null: no USB readings, pipes or driver binding
  base::Clock* clock = nullptr;         // null: the system clock
  // The dealer questions of install jobs (the UI bridge); null: nobody to ask, and the install
  // goes on without the answers.
  SimplePhoneAsker* askSimple = nullptr;
  LevelAsker* askLevel = nullptr;
  // The installer's side of the service (defaults: the service client's code and address).
  InstallerLink installerLink;
  // What the install and push-build jobs drive a phone with and stage builds in; null: the
  // extracted adb. It outlives the jobs.
  const installer::PhoneADB* phoneADB = nullptr;
  // The certificates builds must be signed with.
  const installer::KnownPackages* signers = &installer::KnownPackages::build();

  RunADB runADB;                   // unset: execADB
  std::function<bool()> bridgeUp;  // unset: bridgeListening
  std::string adbAddr;             // the phone watch's adb server; empty: 127.0.0.1:5037
  // The presence of the service's watched identities (a JSON list), as a JSON list of identity
  // states; unset: readUSBPresence.
  std::function<base::Result<Json>(const Json& identities)> usbPresence;
  // Whether another adb program (its server on port 5038) holds the phones; unset: the phone
  // watch's check through runADB.
  std::function<bool(const base::Ctx&)> otherADBHoldsPhone;
  // Also told of every job event, after the Client made with these jobs.
  std::function<void(std::int64_t, const JobEvent&)> onEvent;
};

class Jobs {
 public:
  explicit Jobs(JobsDeps deps = {});
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // What the jobs were made with (JobsDeps, the defaults filled in); fixed for their life.
  Platform* const platform;
  const installer::ADB* const adb;
  SimplePhoneAsker* const askSimple;
  LevelAsker* const askLevel;
  const InstallerLink installerLink;
  const installer::PhoneADB* const phoneADB;
  const installer::KnownPackages* const signers;
  const RunADB runADB;
  const std::function<bool()> bridgeUp;
  const std::string adbAddr;
  const std::function<base::Result<Json>(const Json& identities)> usbPresence;
  const std::function<bool(const base::Ctx&)> otherADBHoldsPhone;

  // Only a Client can make this key: the Client made with these jobs attaches itself for its life
  // (its constructor and destructor), so that the handlers' service calls go to it and every job
  // event reaches its sink. Attach before any job runs; detach (null, empty) after the last.
  class ClientKey {
    friend class Client;
    ClientKey() = default;
  };
  void attach(ClientKey, Client* api, std::function<void(std::int64_t, const JobEvent&)> sink);

  // Hands the job to the handler of its kind and returns its outcome. Jobs are not serialised.
  Result Run(const base::Ctx& ctx, const Frame& job);
  // A fault at a named step: OK false, Fault true.
  static Result stopped(const std::string& step, const std::string& text);
  void emit(std::int64_t id, const JobEvent& e);

  // Starts the adb server unless this station started it already. Serialised: two callers at once
  // start it once; a failed start is tried again by the next caller. The start has its own limit
  // and goes on when the caller gives up, but ends with stop(); after stop() nothing is started.
  base::Error ensureADB(const base::Ctx& ctx);
  // The program is closing: ends an adb server start under way and refuses later ones, so that
  // shutdown's kill-server is the last word. Returns at once.
  void stop();
  void forgetADBStarted();
  // Kills and restarts the adb server.
  base::Error LookAgain(const base::Ctx& ctx);
  // Whether another adb server listens on 127.0.0.1:5038.
  bool bridgeListening();
  ADBRun execADB(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args);

  // The phone watch: keeps one reading of USB (re-read 300 ms after device events settle) and of
  // adb's device stream, and calls onChange with every changed reading, on the watch's own
  // threads. Runs until ctx ends, then returns success once everything it started has stopped;
  // fails at once when the device-event listener cannot start, and with the listener's error
  // when it stops by itself (the caller starts a new watch). Without a platform no USB reading
  // is made (USB stays unknown). Waits and timers go through clock().
  base::Error Watch(const base::Ctx& ctx, const std::function<void(const Readings&)>& onChange);

  // Handlers.
  Result devices(const base::Ctx& ctx);
  Result adbJob(const base::Ctx& ctx, const Json& payload);
  // Sets the phone software up on the payload's phone ({"serial"}) with the install flow.
  Result install(const base::Ctx& ctx, std::int64_t jobID, const Json& payload);
  // Installs one lane's build on a phone ({"serial", "lane", "sha256", "version_name",
  // "package_name"}) with no checks and no questions (service staff only).
  Result pushArtifact(const base::Ctx& ctx, const Json& payload);
  // A new installer client signed in with a one-time install code.
  InstallerSignIn installerClient(const base::Ctx& ctx);
  // The turn that lets one install at a time ask the dealer; lives as long as the Jobs.
  QuestionTurnSlot& questionTurn() { return askTurn_; }
  // The logo write (station/logo.hpp): finds the service's logo identity, opens its pipe and
  // relays the service's requests to it. pipeNotReady turns a pipe that would not open into the
  // job's Result at "backup", telling a phone without WinUSB from a fault.
  Result logo(const base::Ctx& ctx, std::int64_t jobID);
  Result pipeNotReady(const base::Error& err, const Identity& id);
  // Binds WinUSB to each identity of the payload ({"identities": [...]}) through the platform;
  // data {"results": [...]}, one per identity in order (station/driver_job.hpp).
  Result driver(const Json& payload);

  // Finding the job's phone (install, push-build and driver jobs). findPhone starts adb when
  // needed and looks the serial up, exactly, in adb's list; a phone in the state "device" is
  // described. phoneNotReady turns findPhone's failure into the job's Result at the step "check".
  FoundPhone findPhone(const base::Ctx& ctx, const std::string& serial);
  Result phoneNotReady(const base::Ctx& ctx, const base::Error& err, const installer::Device& device);
  // How an install ended, for its Result: the outcome word, the screen code and whether it is
  // the station's fault. Pure; the error is the flow's.
  struct Classified {
    std::string outcome;  // "installed", "refused" or "failed"
    std::string guide;    // a screen-state code, or empty
    bool fault = false;
  };
  static Classified classifyInstall(const base::Error& flowError);
  // Whether any of the identities (a JSON list) is present on USB. True when that cannot be told,
  // so that a job never stops on a question the platform could not answer.
  bool anyPresent(const Json& identities);

  [[nodiscard]] base::Clock& clock() { return clock_; }

  // Through the platform; without one it fails, as this program then makes no USB readings.
  base::Result<Json> readUSBPresence(const Json& identities);

 private:
  base::Clock& clock_;
  Client* api = nullptr;  // the attached Client, for the handlers' service calls; null: none
  std::function<void(std::int64_t, const JobEvent&)> sink_;  // the attached Client's
  const std::function<void(std::int64_t, const JobEvent&)> onEvent_;
  QuestionTurnSlot askTurn_;
  base::Ctx life_;  // ends with stop()
  base::Cancel endLife_;
  std::mutex startMu_;
  bool started_ = false;
};

inline constexpr std::size_t adbOutputCap = 1u << 20;  // 1 MiB per stream

}  // namespace station
