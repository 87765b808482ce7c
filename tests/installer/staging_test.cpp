// Builds staged for "adb install": written owner-only in a folder of their own, and installed only
// while the file still holds the bytes that were verified.
#include "installer/staging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "support/paths.hpp"
#include "support/scripted_adb.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = "PK\x03\x04 a build that was verified";

struct Stage : testing::Test {
  fs::path dir = testing_support::tempDir("staging");
  testing_support::ScriptedAdb adb;
  base::Ctx ctx = base::Context::background();
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Stage, WritesOwnerOnlyInAFolderOfItsOwnAndRemovesIt) {
  fs::path folder;
  {
    auto staged = StagedBuild::write(dir, "app.apk", kBuild);
    ASSERT_TRUE(staged.ok()) << staged.error().text();
    folder = staged->file().parent_path();
    EXPECT_EQ(folder.parent_path(), dir);
    EXPECT_EQ(*base::readFile(staged->file()), kBuild);
    EXPECT_TRUE(staged->unchanged().ok());
#ifndef _WIN32
    EXPECT_EQ(fs::status(staged->file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
    adb.on("-s E4610X install -r -d " + base::utf8Text(staged->file()), "Performing Streamed Install\nSuccess\n");
    Installed got = installFile(ctx, adb, "E4610X", *staged);
    EXPECT_TRUE(got.ok) << got.refusal;
  }
  EXPECT_FALSE(fs::exists(folder));
}

// Whatever changes the file between its check and adb (another program of this user, a scanner
// that rewrites it, a disk that lost it), the phone never gets it.
TEST_F(Stage, AFileChangedAfterItsCheckIsNeverInstalled) {
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
  } cases[] = {
      {"one byte flipped", [](const fs::path& f) {
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(5);
         io.put('X');
       }},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, 3); }},
      {"grown", [](const fs::path& f) { std::ofstream(f, std::ios::app | std::ios::binary) << "more"; }},
      {"replaced by another file", [](const fs::path& f) {
         fs::remove(f);
         std::ofstream(f, std::ios::binary) << "PK\x03\x04 something else entirely";
       }},
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto staged = StagedBuild::write(dir, "app.apk", kBuild);
    ASSERT_TRUE(staged.ok()) << staged.error().text();
    c.change(staged->file());
    Installed got = installFile(ctx, adb, "E4610X", *staged);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.refusal.rfind("the staged build changed after it was checked", 0), 0u) << got.refusal;
  }
  EXPECT_TRUE(adb.calls().empty());
}

// The phone's verdict is the package manager's own line. When adb ended without one (its time
// limit after "Performing Streamed Install", a cancel), the phone refused nothing: the runner's
// error is what happened, and no caller may word it as the phone's refusal.
TEST_F(Stage, TheRunnersErrorStandsWhenThePhoneGaveNoVerdict) {
  const base::Error timedOut("adb -s E4610X install timed out after 10m0s");
  const base::Error exit1("adb -s E4610X install failed: exit status 1: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]");
  struct Case {
    const char* what;
    std::string text;
    base::Error err;
    bool ok;
    std::string refusal;
    std::string unanswered;
  } cases[] = {
      {"progress, then the time limit", "Performing Streamed Install\n", timedOut, false, "", timedOut.text()},
      {"nothing at all, then the time limit", "", timedOut, false, "", timedOut.text()},
      {"a refusal with adb's exit code", "Performing Streamed Install\nFailure [INSTALL_FAILED_VERSION_DOWNGRADE]\n",
       exit1, false, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]", ""},
      {"success despite an exit code", "Performing Streamed Install\nSuccess\n", exit1, true, "", ""},
      {"progress alone, adb ended cleanly", "Performing Streamed Install\n", base::Error(), false,
       "Performing Streamed Install", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto staged = StagedBuild::write(dir, "app.apk", kBuild);
    ASSERT_TRUE(staged.ok()) << staged.error().text();
    adb.on("-s E4610X install -r -d " + base::utf8Text(staged->file()), c.text, c.err);
    Installed got = installFile(ctx, adb, "E4610X", *staged);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.refusal, c.refusal);
    EXPECT_EQ(got.unanswered ? got.unanswered.text() : "", c.unanswered);
    EXPECT_FALSE(got.notRun);
  }
}

}  // namespace
}  // namespace installer
