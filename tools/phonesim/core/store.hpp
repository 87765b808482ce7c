#pragma once
// Where one phonesim call finds its description, remembers what changed, and logs itself.
//
// Several simulator processes may run at once (the station's phone watch and a job, say), so
// every read-modify-write of the state and every log append happens under one file lock. The
// lock is held for the bookkeeping only, never across a scripted delay or a hang: pause() saves,
// unlocks, sleeps and reloads, so Phone references taken before a pause must be looked up again.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "files.hpp"
#include "model.hpp"
#include "os.hpp"

namespace phonesim {

struct Paths {
  std::filesystem::path config;  // the description
  std::filesystem::path log;     // JSON lines, one per call
  std::filesystem::path state;   // what the calls changed, beside the log
  std::filesystem::path lock;
  std::filesystem::path files;  // the phones' pushed files, beside the log
};

// Finds the paths from PHONESIM_CONFIG / PHONESIM_LOG, falling back to phonesim.json beside the
// executable and phonesim-log.jsonl beside the description. Empty config path: nothing found.
Paths findPaths();

class Session {
 public:
  explicit Session(Paths paths) : paths_(std::move(paths)) {}

  // Takes the lock and loads the description and the state. Throws ConfigError.
  void open();

  const Paths& paths() const { return paths_; }
  const Config& config() const { return config_; }
  std::vector<Phone>& phones() { return phones_; }
  Phone* phone(const std::string& serial);

  // Takes the phone off the bus: it is gone from every later call, whatever the description says,
  // until the description changes.
  void unplug(const std::string& serial);

  bool serverRunning(int port) const;
  void setServerRunning(int port, bool running);
  bool serverStartFails(int port) const;

  // How often the counter has been used, and one more use.
  int used(const std::string& key) const;
  void use(const std::string& key) { ++counters_[key]; }

  void appendLog(const json& entry);

  // Writes the state and keeps the lock.
  void save();
  // Saves, lets other calls in while this one sleeps, then takes the lock and reloads.
  void pause(long long ms);
  // Saves and gives the lock up for good (before hanging).
  void close();
  // Gives the lock up without saving: for a look that changed nothing.
  void release() { lock_.release(); }

  // The files pushed onto the phone under this description (a new description starts with none).
  PhoneFiles files(const std::string& serial) const;

 private:
  void load();

  Paths paths_;
  os::FileLock lock_;
  std::string configText_;
  std::string configDigest_;
  Config config_;
  std::vector<Phone> phones_;
  std::map<int, bool> servers_;
  std::map<std::string, int> counters_;
  std::set<std::string> unplugged_;
};

}  // namespace phonesim
