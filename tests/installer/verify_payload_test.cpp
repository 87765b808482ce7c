#include "installer/verify_payload.hpp"

#include <gtest/gtest.h>

#include "support/apk_fixtures.hpp"

namespace installer {
namespace {

// SHA-256 of "abc".
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(VerifyPayload, ComparesDigestsWhateverTheirCase) {
  EXPECT_TRUE(VerifyPayload("abc", kAbc).ok());
  std::string upper = kAbc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(VerifyPayload("abc", " \t" + upper + "\n").ok());
  EXPECT_EQ(VerifyPayload("abd", kAbc).text(),
            "the download does not match what Tamsel Vaze published (got a52d159f262b2c6d, expected "
            "ba7816bf8f01cfea) — nothing was installed");
  EXPECT_EQ(VerifyPayload("abc", "12ab").text(),
            "the download does not match what Tamsel Vaze published (got ba7816bf8f01cfea, expected 12ab) — "
            "nothing was installed");
  EXPECT_EQ(VerifyPayload("abc", "  \n").text(), "the server did not say what this build should hash to");
}

std::string digestOf(std::string_view file) {
  for (const apk_fixtures::Expected& e : apk_fixtures::expected()) {
    if (e.file == file) return e.digests.at(0);
  }
  return {};
}

KnownPackages tableWith(const std::string& phoneAppDigest) {
  return KnownPackages::fromPairs({{"phone_app", phoneAppDigest}}).value();
}

TEST(VerifyAPKSigner, AcceptsOnlyTheExpectedCertificate) {
  const std::string rsa = digestOf("v2-rsa.apk");
  const std::string ec = digestOf("v3-ec.apk");
  ASSERT_EQ(rsa.size(), 64u);
  const KnownPackages table = tableWith(rsa);
  EXPECT_TRUE(verifyAPKSigner(apk_fixtures::load("v2-rsa.apk"), "com.quarlo.tamselphone", table).ok());
  EXPECT_TRUE(verifyAPKSigner(apk_fixtures::load("v123-rsa.apk"), "android.zevaved.cts", table).ok());

  struct Case {
    const char* what;
    std::string apk;
    std::string package;
    std::string got;
  };
  std::string secondOfTwo;
  for (const apk_fixtures::Expected& e : apk_fixtures::expected()) {
    if (e.file == "v12-two.apk") secondOfTwo = e.digests.at(1);
  }
  std::string tampered = apk_fixtures::load("v2-rsa.apk");
  tampered[40] = static_cast<char>(tampered[40] ^ 1);
  std::vector<Case> cases{
      {"unknown package", apk_fixtures::load("v2-rsa.apk"), "com.example.other", ""},
      {"family without a certificate", apk_fixtures::load("v2-rsa.apk"), "com.quarlo.zvt", ""},
      {"another signer", apk_fixtures::load("v3-ec.apk"), "com.quarlo.tamselphone", ec},
      // The first signer is the expected one; the second is not, and is the one named.
      {"second signer differs", apk_fixtures::load("v12-two.apk"), "com.quarlo.tamselphone", secondOfTwo},
      {"changed after signing", tampered, "com.quarlo.tamselphone", ""},
      {"not an APK", "not an apk", "com.quarlo.tamselphone", ""},
  };
  for (const Case& c : cases) {
    base::Error err = verifyAPKSigner(c.apk, c.package, table);
    ASSERT_FALSE(err.ok()) << c.what;
    EXPECT_EQ(err.text(), "the build Tamsel Vaze sent is not signed by Tamsel Vaze (" + c.package + ")") << c.what;
    const SignerError* se = err.as<SignerError>();
    ASSERT_NE(se, nullptr) << c.what;
    EXPECT_EQ(se->Package, c.package) << c.what;
    EXPECT_EQ(se->Got, c.got) << c.what;
  }
}

TEST(VerifyAPKSigner, RotatedKeyIsJudgedByTheNewCertificate) {
  const std::string apk = apk_fixtures::load("v123-rotated.apk");
  EXPECT_TRUE(verifyAPKSigner(apk, "com.quarlo.tamselphone", tableWith(digestOf("v123-rotated.apk"))).ok());
  base::Error old = verifyAPKSigner(apk, "com.quarlo.tamselphone", tableWith(digestOf("v123-rsa.apk")));
  ASSERT_NE(old.as<SignerError>(), nullptr);
  EXPECT_EQ(old.as<SignerError>()->Got, digestOf("v123-rotated.apk"));
}

}  // namespace
}  // namespace installer
