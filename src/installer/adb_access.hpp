#pragma once
// What the installer's phone queries need from adb: one command with a time limit.
//
// The runner of the adb tool that the station extracts at start provides it; tests give scripted
// answers, so the queries and the flows above them run without a phone or an adb binary.
#include <filesystem>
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

// adb as the install flow drives a phone: the commands above, a script fed to the phone's shell
// on its standard input, and the private folder where builds wait for "adb install". The
// extracted tool provides it (ADBRunner, adb.hpp); tests give their own.
class PhoneADB : public AdbRunner {
 public:
  // "adb -s {serial} shell" with `script` on its standard input, shellLimit. The output is there
  // also when the command failed.
  virtual AdbOutput shellInput(const base::Ctx& ctx, std::string_view serial, std::string_view script) const = 0;
  // An existing folder that only this user can read; staged builds are written here.
  [[nodiscard]] virtual std::filesystem::path stageDir() const = 0;
};

// Time limits of adb commands, the one place they are defined. The time-out message prints them
// as 10s, 15s, 20s, 30s and 10m0s.
inline constexpr base::Duration killServerLimit = std::chrono::seconds(10);   // at exit, and looking again
inline constexpr base::Duration describeLimit = std::chrono::seconds(15);     // each getprop of a phone
inline constexpr base::Duration versionLimit = std::chrono::seconds(20);      // dumpsys package
inline constexpr base::Duration startServerLimit = std::chrono::seconds(30);  // start-server, also looking again
// Every "adb -s {serial} shell ..." query, grant, setting and broadcast.
inline constexpr base::Duration shellLimit = std::chrono::seconds(30);
inline constexpr base::Duration installLimit = std::chrono::minutes(10);  // adb install of one APK

// Runs "adb -s {serial} shell {args...}" with the limit (shellLimit unless said). The serial and
// every argument must pass checkShellCommand (shell_safety.hpp): one that does not is refused
// with that error and nothing is run.
AdbOutput shell(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial,
                std::vector<std::string> args, base::Duration limit = shellLimit);

}  // namespace installer
