/*
 * Records each command, then looks up its joined text among the scripted answers, all under one
 * mutex so that several threads can call it.
 */
#include "support/scripted_adb.hpp"

#include "base/text.hpp"

namespace testing_support {

void ScriptedAdb::on(const std::string& args, std::string text, base::Error err) {
  std::lock_guard lock(mu_);
  answers_[args] = installer::AdbOutput{std::move(text), std::move(err)};
}

installer::AdbOutput ScriptedAdb::run(const base::Ctx&, base::Duration limit,
                                      const std::vector<std::string>& args) const {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{limit, args});
  // Joining drops the borders between arguments: "ls -l" as one argument and "ls", "-l" as two
  // find the same answer.
  std::string key = base::join(args, " ");
  auto it = answers_.find(key);
  if (it == answers_.end()) {
    return {"", base::Error(base::cat("adb ", key, " failed: no answer scripted for it"))};
  }
  return it->second;
}

std::vector<ScriptedAdb::Call> ScriptedAdb::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> ScriptedAdb::commands() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Call& c : calls_) out.push_back(base::join(c.args, " "));
  return out;
}

}  // namespace testing_support
