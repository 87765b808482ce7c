#pragma once
// Test support for the phone simulator (tools/phonesim, built as bin/phonesim): write a
// description of phones, point adb callers at it, run it, and read back the calls it logged.
//
//   testing_support::phonesim::Sim sim({{"phones", {phonesim::phone("ABC123")}}});
//   auto env = sim.exportEnvironment();            // children started from now on use it
//   ... run the code under test with sim.program() as its adb ...
//   EXPECT_EQ(sim.calls().at(0).args, (std::vector<std::string>{"-s", "ABC123", "shell", ...}));
//
// The description's form is documented in tools/phonesim/README.md. Each Sim owns a fresh
// folder holding the description, the call log and the state, removed when the Sim goes away.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support::phonesim {

using nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Output {
  std::string out;
  std::string err;
  int exitCode = -1;      // -1 when the program was killed or could not start
  bool timedOut = false;  // the safety limit of runProgram ran out and the program was killed
};

// One logged call of the simulator: a run of the stand-in adb, or a service the device daemon
// (phonesimd) ran.
struct Call {
  std::string face = "adb";          // "adb" or "daemon"
  std::vector<std::string> args;     // the stand-in's arguments after the program name
  std::string service;               // the daemon's service ("shell,v2,raw:getprop", "sync:", ...)
  std::optional<std::string> input;  // standard input, when the call read it (shell scripts)
  std::optional<std::string> serial;
  int port = 0;
  std::map<std::string, std::string> env;  // ADB_MDNS, ANDROID_SERIAL, ANDROID_ADB_SERVER_PORT when set
  long pid = 0;

  // The arguments joined with single spaces, for readable expectations.
  std::string line() const;
};

// bin/phonesim (phonesim.exe on Windows).
std::filesystem::path program();

// Runs a program to its end with separate arguments (no shell), optional standard input (closed
// after writing; no input means an empty, closed standard input) and extra environment entries.
// A program still running after the safety limit is killed and reported with timedOut.
Output runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::optional<std::string>& input = std::nullopt, const Env& env = {},
                  std::chrono::milliseconds safetyLimit = std::chrono::seconds(60));

// A TCP port on 127.0.0.1 that nothing listened on a moment ago (the system's pick).
int freeLoopbackPort();

// A program left running, for tests that watch a simulated hang.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args, const Env& env = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills and reaps the program if it still runs

  bool running();
  void kill();
  // Waits until the program has printed `text` on standard output (or standard error), at most
  // `limit`; true when it has.
  bool waitForOut(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool waitForErr(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for the end and returns what it printed; exitCode -1 when it was killed.
  Output wait();

  struct Impl;  // the process and its pipes; defined per system in phonesim.cpp

 private:
  Impl* impl_;
};

// Sets environment variables in this process for its lifetime and restores the old values after,
// so children started meanwhile inherit them.
class EnvScope {
 public:
  explicit EnvScope(const Env& entries);
  EnvScope(EnvScope&& other) noexcept;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  EnvScope& operator=(EnvScope&&) = delete;
  ~EnvScope();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class Sim {
 public:
  explicit Sim(const json& description, bool keepFolder = false);
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  ~Sim();

  // Replaces the description and forgets what earlier calls changed (the log is kept).
  void describe(const json& description);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path configPath() const { return dir_ / "phonesim.json"; }
  std::filesystem::path logPath() const { return dir_ / "calls.jsonl"; }
  std::filesystem::path statePath() const;

  // PHONESIM_CONFIG and PHONESIM_LOG for this simulator.
  Env environment() const;
  EnvScope exportEnvironment() const { return EnvScope(environment()); }

  // Runs the simulator with these adb arguments.
  Output run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
             const Env& extraEnv = {}) const;

  // The calls logged so far, oldest first.
  std::vector<Call> calls() const;
  // The phone as the calls left it (same form as in the description); null when no call changed it.
  json phoneState(const std::string& serial) const;

  // Copies the simulator into folder as adb (adb.exe on Windows) with the description beside it
  // as phonesim.json, the way a test build lays out its platform tools. Returns the program path.
  std::filesystem::path installAsAdb(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path dir_;
  bool keep_;
};

// Small builders for descriptions.
json phone(const std::string& serial, const std::string& state = "device");
json package(const std::string& name, const std::string& versionName, int64_t versionCode,
             const std::vector<std::string>& signatures = {});

}  // namespace testing_support::phonesim
