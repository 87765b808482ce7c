#pragma once
// The operating-system pieces of start-up: single instance, message boxes, raising the running
// copy, the old autostart value, the program's own path and the host name. Windows follows the
// window system's own means (named mutex, FindWindow); Linux uses a lock file and a local socket
// in the user's runtime folder.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace app {

// Message-box flags (the Windows MB_ values) and the button ids it answers with.
inline constexpr unsigned mbIconWarning = 48;
inline constexpr unsigned mbIconInformation = 64;
inline constexpr int idOK = 1, idCancel = 2, idYes = 6, idNo = 7;

// Shows a message box captioned "Tamsel Vaze" and returns the pressed button's id. `owner` is a
// native window handle or null.
int messageBox(void* owner, std::string_view text, unsigned flags);

// The per-user single-instance lock ("Local\TamselVazeDealerStation" on Windows).
class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock. False only when another copy holds it; any other failure is ignored (start-up
  // goes on without the lock).
  bool take();
  // Lets a later copy take the lock (the installed copy that this one hands over to).
  void release();
  [[nodiscard]] bool held() const;
  // Calls onRaise (on a thread of its own) whenever a later copy asks this one to come to the
  // front. Windows needs nothing here: later copies find the window by its class.
  void serveRaise(std::function<void()> onRaise);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises the window of the copy that already runs; when there is none to raise, tells the dealer
// "Tamsel Vaze is already running on this computer."
void bringExistingToFront();

// Removes the Start with Windows value that older versions wrote. Does nothing off Windows.
void forgetStartWithWindows();

// The running program's full path.
base::Result<std::filesystem::path> selfPath();
// Same file path, as this system compares paths (Windows: ignoring letter case).
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);
// This computer's host name, "" when unreadable.
std::string hostName();
// Where the program installs itself for this user.
std::filesystem::path installDir();
// The installed program's file name.
std::string_view installedProgramName();

}  // namespace app

namespace app {

// Until the window exists, the program runs until it is asked to stop: SIGINT or SIGTERM on
// Linux, Ctrl+C, Ctrl+Break, closing the console or logging off on Windows.
// prepareStopRequests() must run before any thread starts (Linux blocks the signals so that only
// waitForStopRequest sees them).
void prepareStopRequests();
void waitForStopRequest();

}  // namespace app

namespace app {

// The command line as UTF-8 arguments, without the program name (Windows reads the wide command
// line; Linux takes argv as it is).
std::vector<std::string> commandLineArgs(int argc, char** argv);

}  // namespace app
