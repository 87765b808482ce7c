#pragma once
// Test support for the simulator's second face: a phonesimd serving one phone of a Sim, and
// Debian's adb with a server of its own on a private port, connected to it.
//
//   Sim sim(description);
//   AdbServer adb;                       // skips nothing by itself: check AdbServer::available()
//   PhoneDaemon phone(sim);              // listens on a free loopback port
//   ASSERT_TRUE(adb.connect(phone));     // "adb connect" and wait until the phone is online
//   Output o = adb.run({"-s", phone.serial(), "shell", "getprop", "ro.serialno"});
//
// Every process started here is stopped when its object goes away (the adb server by
// "kill-server", then by its process id should that fail).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/phonesim.hpp"

namespace testing_support::phonesim {

// bin/phonesimd.
std::filesystem::path daemonProgram();

class PhoneDaemon {
 public:
  // Starts phonesimd for the phone `serial` of the Sim (empty: its only phone) and waits until it
  // listens. started() says whether it did.
  explicit PhoneDaemon(const Sim& sim, const std::string& serial = "");
  bool started() const { return started_; }
  int port() const { return port_; }
  // The name adb gives the phone: its address.
  std::string serial() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  bool started_ = false;
  std::optional<Child> child_;
};

class AdbServer {
 public:
  // Debian's adb, run with its own server port and a fresh home folder (its keys and settings).
  AdbServer();
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  static std::filesystem::path program();  // Debian's adb
  static bool available();

  int port() const { return port_; }
  // The environment that sends every adb run to this server.
  Env environment() const;
  // adb with these arguments, against this server.
  Output run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) const;
  // "adb connect" to the phone and wait until adb lists it as `state`; false (with what adb said
  // in `why`) when it does not within the safety limit.
  bool connect(const PhoneDaemon& phone, const std::string& state = "device", std::string* why = nullptr) const;
  // Waits until adb lists `serial` as `state` ("" for gone from the list).
  bool waitFor(const std::string& serial, const std::string& state) const;

 private:
  int port_ = 0;
  std::filesystem::path home_;
};

}  // namespace testing_support::phonesim
