/*
 * Removes the program step by step and turns the outcome into an exit code. uninstall() reaches
 * the system and the service through the functions in UninstallSeams, which systemUninstallSeams()
 * fills with the real ones. The sign-out runs before the data folders go, because it needs the
 * saved sign-in. A removal step that fails does not stop the later ones: its name joins one list,
 * and that list decides between exit codes 0 and 3.
 */
#include "app/uninstall.hpp"

#include <system_error>
#include <vector>

#include "app/system.hpp"
#include "base/context.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/wait.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/local.hpp"
#include "station/net_transport.hpp"
#include "station/silent_ui.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

// How often the lock is tried again while a running copy closes.
constexpr base::Duration kLockRetry = std::chrono::milliseconds(250);

// The lock, once a running copy has let go of it; false when it still holds it after closeWait.
bool takeLock(InstanceLock& lock, const UninstallSeams& seams) {
  if (lock.take()) return true;
  // When no copy could be reached there is nothing to wait for, so the wait is skipped.
  if (!seams.askToClose()) return false;
  // With 20 s to close and 250 ms between tries, the lock is tried about 80 times at most.
  const base::TimePoint until = seams.clock->now() + closeWait;
  while (seams.clock->now() < until) {
    if (base::sleep(base::Context::background(), *seams.clock, kLockRetry)) return false;
    if (lock.take()) return true;
  }
  return false;
}

// "Tamsel Vaze" and the like stay when something else of the maker's lives in them.
void removeIfEmpty(const fs::path& dir) {
  // The error_code forms do not throw, and a missing or unreadable folder counts as not empty, so
  // it is left alone.
  std::error_code ec;
  if (fs::is_directory(dir, ec) && fs::is_empty(dir, ec)) fs::remove(dir, ec);
}

}  // namespace

int uninstall(bool askFirst, const UninstallSeams& seams) {
  if (askFirst && !seams.confirm()) {
    seams.tell("Nothing was removed.");
    return 1;
  }
  // Held through all the removal steps, so a copy that needs this lock cannot start halfway.
  InstanceLock lock(seams.lockName);
  if (!takeLock(lock, seams)) {
    seams.tell("Tamsel Vaze is still running on this computer and did not close. Close it, then remove it again.");
    return 2;
  }

  std::vector<std::string> left;
  std::string signOutNote;
  // A failed sign-out only adds a note to the final message. With everything else removed the exit
  // code is still 0.
  if (base::Error err = seams.signOut()) {
    base::logLine("could not sign this computer out: " + err.text());
    signOutNote = "\n\nTamsel Vaze could not be reached to sign this computer out (" + err.text() +
                  "). You can remove it from your stations on the Tamsel portal.";
  }
  for (const fs::path& dir : seams.dataFolders()) {
    std::error_code ec;
    // A folder that does not exist gives no error here, so it counts as removed.
    fs::remove_all(dir, ec);
    if (ec) {
      base::logLine(base::cat("could not remove ", base::utf8Text(dir), ": ", ec.message()));
      left.push_back(base::utf8Text(dir));
    } else {
      removeIfEmpty(dir.parent_path());
    }
  }
  if (base::Error err = seams.removeRegistration()) {
    base::logLine("could not remove the program's registration: " + err.text());
    left.push_back("its registration (" + err.text() + ")");
  }
  if (auto dir = seams.installFolder(); dir.ok()) {
    auto self = seams.self();
    // If the program's own path is unknown, an empty path is passed and the removal is still
    // tried.
    if (base::Error err = seams.removeInstallFolder(*dir, self.ok() ? *self : fs::path())) {
      base::logLine("could not remove the install folder: " + err.text());
      left.push_back(base::utf8Text(*dir));
    }
  }
  // The files go while the lock is still held; after release() another copy could take it.
  lock.removeFiles();
  lock.release();

  if (!left.empty()) {
    seams.tell("Tamsel Vaze was removed, except for: " + base::join(left, "; ") + "." + signOutNote);
    return 3;
  }
  seams.tell("Tamsel Vaze was removed from this computer." + signOutNote);
  return 0;
}

UninstallSeams systemUninstallSeams(const std::string& version) {
  UninstallSeams s;
  s.lockName = std::string(instanceLockName);
  s.confirm = confirmRemoval;
  s.askToClose = [] { return askRunningCopyToClose(instanceLockName); };
  // The version is captured by value because the function outlives this call.
  s.signOut = [version]() -> base::Error {
    auto store = station::NewTokenStore();
    auto saved = store->Load();
    // Without a readable saved sign-in there is nothing to sign out with, so clearing the store is
    // all that remains.
    if (!saved.ok()) return store->Clear();
    if (!*saved) return store->Clear();
    // The token goes only to the service it belongs to; nothing is shown on the way.
    station::SilentUI ui;
    station::Config cfg{(*saved)->Host, version, "", "", "", nullptr};
    station::Client client(*store, ui, nullptr, cfg,
                           station::ClientDeps{&base::systemClock(), station::realHttpTransport(),
                                               station::realSocketDialer()});
    return client.SignOutSaved(base::Context::background());
  };
  s.dataFolders = [] {
    std::vector<fs::path> dirs;
    if (auto data = station::DataDir(); data.ok()) dirs.push_back(*data);
    // The picture cache (on Linux apart from the data folder).
    const fs::path pictures = station::DefaultPictureDir().parent_path();
    // The same folder is listed once, and the pictures are still listed when the data folder is
    // unknown.
    if (dirs.empty() || pictures != dirs.front()) dirs.push_back(pictures);
    return dirs;
  };
  s.installFolder = installDir;
  s.removeRegistration = removeRegistration;
  s.removeInstallFolder = removeInstallFolder;
  s.self = selfPath;
  s.tell = [](const std::string& text) { messageBox(nullptr, text, mbIconInformation); };
  return s;
}

}  // namespace app
