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

// The name of the per-user single-instance lock; tests give theirs another, so they never take
// the lock of a station installed on the same account.
inline constexpr std::string_view instanceLockName = "TamselVazeDealerStation";

// The per-user single-instance lock ("Local\TamselVazeDealerStation" on Windows).
class InstanceLock {
 public:
  explicit InstanceLock(std::string_view name = instanceLockName);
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
  // front, and onClose when one asks it to close. Windows needs nothing here: later copies find
  // the window by its class, and the hidden session window turns a close request into a stop. A
  // caller that connects and says nothing is dropped after a short wait, and release() never
  // waits on it.
  void serveRaise(std::function<void()> onRaise, std::function<void()> onClose = {});
  // Deletes the lock's own files (Linux: the lock file and the socket) while holding the lock;
  // for a removal of the program.
  void removeFiles();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises the window of the copy that already runs; when there is none to raise, tells the dealer
// "Tamsel Vaze is already running on this computer." Linux asks the copy holding the lock of that
// name; Windows looks for the window by its class.
void bringExistingToFront(std::string_view lockName = instanceLockName);

// Asks the copy that holds the lock of that name to close (Windows: the copies of this session,
// through their hidden session windows). True when a copy was reached; it then closes as it would
// when stopped, and lets go of the lock.
bool askRunningCopyToClose(std::string_view lockName = instanceLockName);

// Removes the Start with Windows value that older versions wrote. Does nothing off Windows.
void forgetStartWithWindows();

// The running program's full path.
base::Result<std::filesystem::path> selfPath();
// Same file path, as this system compares paths (Windows: ignoring letter case).
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);
// This computer's host name, "" when unreadable.
std::string hostName();
// Where the program installs itself for this user. Fails, saying why, when the system gives no
// full path for it (LOCALAPPDATA empty on Windows, no HOME on Linux): a relative folder would
// install into whatever folder the program was started from.
base::Result<std::filesystem::path> installDir();
// The installed program's file name.
std::string_view installedProgramName();

}  // namespace app

namespace app {

// Hands over to the installed copy. Linux replaces this process with it (same process id,
// terminal and process group, so Ctrl+C and the shell's wait reach the copy that runs) and
// returns only on failure, or with success and nothing started when a stop was asked for
// meanwhile. Windows starts it without waiting; it turns Ctrl+C back on itself.
base::Error handOver(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace app

namespace app {

// The command line as UTF-8 arguments, without the program name (Windows reads the wide command
// line; Linux takes argv as it is).
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Gives the diagnostics a place to go before anything is written. Windows: a windowed program
// has no console of its own. A standard output or error that the parent redirected (a file, a
// pipe, the null device) keeps going there; when the parent has a console (cmd.exe, PowerShell),
// the program attaches to it, so whatever is not redirected is written there and Ctrl+C and the
// console's close reach the program; with neither, nothing is written anywhere. Call once, first,
// from the main thread; the elevated driver child does not call it (it keeps away from a console
// of the dealer's). Does nothing on Linux, where the terminal is inherited.
void connectDiagnostics();

}  // namespace app

namespace app {

// Keeps what the process holds (the station token, the pairing code) out of crash dumps; called
// once, first thing in main. Linux: no core dump (RLIMIT_CORE 0) and not dumpable
// (PR_SET_DUMPABLE 0), which also keeps other processes of the same user from reading its memory
// through ptrace or /proc; left dumpable in sanitizer builds, whose leak check traces the process
// from a helper. Windows: error reporting collects no heap in its report (WER's NOHEAP flag), so
// a crash report carries no full-memory dump. Failures are ignored: the station runs either way.
void hardenProcess();

}  // namespace app
