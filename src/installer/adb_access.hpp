#pragma once
// What the installer's phone queries need from adb: one command with a time limit.
//
// The runner of the adb tool that the station extracts at start provides it; tests give scripted
// answers, so the queries and the flows above them run without a phone or an adb binary.
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace installer {

// What one adb command printed (standard output and standard error, in the order written) and
// how it ended. The output is there also when the command failed.
struct AdbOutput {
  std::string text;
  base::Error err;
};

class AdbRunner {
 public:
  virtual ~AdbRunner() = default;
  // Runs adb with the arguments as separate arguments (never through a shell) and the time limit.
  // May be called from several threads at once; blocks until adb ends, the limit passes or ctx
  // ends. A time-out or a non-zero exit comes back as err, with the output so far.
  virtual AdbOutput run(const base::Ctx& ctx, base::Duration limit,
                        const std::vector<std::string>& args) const = 0;
};

// The limit of every "adb -s {serial} shell ..." query, grant, setting and broadcast.
inline constexpr base::Duration kShellLimit = std::chrono::seconds(30);

// Runs "adb -s {serial} shell {args...}" with kShellLimit.
AdbOutput shell(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial,
                std::vector<std::string> args);

}  // namespace installer
