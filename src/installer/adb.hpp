#pragma once
// The adb tool of Android SDK Platform-Tools as the installer uses it: written out of the
// program into a private temporary folder at start, then run as a hidden child process, with a
// time limit, for every phone command.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/embedded.hpp"
#include "base/error.hpp"
#include "installer/adb_access.hpp"

// The "platform-tools" tree built into the program (library station_adb_embed): what start-up
// hands to Extract.
const base::EmbeddedTree& platformTools();

namespace installer {

// What an adb command printed (standard output and standard error in one buffer, in the order
// written) and how it went: installer::AdbOutput, whose text is there also when err is set.
using Output = AdbOutput;

// The extracted adb tool. Made by Extract and read-only afterwards: every task shares one, and
// calls may overlap (each is an independent child process); nothing here takes a lock. Each
// call blocks its thread until adb ends, its limit passes or ctx ends (adb is then killed, with
// anything it started).
struct ADB {
  std::filesystem::path Path;  // the extracted "adb.exe" or "adb"; empty means not extracted
  std::filesystem::path Dir;   // the private folder of every extracted file; also where APKs are staged
  base::Clock* clock = &base::systemClock();  // what times the limits

  // adb with `args` (each one argument, no shell) under `limit`. Failures: "adb was not
  // extracted"; "adb <args> timed out after <limit>" (the limit passed, also by an earlier
  // deadline of ctx; its cause is errDeadlineExceeded); "adb <args> failed: <error>: <trimmed
  // output>" for a start failure, a cancel or a non-zero exit.
  [[nodiscard]] Output run(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) const;
  // adb -s <serial> shell <args...>, 30 s. The serial and arguments must pass checkShellCommand
  // (shell_safety.hpp); one that does not is refused with that error and nothing is run.
  [[nodiscard]] Output Shell(const base::Ctx& ctx, std::string_view serial, const std::vector<std::string>& args) const;
  // adb -s <serial> install -r -d <apk>, 10 minutes ("-r" keeps the app's data, "-d" allows a
  // lower version). Judge the text with InstallSucceeded.
  [[nodiscard]] Output Install(const base::Ctx& ctx, std::string_view serial, const std::filesystem::path& apk) const;
  // adb -s <serial> shell with `script` on its standard input, 30 s. Failures: "adb was not
  // extracted", "adb shell timed out", "adb shell failed: <error>" (the text comes beside it).
  [[nodiscard]] Output ShellStdin(const base::Ctx& ctx, std::string_view serial, std::string_view script) const;
  // adb start-server, 30 s; the output is dropped.
  [[nodiscard]] base::Error StartServer(const base::Ctx& ctx) const;
  // Deletes Dir and everything in it; nothing when Dir is empty. Stop the server first: on
  // Windows a running adb.exe cannot be deleted.
  [[nodiscard]] base::Error Cleanup() const;

  // `env` with "ADB_MDNS=0" appended (adb's mDNS discovery off). Every adb child gets Env of the
  // station's own environment.
  [[nodiscard]] static std::vector<std::string> Env(std::vector<std::string> env);
};

// Writes every file of the tree's "platform-tools" folder, with owner-only permissions, into a
// new private folder "quarlo-installer-<random number>" in the user's temporary folder. Fails,
// leaving no folder behind, with the file system's error, "this build has no adb inside it: <why>"
// (no such folder) or "this build has no adb inside it (<n> files embedded)" (no file named
// exactly "adb.exe" or "adb"). Called once at start-up.
[[nodiscard]] base::Result<ADB> Extract(const base::EmbeddedTree& tree, base::Clock& clock = base::systemClock());

// The extracted tool as the phone queries and the install flow see it; builds are staged in its
// folder.
class ADBRunner final : public PhoneADB {
 public:
  explicit ADBRunner(const ADB& adb) : adb_(adb) {}
  AdbOutput run(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) const override {
    return adb_.run(ctx, limit, args);
  }
  AdbOutput shellInput(const base::Ctx& ctx, std::string_view serial, std::string_view script) const override {
    return adb_.ShellStdin(ctx, serial, script);
  }
  [[nodiscard]] std::filesystem::path stageDir() const override { return adb_.Dir; }

 private:
  const ADB& adb_;
};

}  // namespace installer
