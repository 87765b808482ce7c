#pragma once
// Removing the program (--uninstall), and the per-user registration that lets the system's list of
// installed programs offer it.
//
// A removal asks first, has a running copy close, signs the computer out of the service when the
// service can be reached, and then removes everything the program put on the computer: the saved
// sign-in and the data folder, the picture cache, the link scheme, the Start with Windows value,
// the uninstall entry and the install folder. Windows cannot delete a running program: when the
// removal runs from the installed copy, the install folder goes once this process has ended.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace app {

// What a removal needs from the system and the service, replaceable in tests.
struct UninstallSeams {
  base::Clock* clock = &base::systemClock();
  std::string lockName;  // the single-instance lock a running copy holds
  // Asks the user whether to remove the program; true to go on.
  std::function<bool()> confirm;
  // Asks a copy that holds the lock to close (true when one was reached).
  std::function<bool()> askToClose;
  // Signs the computer out with its saved sign-in and forgets that sign-in.
  std::function<base::Error()> signOut;
  // Folders the program keeps data in (the saved sign-in, the picture cache); removed whole.
  std::function<std::vector<std::filesystem::path>()> dataFolders;
  std::function<base::Result<std::filesystem::path>()> installFolder;
  // The link scheme, the Start with Windows value and the uninstall entry.
  std::function<base::Error()> removeRegistration;
  // Removes the install folder; `self` is this program, which may live in it.
  std::function<base::Error(const std::filesystem::path& dir, const std::filesystem::path& self)> removeInstallFolder;
  std::function<base::Result<std::filesystem::path>()> self;
  // Tells the user how it went.
  std::function<void(const std::string&)> tell;
};

// How long a running copy is given to close: its own shutdown takes at most 13 s.
inline constexpr base::Duration closeWait = std::chrono::seconds(20);

// Runs a removal; `askFirst` false skips the question (the quiet uninstall command). Returns the
// process exit code: 0 when the program was removed, 1 when the user said no, 2 when a copy would
// not close, 3 when something could not be removed (what was removable is gone, and `tell` says
// what is left).
int uninstall(bool askFirst, const UninstallSeams& seams);

// The seams of this computer: the station's lock, a message box (a question on the terminal on
// Linux), the service at the saved sign-in's own address.
UninstallSeams systemUninstallSeams(const std::string& version);

// Records the installed program with the system (Windows: the current user's uninstall entry with
// name, version, publisher, icon, folder, size and the uninstall commands). Nothing on Linux.
base::Error registerInstall(const std::filesystem::path& program, std::string_view version);

// System pieces behind the seams (uninstall_windows.cpp, uninstall_linux.cpp).
bool confirmRemoval();
base::Error removeRegistration();
base::Error removeInstallFolder(const std::filesystem::path& dir, const std::filesystem::path& self);
// The key of the uninstall entry under HKEY_CURRENT_USER.
inline constexpr std::string_view uninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamselVazeDealerStation";

}  // namespace app
