/*
 * Pins the digest and Base64 helpers to fixed known answers, and checks how they treat edge cases
 * such as empty, unequal or malformed input.
 */
#include "crypto/digest.hpp"

#include <gtest/gtest.h>

namespace crypto {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231, test case 6).
  EXPECT_EQ(hex(hmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  EXPECT_FALSE(constantTimeEqual("", "a"));
}

TEST(Digest, Base64IsStandardPaddedAndStrict) {
  EXPECT_EQ(base64(""), "");
  // The bits split into 111110, 111111 and 1111 padded to 111100, which gives both special
  // characters, '+' and '/', and then '8'.
  EXPECT_EQ(base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(fromBase64("+/8="), std::string("\xfb\xff"));
  EXPECT_EQ(fromBase64(""), std::string());
  // In order: missing padding, the URL-safe alphabet, a trailing newline, a leading space, spare
  // bits that are not zero ('9' is 111101, where '8' is 111100), text after the padding, and a
  // lone character.
  for (const char* bad : {"+/8", "-_8=", "+/8=\n", " +/8=", "+/9=", "AA==A", "A"}) {
    EXPECT_FALSE(fromBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace crypto
