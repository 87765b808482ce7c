/*
 * Builds tables of expected certificate digests from key and digest pairs, then asks them which
 * digest a package must have. fromPairs yields either a table or an error text, and expectedDigest
 * answers with a digest or nullopt. The last test ties the table from build() to one made from the
 * settings, so both routes must agree.
 */
#include "installer/known_packages.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

// The three digests have the form fromPairs accepts, 64 lowercase hexadecimal digits, and differ
// from each other, so a package matched to the wrong family fails its comparison.
const std::string kPhone(64, 'a');
const std::string kPictures(64, 'b');
const std::string kLauncher = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(KnownPackages, EveryNameOfAFamilyExpectsItsCertificate) {
  base::Result<KnownPackages> table =
      KnownPackages::fromPairs({{"launcher", kLauncher}, {"phone_app", kPhone}, {"pictures_app", kPictures}});
  ASSERT_TRUE(table.ok()) << table.error().text();
  // Names match whole and with their case: com.quarlo.zvt has a digest, but a longer name that
  // begins with it, or the same name in capitals, gets nullopt.
  struct Case {
    const char* package;
    std::optional<std::string> want;
  } cases[] = {
      {"com.quarlo.tamselphone", kPhone},      {"com.android.cts.tamselphone", kPhone},
      {"android.zevaved.cts", kPhone},         {"com.quarlo.tamselpictures", kPictures},
      {"com.android.cts.pictures", kPictures}, {"android.sample.app", kPictures},
      {"com.quarlo.zvt", kLauncher},           {"com.android.cts.zvt", kLauncher},
      {"android.admin.app", kLauncher},        {"com.quarlo.zvt.evil", std::nullopt},
      {"COM.QUARLO.ZVT", std::nullopt},        {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(table->expectedDigest(c.package), c.want) << c.package;
}

TEST(KnownPackages, AFamilyWithoutADigestAcceptsNothing) {
  base::Result<KnownPackages> table = KnownPackages::fromPairs({{"phone_app", kPhone}, {"launcher", ""}});
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(table->expectedDigest("com.quarlo.tamselphone"), kPhone);
  EXPECT_EQ(table->expectedDigest("com.quarlo.zvt"), std::nullopt);
  // pictures_app is not among the pairs. That is no error, but its packages then have no digest to
  // match.
  EXPECT_EQ(table->expectedDigest("android.sample.app"), std::nullopt);
  EXPECT_EQ(KnownPackages().expectedDigest("com.quarlo.tamselphone"), std::nullopt);
}

TEST(KnownPackages, RefusesSettingsThatDoNotRead) {
  // Keys are family keys, so a package name is refused even when it belongs to a known family. A
  // repeated key is refused although both of its digests are well formed; neither one wins. Error
  // texts are compared in full, so a new family changes the list of known keys expected here.
  struct Case {
    settings::Pairs pairs;
    const char* error;
  } cases[] = {
      {{{"com.quarlo.zvt", kLauncher}},
       "expected certificate digests: unknown app family \"com.quarlo.zvt\" (known: phone_app, "
       "pictures_app, launcher)"},
      {{{"launcher", std::string(64, 'A')}},
       "expected certificate digests: launcher is not 64 lowercase hexadecimal digits"},
      {{{"launcher", std::string(63, 'a')}},
       "expected certificate digests: launcher is not 64 lowercase hexadecimal digits"},
      {{{"phone_app", kPhone}, {"phone_app", kPictures}}, "expected certificate digests: phone_app is given twice"},
  };
  for (const Case& c : cases) {
    base::Result<KnownPackages> table = KnownPackages::fromPairs(c.pairs);
    ASSERT_FALSE(table.ok()) << c.error;
    EXPECT_EQ(table.error().text(), c.error);
  }
}

TEST(KnownPackages, TheBuildsTableComesFromItsSettings) {
  base::Result<KnownPackages> fromSettings = KnownPackages::fromPairs(settings::expectedCertDigests());
  ASSERT_TRUE(fromSettings.ok()) << fromSettings.error().text();
  // One package from each family, compared with the settings' own table instead of fixed digests,
  // so the test holds whatever digests the build was given.
  for (const char* p : {"com.quarlo.tamselphone", "com.android.cts.pictures", "android.admin.app"}) {
    EXPECT_EQ(KnownPackages::build().expectedDigest(p), fromSettings->expectedDigest(p)) << p;
  }
  EXPECT_EQ(familyOf("android.admin.app"), AppFamily::launcher);
  EXPECT_EQ(familyKey(AppFamily::picturesApp), "pictures_app");
}

}  // namespace
}  // namespace installer
