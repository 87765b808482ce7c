#pragma once
// What one simulator call shares between adb's side and the phone's side.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace phonesim {

// Standard output and error of the call, written as they come (a hanging call shows what it
// printed before it hung) and flushed before every pause.
class Io {
 public:
  void out(std::string_view s);
  void err(std::string_view s);
  void flush();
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
