#pragma once
// A phone behind adb that answers from a script, for tests of the install flow and the jobs that
// drive it: exact answers per command, answers that change once another command (or the install of
// a staged file) went through, installs judged by the staged file's name, the dealer key handed
// over on standard input, and a cable pulled at a chosen command. Every call is recorded; each
// install records what the staged file looked like at that moment.
//
// Commands are written as adb's arguments joined by single spaces ("-s E4610X shell dumpsys
// account"). An install is "-s <serial> install -r -d <file>" and is answered by the file's name.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/adb_access.hpp"

namespace testing_support {

class ScriptedPhone final : public installer::PhoneADB {
 public:
  // Builds are staged under `stage`, which must exist.
  explicit ScriptedPhone(std::filesystem::path stage) : stage_(std::move(stage)) {}

  // Forgets every answer, the cable's state and what was recorded: a new phone on the same stage.
  void reset();
  // The answer to the command from now on. A command without an answer fails.
  void on(const std::string& command, std::string text, base::Error err = base::Error());
  // Once `trigger` ran successfully (a command, or an install of the staged file named so),
  // `command` answers `text`.
  void after(const std::string& trigger, const std::string& command, std::string text);
  // The answer to installing a staged file of this name; without one, "Success".
  void onInstall(const std::string& fileName, std::string text, base::Error err = base::Error());
  // The answers to the shell scripts given on standard input, in turn; the last one repeats. Each
  // comes with `err`, as adb gives its error beside the output.
  void onScript(std::vector<std::string> answers, base::Error err = base::Error());
  // The cable comes out just before the first command containing `part`: from it on, every call
  // fails as adb does for a phone that is gone.
  void unplugAt(const std::string& part);

  installer::AdbOutput run(const base::Ctx& ctx, base::Duration limit,
                           const std::vector<std::string>& args) const override;
  installer::AdbOutput shellInput(const base::Ctx& ctx, std::string_view serial, std::string_view script) const override;
  [[nodiscard]] std::filesystem::path stageDir() const override { return stage_; }

  struct Install {
    std::string serial;
    std::string fileName;
    bool existed = false;
    bool ownerOnly = false;  // no access for group and others (always true on Windows)
    std::string bytes;
  };
  [[nodiscard]] std::vector<std::string> commands() const;
  [[nodiscard]] std::vector<std::string> scripts() const;
  [[nodiscard]] std::vector<Install> installs() const;
  // Whether any command so far contained `part`.
  [[nodiscard]] bool ran(const std::string& part) const;

 private:
  installer::AdbOutput answerLocked(const std::string& key, const std::string& serial) const;
  void ranLocked(const std::string& trigger) const;
  bool unpluggedLocked(const std::string& command) const;

  const std::filesystem::path stage_;
  mutable std::mutex mu_;
  mutable std::map<std::string, installer::AdbOutput> answers_;
  std::map<std::string, installer::AdbOutput> installAnswers_;
  std::multimap<std::string, std::pair<std::string, std::string>> after_;
  std::vector<std::string> scriptAnswers_;
  mutable std::size_t scriptTurn_ = 0;
  base::Error scriptErr_;
  std::optional<std::string> unplugAt_;
  mutable bool unplugged_ = false;
  mutable std::vector<std::string> commands_;
  mutable std::vector<std::string> scripts_;
  mutable std::vector<Install> installs_;
};

}  // namespace testing_support
