/*
 * Keeps what simulator calls change between processes. open() locks, parses the description and
 * lets load() lay the saved state over it; callers then change phones, servers, counters and
 * unplugged serials in memory, and save(), which pause() and close() also run, writes them back. A
 * digest of the description's text ties the state file and the pushed files to that text, so
 * editing it starts both afresh.
 */
#include "store.hpp"

#include <cctype>
#include <cstdio>

#include "base/files.hpp"

namespace phonesim {

namespace {

// Gives 16 zero-padded hex digits, which files() also uses as a folder name. Even a changed blank
// gives another text to hash, since the raw file is hashed before parsing.
std::string digest(const std::string& text) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a: only needs to notice an edited description
  // Unsigned matters: where char is signed, byte 0xC3 would be sign-extended and flip the upper
  // bits of h too.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Appends to the whole name instead of replacing the extension: "phonesim-log.jsonl" with ".lock"
// becomes "phonesim-log.jsonl.lock".
std::filesystem::path withSuffix(const std::filesystem::path& p, const char* suffix) {
  std::filesystem::path out = p;
  out += suffix;
  return out;
}

}  // namespace

// A variable set to the empty string counts as unset. With neither a description nor PHONESIM_LOG,
// every path stays empty.
Paths findPaths() {
  Paths p;
  if (auto c = os::env("PHONESIM_CONFIG"); c && !c->empty()) {
    p.config = os::pathFromUtf8(*c);
  } else {
    std::filesystem::path beside = os::selfPath().parent_path() / "phonesim.json";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) p.config = beside;
  }
  if (auto l = os::env("PHONESIM_LOG"); l && !l->empty()) {
    p.log = os::pathFromUtf8(*l);
  } else if (!p.config.empty()) {
    p.log = p.config.parent_path() / "phonesim-log.jsonl";
  }
  // All three hang on the log's path, so calls with different logs share neither lock nor state,
  // even under one description.
  if (!p.log.empty()) {
    p.state = withSuffix(p.log, ".state.json");
    p.lock = withSuffix(p.log, ".lock");
    p.files = withSuffix(p.log, ".files");
  }
  return p;
}

void Session::open() {
  if (std::string why = lock_.acquire(paths_.lock); !why.empty()) {
    throw ConfigError("cannot lock " + os::utf8(paths_.lock) + ": " + why);
  }
  auto text = base::readFile(paths_.config);
  if (!text.ok()) throw ConfigError(text.error().text());
  configText_ = *text;
  configDigest_ = digest(configText_);
  json j;
  try {
    j = json::parse(configText_);
  } catch (const json::exception& e) {
    throw ConfigError(os::utf8(paths_.config) + ": not JSON: " + e.what());
  }
  try {
    config_ = parseConfig(j);
  } catch (const ConfigError& e) {
    throw ConfigError(os::utf8(paths_.config) + ": " + e.what());
  }
  load();
}

// Starts from the description's values, so whatever the state file lacks keeps its default.
// pause() calls this too, with the config_ that open() parsed.
void Session::load() {
  phones_ = config_.phones;
  servers_.clear();
  counters_.clear();
  unplugged_.clear();
  for (const auto& [port, setup] : config_.servers) servers_[port] = setup.running;

  std::error_code ec;
  if (!std::filesystem::exists(paths_.state, ec)) return;
  auto text = base::readFile(paths_.state);
  if (!text.ok()) throw ConfigError(text.error().text());
  json s;
  try {
    s = json::parse(*text);
  } catch (const json::exception& e) {
    throw ConfigError(os::utf8(paths_.state) + ": unreadable (" + e.what() + "); delete it to start over");
  }
  // A state made from another description is stale: the test wrote a new phone.
  if (!s.is_object() || s.value("config", std::string()) != configDigest_) return;
  // Catches std::exception, not just JSON errors, because std::stoi throws its own on a port key
  // that is not a number.
  try {
    if (config_.persist && s.contains("phones")) phones_ = parsePhones(s["phones"], "phones");
    if (s.contains("servers")) {
      for (auto it = s["servers"].begin(); it != s["servers"].end(); ++it) {
        servers_[std::stoi(it.key())] = it.value().get<bool>();
      }
    }
    if (s.contains("counters")) {
      for (auto it = s["counters"].begin(); it != s["counters"].end(); ++it) counters_[it.key()] = it.value().get<int>();
    }
    if (s.contains("unplugged")) unplugged_ = s["unplugged"].get<std::set<std::string>>();
    // Must follow the choice of phones_: without persist the list comes from the description,
    // which still names the unplugged phone.
    std::erase_if(phones_, [&](const Phone& p) { return unplugged_.count(p.serial) > 0; });
  } catch (const std::exception& e) {
    throw ConfigError(os::utf8(paths_.state) + ": unreadable (" + e.what() + "); delete it to start over");
  }
}

PhoneFiles Session::files(const std::string& serial) const {
  // Serials come from the description; spelled out so that none can name another folder.
  std::string folder;
  // "a:1" becomes "a%3A1" and ".." becomes "%2E%2E". "%" is escaped as well, so two serials cannot
  // share a folder.
  for (unsigned char c : serial) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      folder.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      folder += hex;
    }
  }
  return PhoneFiles(paths_.files / configDigest_ / os::pathFromUtf8(folder));
}

// Erasing shifts the vector's elements, so pointers from phone() must be looked up again
// afterwards.
void Session::unplug(const std::string& serial) {
  unplugged_.insert(serial);
  std::erase_if(phones_, [&](const Phone& p) { return p.serial == serial; });
}

Phone* Session::phone(const std::string& serial) {
  for (auto& p : phones_) {
    if (p.serial == serial) return &p;
  }
  return nullptr;
}

bool Session::serverRunning(int port) const {
  auto it = servers_.find(port);
  return it != servers_.end() && it->second;
}

void Session::setServerRunning(int port, bool running) { servers_[port] = running; }

bool Session::serverStartFails(int port) const {
  auto it = config_.servers.find(port);
  return it != config_.servers.end() && it->second.startFails;
}

int Session::used(const std::string& key) const {
  auto it = counters_.find(key);
  return it == counters_.end() ? 0 : it->second;
}

void Session::appendLog(const json& entry) {
  // Indent -1 keeps the entry on one line, as JSON lines need; the replace handler substitutes
  // invalid UTF-8, where the default would throw.
  std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (std::string why = os::appendFile(paths_.log, line); !why.empty()) {
    throw ConfigError("cannot write the call log " + os::utf8(paths_.log) + ": " + why);
  }
}

void Session::save() {
  // Without the lock another call may have written newer state, so nothing is saved after
  // release() or close().
  if (!lock_.held()) return;
  json s = {{"config", configDigest_}};
  json servers = json::object();
  for (const auto& [port, running] : servers_) servers[std::to_string(port)] = running;
  s["servers"] = servers;
  s["counters"] = counters_;
  s["unplugged"] = unplugged_;
  if (config_.persist) {
    json phones = json::array();
    for (const auto& p : phones_) phones.push_back(phoneJson(p));
    s["phones"] = phones;
  }
  // The station kills adb at its time limits, at any moment: a new file renamed over the old one
  // means a killed call leaves the old state or the new one, never half of either.
  if (base::Error err = base::writeFileAtomic(paths_.state, s.dump(1, ' ', false, json::error_handler_t::replace) + "\n",
                                              std::filesystem::perms(0644))) {
    throw ConfigError("cannot save the state: " + err.text());
  }
}

// Saving comes before unlocking so that other calls see this one's changes; load() then picks up
// theirs, such as raised counters, which the next save() would otherwise overwrite.
void Session::pause(long long ms) {
  save();
  lock_.release();
  os::sleepMs(ms);
  if (std::string why = lock_.acquire(paths_.lock); !why.empty()) {
    throw ConfigError("cannot lock " + os::utf8(paths_.lock) + ": " + why);
  }
  load();
}

void Session::close() {
  save();
  lock_.release();
}

}  // namespace phonesim
