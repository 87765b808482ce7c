#include "crypto/sealed_box.hpp"

#include <gtest/gtest.h>

#include "crypto/digest.hpp"

namespace crypto {
namespace {

TEST(SealedBox, OnlyTheRecipientOpensAnUnchangedBox) {
  auto alice = newBoxKeyPair();
  auto mallory = newBoxKeyPair();
  ASSERT_TRUE(alice.ok() && mallory.ok());
  EXPECT_EQ(boxPublicKey(alice->sec), alice->pub);

  auto box = seal("install code 12345678", alice->pub);
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(openSealed(*box, *alice), std::string("install code 12345678"));
  EXPECT_FALSE(openSealed(*box, *mallory).has_value());
  std::string changed = *box;
  changed.back() ^= 1;
  EXPECT_FALSE(openSealed(changed, *alice).has_value());
  EXPECT_FALSE(openSealed(box->substr(0, 10), *alice).has_value());
  // Two boxes of the same text differ: each has its own one-use sender key.
  EXPECT_NE(*seal("x", alice->pub), *seal("x", alice->pub));
}

TEST(SealedBox, DevelopmentKeyPairHalvesMatch) {
  // settings/development.json's seal key and the development service's secret half.
  auto secret = fromBase64("qBrqeyUYq9d4jmjPCoGqphk/IoJaEaXIt5gIDHz/8VY=");
  ASSERT_TRUE(secret);
  EXPECT_EQ(base64(*boxPublicKey(*secret)), "BknTTHsslZZcCT4OFovxUBlj5ayCqGLCJ8bwRozdxGI=");
}

TEST(SealedBox, RefusesKeysOfTheWrongSize) {
  EXPECT_FALSE(seal("x", std::string(31, 'k')).ok());
  EXPECT_FALSE(boxPublicKey(std::string(33, 'k')).has_value());
}

}  // namespace
}  // namespace crypto
