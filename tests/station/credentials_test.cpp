/*
 * Proves that sign-in credentials survive a trip through a file-backed token store, and that a
 * missing, random or token-less file reads back as a successful result with no value rather than
 * an error. Every store test builds its own rig, so nothing carries over between them. The last
 * test pins the JSON key set and the refusal of a wrongly typed number.
 */
#include "station/credentials.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/files.hpp"
#include "support/paths.hpp"

namespace station {
namespace {

namespace fs = std::filesystem;

// Members initialize in declaration order, so dir must stay above path and path above store.
// Nothing here creates the nested directory, which leaves that to the store.
struct StoreRig {
  fs::path dir = testing_support::tempDir("store");
  fs::path path = dir / "nested" / "station.token";
  std::unique_ptr<Store> store = newTokenStoreAt(path);
  ~StoreRig() { fs::remove_all(dir); }
};

Credentials sample() {
  return Credentials{"tok-123", 42, "Front desk", "Corner Phones", 0, "https://tamsel-vaze.example", true};
}

TEST(TokenStore, SaveThenLoadRoundTripsEveryField) {
  StoreRig rig;
  ASSERT_TRUE(rig.store->Save(sample()).ok());
  auto loaded = rig.store->Load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, sample());
  EXPECT_FALSE(fs::exists(rig.path.string() + ".tmp"));
  // The token is not readable in the file.
  EXPECT_EQ(base::readFile(rig.path)->find("tok-123"), std::string::npos);
}

TEST(TokenStore, NothingUsableIsNoSignIn) {
  StoreRig rig;
  auto none = rig.store->Load();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  fs::create_directories(rig.path.parent_path());
  // The fixed seed gives the same 300 bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(300, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  ASSERT_TRUE(base::writeFile(rig.path, noise).ok());
  auto random = rig.store->Load();
  ASSERT_TRUE(random.ok());
  EXPECT_FALSE(random->has_value());

  // Saving a blank token succeeds; only Load turns it into no sign-in.
  Credentials empty = sample();
  empty.Token.clear();
  ASSERT_TRUE(rig.store->Save(empty).ok());
  auto noToken = rig.store->Load();
  ASSERT_TRUE(noToken.ok());
  EXPECT_FALSE(noToken->has_value());
}

TEST(TokenStore, ClearTwiceSucceeds) {
  StoreRig rig;
  ASSERT_TRUE(rig.store->Save(sample()).ok());
  EXPECT_TRUE(rig.store->Clear().ok());
  EXPECT_TRUE(rig.store->Clear().ok());
  EXPECT_FALSE(rig.store->Load()->has_value());
}

TEST(Credentials, JsonAlwaysHasAllSevenKeys) {
  Credentials c;
  c.Token = "t";
  EXPECT_EQ(c.toJson(),
            R"({"account_name":"","dealer_number":0,"host":"","person":false,"station_id":0,"station_name":"","station_token":"t"})");
  auto parsed = Credentials::fromJson(R"({"station_token":"x","station_id":"nope"})");
  EXPECT_FALSE(parsed.ok());
}

}  // namespace
}  // namespace station
