/*
 * Checks the parsers that turn the service's JSON into records. Each one refuses what it cannot
 * hold or use, and the kind of error depends on the record: a bad sign-in reply is ErrAltered, a
 * bad artifact says the answer could not be read, and a bad device key is called not usable.
 */
#include "installer/service_records.hpp"

#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "installer/service_error.hpp"

namespace installer {
namespace {

// Numbers a field cannot hold are refused like a value of the wrong type (UBSan reports nlohmann's
// own conversion of such a number as undefined behaviour).
TEST(ServiceRecords, IntegersThatDoNotFitAreRefused) {
  // Too large, too small, not whole, and 2^63, which is one more than a signed 64-bit integer can
  // hold.
  for (const char* n : {"1e300", "-1e300", "2.5", "9223372036854775808"}) {
    const std::string num(n);
    for (const char* key : {"version_code", "size_bytes"}) {
      auto a = parseArtifact(std::string(R"({"lane":"duraxv",")") + key + "\":" + num + "}");
      ASSERT_FALSE(a.ok()) << key << " " << n;
      EXPECT_TRUE(a.error().text().starts_with("the server's answer could not be read: ")) << a.error().text();
    }
    // The same rule holds inside the nested part, not just at the top level.
    EXPECT_FALSE(parseArtifact(R"({"zvt":{"size_bytes":)" + num + "}}").ok()) << n;
    auto reply = parseSignInReply(R"({"token":"t","session_id":)" + num + "}");
    ASSERT_FALSE(reply.ok()) << n;
    EXPECT_TRUE(reply.error().is(ErrAltered));
  }
  // 210.0 is written as a fraction but has a whole value, so it is accepted as 210, unlike 2.5
  // above.
  auto whole = parseArtifact(R"({"version_code":210.0,"size_bytes":8711})");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->VersionCode, 210);
}

TEST(ServiceRecords, SignInReply) {
  auto r = parseSignInReply(R"({"entitled_lanes":["duraxv"],"provider_name":"Corner","session_id":7,"token":"t"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lanes, (std::vector<std::string>{"duraxv"}));
  EXPECT_EQ(r->sessionID, 7);
  // Token and session id are both required, and a session id of 0 counts as missing. The lanes may
  // be left out, but must be a list when present.
  for (const char* bad : {"", "[]", R"({"token":"t"})", R"({"session_id":7})", R"({"token":"t","session_id":0})",
                          R"({"token":5,"session_id":7})", R"({"token":"t","session_id":7,"entitled_lanes":"x"})"}) {
    auto b = parseSignInReply(bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_TRUE(b.error().is(ErrAltered)) << bad;
  }
}

TEST(ServiceRecords, DeviceKey) {
  // 256 bytes before Base64, the one size accepted, so the failures below that use it come from
  // another field.
  const std::string wrapped = crypto::base64(std::string(256, 'k'));
  auto k = parseDeviceKey(R"({"wrapped_key":")" + wrapped + R"(","package":"cGtn","sig":"c2ln","kid":"dev-1"})");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->KID, "dev-1");
  // Text that is not JSON gets its own message, while JSON of the wrong shape, such as "[]", is
  // reported as an unusable key.
  EXPECT_EQ(parseDeviceKey("not json").error().text(), "the server's answer is not JSON");
  for (const std::string& bad : {std::string("[]"), R"({"wrapped_key":")" + crypto::base64("short") + R"(","package":"cGtn","sig":"c2ln","kid":"a"})",
                                R"({"wrapped_key":")" + wrapped + R"(","package":"","sig":"c2ln","kid":"a"})",
                                R"({"wrapped_key":")" + wrapped + R"(","package":"cGtn","sig":"c2ln","kid":"A B"})",
                                R"({"wrapped_key":")" + wrapped + R"(","package":"cGtn","sig":7,"kid":"a"})"}) {
    EXPECT_EQ(parseDeviceKey(bad).error().text(), "the server's key for this phone is not usable") << bad;
  }
}

}  // namespace
}  // namespace installer
