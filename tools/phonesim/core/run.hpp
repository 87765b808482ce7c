#pragma once
// What one simulator call shares between adb's side and the phone's side.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace phonesim {

// Where a call's standard output and error go: the program's own streams for the stand-in adb, a
// stream of adb's wire protocol for the device daemon. Written as they come (a hanging call shows
// what it printed before it hung) and flushed before every pause.
class Io {
 public:
  virtual ~Io() = default;
  virtual void out(std::string_view s) = 0;
  virtual void err(std::string_view s) = 0;
  virtual void flush() = 0;
  // Keeps the call from ending until whoever waits for it gives up: the stand-in adb sleeps until
  // it is killed; the daemon waits until the host closes the stream and then unwinds the call
  // with an exception of its own. Call it with the session closed.
  [[noreturn]] virtual void hang() = 0;
  // The cable came out in the middle of a shell call (an "unplug" rule): the stand-in adb says
  // that the link closed; the daemon sends what came before and drops the link.
  virtual void cableOut() { err("error: closed\n"); }
};

// The program's standard output and error.
class StdIo final : public Io {
 public:
  void out(std::string_view s) override;
  void err(std::string_view s) override;
  void flush() override;
  [[noreturn]] void hang() override;
};

// The first rule that matches the words and the phone and still has uses left; the use is
// counted. nullptr when none does.
const Rule* takeRule(Session& s, const std::vector<std::string>& words, const std::string& serial);

// Carries a rule out: sleeps its delay, unplugs the phone `serial` when told, hangs for good when
// told, and prints its scripted answer. Returns the exit status when the rule replaces the
// command, nullopt when the command runs.
std::optional<int> applyRule(Session& s, Io& io, const Rule& rule, const std::string& serial);

// Runs a script with the phone's shell and returns the exit status the phone reports.
int runOnPhone(Session& s, Io& io, const std::string& serial, const std::string& script);

// One install as adb streams it: the package manager's status line ("Success" or "Failure [...]").
struct InstallRequest {
  std::string fileName;  // base name of the local file
  std::string sha256;
  std::vector<std::string> options;  // the pm options before the file ("-r", "-d", ...)
};
std::string installOnPhone(Session& s, const std::string& serial, const InstallRequest& request);

}  // namespace phonesim
