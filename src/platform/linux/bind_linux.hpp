#pragma once
// The Linux counterpart of binding WinUSB. Linux needs no driver for raw bulk transfers, only the
// right to open the device's file under /dev/bus/usb, which is root's alone by default. "Setting
// up" an identity installs a udev rule that hands its device file to the user at the seat (the
// "uaccess" tag, as for phones and game pads), through an elevated copy of the program started
// with pkexec; udev is then told to apply it to what is plugged in. The presence reading calls an
// interface ready ("WinUSB", the name the neutral code knows) once its device file is ours.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "station/usb.hpp"

namespace linuxplat {

inline constexpr const char* kUdevRules = "/etc/udev/rules.d";
inline constexpr auto kBindLimit = std::chrono::minutes(5);
// pkexec's own exit codes: the one asked dismissed the prompt or was not allowed; it failed.
inline constexpr int kPkexecDeclined = 126;
inline constexpr int kPkexecFailed = 127;

// "70-tamsel-vaze-0482-0aa4.rules": before the seat rules (73-) that turn "uaccess" into access.
std::string udevRuleName(const station::Identity& id);
// The rule for the identity's device (the interface number does not matter: the device file is
// one for all interfaces). Only the IDs go in: nothing the service names reaches the file.
std::string udevRuleText(const station::Identity& id);

// Runs udevadm with the arguments; an error when it cannot run or fails.
using Udevadm = std::function<base::Error(const std::vector<std::string>& args)>;

// The elevated step's work: writes the rule into `folder` (atomically, 0644; unchanged when it is
// there already), then has udev reload its rules and apply them to the identity's devices.
station::BindResult installUdevRule(const std::filesystem::path& folder, const station::Identity& id, const Udevadm& udevadm);

// Writes over the existing result file at `path`, refusing a link or a file with other than one
// hard link (the elevated step writes into a file the user made).
base::Error writeResultSafely(const std::filesystem::path& path, std::string_view bytes);

// The full path of a program of the system's own (pkexec, udevadm): the first of /usr/bin and
// /bin that holds it as an executable, else the /usr/bin one (whose start then fails). Never
// looked up on the PATH, which anybody who can change this user's environment can point elsewhere.
std::filesystem::path systemProgram(std::string_view name);

// One binding through the system's pkexec (`systemProgram("pkexec")`) running `program` elevated.
// The one asked declining (pkexec's 126) gives the declined result; pkexec failing is an error.
base::Result<station::BindResult> bindDriverPkexec(const std::filesystem::path& program, const station::Identity& id);
// The same through the pkexec at `pkexec` (tests hand a stand-in).
base::Result<station::BindResult> bindDriverPkexec(const std::filesystem::path& program, const station::Identity& id,
                                                   const std::filesystem::path& pkexec);

}  // namespace linuxplat
