/*
 * Tests the checks on a picture's name, its path on the server, and its bytes against a digest and
 * a size limit. The name and path checks answer true for acceptable, but checkPictureBytes returns
 * an error, so there true means refused.
 */
#include "station/picture_check.hpp"

#include <gtest/gtest.h>

#include "crypto/digest.hpp"

namespace station {
namespace {

TEST(PictureCheck, NamesAndPathsThatStayInTheirPlace) {
  // The last name is 40 characters long and passes; the 41-character one below is refused.
  for (const char* name : {"duraxv", "e4610-01", "a_b", "0123456789012345678901234567890123456789"}) {
    EXPECT_TRUE(pictureNameValid(name)) << name;
  }
  for (const char* name : {"", "../x", "a.png", "A", "a/b", "a b", "01234567890123456789012345678901234567890"}) {
    EXPECT_FALSE(pictureNameValid(name)) << name;
  }
  // The explicit length of 4 keeps the zero byte in the view; without it the view would end at
  // "ab".
  EXPECT_FALSE(pictureNameValid(std::string_view("ab\0c", 4)));

  EXPECT_TRUE(pictureOnThisServer("/static/tamsel-devices/duraxv.png"));
  EXPECT_TRUE(pictureOnThisServer("/"));
  for (const char* path : {"", "static/x.png", "//evil.example/x.png", "/a b", "/a\r\nHost: x", "/a\x7f",
                           "https://evil.example/x.png"}) {
    EXPECT_FALSE(pictureOnThisServer(path)) << path;
  }
}

TEST(PictureCheck, TheBytesTheGuideNamesAndNoOthers) {
  const std::string bytes = "\x89PNG not really";
  const std::string digest = crypto::hex(crypto::sha256(bytes));
  EXPECT_FALSE(checkPictureBytes(bytes, digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(checkPictureBytes(bytes, upper));
  EXPECT_EQ(checkPictureBytes(bytes + "x", digest).text(), "the picture is not the one the guide names");
  EXPECT_TRUE(checkPictureBytes(bytes, ""));

  // The digest here is the right one, so size alone causes the refusal; exactly kPictureLimit
  // bytes still pass.
  const std::string tooLong(kPictureLimit + 1, 'p');
  EXPECT_TRUE(checkPictureBytes(tooLong, crypto::hex(crypto::sha256(tooLong))));
  const std::string longest(kPictureLimit, 'p');
  EXPECT_FALSE(checkPictureBytes(longest, crypto::hex(crypto::sha256(longest))));
}

}  // namespace
}  // namespace station
