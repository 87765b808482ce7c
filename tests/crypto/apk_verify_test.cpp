/*
 * Checks the APK signature verifier against fixture files with known answers, then against damaged
 * copies of them. Signers are compared by the SHA-256 of their first certificate. Damaged copies
 * are made in memory from fixtures: one helper finds the signed regions, one flips a bit, and
 * others take the signing block apart and put it together again with new lengths but old
 * signatures. Where a table gives a reason, the error text must contain it, so a refusal for some
 * other cause fails the test. Later tests call the layers beneath directly: the algorithm table,
 * the chunked digest and the manifest reader.
 */
#include "crypto/apk_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "base/text.hpp"
#include "crypto/digest.hpp"

#include "crypto/apk_bytes.hpp"
#include "crypto/apk_manifest.hpp"
#include "crypto/apk_schemes.hpp"
#include "crypto/apk_zip.hpp"
#include "support/apk_fixtures.hpp"

namespace {

using namespace apk_fixtures;
namespace apk = crypto::apk;

std::vector<std::string> signerDigests(const crypto::ApkSigners& s) {
  std::vector<std::string> out;
  // The order of the signers is kept, so comparing two lists is also a comparison of order. An
  // empty chain makes at() throw instead of reading past the end.
  for (const crypto::CertChain& chain : s.signers) out.push_back(sha256Hex(chain.at(0)));
  return out;
}

// Every fixture gives the signers apksigner printed, or is refused where apksigner refused it,
// except where platform.txt records that phones decide otherwise than apksigner 31.
TEST(ApkVerify, FixturesMatchThePlatform) {
  std::vector<Expected> all = expected();
  // Without this, an empty or shortened list would let the loop pass with little or nothing
  // checked.
  ASSERT_GE(all.size(), 20u);
  for (const Expected& e : all) {
    base::Result<crypto::ApkSigners> got = crypto::verifyApk(load(e.file));
    // An entry without digests stands for a file that must be refused.
    if (e.digests.empty()) {
      EXPECT_FALSE(got.ok()) << e.file << " should be refused";
      continue;
    }
    // A failure here does not stop the test, so the remaining fixtures are still tried; that is
    // why the result is tested again before it is read.
    EXPECT_TRUE(got.ok()) << e.file << ": " << got.error().text();
    if (got.ok()) {
      EXPECT_EQ(signerDigests(*got), e.digests) << e.file;
    }
  }
}

TEST(ApkVerify, SchemeAndMinSdkFollowTheManifest) {
  struct Case {
    const char* file;
    int minSdk;
    int scheme;
  };
  // A file with several signatures reports the newest scheme, even when its minimum level is older
  // than that scheme: v123-rsa.apk has minimum 14 and gives 3.
  for (const Case& c : std::vector<Case>{{"v1-rsa.apk", 14, 1},
                                         {"v2-rsa.apk", 24, 2},
                                         {"v3-ec.apk", 28, 3},
                                         {"v123-rsa.apk", 14, 3},
                                         {"v12-two.apk", 18, 2},
                                         {"v123-codename.apk", 18, 3}}) {
    base::Result<crypto::ApkSigners> got = crypto::verifyApk(load(c.file));
    ASSERT_TRUE(got.ok()) << c.file << ": " << got.error().text();
    EXPECT_EQ(got->minSdk, c.minSdk) << c.file;
    EXPECT_EQ(got->scheme, c.scheme) << c.file;
  }
}

TEST(ApkVerify, RotatedKeyGivesTheNewSignerWithItsLineageChecked) {
  base::Result<crypto::ApkSigners> got = crypto::verifyApk(load("v123-rotated.apk"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  base::Result<crypto::ApkSigners> old = crypto::verifyApk(load("v123-rsa.apk"));
  ASSERT_TRUE(old.ok());
  // This shows only that the signer is no longer the one of v123-rsa.apk; the digest itself is not
  // spelled out here.
  EXPECT_NE(signerDigests(*got), signerDigests(*old));
}

// The v3.1 block carries the rotated key for API 33 on; the v3 block the original one before.
TEST(ApkVerify, RotationAimedAtNewerPlatformsGivesTheRotatedSigner) {
  const std::vector<std::string> rotated = signerDigests(*crypto::verifyApk(load("v123-rotated.apk")));
  for (const char* file : {"v31-rotated.apk", "v31-from34.apk"}) {
    base::Result<crypto::ApkSigners> got = crypto::verifyApk(load(file));
    ASSERT_TRUE(got.ok()) << file << ": " << got.error().text();
    // A signer taken from the v3.1 block is still reported as scheme 3.
    EXPECT_EQ(got->scheme, 3) << file;
    EXPECT_EQ(signerDigests(*got), rotated) << file;
  }
}

// Where things lie in a fixture, for flipping bytes in each signed region.
struct Regions {
  apk::ZipLayout layout;
  std::uint64_t blockStart = 0;
};
Regions regions(std::string_view bytes) {
  Regions r;
  r.layout = *apk::findLayout(bytes);
  auto block = apk::findSigningBlock(bytes, r.layout);
  // Without a signing block the start is set to the central directory's offset, so the range from
  // blockStart to cdOffset is empty and no byte counts as inside the block.
  r.blockStart = (block.ok() && *block) ? (*block)->start : r.layout.cdOffset;
  return r;
}

std::string flipped(std::string bytes, std::size_t at) {
  // Flipping the lowest bit always gives a different byte, such as 0x41 to 0x40. The string was
  // passed by value, so the caller's fixture stays whole.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// Rewrites the first signer of the v2 or v3 block.
std::string withSigner(std::string_view bytes, std::uint32_t blockId,
                       const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<Pair> ps = pairs(bytes);
  for (Pair& p : ps) {
    if (p.id != blockId) continue;
    // The value is one length-prefixed sequence of length-prefixed signers, so two layers come off
    // here. If no pair has the wanted id, edit is never called.
    std::vector<std::string> signers = splitPrefixed(splitPrefixed(p.value).at(0));
    std::string& first = signers.at(0);
    std::vector<std::string> fields;
    apk::Cursor c(first);
    // v2: signed data, signatures, key; v3: signed data, min, max, signatures, key.
    fields.emplace_back(*c.prefixed());
    if (blockId == apk::kV3BlockId) {
      // The two API levels are bare 32-bit numbers without a length. They shift what follows: the
      // signatures are field 1 in v2 but field 3 in v3, and the key is field 2 or 4.
      fields.push_back(u32(*c.u32()));
      fields.push_back(u32(*c.u32()));
    }
    fields.emplace_back(*c.prefixed());
    fields.emplace_back(*c.prefixed());
    edit(fields);
    first.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The levels go back bare and the other fields get a fresh length, so edit may change a
      // field's size. Signatures are not made anew, so a change to signed data has to be noticed.
      bool raw = blockId == apk::kV3BlockId && (i == 1 || i == 2);
      first += raw ? fields[i] : prefixed(fields[i]);
    }
    std::string seq;
    for (const std::string& s : signers) seq += prefixed(s);
    p.value = prefixed(seq);
  }
  return withPairs(bytes, ps);
}

std::vector<Pair> without(std::vector<Pair> ps, std::uint32_t id) {
  // Every pair with this id goes, and the caller's list is untouched because ps is a copy.
  std::erase_if(ps, [&](const Pair& p) { return p.id == id; });
  return ps;
}

TEST(ApkVerify, TamperedCopiesAreRefusedWithTheirOwnReason) {
  const std::string v2 = load("v2-rsa.apk");
  const std::string v1 = load("v1-rsa.apk");
  const std::string v123 = load("v123-rsa.apk");
  const std::string v123min24 = load("v123-min24.apk");
  const std::string v3 = load("v3-ec.apk");
  const std::string v31 = load("v31-rotated.apk");
  Regions r2 = regions(v2);
  const std::string changed = "the APK's contents do not match its signed digest";

  std::string comment = v2;  // a comment added to the end record
  // Byte 20 of the end record is the low byte of the comment length. Setting it to 1 and adding
  // one character keeps the ZIP well formed, so the refusal must come from the digest.
  comment[r2.layout.eocdOffset + 20] = 1;
  comment += 'x';

  // Where an entry's data starts inside a fixture.
  auto dataOf = [](std::string_view bytes, std::string_view name) {
    apk::ZipLayout l = *apk::findLayout(bytes);
    std::vector<apk::ZipEntry> entries = *apk::readEntries(bytes, l);
    for (const apk::ZipEntry& e : entries) {
      // The local header has 30 fixed bytes, then the name, then extra data whose length is at
      // offset 28. At offset 100, "classes.dex" with 2 extra bytes has its data at 100 + 30 + 11 +
      // 2 = 143.
      if (e.name == name) return e.localOffset + 30 + e.name.size() + apk::le16(bytes, e.localOffset + 28);
    }
    return std::uint64_t{0};
  };
  std::string otherKey;  // the RSA public key of another fixture's v2 signer
  // The edit function is used just to read the key out; the rebuilt APK is thrown away.
  withSigner(load("v2-rsa4096.apk"), apk::kV2BlockId, [&](auto& f) { otherKey = f[2]; });

  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // The v3 edits change the copy of the level range outside the signed data. A start of 29 leaves
  // level 28 uncovered, and an end of 27 stops short of it. A start of 27 still covers 28, so the
  // check goes on to compare with the signed copy and finds the difference. In v31-rotated.apk the
  // v3 signer ends at 32, so removing the v3.1 block leaves the levels from 33 without a signer.
  std::vector<Case> cases{
      {"entry data (v2)", flipped(v2, dataOf(v2, "classes.dex") + 5), changed},
      {"central directory (v2)", flipped(v2, r2.layout.cdOffset + 16), changed},
      {"end record comment (v2)", comment, changed},
      {"signed data (v2)",
       withSigner(v2, apk::kV2BlockId, [](auto& f) { f[0][f[0].size() - 1] ^= 1; }), "does not verify"},
      {"signature (v2)", withSigner(v2, apk::kV2BlockId, [](auto& f) { f[1][f[1].size() - 1] ^= 1; }),
       "does not verify"},
      {"swapped public key (v2)",
       withSigner(v2, apk::kV2BlockId, [&](auto& f) { f[2] = otherKey; }), "does not verify"},
      {"stripped v2 and v3 (v1 stripping protection)", withPairs(v123, {}),
       "APK Signature Scheme v2, and that signature was stripped"},
      {"stripped v3 (v2 stripping protection)", withPairs(v123min24, without(pairs(v123min24), apk::kV3BlockId)),
       "it says the APK also has a v3 signature, which was stripped"},
      {"v3 range starting above the minimum",
       withSigner(v3, apk::kV3BlockId, [](auto& f) { f[1] = u32(29); }),
       "the signers cover API levels 29 to 2147483647, not 28 and later"},
      {"v3 range ending below the minimum", withSigner(v3, apk::kV3BlockId, [](auto& f) { f[2] = u32(27); }),
       "no signer covers API level 28 and later"},
      {"v3 signed range differs", withSigner(v3, apk::kV3BlockId, [](auto& f) { f[1] = u32(27); }),
       "its signed platform range differs from the one outside"},
      {"stored entry data (v1)", flipped(v1, dataOf(v1, "resources.arsc")),
       "\"resources.arsc\" was changed after signing"},
      {"deflated entry data (v1)", flipped(v1, dataOf(v1, "res/raw/hello.txt") + 3), "res/raw/hello.txt"},
      {"signature file (v1)", flipped(v1, dataOf(v1, "META-INF/RSA.SF") + 2), "signer RSA"},
      {"v1 only, targeting API 30", load("v1-target30.apk"), "targets API level 30"},
      {"stripped v3, v2 kept (v2 stripping protection, minSdk 14)",
       withPairs(v123, without(pairs(v123), apk::kV3BlockId)), "which was stripped"},
      {"v3.1 stripped (the v3 signer ends at 32)", withPairs(v31, without(pairs(v31), apk::kV31BlockId)),
       "the signers cover API levels 24 to 32, not 28 and later"},
      {"v3.1 without its v3 block", withPairs(v31, without(pairs(v31), apk::kV3BlockId)),
       "no APK Signature Scheme v3 block beside it"},
      {"v3 signer for API 33 promising a v3.1 block from 33, which starts at 34", load("v31-promise-differs.apk"),
       "expects a v3.1 block from API level 33, and the v3.1 block starts at 34"},
      {"v3.1 aimed at a preview of API 33, the v3 signer ending at 32", load("v31-dev-release.apk"),
       "APK Signature Scheme v3: the signers cover API levels 24 to 32, not 28 to 33"},
      {"two messageDigest signed attributes (v1)", load("v1-dup-digest.apk"),
       "duplicate signed attribute (1.2.840.113549.1.9.4)"},
      {"SHA-384 with RSA from API 18 (v1)", load("v1-sha384rsa-min18.apk"), "is not accepted on API levels 18-20"},
      {"not a ZIP", std::string(1000, 'x'), "not a ZIP archive"},
      {"empty", "", "too short"},
  };
  for (const Case& c : cases) {
    base::Result<crypto::ApkSigners> got = crypto::verifyApk(c.bytes);
    ASSERT_FALSE(got.ok()) << c.what << " was accepted";
    EXPECT_NE(got.error().text().find(c.reason), std::string::npos)
        << c.what << ": " << got.error().text();
  }
}

// No single flipped byte crashes the verifier; outside the signing block every one is refused,
// and inside it none changes who signed.
TEST(ApkVerify, EveryFlippedByteIsRefusedOrHarmless) {
  for (const char* file : {"v123-rsa.apk"}) {
    const std::string good = load(file);
    // The signers of the untouched file are the yardstick for flips that still verify.
    const std::vector<std::string> signers = signerDigests(*crypto::verifyApk(good));
    Regions r = regions(good);
    for (std::size_t at = 0; at < good.size(); ++at) {
      base::Result<crypto::ApkSigners> got = crypto::verifyApk(flipped(good, at));
      // The range is half open: the byte at cdOffset already belongs to the central directory.
      bool inBlock = at >= r.blockStart && at < r.layout.cdOffset;
      if (!inBlock) {
        EXPECT_FALSE(got.ok()) << file << ": flip at " << at << " accepted";
      } else if (got.ok()) {
        EXPECT_EQ(signerDigests(*got), signers) << file << ": flip at " << at;
      }
    }
  }
}

TEST(ApkVerify, TruncatedAndOversizedInputsFailCleanly) {
  const std::string good = load("v123-rsa.apk");
  // The cuts start with an empty input and go up in steps of 7, which keeps the run short; the
  // complete file is not among them.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    EXPECT_FALSE(crypto::verifyApk(std::string_view(good).substr(0, n)).ok()) << "cut at " << n;
  }
  // An entry that claims 4 GiB - 2 of output from a few bytes is refused before allocating.
  std::string big = good;
  apk::ZipLayout l = *apk::findLayout(big);
  // Offset 24 of a central directory entry is its uncompressed size, and cdOffset is where the
  // first entry starts. The value stays one below 0xffffffff, which ZIP reserves for ZIP64.
  big.replace(l.cdOffset + 24, 4, u32(0xfffffffe));
  base::Result<crypto::ApkSigners> got = crypto::verifyApk(big);
  ASSERT_FALSE(got.ok());
}

// v1-pairs.txt holds apksigner's verdict on a JAR signature with each (digest, signature) OID
// pair, one API level at a time; the verifier accepts each pair on exactly those levels.
TEST(ApkVerify, JarAlgorithmPairsAreAcceptedOnTheLevelsTheirPlatformsAccept) {
  std::vector<int> levels;
  std::size_t rows = 0;
  for (const std::string& line : base::split(load("v1-pairs.txt"), "\n")) {
    std::vector<std::string> words = base::split(line, " ");
    if (line.empty() || line[0] == '#') continue;
    // This line lists the API levels to try, and the check below insists that it comes before the
    // first pair.
    if (words[0] == "levels") {
      for (std::size_t i = 1; i < words.size(); ++i) levels.push_back(std::stoi(words[i]));
      continue;
    }
    ASSERT_FALSE(levels.empty());
    ++rows;
    std::set<int> accepted;
    for (std::size_t i = 2; i < words.size(); ++i) {
      // Splitting on spaces can leave empty words, and stoi would throw on them.
      if (!words[i].empty()) accepted.insert(std::stoi(words[i]));
    }
    std::vector<apk::LevelRange> ours = apk::jarAlgorithmLevels(words[0], words[1]);
    for (int level : levels) {
      bool mine = std::any_of(ours.begin(), ours.end(), [&](const apk::LevelRange& r) { return r.from <= level && level <= r.to; });
      // The comparison works both ways: a level accepted here but not in the file fails just as a
      // missing one does.
      EXPECT_EQ(mine, accepted.count(level) == 1) << words[0] << " with " << words[1] << " at API level " << level;
    }
  }
  // That makes 102 rows; a file cut short would otherwise pass unnoticed.
  EXPECT_EQ(rows, 6u * 17u);  // every digest with every signature algorithm the platform names
}

// Android inflates every entry that is not stored, whatever compression method it names; v1 does
// not sign the method field, so a changed number still verifies where the data is deflate.
TEST(ApkVerify, UnknownCompressionMethodsAreReadAsDeflated) {
  const std::string v1 = load("v1-rsa.apk");
  auto withMethod = [&](std::string_view name, std::uint16_t method) {
    std::string out = v1;
    apk::ZipLayout l = *apk::findLayout(out);
    std::size_t at = l.cdOffset;
    // The entries must come in central directory order, because at is moved along beside them.
    const std::vector<apk::ZipEntry> entries = *apk::readEntries(out, l);
    for (const apk::ZipEntry& e : entries) {
      if (e.name == name) {
        // The method stands at offset 10 of the central entry and offset 8 of the local header;
        // both are changed so that they still agree.
        for (std::size_t field : {std::size_t(at + 10), std::size_t(e.localOffset + 8)}) {
          out[field] = static_cast<char>(method & 0xff);
          out[field + 1] = static_cast<char>(method >> 8);
        }
      }
      // A central entry is 46 fixed bytes, the name, the extra data and the comment. For
      // "res/raw/hello.txt" with neither of the last two, the step is 46 + 17 = 63.
      at += 46 + e.name.size() + apk::le16(out, at + 30) + apk::le16(out, at + 32);
    }
    return out;
  };
  for (std::uint16_t method : {1, 9, 12, 99, 0xffff}) {
    base::Result<crypto::ApkSigners> got = crypto::verifyApk(withMethod("res/raw/hello.txt", method));
    EXPECT_TRUE(got.ok()) << "method " << method << ": " << got.error().text();
  }
  // A stored entry relabelled is inflated too, and its bytes are no DEFLATE stream.
  EXPECT_FALSE(crypto::verifyApk(withMethod("resources.arsc", 12)).ok());
}

// A JAR signer's certificate comes back as the block stores it (here BER, an indefinite length),
// not re-encoded: its digest is the one a phone records.
TEST(ApkVerify, JarCertificatesAreKeptAsStored) {
  base::Result<crypto::ApkSigners> got = crypto::verifyApk(load("v1-ber-cert.apk"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  const std::string& cert = got->signers.at(0).at(0);
  // 0x30 opens a SEQUENCE and 0x80 marks an indefinite length. DER does not allow that form, so
  // re-encoding the certificate would change these bytes.
  EXPECT_EQ(cert.substr(0, 2), std::string("\x30\x80", 2));
  base::Result<crypto::ApkSigners> der = crypto::verifyApk(load("v1-attrs.apk"));
  ASSERT_TRUE(der.ok()) << der.error().text();
  EXPECT_NE(signerDigests(*got), signerDigests(*der));  // the same certificate, stored otherwise
}

// Above a few MiB the chunks are hashed on several threads; the digest is the one a single pass
// gives, chunk by chunk and section by section.
TEST(ApkVerify, ChunkedDigestOfALargeApkIsTheSequentialOne) {
  std::string bytes(std::size_t{9} << 20 | 12345, '\0');
  std::uint32_t x = 7;
  // A fixed seed gives the same noise on each run, and chunks that differ make a mix-up in their
  // order show in the digest.
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  apk::ZipLayout layout;
  // The layout is made up by hand: 22 bytes is an end record without a comment, and the noise need
  // not be a real ZIP.
  layout.eocdOffset = bytes.size() - 22;
  layout.cdOffset = layout.eocdOffset - 70000;
  layout.cdSize = 70000;
  const std::uint64_t blockStart = layout.cdOffset - 4096;
  apk::ContentDigests digests(bytes, layout, blockStart);
  base::Result<std::string> got = digests.get(apk::DigestKind::chunkedSha256);
  ASSERT_TRUE(got.ok()) << got.error().text();

  std::string eocd = bytes.substr(layout.eocdOffset);
  // The end record is hashed as if the signing block were absent, so its directory offset, at byte
  // 16, is set to where the block starts.
  eocd.replace(16, 4, u32(static_cast<std::uint32_t>(blockStart)));
  // The 4096 bytes of the block lie in none of the three sections.
  std::string_view sections[] = {std::string_view(bytes).substr(0, blockStart),
                                 std::string_view(bytes).substr(layout.cdOffset, layout.cdSize), eocd};
  std::string top;
  std::uint32_t count = 0;
  for (std::string_view section : sections) {
    // Chunks start anew with each section. The first section's 9375411 bytes make 9 chunks and the
    // other two make one each, so count ends at 11.
    for (std::size_t at = 0; at < section.size(); at += std::size_t{1} << 20, ++count) {
      std::string_view chunk = section.substr(at, std::size_t{1} << 20);
      top += crypto::sha256("\xa5" + u32(static_cast<std::uint32_t>(chunk.size())) + std::string(chunk));
    }
  }
  EXPECT_EQ(*got, crypto::sha256("\x5a" + u32(count) + top));
}

TEST(ApkVerify, ManifestIsReadAsBinaryXml) {
  std::string bytes = load("v2-rsa.apk");
  apk::ZipLayout l = *apk::findLayout(bytes);
  std::string manifest;
  std::vector<apk::ZipEntry> entries = *apk::readEntries(bytes, l);
  for (const apk::ZipEntry& e : entries) {
    if (e.name == "AndroidManifest.xml") manifest = *apk::readEntry(bytes, l, e);
  }
  base::Result<apk::ManifestSdk> sdk = apk::readManifestSdk(manifest);
  ASSERT_TRUE(sdk.ok()) << sdk.error().text();
  EXPECT_EQ(sdk->minSdk, 24);
  EXPECT_EQ(sdk->targetSdk, 24);
  EXPECT_EQ(apk::readManifestSdk("<manifest package=\"a.b\"/>").error().text(),
            "AndroidManifest.xml is not valid binary XML: no XML chunk in file");
  // A shortened manifest may be refused or still be read, but it must not yield a higher minimum
  // level than the 24 of the whole one.
  for (std::size_t n = 0; n < manifest.size(); ++n) {
    base::Result<apk::ManifestSdk> cut = apk::readManifestSdk(std::string_view(manifest).substr(0, n));
    if (cut.ok()) {
      EXPECT_LE(cut->minSdk, 24) << "cut at " << n;
    }
  }
}

}  // namespace
