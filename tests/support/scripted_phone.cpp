/*
 * Plays adb and the phone behind it from tables the test fills in. run() and shellInput() record
 * the call first, then let a pulled cable override any scripted answer, and only then look one up;
 * a successful run() may rewrite later answers through after_. One mutex covers tables and
 * records, and the helpers ending in Locked expect the caller to hold it.
 */
#include "support/scripted_phone.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"

namespace testing_support {

namespace fs = std::filesystem;

void ScriptedPhone::reset() {
  std::lock_guard lock(mu_);
  answers_.clear();
  installAnswers_.clear();
  after_.clear();
  // scriptErr_ can stay: with no script answers, shellInput() fails before reading it.
  scriptAnswers_.clear();
  scriptTurn_ = 0;
  unplugAt_.reset();
  unplugged_ = false;
  commands_.clear();
  scripts_.clear();
  installs_.clear();
}

void ScriptedPhone::on(const std::string& command, std::string text, base::Error err) {
  std::lock_guard lock(mu_);
  answers_[command] = {std::move(text), std::move(err)};
}

void ScriptedPhone::after(const std::string& trigger, const std::string& command, std::string text) {
  std::lock_guard lock(mu_);
  // One trigger may carry several changes; they apply in the order added, so the last one for a
  // command wins.
  after_.emplace(trigger, std::make_pair(command, std::move(text)));
}

void ScriptedPhone::onInstall(const std::string& fileName, std::string text, base::Error err) {
  std::lock_guard lock(mu_);
  installAnswers_[fileName] = {std::move(text), std::move(err)};
}

void ScriptedPhone::onScript(std::vector<std::string> answers, base::Error err) {
  std::lock_guard lock(mu_);
  scriptAnswers_ = std::move(answers);
  scriptErr_ = std::move(err);
  scriptTurn_ = 0;
}

void ScriptedPhone::unplugAt(const std::string& part) {
  std::lock_guard lock(mu_);
  unplugAt_ = part;
}

bool ScriptedPhone::unpluggedLocked(const std::string& command) const {
  // Latches: after the first match, every later command fails too, whatever its text, until
  // reset().
  if (!unplugged_ && unplugAt_ && command.find(*unplugAt_) != std::string::npos) unplugged_ = true;
  return unplugged_;
}

installer::AdbOutput ScriptedPhone::answerLocked(const std::string& key, const std::string& serial) const {
  if (unpluggedLocked(key)) {
    std::string said = base::cat("adb: device '", serial, "' not found\n");
    return {said, base::Error(base::cat("adb ", key, " failed: exit status 1: ", base::trimSpace(said)))};
  }
  auto it = answers_.find(key);
  if (it == answers_.end()) return {"", base::Error(base::cat("adb ", key, " failed: no answer scripted for it"))};
  return it->second;
}

void ScriptedPhone::ranLocked(const std::string& trigger) const {
  // The rules are not used up: each successful run of the trigger applies them again, replacing an
  // answer given by on() meanwhile and clearing its error.
  auto [from, to] = after_.equal_range(trigger);
  for (auto it = from; it != to; ++it) answers_[it->second.first] = {it->second.second, base::Error()};
}

installer::AdbOutput ScriptedPhone::run(const base::Ctx&, base::Duration, const std::vector<std::string>& args) const {
  std::lock_guard lock(mu_);
  const std::string key = base::join(args, " ");
  commands_.push_back(key);
  const std::string serial = args.size() >= 2 && args[0] == "-s" ? args[1] : "";
  const bool install = args.size() == 6 && args[2] == "install";
  if (!install) {
    installer::AdbOutput out = answerLocked(key, serial);
    if (!out.err) ranLocked(key);
    return out;
  }

  const fs::path file = base::pathFromUtf8(args[5]);
  const std::string name = base::utf8Text(file.filename());
  Install seen{serial, name};
  std::error_code ec;
  // With an error code, a missing file gives false instead of throwing.
  seen.existed = fs::is_regular_file(file, ec);
#ifdef _WIN32
  // Windows keeps no permission bits: the private stage folder's access list guards the file.
  seen.ownerOnly = seen.existed;
#else
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  // Mode 0600 leaves no bits under the mask and passes; 0640 leaves group read and does not.
  seen.ownerOnly = seen.existed && (fs::status(file, ec).permissions() & others) == fs::perms::none;
#endif
  if (auto bytes = base::readFile(file); bytes.ok()) seen.bytes = *bytes;
  // Recorded before the cable check, so installs() also lists attempts that failed.
  installs_.push_back(seen);
  if (unpluggedLocked(key)) return answerLocked(key, serial);
  auto it = installAnswers_.find(name);
  installer::AdbOutput out = it == installAnswers_.end() ? installer::AdbOutput{"Performing Streamed Install\nSuccess\n", {}}
                                                         : it->second;
  // A scripted failure text may come without an error, so the text must say "Success" too before
  // follow-up answers apply.
  if (!out.err && out.text.find("Success") != std::string::npos) ranLocked(name);
  return out;
}

installer::AdbOutput ScriptedPhone::shellInput(const base::Ctx&, std::string_view serial, std::string_view script) const {
  std::lock_guard lock(mu_);
  const std::string key = base::cat("-s ", serial, " shell");
  commands_.push_back(key + " <<script");
  scripts_.emplace_back(script);
  // The cable is matched against "-s <serial> shell" alone, not the script's text or the recorded
  // " <<script" mark.
  if (unpluggedLocked(key)) return answerLocked(key, std::string(serial));
  if (scriptAnswers_.empty()) return {"", base::Error("adb shell failed: no answer scripted for a script")};
  // With two answers, turns 0, 1, 2 pick 0, 1, 1; the check above keeps size() - 1 from wrapping.
  const std::string& answer = scriptAnswers_[std::min(scriptTurn_, scriptAnswers_.size() - 1)];
  ++scriptTurn_;
  return {answer, scriptErr_};
}

std::vector<std::string> ScriptedPhone::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<std::string> ScriptedPhone::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

std::vector<ScriptedPhone::Install> ScriptedPhone::installs() const {
  std::lock_guard lock(mu_);
  return installs_;
}

bool ScriptedPhone::ran(const std::string& part) const {
  std::lock_guard lock(mu_);
  for (const std::string& c : commands_) {
    if (c.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testing_support
