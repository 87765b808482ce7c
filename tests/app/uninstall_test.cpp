/*
 * Runs uninstall against a made-up installation in a temporary folder and checks its exit code,
 * its message and what is left on disk. The code is 0 when the removal went through, 1 when the
 * user declined, 2 when a running copy did not close and 3 when something could not be removed.
 * Seams replace the questions, the sign-out and the registration, while files are really deleted.
 * A test plays the running copy by holding the rig's lock.
 */
#include "app/uninstall.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>

#include "app/system.hpp"
#include "base/files.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A computer with the program installed: an install folder, the data folder with a sign-in and
// pictures inside the maker's folder, and registration that the fake keeps as a flag.
struct RemovalRig {
  fs::path root = testing_support::tempDir("uninstall");
  fs::path install = root / "Programs" / "Tamsel Vaze Vozuvi Rozevav";
  fs::path maker = root / "local" / "Tamsel Vaze";
  fs::path data = maker / "Vozuvi Rozevav";
  base::ManualClock clock;
  bool registered = true;
  int asked = 0, signOuts = 0;
  bool answer = true;
  // Left empty, these mean success; a test sets one to make that step fail.
  base::Error signOutError, registrationError;
  // Whether a running copy could be reached with the request to close. True does not mean that it
  // has closed: only the lock becoming free shows that.
  std::function<bool()> askToClose = [] { return false; };
  std::vector<std::string> told;
  UninstallSeams seams;

  RemovalRig() {
    fs::create_directories(install);
    fs::create_directories(data / "pictures");
    EXPECT_TRUE(base::writeFile(install / installedProgramName(), "program").ok());
    EXPECT_TRUE(base::writeFile(install / "Tamsel Vaze licences.txt", "notices").ok());
    EXPECT_TRUE(base::writeFile(data / "station.token", "sealed").ok());
    EXPECT_TRUE(base::writeFile(data / "pictures" / "e4610.png", "png").ok());
    seams.clock = &clock;
    // A random name for each rig keeps the tests clear of each other and of a station that is
    // really running.
    seams.lockName = "TamselVazeDealerStationTest-" + std::to_string(std::random_device()());
    seams.confirm = [this] {
      ++asked;
      return answer;
    };
    // Goes through the member at each call, so a test can replace askToClose after the rig has
    // wired its seams.
    seams.askToClose = [this] { return askToClose(); };
    seams.signOut = [this] {
      ++signOuts;
      return signOutError;
    };
    seams.dataFolders = [this] { return std::vector<fs::path>{data}; };
    seams.installFolder = [this]() -> base::Result<fs::path> { return install; };
    seams.removeRegistration = [this] {
      if (!registrationError) registered = false;
      return registrationError;
    };
    // The real function, unlike the seams around it, so the tests see the install folder truly
    // disappear.
    seams.removeInstallFolder = removeInstallFolder;
    // Lies outside the install folder, so the program being removed is not the one that is
    // running.
    seams.self = [this]() -> base::Result<fs::path> { return root / "Downloads" / "station"; };
    seams.tell = [this](const std::string& text) { told.push_back(text); };
  }
  ~RemovalRig() { fs::remove_all(root); }
  // One marker for each thing a removal takes away: the program, the stored sign-in and the
  // registration. Losing a single one makes this false.
  bool untouched() const { return fs::exists(install / installedProgramName()) && fs::exists(data / "station.token") && registered; }
};

TEST(Uninstall, AskedFirstAndAnsweredNoRemovesNothing) {
  RemovalRig rig;
  rig.answer = false;
  EXPECT_EQ(uninstall(true, rig.seams), 1);
  EXPECT_EQ(rig.asked, 1);
  EXPECT_EQ(rig.signOuts, 0);
  EXPECT_TRUE(rig.untouched());
  // Comparing the whole list also proves that the user was told exactly once.
  EXPECT_EQ(rig.told, std::vector<std::string>{"Nothing was removed."});
}

TEST(Uninstall, RemovesEverythingAndKeepsOnlyWhatIsNotItsOwn) {
  // A new rig for each pass, as the first removal leaves nothing for the second. Quiet differs
  // only in that the question is not asked.
  for (bool quiet : {false, true}) {
    RemovalRig rig;
    // Something else of the maker's beside the data folder keeps the maker's folder.
    ASSERT_TRUE(base::writeFile(rig.maker / "other product.txt", "x").ok());
    EXPECT_EQ(uninstall(!quiet, rig.seams), 0);
    EXPECT_EQ(rig.asked, quiet ? 0 : 1);
    EXPECT_EQ(rig.signOuts, 1);
    EXPECT_FALSE(fs::exists(rig.data));
    EXPECT_TRUE(fs::exists(rig.maker / "other product.txt"));
    EXPECT_FALSE(fs::exists(rig.install));
    EXPECT_FALSE(rig.registered);
    EXPECT_EQ(rig.told, std::vector<std::string>{"Tamsel Vaze was removed from this computer."});
  }
  // Here nothing lies beside the data folder, so its parent ends up empty and is expected to go as
  // well.
  RemovalRig rig;
  EXPECT_EQ(uninstall(false, rig.seams), 0);
  EXPECT_FALSE(fs::exists(rig.maker)) << "the maker's folder, empty, goes too";
}

TEST(Uninstall, AnUnreachableServiceIsSaidAndTheRemovalGoesOn) {
  RemovalRig rig;
  rig.signOutError = base::Error("could not reach Tamsel Vaze: connection refused");
  // The failed sign-out does not change the exit code; it only adds a paragraph to the message.
  EXPECT_EQ(uninstall(false, rig.seams), 0);
  EXPECT_FALSE(fs::exists(rig.data));
  EXPECT_FALSE(fs::exists(rig.install));
  ASSERT_EQ(rig.told.size(), 1u);
  EXPECT_EQ(rig.told[0],
            "Tamsel Vaze was removed from this computer.\n\nTamsel Vaze could not be reached to sign this computer "
            "out (could not reach Tamsel Vaze: connection refused). You can remove it from your stations on the "
            "Tamsel portal.");
}

TEST(Uninstall, WhatCouldNotBeRemovedIsNamed) {
  RemovalRig rig;
  rig.registrationError = base::Error("access denied");
  // The failure is kept for the final message and does not stop the other steps: the install
  // folder is still gone.
  EXPECT_EQ(uninstall(false, rig.seams), 3);
  EXPECT_FALSE(fs::exists(rig.install));
  ASSERT_EQ(rig.told.size(), 1u);
  EXPECT_EQ(rig.told[0], "Tamsel Vaze was removed, except for: its registration (access denied).");
}

TEST(Uninstall, ARunningCopyIsAskedToCloseAndWaitedFor) {
  RemovalRig rig;
  InstanceLock running(rig.seams.lockName);
  ASSERT_TRUE(running.take());
  rig.askToClose = [&] { return true; };
  auto removal = std::async(std::launch::async, [&] { return uninstall(false, rig.seams); });
  // The copy takes a while to close: the removal keeps trying the lock meanwhile.
  for (int i = 0; i < 8; ++i) {
    // Each round waits until the removal is pausing before it moves the clock, so no step is lost.
    // Eight rounds of 250ms make 2 seconds in which the lock stays taken.
    ASSERT_TRUE(rig.clock.waitForPending(1));
    rig.clock.advance(250ms);
  }
  ASSERT_TRUE(rig.clock.waitForPending(1));  // waiting to try again
  EXPECT_TRUE(fs::exists(rig.install)) << "removed while the copy still ran";
  // Released before the last step of the clock, so that the try it wakes finds the lock free.
  running.release();
  rig.clock.advance(250ms);
  EXPECT_EQ(removal.get(), 0);
  EXPECT_FALSE(fs::exists(rig.install));
}

TEST(Uninstall, ACopyThatDoesNotCloseKeepsEverything) {
  for (bool reached : {false, true}) {
    RemovalRig rig;
    InstanceLock running(rig.seams.lockName);
    ASSERT_TRUE(running.take());
    // With false nobody hears the request, and the removal must give up without any help from the
    // clock. With true it has to wait out closeWait first.
    rig.askToClose = [&] { return reached; };
    auto removal = std::async(std::launch::async, [&] { return uninstall(false, rig.seams); });
    if (reached) {
      // Steps until at least closeWait has passed; a limit of 600ms, for example, would take three
      // steps of 250ms.
      for (base::Duration waited{}; waited < closeWait; waited += 250ms) {
        ASSERT_TRUE(rig.clock.waitForPending(1));
        rig.clock.advance(250ms);
      }
    }
    EXPECT_EQ(removal.get(), 2);
    // The sign-out must come after the lock is won: a copy that stays open keeps its sign-in as
    // well as its files.
    EXPECT_EQ(rig.signOuts, 0);
    EXPECT_TRUE(rig.untouched());
    EXPECT_EQ(rig.told, std::vector<std::string>{"Tamsel Vaze is still running on this computer and did not close. "
                                                 "Close it, then remove it again."});
  }
}

}  // namespace
}  // namespace app
