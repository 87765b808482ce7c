/*
 * Checks crypto::inflateRaw, which takes a raw DEFLATE stream and a declared output size and
 * returns either the text or an error. Small hex-written streams with known texts feed two tests:
 * one decodes them as they are, the other declares wrong sizes, cuts the streams short and flips
 * their bits. A last test compresses 40 MiB with zlib itself and tries the exact size and one byte
 * either side.
 */
#include "crypto/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  // Comparing i + 1 keeps an empty string from underflowing and drops an odd last digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Gives 99 + 256 = 355 bytes: the repeated "abc" invites back references, and the second loop
// brings in every byte value, zero included.
std::string repeated() {
  std::string s;
  for (int i = 0; i < 33; ++i) s += "abc";
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Streams made by zlib's deflate (raw DEFLATE): fixed codes with a back reference, dynamic codes, stored.
struct Sample {
  const char* what;
  std::string stream;
  std::string plain;
};

std::vector<Sample> samples() {
  return {
      {"fixed", unhex("cb48cdc9c957c840271501"), "hello hello hello hello!"},
      {"dynamic",
       unhex("4b4c4a4ea4316260646266616563e7e0e4e2e6e1e5e3171014121611151397909492969195935750545256515553d7d0d4d2d6"
             "d1d5d33730343236313533b7b0b4b2b6b1b5b37770747276717573f7f0f4f2f6f1f5f30f080c0a0e090d0b8f888c8a8e898d8b4f"
             "00da91929a969e9199959d939b975f5058545c525a565e5159555d535b57dfd0d8d4dcd2dad6ded1d9d5ddd3dbd73f61e2a4c953"
             "a64e9b3e63e6acd973e6ce9bbf60e1a2c54b962e5bbe62e5aad56bd6ae5bbf61e3a6cd5bb66edbbe63e7aedd7bf6eedb7fe0e0a1"
             "c3478e1e3b7ee2e4a9d367ce9e3b7fe1e2a5cb57ae5ebb7ee3e6addb77eedebbffe0e1a3c74f9e3e7bfee2e5abd76fdebe7bffe1"
             "e3a7cf5fbe7efbfee3e7afdf7ffefefb0f00"),
       repeated()},
      {"stored", unhex("010300fcff78797a"), "xyz"},
  };
}

TEST(Inflate, DecodesZlibStreams) {
  for (const Sample& s : samples()) {
    base::Result<std::string> out = crypto::inflateRaw(s.stream, s.plain.size());
    // ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(out.ok()) << s.what << ": " << out.error().text();
    EXPECT_EQ(*out, s.plain) << s.what;
  }
}

TEST(Inflate, RefusesWrongSizesAndDamage) {
  for (const Sample& s : samples()) {
    // Declared larger or smaller than the stream really is.
    EXPECT_EQ(crypto::inflateRaw(s.stream, s.plain.size() + 1).error().text(),
              "the compressed data is shorter than its entry says")
        << s.what;
    // No sample text is empty, so the subtraction cannot wrap.
    EXPECT_EQ(crypto::inflateRaw(s.stream, s.plain.size() - 1).error().text(),
              "the compressed data is longer than its entry says")
        << s.what;
    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < s.stream.size(); ++n) {
      EXPECT_FALSE(crypto::inflateRaw(s.stream.substr(0, n), s.plain.size()).ok()) << s.what << " cut at " << n;
    }
    // Any single flipped bit either fails or still yields exactly the declared size.
    for (std::size_t bit = 0; bit < s.stream.size() * 8; ++bit) {
      std::string damaged = s.stream;
      // Bits count from each byte's lowest: bit 40 of the stored sample is byte 5, mask 1, turning
      // 'x' into 'y'.
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      base::Result<std::string> out = crypto::inflateRaw(damaged, s.plain.size());
      // Raw DEFLATE carries no checksum, so that flip still decodes, to "yyz"; only the size can
      // be asserted.
      if (out.ok()) {
        EXPECT_EQ(out->size(), s.plain.size());
      }
    }
  }
  // 07 is binary 111: last block, then type 3, which DEFLATE reserves.
  EXPECT_EQ(crypto::inflateRaw(unhex("07"), 10).error().text(), "the compressed data is damaged (invalid block type)");
  // Length 3 needs the complement fffc (bytes fc ff); here it is fffd.
  EXPECT_EQ(crypto::inflateRaw(unhex("010300fdff78797a"), 3).error().text(),
            "the compressed data is damaged (invalid stored block lengths)");
  // A back reference before the first byte written.
  EXPECT_TRUE(crypto::inflateRaw(unhex("0300"), 0).ok());  // an empty fixed block
  // After the fixed-block header comes length code 257 (3 bytes) at distance 1, with nothing yet
  // written.
  EXPECT_EQ(crypto::inflateRaw(unhex("030200"), 10).error().text(), "the compressed data is damaged (invalid distance too far back)");
}

// A stream larger than the first slice of room (16 MiB): the room grows with the output, and the
// declared size still bounds it exactly.
TEST(Inflate, LargeStreamsGrowTheirRoomUpToTheDeclaredSize) {
  std::string plain(std::size_t{40} << 20, '\0');
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // The letter changes every 64 bytes; the top four bits pick 'a' to 'p'.
    if (i % 64 == 0) x = x * 1103515245 + 12345;
    plain[i] = static_cast<char>('a' + (x >> 28));
  }
  z_stream z{};
  // Negative window bits make zlib write raw DEFLATE, without header or trailer.
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the worst case lets a single Z_FINISH call complete the stream.
  std::string stream(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(stream.data());
  z.avail_out = static_cast<uInt>(stream.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);

  base::Result<std::string> out = crypto::inflateRaw(stream, plain.size());
  ASSERT_TRUE(out.ok()) << out.error().text();
  // Unlike EXPECT_EQ, this doesn't print both huge strings on failure.
  EXPECT_TRUE(*out == plain);
  EXPECT_EQ(crypto::inflateRaw(stream, plain.size() - 1).error().text(), "the compressed data is longer than its entry says");
  EXPECT_EQ(crypto::inflateRaw(stream, plain.size() + 1).error().text(), "the compressed data is shorter than its entry says");
}

}  // namespace
