/*
 * Runs the checks a phone picture must pass: its name and server path as text, its bytes by length
 * and digest, and the width and height its PNG header declares. The two checks on bytes return an
 * error that is empty when the picture is accepted, so EXPECT_FALSE on them means accepted and
 * EXPECT_TRUE means refused. The header check is tried on built headers first, then on the
 * pictures embedded in the test program.
 */
#include "station/screen/picture_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/embedded.hpp"
#include "crypto/digest.hpp"

// Built in by cmake/Embed.cmake (the development service's pictures, which are the guide's).
const base::EmbeddedTree& devicePictureFiles();
const base::EmbeddedTree& walkPictureFiles();

namespace station {
namespace {

TEST(PictureCheck, NamesAndPathsThatStayInTheirPlace) {
  // The last name has 40 characters, the longest accepted; the bad names below end with one of 41.
  for (const char* name : {"duraxv", "e4610-01", "a_b", "0123456789012345678901234567890123456789"}) {
    EXPECT_TRUE(pictureNameValid(name)) << name;
  }
  for (const char* name : {"", "../x", "a.png", "A", "a/b", "a b", "01234567890123456789012345678901234567890"}) {
    EXPECT_FALSE(pictureNameValid(name)) << name;
  }
  // The explicit length keeps the NUL inside the view; made from the pointer alone, it would end
  // there and hold just "ab".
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

  // Each text comes with its own true digest, so length alone decides: one byte over the limit is
  // refused, the limit itself passes.
  const std::string tooLong(kPictureLimit + 1, 'p');
  EXPECT_TRUE(checkPictureBytes(tooLong, crypto::hex(crypto::sha256(tooLong))));
  const std::string longest(kPictureLimit, 'p');
  EXPECT_FALSE(checkPictureBytes(longest, crypto::hex(crypto::sha256(longest))));
}

// The declared size is read before any decoder sees the bytes: a PNG the guide names by digest
// may still declare 16000 x 16000 pixels (1 GB decoded).
TEST(PictureCheck, TheDeclaredSizeIsCheckedBeforeDecoding) {
  auto png = [](std::uint32_t w, std::uint32_t h) {
    // Both lengths are given because the second literal starts with NUL bytes and would otherwise
    // make an empty string.
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {w, h}) {
      // High byte first, as PNG stores numbers: 400 becomes 00 00 01 90.
      for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
    }
    return b + std::string("\x08\x06\0\0\0", 5);
  };
  // The limit holds for each side, not the area: 10 x (kPictureSideMost + 1) is refused though the
  // full square passes. Height ends at byte 24, so the text cut to 23 bytes lacks its last byte.
  struct Case {
    std::string bytes;
    bool shown;
  } cases[] = {
      {png(400, 300), true},   {png(1, 1), true},          {png(kPictureSideMost, kPictureSideMost), true},
      {png(16000, 16000), false}, {png(23000, 10), false}, {png(10, kPictureSideMost + 1), false},
      {png(0, 10), false},     {png(0xFFFFFFFF, 0xFFFFFFFF), false},
      {png(10, 10).substr(0, 23), false},  {"GIF89a" + png(10, 10).substr(6), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!checkPictureSize(c.bytes), c.shown) << c.bytes.size();

  // Every picture the guide names passes.
  int seen = 0;
  // A std::function, because the lambda calls itself for subfolders. A failed ASSERT leaves just
  // the current call, not the test.
  std::function<void(const base::EmbeddedTree&, const std::string&)> walk = [&](const base::EmbeddedTree& tree,
                                                                                const std::string& folder) {
    auto entries = tree.list(folder);
    ASSERT_TRUE(entries.ok());
    for (const base::EmbeddedEntry& e : *entries) {
      const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
      if (e.folder) {
        walk(tree, path);
        continue;
      }
      auto bytes = tree.read(path);
      ASSERT_TRUE(bytes.ok());
      EXPECT_FALSE(checkPictureSize(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) << path;
      ++seen;
    }
  };
  walk(devicePictureFiles(), "");
  walk(walkPictureFiles(), "");
  // Without this, two empty trees would pass with no picture checked.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace station
