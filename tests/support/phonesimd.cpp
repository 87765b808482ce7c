#include "support/phonesimd.hpp"

#include <thread>

#include "support/paths.hpp"

namespace testing_support::phonesim {

namespace fs = std::filesystem;

namespace {

// How long a test waits for adb or the daemon before it calls the step failed.
constexpr auto kSafety = std::chrono::seconds(30);

}  // namespace

fs::path daemonProgram() { return programPath("phonesimd"); }

PhoneDaemon::PhoneDaemon(const Sim& sim, const std::string& serial) : port_(freeLoopbackPort()) {
  std::vector<std::string> args = {"--port", std::to_string(port_)};
  if (!serial.empty()) args.insert(args.end(), {"--serial", serial});
  child_.emplace(daemonProgram(), args, sim.environment());
  started_ = child_->waitForOut(" on 127.0.0.1:" + std::to_string(port_) + "\n", kSafety);
}

fs::path AdbServer::program() { return "/usr/lib/android-sdk/platform-tools/adb"; }

bool AdbServer::available() {
  std::error_code ec;
  return fs::exists(program(), ec);
}

AdbServer::AdbServer() : port_(freeLoopbackPort()), home_(tempDir("adbhome")) {}

AdbServer::~AdbServer() {
  if (available()) runProgram(program(), {"-P", std::to_string(port_), "kill-server"}, std::nullopt, environment(), kSafety);
  std::error_code ec;
  fs::remove_all(home_, ec);
}

Env AdbServer::environment() const {
  // A home of its own: the server's keys and its list of known hosts stay out of the user's.
  return {{"HOME", home_.string()}, {"ANDROID_SDK_HOME", home_.string()}, {"ADB_MDNS", "0"},
          {"ANDROID_ADB_SERVER_PORT", std::to_string(port_)}};
}

Output AdbServer::run(const std::vector<std::string>& args, const std::optional<std::string>& input) const {
  std::vector<std::string> all = {"-P", std::to_string(port_)};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(program(), all, input, environment(), kSafety);
}

bool AdbServer::waitFor(const std::string& serial, const std::string& state) const {
  if (state == "device") {
    // adb's own wait ends when the phone comes online; the safety limit ends it otherwise.
    return run({"-s", serial, "wait-for-device"}).exitCode == 0;
  }
  if (state.empty()) return run({"-s", serial, "wait-for-disconnect"}).exitCode == 0;
  // adb has no wait for the other states: ask its list until it shows, within the safety limit.
  auto until = std::chrono::steady_clock::now() + kSafety;
  while (std::chrono::steady_clock::now() < until) {
    Output o = run({"devices"});
    if (o.out.find(serial + "\t" + state + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool AdbServer::connect(const PhoneDaemon& phone, const std::string& state, std::string* why) const {
  // A daemon that was just told of its phone opens its port within a fifth of a second: until
  // then adb is refused (and says so with exit code 0).
  auto until = std::chrono::steady_clock::now() + kSafety;
  for (;;) {
    Output o = run({"connect", phone.serial()});
    std::string said = o.out + o.err;
    if (why) *why = said;
    if (said.find("connected to") != std::string::npos || said.find("failed to authenticate") != std::string::npos) break;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return waitFor(phone.serial(), state);
}

}  // namespace testing_support::phonesim
