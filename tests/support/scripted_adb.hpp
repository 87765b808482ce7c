#pragma once
// An adb that answers from a script: for tests of the phone queries and the flows above them.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "installer/adb_access.hpp"

namespace testing_support {

class ScriptedAdb : public installer::AdbRunner {
 public:
  struct Call {
    base::Duration limit;
    std::vector<std::string> args;
  };

  // The answer to the exact argument list, written joined by single spaces
  // ("-s ABC shell getprop ro.serialno"). A command without an answer fails.
  void on(const std::string& args, std::string text, base::Error err = base::Error());

  installer::AdbOutput run(const base::Ctx& ctx, base::Duration limit,
                           const std::vector<std::string>& args) const override;

  // Every call so far, in order.
  [[nodiscard]] std::vector<Call> calls() const;
  // The argument lists of the calls, each joined by single spaces.
  [[nodiscard]] std::vector<std::string> commands() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, installer::AdbOutput> answers_;
  mutable std::vector<Call> calls_;
};

}  // namespace testing_support
