/*
 * Runs installSelf against a temporary folder, with seams standing in for the running program's
 * path, the install folder and the start of the installed copy. A true result means the installed
 * copy was started and takes over; false means this process runs on. The remaining tests check the
 * licence text that is written beside the program, the folder installDir derives from the
 * environment, and the lock that lets one holder in at a time.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/build_settings.hpp"
#include "base/files.hpp"
#include "station/system_platform.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Never the station's own lock: a station installed on this account may be running.
std::string testLockName() { return "TamselVazeDealerStationTest-" + std::to_string(std::random_device()()); }

// The seams capture this, so a rig must stay where it was built and not be copied or moved. The
// paths build on root, which therefore has to be declared before them.
struct InstallRig {
  fs::path root = testing_support::tempDir("install");
  fs::path running = root / "Downloads" / "station-download";
  fs::path dir = root / "Programs" / "Tamsel Vaze Vozuvi Rozevav";
  std::vector<std::pair<fs::path, std::vector<std::string>>> started;
  base::Error startError;
  InstallSeams seams;

  // Only the downloaded program exists at first. The install folder is left out so that a test can
  // create it, block it with a file or let installSelf deal with it.
  InstallRig() {
    fs::create_directories(running.parent_path());
    EXPECT_TRUE(base::writeFile(running, "program bytes v2", fs::perms(0755)).ok());
    // Reads running at the time of the call, so a test can still point it elsewhere after the rig
    // is built.
    seams.self = [this]() -> base::Result<fs::path> { return running; };
    seams.dir = [this]() -> base::Result<fs::path> { return dir; };
    seams.start = [this](const fs::path& p, const std::vector<std::string>& a) {
      started.emplace_back(p, a);
      // The start is recorded even when it is made to fail, so started counts attempts, not
      // successes.
      return startError;
    };
  }
  ~InstallRig() { fs::remove_all(root); }
  fs::path target() const { return dir / installedProgramName(); }
};

TEST(InstallSelf, CopiesWritesLicencesAndHandsOver) {
  InstallRig rig;
  fs::create_directories(rig.dir);
  ASSERT_TRUE(base::writeFile(rig.target(), "program bytes v1").ok());  // an update replaces it
  InstanceLock lock(testLockName());
  options opts;
  opts.host = std::string(settings::defaultHost());
  EXPECT_TRUE(installSelf(lock, opts, rig.seams));
  EXPECT_EQ(*base::readFile(rig.target()), "program bytes v2");
  // The replaced program must not leave a ".new" file beside it.
  EXPECT_FALSE(fs::exists(rig.target().string() + ".new"));
  auto licences = base::readFile(rig.dir / "Tamsel Vaze licences.txt");
  ASSERT_TRUE(licences.ok());
  EXPECT_NE(licences->find("== libwdi ==\r\n"), std::string::npos);
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.started[0].first, rig.target());
  EXPECT_TRUE(rig.started[0].second.empty());  // the default host is not passed on
}

TEST(Licences, CarryTheBuiltInLibwdiLicenceWithWindowsLineEnds) {
  std::string text = LicencesText();
  std::string libwdi = station::LibwdiLicense();  // empty where the build carries no libwdi
  std::string want = libwdi.empty() ? "libwdi is licensed under the GNU Lesser General Public License, version 3"
                                    : libwdi.substr(0, libwdi.find('\n'));
  std::size_t section = text.find("== libwdi ==\r\n");
  ASSERT_NE(section, std::string::npos);
  // The heading "== libwdi ==" has 12 characters and its line end 2, so the licence has to begin
  // 14 past the start of the section. find gives the first match, so the same words earlier in the
  // text would fail this too.
  EXPECT_EQ(text.find(want), section + 14) << text;
  EXPECT_NE(text.find("== Android SDK Platform-Tools (adb, AdbWinApi.dll, AdbWinUsbApi.dll) ==\r\n"), std::string::npos);
  // Looks at each line feed in turn. The test i > 0 comes first so that a line feed at the very
  // start fails without reading before the text.
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line end at " << i;
  }
}

TEST(InstallSelf, PassesOnlyANonDefaultHost) {
  InstallRig rig;
  InstanceLock lock(testLockName());
  options opts;
  opts.host = "http://127.0.0.1:8080";
  opts.minimized = true;
  EXPECT_TRUE(installSelf(lock, opts, rig.seams));
  ASSERT_EQ(rig.started.size(), 1u);
  // minimized was set as well, yet the host and its flag are all that the new copy receives.
  EXPECT_EQ(rig.started[0].second, (std::vector<std::string>{"--host", "http://127.0.0.1:8080"}));
}

TEST(InstallSelf, RunningFromTheInstallFolderDoesNothing) {
  InstallRig rig;
  fs::create_directories(rig.dir);
  // The extra "." makes this path differ in spelling from target() while naming the same file, so
  // comparing the two as plain text would miss the match.
  rig.running = rig.dir / "." / installedProgramName();
  ASSERT_TRUE(base::writeFile(rig.running, "x").ok());
  InstanceLock lock(testLockName());
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_TRUE(rig.started.empty());
}

TEST(InstallSelf, FailedStartRunsOnAndKeepsTheLock) {
  InstallRig rig;
  rig.startError = base::Error("no such program");
  InstanceLock lock(testLockName());
  // Taken before the install, as only a held lock can show that a failed start leaves this process
  // holding it.
  ASSERT_TRUE(lock.take());
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_EQ(rig.started.size(), 1u);
  EXPECT_TRUE(lock.held());
  lock.release();
}

TEST(InstallSelf, UnwritableInstallFolderRunsOnSilently) {
  InstallRig rig;
  fs::create_directories(rig.dir.parent_path());
  // A plain file with the folder's name keeps the folder from being created, whatever rights the
  // account has.
  ASSERT_TRUE(base::writeFile(rig.dir, "a file where the folder should be").ok());
  InstanceLock lock(testLockName());
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_TRUE(rig.started.empty());
}

TEST(InstallSelf, NoFolderForProgramsRefusesToInstall) {
  InstallRig rig;
  rig.seams.dir = []() -> base::Result<fs::path> { return base::Error("HOME does not name a full folder path"); };
  InstanceLock lock(testLockName());
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_TRUE(rig.started.empty());
}

TEST(InstallDir, IsNeverARelativeFolder) {
  using testing_support::ScopedEnv;
#ifdef _WIN32
  for (const char* local : {"", "AppData\\Local"}) {
    ScopedEnv env("LOCALAPPDATA", local);
    auto dir = installDir();
    // The message is built only when the expectation fails, which is when dir holds a path to
    // print.
    EXPECT_FALSE(dir.ok()) << "LOCALAPPDATA=" << local << " gave " << dir->string();
  }
  ScopedEnv env("LOCALAPPDATA", "C:\\Users\\d\\AppData\\Local");
  ASSERT_TRUE(installDir().ok());
  EXPECT_EQ(*installDir(), fs::path("C:\\Users\\d\\AppData\\Local\\Programs\\Tamsel Vaze Vozuvi Rozevav"));
#else
  // Emptied so that the result rests on HOME alone, whatever the account running the tests has
  // set.
  ScopedEnv data("XDG_DATA_HOME", "");
  for (const char* home : {"", "relative/home"}) {
    ScopedEnv env("HOME", home);
    auto dir = installDir();
    EXPECT_FALSE(dir.ok()) << "HOME=" << home << " gave " << dir->string();
  }
  ScopedEnv env("HOME", "/home/d");
  ASSERT_TRUE(installDir().ok());
  EXPECT_EQ(*installDir(), fs::path("/home/d/.local/share/Tamsel Vaze Vozuvi Rozevav"));
#endif
}

TEST(InstanceLock, SecondTakerIsRefusedUntilRelease) {
  const std::string name = testLockName();
  // Both objects need the same stored name: a second call of testLockName() would give another
  // random number and the two would not compete.
  InstanceLock first(name), second(name);
  ASSERT_TRUE(first.take());
  EXPECT_FALSE(second.take());
  first.release();
  EXPECT_TRUE(second.take());
  second.release();
}

}  // namespace
}  // namespace app
