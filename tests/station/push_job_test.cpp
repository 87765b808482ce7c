// The "push_artifact" job: what it refuses before touching anything, a build that does not match
// its digest, the staged build's life, and the install's verdict with its data.
#include <gtest/gtest.h>

#include <cctype>

#include "station/job_rig.hpp"
#include "support/apk_fixtures.hpp"

namespace station {
namespace {

// Calls the job's handler directly and judges it by three traces: the Result it returns, what the
// simulated phone was asked to do, and what is left in the staging folder.
class PushJob : public JobRig {
 protected:
  Result push(Json payload) { return jobs.pushArtifact(base::Context::background(), payload); }
  // A complete job in which just the digest varies. The function is static, so a test hands in the
  // fixture's digest itself when it wants a match.
  static Json payload(std::string sha) {
    return {{"serial", "E4610X"}, {"lane", "lg"}, {"sha256", std::move(sha)}, {"version_name", "3.1.0"},
            {"package_name", "com.android.cts.tamselphone"}};
  }
  // Hashed from the fixture build, which is also what the service hands out for lane "lg", so a
  // push with this digest gets as far as the install.
  const std::string digest = apk_fixtures::sha256Hex(testing_support::fixtureBuild());
};

TEST_F(PushJob, RefusesAnUnreadableJobBeforeLookingForThePhone) {
  const std::string which = "the job does not say which phone and which build";
  // The rows also fix the order of the checks: a job with neither lane nor digest is told about
  // the phone and build, and the digest is complained of once both are there. A blank serial or a
  // lane of the wrong type counts as missing.
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {Json::array(), which},
      {Json{{"serial", "E4610X"}}, which},
      {Json{{"serial", "  "}, {"lane", "lg"}, {"sha256", "ab"}}, which},
      {Json{{"serial", "E4610X"}, {"lane", 4}, {"sha256", "ab"}}, which},
      {Json{{"serial", "E4610X"}, {"lane", "lg"}}, "the server did not say what the build should hash to \xE2\x80\x94 nothing was installed"},
      {Json{{"serial", "E4610X"}, {"lane", "lg"}, {"sha256", " \t"}}, "the server did not say what the build should hash to \xE2\x80\x94 nothing was installed"},
      // A shell word that is no package name never reaches "dumpsys package".
      {Json{{"serial", "E4610X"}, {"lane", "lg"}, {"sha256", "ab"}, {"package_name", "-a"}},
       "the package name \"-a\" cannot be used in a phone command"},
      {Json{{"serial", "E4610X"}, {"lane", "lg"}, {"sha256", "ab"}, {"package_name", "--user"}},
       "the package name \"--user\" cannot be used in a phone command"},
  };
  for (const Case& c : cases) {
    Result r = push(c.payload);
    // Comparing the whole JSON also shows that the refusal carries no data and no fault mark,
    // since toJson leaves empty fields out.
    EXPECT_EQ(r.toJson(), (Json{{"ok", false}, {"error", c.error}})) << c.payload.dump();
  }
  // No phone command ran and no install code was redeemed, so the refusals came before both.
  EXPECT_TRUE(phone.commands().empty());
  EXPECT_EQ(svc->count("installer-redeem"), 0u);
}

TEST_F(PushJob, ABuildThatDoesNotMatchIsNeverInstalled) {
  // As long as a real SHA-256 in hex but not the fixture's, so the job gets past the payload
  // checks and fails on the downloaded bytes.
  Result r = push(payload(std::string(64, 'a')));
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(base::startsWith(r.Error, "the download does not match what Tamsel Vaze published")) << r.Error;
  EXPECT_FALSE(r.Data);
  EXPECT_FALSE(r.Fault);
  EXPECT_TRUE(phone.installs().empty());

  // The digest is right here and in the cases below, so each error has its one named cause. These
  // payloads also show that package_name may be left out.
  EXPECT_EQ(push(Json{{"serial", "GONE"}, {"lane", "lg"}, {"sha256", digest}}).Error,
            "phone GONE is not plugged in to this computer");
  EXPECT_EQ(push(Json{{"serial", "E4610X"}, {"lane", "nosuch"}, {"sha256", digest}}).Error,
            "could not download the nosuch build: Tamsel Vaze has no such build.");
  // The replaced hook stays for later pushes in this test, so this case comes last.
  installCode = [](const base::Ctx&) -> base::Result<std::string> { return base::Error("no code today"); };
  EXPECT_EQ(push(payload(digest)).Error, "could not sign the installer in: no code today");
}

TEST_F(PushJob, InstallsTheBuildAndReportsWhatAdbSaid) {
  // Scripted before the push, because the phone's package dump must be ready when the job asks for
  // it. It gives 3.1.0, the installed_version expected below.
  phone.on("-s E4610X shell dumpsys package com.android.cts.tamselphone",
           testing_support::packageDump("com.android.cts.tamselphone", "3.1.0"));
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Spaces around the digest and its letter case do not matter; the result reports it trimmed and
  // in lower case.
  Result r = push(payload(" " + upper + "\n"));
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(*r.Data, (Json{{"lane", "lg"}, {"sha256", digest}, {"adb", "Performing Streamed Install\nSuccess"},
                          {"installed_version", "3.1.0"}}));
  ASSERT_EQ(phone.installs().size(), 1u);
  EXPECT_EQ(phone.installs()[0].fileName, "push-lg.apk");
  EXPECT_TRUE(phone.installs()[0].ownerOnly);
  // The staged file is gone once the push returns, after a refusal as well as a success.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // A refusal keeps the data; the phone's words come from adb's standard error.
  const std::string said = "Performing Streamed Install\nadb: failed to install /x/push-lg.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n";
  phone.onInstall("push-lg.apk", said, base::Error("adb install failed: exit status 1"));
  Result refused = push(payload(digest));
  EXPECT_FALSE(refused.OK);
  EXPECT_FALSE(refused.Fault);
  // The error keeps just adb's reason, from "Failure" on, without the file path before it; the
  // data below keeps adb's full output, trimmed at its ends.
  EXPECT_EQ(refused.Error, "the phone refused the install: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]");
  EXPECT_EQ(refused.Data->at("adb"), base::trimSpace(said));
  // The package dump is still scripted, so the version is missing because of the refusal, not for
  // want of an answer.
  EXPECT_FALSE(refused.Data->contains("installed_version"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // A lane that would name a file elsewhere is not staged.
  svc->setDownload(kApi + "/download?lane=..%2Fx", testing_support::fixtureBuild());
  // The slash travels as %2F in the query, and the bytes served there match the digest, so neither
  // download nor digest can be what stops this push.
  Result odd = push(Json{{"serial", "E4610X"}, {"lane", "../x"}, {"sha256", digest}});
  EXPECT_EQ(odd.Error, "could not stage the build: the lane \"../x\" cannot be used in a file name");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace station
