/*
 * Loads the APK test files and takes their signing blocks apart and together again, so tests can
 * build altered packages. pairs reads the id-value pairs out of a block, a test changes them, and
 * withPairs writes an APK with the new block and a corrected end record. The integer helpers write
 * the little-endian layout that both ZIP and the signing block use.
 */
#include "support/apk_fixtures.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/text.hpp"
#include "crypto/apk_bytes.hpp"
#include "crypto/apk_schemes.hpp"
#include "crypto/apk_zip.hpp"

namespace apk_fixtures {

// Throws when the file cannot be read, so callers need no error handling of their own.
std::string load(std::string_view file) {
  auto bytes = apkFixtures().read(base::cat("apk/", file));
  if (!bytes.ok()) throw std::runtime_error("no fixture " + std::string(file));
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Each line is a name followed by its digests, parted by spaces. Doubled spaces give empty words,
// which are skipped.
std::vector<Expected> expected() {
  std::vector<Expected> out;
  for (const std::string& line : base::split(load("expected.txt"), "\n")) {
    if (line.empty()) continue;
    std::vector<std::string> words = base::split(line, " ");
    Expected e{words[0], {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].empty()) e.digests.push_back(words[i]);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char out[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char c : out) hex += base::cat("0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]);
  return hex;
}

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
std::string u32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

static std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32)); }

std::string prefixed(std::string_view bytes) { return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes); }

// Expects a well-formed sequence, since each element is taken without a check.
std::vector<std::string> splitPrefixed(std::string_view seq) {
  crypto::apk::Cursor c(seq);
  std::vector<std::string> out;
  while (!c.empty()) out.emplace_back(*c.prefixed());
  return out;
}

std::vector<Pair> pairs(std::string_view apk) {
  auto layout = crypto::apk::findLayout(apk);
  auto block = crypto::apk::findSigningBlock(apk, *layout);
  std::vector<Pair> out;
  if (!block.ok() || !*block) return out;
  // The block starts with an 8-byte size and ends with the size again and a 16-byte magic, 24
  // bytes before the central directory. With start 100 and cdOffset 200 the pairs run from 108 for
  // 68 bytes, up to 176.
  std::string_view region = apk.substr((*block)->start + 8, layout->cdOffset - 24 - ((*block)->start + 8));
  crypto::apk::Cursor c(region);
  while (!c.empty()) {
    std::uint64_t len = *c.u64();
    std::string_view pair = *c.bytes(len);
    // The pair's length covers its 4-byte id, so the value starts at offset 4.
    out.push_back({crypto::apk::le32(pair, 0), std::string(pair.substr(4))});
  }
  return out;
}

// An empty list leaves the block out altogether, which gives an APK without one. An APK that had
// none gets the new block right before its central directory.
std::string withPairs(std::string_view apk, const std::vector<Pair>& newPairs) {
  auto layout = crypto::apk::findLayout(apk);
  auto block = crypto::apk::findSigningBlock(apk, *layout);
  std::uint64_t start = (block.ok() && *block) ? (*block)->start : layout->cdOffset;
  std::string out(apk.substr(0, start));
  if (!newPairs.empty()) {
    std::string body;
    for (const Pair& p : newPairs) body += u64(p.value.size() + 4) + u32(p.id) + p.value;
    // The size field does not count itself, only the pairs, the second size and the magic. One
    // pair with a 10-byte value makes a body of 22 and a size of 46, in a block of 54 bytes.
    std::uint64_t size = body.size() + 8 + 16;
    out += u64(size) + body + u64(size) + "APK Sig Block 42";
  }
  std::uint64_t cd = out.size();
  out += apk.substr(layout->cdOffset);
  std::string cdField = u32(static_cast<std::uint32_t>(cd));
  // The end record follows the central directory, and its field at offset 16 holds the directory's
  // offset. That has moved with the block's length, and readers would look in the wrong place
  // without this.
  out.replace(cd + layout->cdSize + 16, 4, cdField);
  return out;
}

}  // namespace apk_fixtures
