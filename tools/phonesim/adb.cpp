// adb's side: the command line of Debian's adb 29 as the station uses it, with its texts, its
// choice of standard output or standard error, its exit codes and its server start-up lines.
#include "adb.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "phonesim/core/run.hpp"
#include "phonesim/core/sha256.hpp"

namespace phonesim {

namespace {

constexpr const char* kVersionLines = "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n";

// What the command line and the environment say about one adb run. acquire() looks at transportId
// first, then serial, then pick, so a more exact choice overrules a looser one.
struct Call {
  std::vector<std::string> command;  // from the sub-command on
  std::optional<std::string> serial;
  // 0 stands for "not given"; adbMain() refuses a -t value that comes out as 0.
  uint64_t transportId = 0;
  enum class Pick { any, usb, local } pick = Pick::any;
  int port = 5037;
};

// Only `s` is lowered, so the suffix must be passed in lower case: "App.APK" ends with ".apk", but
// nothing would end with ".APK".
bool lowerEndsWith(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// The states in which adb has heard the phone's banner and so knows its product, model and device.
bool bannerKnown(const std::string& state) {
  return state != "unauthorized" && state != "offline" && state != "connecting" && state != "authorizing";
}

// With `alphanumeric` set, each character other than a letter or digit becomes an underscore, so
// "LM-Y120" turns into "LM_Y120". Otherwise only line breaks are replaced, which keeps one phone
// on one line.
std::string sanitize(std::string s, bool alphanumeric) {
  for (char& c : s) {
    if (alphanumeric ? !std::isalnum(static_cast<unsigned char>(c)) : c == '\n') c = '_';
  }
  return s;
}

// The pointers lead into the session's own list of phones and hold only as long as that list is
// unchanged. Sorting by serial makes the output independent of the order in the description.
std::vector<const Phone*> phonesOn(Session& s, int port) {
  std::vector<const Phone*> out;
  for (const auto& p : s.phones()) {
    if (p.port == port) out.push_back(&p);
  }
  std::sort(out.begin(), out.end(), [](const Phone* a, const Phone* b) { return a->serial < b->serial; });
  return out;
}

std::string deviceList(Session& s, int port, bool longForm) {
  std::string out;
  for (const Phone* p : phonesOn(s, port)) {
    if (!longForm) {
      out += p->serial + "\t" + p->state + "\n";
      continue;
    }
    char head[256];
    // The serial is padded to 22 columns so the states line up; a longer serial just pushes its
    // state to the right.
    std::snprintf(head, sizeof head, "%-22s %s", p->serial.c_str(), p->state.c_str());
    out += head;
    if (!p->usb.empty()) out += " " + p->usb;
    if (bannerKnown(p->state)) {
      if (auto v = p->prop("ro.product.name"); !v.empty()) out += " product:" + sanitize(v, false);
      if (auto v = p->prop("ro.product.model"); !v.empty()) out += " model:" + sanitize(v, true);
      if (auto v = p->prop("ro.product.device"); !v.empty()) out += " device:" + sanitize(v, false);
    }
    out += " transport_id:" + std::to_string(p->transportId) + "\n";
  }
  return out;
}

// Takes a serial, a USB path, or a "product:", "model:" or "device:" word. The latter are compared
// in the form deviceList() prints, so "model:LM_Y120" copied from "devices -l" finds an LM-Y120,
// while "model:LM-Y120" does not.
bool matchesTarget(const Phone& p, const std::string& target) {
  if (target == p.serial || (!p.usb.empty() && target == p.usb)) return true;
  // Before the banner these properties are unknown to adb, so such a phone can be named only by
  // serial or USB path.
  if (!bannerKnown(p.state)) return false;
  auto qual = [&](const char* prefix, const std::string& value, bool alphanumeric) {
    std::string pre = prefix;
    return !value.empty() && target.rfind(pre, 0) == 0 && target.substr(pre.size()) == sanitize(value, alphanumeric);
  };
  return qual("product:", p.prop("ro.product.name"), false) || qual("model:", p.prop("ro.product.model"), true) ||
         qual("device:", p.prop("ro.product.device"), false);
}

// An empty `error` is the sign of success that callers test; `serial` is filled only then.
struct Acquired {
  std::string serial;
  std::string error;  // adb's words when no phone could be taken
};

// Picks the phone a command is for, with the server's reasons when there is none.
Acquired acquire(Session& s, const Call& c, bool anyState) {
  Acquired a;
  // The "nothing found" words are set up front, so the search below can simply return when it ends
  // empty-handed. They are cleared at the very end, once a phone has passed all checks.
  if (c.transportId) a.error = "no device with transport id '" + std::to_string(c.transportId) + "'";
  else if (c.serial) a.error = "device '" + *c.serial + "' not found";
  else if (c.pick == Call::Pick::local) a.error = "no emulators found";
  else if (c.pick == Call::Pick::any) a.error = "no devices/emulators found";
  else a.error = "no devices found";

  const Phone* found = nullptr;
  for (const Phone* p : phonesOn(s, c.port)) {
    if (c.transportId) {
      if (static_cast<uint64_t>(p->transportId) == c.transportId) {
        found = p;
        break;
      }
    } else if (c.serial) {
      // The search goes on after a hit, because a "model:" word can fit two phones. That is an
      // error, not a choice of the first.
      if (matchesTarget(*p, *c.serial)) {
        if (found) {
          a.error = "more than one device";
          return a;
        }
        found = p;
      }
    } else if (c.pick != Call::Pick::local) {  // every simulated phone is on USB
      if (found) {
        a.error = c.pick == Call::Pick::usb ? "more than one device" : "more than one device/emulator";
        return a;
      }
      found = p;
    }
  }
  if (!found) return a;
  // Four states block a command, each with its own words; a phone in another state, such as
  // "recovery", is taken. Only wait-for- passes anyState, since it compares the state itself.
  if (!anyState) {
    const std::string& st = found->state;
    if (st == "connecting") {
      a.error = "device still connecting";
      return a;
    }
    if (st == "authorizing") {
      a.error = "device still authorizing";
      return a;
    }
    if (st == "unauthorized") {
      auto keys = os::env("ADB_VENDOR_KEYS");
      a.error = "device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is " + (keys ? *keys : std::string("not set")) +
                "\nTry 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.";
      return a;
    }
    if (st == "offline") {
      a.error = "device offline";
      return a;
    }
  }
  a.serial = found->serial;
  a.error.clear();
  return a;
}

// Starts the simulated server when it is not running, with adb's lines. False when it cannot.
bool ensureServer(Session& s, Io& io, int port) {
  // Servers are kept apart by port: one running on 5037 does not spare a command on 5038 the
  // start-up lines.
  if (s.serverRunning(port)) return true;
  std::string p = std::to_string(port);
  // The start-up lines go to standard error, so a caller that parses standard output sees the same
  // text whether or not the server was running.
  io.err("* daemon not running; starting now at tcp:" + p + "\n");
  if (s.serverStartFails(port)) {
    io.err("ADB server didn't ACK\n* failed to start daemon\n");
    io.err("error: cannot connect to daemon\n");
    return false;
  }
  io.err("* daemon started successfully\n");
  // Marked as running only after the start went through, so the next command after a failed start
  // tries again.
  s.setServerRunning(port, true);
  return true;
}

void printHelp(Io& io, std::string_view self) {
  io.out(kVersionLines);
  io.out("Installed as " + std::string(self) + "\n");
  io.out("\n");
  io.out("This is phonesim, a stand-in for adb that answers from a description of phones.\n");
  io.out("It imitates: devices [-l], start-server, kill-server, version, get-state, get-serialno,\n");
  io.out("get-devpath, wait-for-device, shell, exec-out, install, uninstall, reboot, logcat.\n");
}

int failDevice(Io& io, const Acquired& a) {
  io.err("error: " + a.error + "\n");
  return 1;
}

int install(Session& s, Io& io, const Call& c) {
  const auto& cmd = c.command;
  // Checked before ensureServer(), so a wrong command line neither starts the server nor prints
  // its lines.
  if (cmd.size() < 2) {
    io.err("adb: install requires an argument\n");
    return 1;
  }
  if (!ensureServer(s, io, c.port)) return 1;
  Acquired a = acquire(s, c, false);
  if (!a.error.empty()) {
    // Without the phone's features adb falls back to a push install, which fails on the sync link.
    io.err("error: " + a.error + "\n");
    io.out("Performing Push Install\n");
    // Looks at every word after "install", options included, and not just the last one as the
    // normal path does.
    bool anyApk = std::any_of(cmd.begin() + 1, cmd.end(), [](const std::string& x) { return lowerEndsWith(x, ".apk"); });
    if (!anyApk) {
      io.err("adb: need APK file on command line\n");
      return 1;
    }
    io.out("adb: error: failed to get feature set: " + a.error + "\n");
    return 255;
  }
  io.out("Performing Streamed Install\n");
  // The last word is the file and all between it and the verb is handed on as options: "install -r
  // -d app.apk" gives the options -r and -d.
  const std::string& file = cmd.back();
  if (!lowerEndsWith(file, ".apk") && !lowerEndsWith(file, ".apex")) {
    io.err("adb: filename doesn't end .apk or .apex: " + file + "\n");
    return 1;
  }
  std::ifstream in(os::pathFromUtf8(file), std::ios::binary);
  if (!in) {
    io.err("adb: failed to stat " + file + ": No such file or directory\n");
    return 1;
  }
  // The whole file is read because it is recognised by its SHA-256; the name goes along without
  // its folder.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  InstallRequest req;
  req.fileName = os::utf8(os::pathFromUtf8(file).filename());
  req.sha256 = sha256Hex(bytes);
  req.options.assign(cmd.begin() + 1, cmd.end() - 1);
  std::string status = installOnPhone(s, a.serial, req);
  // A status that starts with "Success" goes to standard output with exit code 0. Anything else
  // becomes part of the failure line on standard error, with exit code 1.
  if (status.rfind("Success", 0) == 0) {
    io.out(status + "\n");
    return 0;
  }
  io.err("adb: failed to install " + file + ": " + status + "\n");
  return 1;
}

// "push LOCAL... REMOTE": the files go onto the phone's file store that the device daemon's sync
// service fills too, so a later "pm install" finds them through either face. adb 29 prints all of
// a push's lines, its errors included, on standard output.
int push(Session& s, Io& io, const Call& c) {
  const auto& cmd = c.command;
  std::vector<std::string> files;
  for (size_t i = 1; i < cmd.size(); ++i) {
    // These two options are accepted and ignored, wherever they stand among the words.
    if (cmd[i] == "--sync" || cmd[i] == "-Z") continue;
    files.push_back(cmd[i]);
  }
  // At least one local file and the remote path are needed; the last word is the remote.
  if (files.size() < 2) {
    io.err("adb: push requires an argument\n");
    return 1;
  }
  if (!ensureServer(s, io, c.port)) return 1;
  Acquired a = acquire(s, c, false);
  if (!a.error.empty()) return failDevice(io, a);
  const std::string remote = files.back();
  files.pop_back();
  PhoneFiles store = s.files(a.serial);
  const bool many = files.size() > 1;
  // Several files need a folder that already exists on the phone, while a single file may name its
  // target freely.
  if (many && !store.stat(remote).directory) {
    io.out("adb: error: target '" + remote + "' is not a directory\n");
    return 1;
  }
  // For one file the target decides: "push a.txt /sdcard/" writes /sdcard/a.txt, while "push a.txt
  // /sdcard/b.txt" writes b.txt unless that is a folder on the phone.
  const bool intoFolder = many || (!remote.empty() && remote.back() == '/') || store.stat(remote).directory;
  // The speed is the one thing the simulator cannot say truthfully: it is always 0.
  auto summary = [](const std::string& what, uint64_t bytes) {
    return what + ", 0 skipped. 0.0 MB/s (" + std::to_string(bytes) + " bytes in 0.000s)\n";
  };
  uint64_t total = 0;
  int pushed = 0;
  for (const std::string& local : files) {
    std::ifstream in(os::pathFromUtf8(local), std::ios::binary);
    std::error_code ec;
    // Opening a folder as a stream can succeed on some systems, so it is ruled out separately. The
    // error code argument keeps that test from throwing.
    if (!in || std::filesystem::is_directory(os::pathFromUtf8(local), ec)) {
      io.out("adb: error: cannot stat '" + local + "': No such file or directory\n");
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string target = remote;
    if (intoFolder) {
      if (target.empty() || target.back() != '/') target += '/';
      target += os::utf8(os::pathFromUtf8(local).filename());
    }
    total += bytes.size();
    // write() answers with a reason, and an empty one means it worked. The first refusal ends the
    // push; files written before it stay on the phone.
    if (std::string why = store.write(target, bytes, 0644, 0); !why.empty()) {
      io.out("adb: error: failed to copy '" + local + "' to '" + target + "': remote couldn't create file: " + why + "\n");
      // adb still sums up what went, the refused file's bytes included.
      io.out(summary(many ? std::to_string(pushed) + " files pushed" : local + ": 0 files pushed", total));
      return 1;
    }
    ++pushed;
    // With several files each gets its own line and the sum follows after the loop. A single file
    // prints just one line, the one after the loop.
    if (many) io.out(summary(local + ": 1 file pushed", bytes.size()));
  }
  io.out(summary(many ? std::to_string(pushed) + " files pushed" : files[0] + ": 1 file pushed", total));
  return 0;
}

// "shell" and "exec-out": the options adb takes before the command, then the phone's shell.
int shell(Session& s, Io& io, const Call& c, const std::optional<std::string>& input, size_t firstWord, bool execOut) {
  if (!ensureServer(s, io, c.port)) return 1;
  Acquired a = acquire(s, c, false);
  if (!a.error.empty()) return failDevice(io, a);
  std::string script;
  if (firstWord < c.command.size()) {
    // adb joins the words with single spaces and no quoting; the phone's shell splits them again.
    for (size_t i = firstWord; i < c.command.size(); ++i) {
      if (i > firstWord) script += ' ';
      script += c.command[i];
    }
  } else {
    // With no words after the options, the script is what came on standard input, and an empty
    // script if there was nothing.
    script = input.value_or(std::string());
  }
  int status = runOnPhone(s, io, a.serial, script);
  // exec-out reports 0 whatever the command on the phone returned; only shell passes the phone's
  // exit code on.
  return execOut ? 0 : status;
}

// Gives the index of the first word for the phone, counting from after the verb. "shell -n -T ls
// -l" gives 3: the loop stops at "ls", so "-l" stays with it.
size_t shellOptionsEnd(const std::vector<std::string>& cmd) {
  size_t i = 1;
  while (i < cmd.size()) {
    const std::string& w = cmd[i];
    // -e takes the next word as its value. As the last word it has none, so it ends the loop and
    // is treated as the start of the command.
    if (w == "-e" && i + 1 < cmd.size()) {
      i += 2;
    } else if (w == "-n" || w == "-T" || w == "-t" || w == "-tt" || w == "-x") {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

// Works in stages: port and global options, the log entry, verbs that need no phone description, a
// scripted rule for the whole command, and last the imitated verb. Exit code 2 is kept for the
// simulator's own troubles with its description, so tests can tell them from adb's failures.
int adbMain(const std::vector<std::string>& argv) {
  StdIo io;
  Call c;
  if (auto envPort = os::env("ANDROID_ADB_SERVER_PORT"); envPort && !envPort->empty()) {
    try {
      c.port = std::stoi(*envPort);
    } catch (const std::exception&) {
      // Text that is no number, or too large for an int, becomes 0 and so falls into the range
      // check below with the same message.
      c.port = 0;
    }
    if (c.port <= 0 || c.port > 65535) {
      io.err("adb: $ANDROID_ADB_SERVER_PORT must be a positive number less than 65535: got \"" + *envPort + "\"\n");
      return 1;
    }
  }
  size_t i = 0;
  // Global options end at the first word that is not one of them; that word is the verb. An option
  // after the verb belongs to the verb, as in "logcat -d", where -d does not mean USB.
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    auto value = [&](const char* what) -> std::optional<std::string> {
      if (i + 1 >= argv.size()) {
        io.err(std::string("adb: ") + what + " requires an argument\n");
        return std::nullopt;
      }
      // Moves the loop's own index on, so the value is not read as an option in the next round.
      return argv[++i];
    };
    if (a == "-s") {
      auto v = value("-s");
      if (!v) return 1;
      c.serial = *v;
    } else if (a == "-t") {
      auto v = value("-t");
      if (!v) return 1;
      try {
        c.transportId = std::stoull(*v);
      } catch (const std::exception&) {
        c.transportId = 0;
      }
      if (!c.transportId) {
        io.err("adb: invalid transport id\n");
        return 1;
      }
    } else if (a == "-P") {
      auto v = value("-P");
      if (!v) return 1;
      try {
        c.port = std::stoi(*v);
      } catch (const std::exception&) {
        c.port = 0;
      }
      if (c.port <= 0 || c.port > 65535) {
        io.err("adb: invalid port '" + *v + "'\n");
        return 1;
      }
    } else if (a == "-H" || a == "-L") {
      // The value is taken off the line and then ignored; without this step it would be mistaken
      // for the verb.
      if (!value(a.c_str())) return 1;
    } else if (a == "-d") {
      c.pick = Call::Pick::usb;
    } else if (a == "-e") {
      c.pick = Call::Pick::local;
    } else if (a == "-a") {
      continue;
    } else {
      break;
    }
  }
  c.command.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  // -s wins over ANDROID_SERIAL, and an empty variable counts as unset. With -t the serial may be
  // set as well, but acquire() then goes by the transport id.
  if (!c.serial) {
    if (auto env = os::env("ANDROID_SERIAL"); env && !env->empty()) c.serial = *env;
  }
  const std::string self = os::utf8(os::selfPath());
  const std::string verb = c.command.empty() ? std::string() : c.command[0];

  // Standard input is read only where adb forwards it to the phone's shell as its script.
  std::optional<std::string> input;
  size_t shellWords = 0;
  if (verb == "shell" || verb == "exec-out") {
    shellWords = shellOptionsEnd(c.command);
    // "echo ls | adb shell" gets here; "adb shell ls" does not, and must not, since it could wait
    // for input that never ends.
    if (shellWords >= c.command.size()) input = os::readStdin();
  }

  Paths paths = findPaths();
  std::optional<Session> session;
  // Opened ahead of "version" and "help" so that those calls are logged too. Without a description
  // both still work, just unlogged.
  if (!paths.config.empty()) {
    session.emplace(paths);
    try {
      session->open();
      // Logged before the command runs, so one that later fails or hangs has left its entry.
      // "args" holds the line as given, while "port" and "serial" are the values after the
      // environment was taken into account.
      json entry = {{"time", os::utcNow()}, {"pid", os::processId()}, {"args", argv}, {"port", c.port}};
      entry["serial"] = c.serial ? json(*c.serial) : json(nullptr);
      if (input) entry["stdin"] = *input;
      json env = json::object();
      for (const char* name : {"ADB_MDNS", "ANDROID_SERIAL", "ANDROID_ADB_SERVER_PORT"}) {
        if (auto v = os::env(name)) env[name] = *v;
      }
      entry["env"] = env;
      session->appendLog(entry);
    } catch (const ConfigError& e) {
      io.err(std::string("phonesim: ") + e.what() + "\n");
      return 2;
    }
  }

  if (verb == "version" || verb == "--version") {
    io.out(kVersionLines);
    io.out("Installed as " + self + "\n");
    return 0;
  }
  if (verb.empty() || verb == "help") {
    printHelp(io, self);
    // Help that was asked for is a success; a bare "adb" prints the same text but exits with 1.
    return verb.empty() ? 1 : 0;
  }
  if (!session) {
    io.err("phonesim: no phone description: set PHONESIM_CONFIG or put phonesim.json beside " + self + "\n");
    return 2;
  }

  try {
    Session& s = *session;
    // A scripted answer for the whole command. Shell commands are matched one by one on the phone.
    if (verb != "shell" && verb != "exec-out") {
      // The rule is looked up with the -s text as given, or with the only phone's serial. With two
      // phones and no serial the target stays empty.
      std::string target = c.serial.value_or(std::string());
      if (target.empty()) {
        auto on = phonesOn(s, c.port);
        if (on.size() == 1) target = on[0]->serial;
      }
      if (const Rule* rule = takeRule(s, c.command, target)) {
        // A rule that returns an exit code stands in for the whole command. One that returns none
        // has had its effect, and the command goes on below.
        if (auto replaced = applyRule(s, io, *rule, target)) {
          s.close();
          return *replaced;
        }
      }
    }

    int status = 0;
    const auto& cmd = c.command;
    if (verb == "devices") {
      bool longForm = cmd.size() == 2 && cmd[1] == "-l";
      // Only a lone "-l" is understood; another word, or more than one, gets the usage line.
      if (cmd.size() > 2 || (cmd.size() == 2 && !longForm)) {
        io.err("adb: adb devices [-l]\n");
        status = 1;
      } else if (!ensureServer(s, io, c.port)) {
        status = 1;
      } else {
        io.out("List of devices attached\n" + deviceList(s, c.port, longForm) + "\n");
      }
    } else if (verb == "start-server") {
      status = ensureServer(s, io, c.port) ? 0 : 1;
    } else if (verb == "kill-server") {
      if (s.serverRunning(c.port)) {
        s.setServerRunning(c.port, false);
      } else {
        // Nothing to stop is only worth a message: the status stays 0.
        io.err("cannot connect to daemon at tcp:" + std::to_string(c.port) + ": Connection refused\n");
      }
    } else if (verb == "get-state" || verb == "get-serialno" || verb == "get-devpath") {
      if (!ensureServer(s, io, c.port)) {
        status = 1;
      } else if (Acquired a = acquire(s, c, false); !a.error.empty()) {
        status = failDevice(io, a);
      } else {
        const Phone* p = s.phone(a.serial);
        if (verb == "get-state") io.out(p->state + "\n");
        else if (verb == "get-serialno") io.out(p->serial + "\n");
        else io.out((p->usb.empty() ? std::string("unknown") : p->usb) + "\n");
      }
    } else if (verb.rfind("wait-for-", 0) == 0) {
      if (!ensureServer(s, io, c.port)) {
        status = 1;
      } else {
        // "wait-for-[usb-|local-|any-]STATE"; the wait ends at once or never: nothing here plugs phones in.
        std::string want = verb.substr(verb.rfind('-') + 1);
        Acquired a = acquire(s, c, true);
        // "wait-for-device" wants the state "device", and "wait-for-any" is content with any phone
        // it finds. An ambiguous choice of phone also counts as not ready.
        bool ready = a.error.empty() && (want == "any" || s.phone(a.serial)->state == want);
        if (!ready) {
          // The same three steps come before each hang: what was printed has to go out and the
          // session has to be closed while the process can still do it.
          io.flush();
          s.close();
          io.hang();
        }
      }
    } else if (verb == "shell" || verb == "exec-out") {
      status = shell(s, io, c, input, shellWords, verb == "exec-out");
    } else if (verb == "install") {
      status = install(s, io, c);
    } else if (verb == "push") {
      status = push(s, io, c);
    } else if (verb == "uninstall") {
      if (!ensureServer(s, io, c.port)) {
        status = 1;
      } else if (Acquired a = acquire(s, c, false); !a.error.empty()) {
        // Unlike get-state, which fails with exit code 1, an uninstall without a usable phone
        // reports the reason and then waits.
        io.err("error: " + a.error + "\n- waiting for device -\n");
        io.flush();
        s.close();
        io.hang();
      } else if (std::find(cmd.begin(), cmd.end(), "-k") != cmd.end()) {
        io.out("The -k option uninstalls the application while retaining the data/cache.\n"
               "At the moment, there is no way to remove the remaining data.\n"
               "You will have to reinstall the application with the same signature, and fully uninstall it.\n"
               "If you truly wish to continue, execute 'adb shell cmd package uninstall -k'.\n");
        status = 1;
      } else {
        std::string script = "pm uninstall";
        // Goes through the phone's shell like a typed command: "uninstall com.example.app" runs as
        // "pm uninstall com.example.app", and the exit code is the one from there.
        for (size_t k = 1; k < cmd.size(); ++k) script += " " + cmd[k];
        status = runOnPhone(s, io, a.serial, script);
      }
    } else if (verb == "reboot") {
      // With a usable phone this prints nothing and returns 0; the phone's state is not changed
      // here.
      if (!ensureServer(s, io, c.port)) status = 1;
      else if (Acquired a = acquire(s, c, false); !a.error.empty()) status = failDevice(io, a);
    } else if (verb == "logcat") {
      if (!ensureServer(s, io, c.port)) {
        status = 1;
      } else if (Acquired a = acquire(s, c, false); !a.error.empty()) {
        io.err("- waiting for device -\n");
        io.flush();
        s.close();
        io.hang();
      } else {
        // The stored log is printed in full first, and only then does the absence of -d decide
        // between ending and following.
        io.out(s.phone(a.serial)->logcat);
        if (std::find(cmd.begin(), cmd.end(), "-d") == cmd.end()) {
          // Without -d logcat follows the log until it is stopped, like the real one.
          io.flush();
          s.close();
          io.hang();
        }
      }
    } else if (verb == "pull" || verb == "sync" || verb == "connect" || verb == "disconnect" ||
               verb == "forward" || verb == "reverse" || verb == "root" || verb == "unroot" || verb == "remount" ||
               verb == "bugreport" || verb == "sideload" || verb == "backup" || verb == "restore" || verb == "emu" ||
               verb == "jdwp" || verb == "tcpip" || verb == "usb" || verb == "reconnect" || verb == "keygen" ||
               verb == "install-multiple" || verb == "install-multi-package" || verb == "features" ||
               verb == "host-features" || verb == "ppp" || verb == "disable-verity" || verb == "enable-verity" ||
               verb == "get-state-all" || verb == "mdns" || verb == "attach" || verb == "detach") {
      // Real adb verbs get the simulator's own words, so a test that needs one of them is not
      // misled into thinking it was misspelt.
      io.err("phonesim: adb " + verb + " is not imitated\n");
      status = 1;
    } else {
      io.err("adb: unknown command " + verb + "\n");
      status = 1;
    }
    io.flush();
    s.close();
    return status;
  } catch (const ConfigError& e) {
    io.flush();
    io.err(std::string("phonesim: ") + e.what() + "\n");
    return 2;
  }
}

}  // namespace phonesim
