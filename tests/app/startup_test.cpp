#include "app/startup.hpp"

#include <gtest/gtest.h>

#include "base/build_settings.hpp"
#include "base/files.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

struct InstallRig {
  fs::path root = testing_support::tempDir("install");
  fs::path running = root / "Downloads" / "station-download";
  fs::path dir = root / "Programs" / "Tamsel Vaze Vozuvi Rozevav";
  std::vector<std::pair<fs::path, std::vector<std::string>>> started;
  base::Error startError;
  InstallSeams seams;

  InstallRig() {
    fs::create_directories(running.parent_path());
    EXPECT_TRUE(base::writeFile(running, "program bytes v2", fs::perms(0755)).ok());
    seams.self = [this]() -> base::Result<fs::path> { return running; };
    seams.dir = [this] { return dir; };
    seams.start = [this](const fs::path& p, const std::vector<std::string>& a) {
      started.emplace_back(p, a);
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
  InstanceLock lock;
  options opts;
  opts.host = std::string(settings::defaultHost());
  EXPECT_TRUE(installSelf(lock, opts, rig.seams));
  EXPECT_EQ(*base::readFile(rig.target()), "program bytes v2");
  EXPECT_FALSE(fs::exists(rig.target().string() + ".new"));
  auto licences = base::readFile(rig.dir / "Tamsel Vaze licences.txt");
  ASSERT_TRUE(licences.ok());
  EXPECT_NE(licences->find("== libwdi ==\r\n"), std::string::npos);
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.started[0].first, rig.target());
  EXPECT_TRUE(rig.started[0].second.empty());  // the default host is not passed on
}

TEST(InstallSelf, PassesOnlyANonDefaultHost) {
  InstallRig rig;
  InstanceLock lock;
  options opts;
  opts.host = "http://127.0.0.1:8080";
  opts.minimized = true;
  EXPECT_TRUE(installSelf(lock, opts, rig.seams));
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.started[0].second, (std::vector<std::string>{"--host", "http://127.0.0.1:8080"}));
}

TEST(InstallSelf, RunningFromTheInstallFolderDoesNothing) {
  InstallRig rig;
  fs::create_directories(rig.dir);
  rig.running = rig.dir / "." / installedProgramName();
  ASSERT_TRUE(base::writeFile(rig.running, "x").ok());
  InstanceLock lock;
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_TRUE(rig.started.empty());
}

TEST(InstallSelf, FailedStartRunsOnAndKeepsTheLock) {
  InstallRig rig;
  rig.startError = base::Error("no such program");
  InstanceLock lock;
  ASSERT_TRUE(lock.take());
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_EQ(rig.started.size(), 1u);
  EXPECT_TRUE(lock.held());
  lock.release();
}

TEST(InstallSelf, UnwritableInstallFolderRunsOnSilently) {
  InstallRig rig;
  fs::create_directories(rig.dir.parent_path());
  ASSERT_TRUE(base::writeFile(rig.dir, "a file where the folder should be").ok());
  InstanceLock lock;
  EXPECT_FALSE(installSelf(lock, options{}, rig.seams));
  EXPECT_TRUE(rig.started.empty());
}

TEST(InstanceLock, SecondTakerIsRefusedUntilRelease) {
  InstanceLock first, second;
  ASSERT_TRUE(first.take());
  EXPECT_FALSE(second.take());
  first.release();
  EXPECT_TRUE(second.take());
  second.release();
}

}  // namespace
}  // namespace app
