// The v1 scheme: JAR signing (META-INF/MANIFEST.MF, one .SF and one PKCS#7 block per signer).
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>

#include "base/text.hpp"
#include "crypto/apk_ber.hpp"
#include "crypto/apk_openssl.hpp"
#include "crypto/apk_schemes.hpp"

namespace crypto::apk {

namespace {

// Checks an APK's JAR signature and returns one certificate chain per signer, or an error that
// says what failed. The check runs in three links: a PKCS#7 block signs its .SF file, the .SF file
// holds digests of the manifest or its sections, and the manifest holds digests of the archive's
// entries. verifyV1 drives this, verifying a block's signature before it interprets the .SF file,
// and comparing the entries last. The lowest API level the APK runs on, minSdk, decides which
// digests, algorithm pairs and SignerInfos count. Parsed sections and block parts are views into
// the file bytes, which must outlive them; the returned chains are copies.
constexpr std::string_view kManifestName = "META-INF/MANIFEST.MF";
constexpr std::uint64_t kMaxMetaBytes = std::uint64_t{64} << 20;  // one manifest, .SF or block file
// Counts the signing certificate itself, so at most 15 issuers follow it.
constexpr std::size_t kMaxChain = 16;
constexpr int kFirstSha2Sdk = 18;          // SHA-2 digests and ECDSA in JAR signatures
constexpr int kFirstSignedAttrsSdk = 19;   // PKCS#7 signed attributes

// One section of a manifest or signature file: its attributes (names lowercased) and its
// exact bytes, blank line included, which the digests of the other file cover.
struct Section {
  // Stays empty for the main section; parseManifest fills it from the Name attribute of the later
  // sections only.
  std::string name;
  std::map<std::string, std::string> attrs;
  // A view into the text given to parseManifest, so that text has to stay alive as long as the
  // section is used.
  std::string_view bytes;
};

// A parsed manifest or .SF file; both have the same syntax. The main section is kept apart because
// it describes the file as a whole and needs no Name.
struct ManifestFile {
  Section main;
  std::vector<Section> sections;
  // Maps a section's name to its index in sections. An index stays valid while the vector grows,
  // where a pointer would not.
  std::map<std::string, std::size_t, std::less<>> byName;
};

// Splits the text into sections at blank lines, joining folded lines on the way. The outer loop
// makes one section per turn and the inner loop one line per turn; `at` is the start of the next
// unread line in both. Empty text gives an empty main section and no error.
base::Result<ManifestFile> parseManifest(std::string_view text, std::string_view file) {
  auto bad = [&](std::string_view what) { return base::Error(base::cat(file, " is malformed: ", what)); };
  ManifestFile out;
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    Section s;
    std::size_t start = at;
    std::string lastName;
    bool any = false;
    while (at < text.size()) {
      std::size_t end = text.find_first_of("\r\n", at);
      std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
      // CR LF, LF alone and CR alone each end a line. CR LF has to be taken as one ending, or its
      // LF would look like a blank line and close the section early.
      if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
      at = next;
      if (line.empty()) break;
      any = true;
      // A leading space continues the previous value, and only that one space is dropped: "Name:
      // res/lay" followed by " out.xml" gives "res/layout.xml". lastName is reset for each
      // section, so a value cannot continue across a blank line.
      if (line[0] == ' ') {
        if (lastName.empty()) return bad("a continuation line follows no attribute");
        s.attrs[lastName] += line.substr(1);
        continue;
      }
      std::size_t colon = line.find(": ");
      if (colon == std::string_view::npos || colon == 0) return bad("a line is not \"Name: value\"");
      // Lowercasing here is what lets the lookups elsewhere use lowercase keys. If an attribute is
      // repeated within a section, the last value stays.
      lastName = base::toLower(line.substr(0, colon));
      s.attrs[lastName] = std::string(line.substr(colon + 2));
    }
    // Cut from the raw text, not rebuilt from attrs, because digests depend on the exact line
    // endings and folding. For "A: b\r\n\r\nName: x" the main section is the first 8 bytes, and
    // the next section starts at offset 8.
    s.bytes = text.substr(start, at - start);
    // The first section is the main one even when it is empty, so text that opens with a blank
    // line still has its first named section treated as such.
    if (first) {
      out.main = std::move(s);
      first = false;
      continue;
    }
    // Extra blank lines between sections produce sections without attributes, which are dropped
    // here instead of failing for want of a Name.
    if (!any) continue;
    auto name = s.attrs.find("name");
    if (name == s.attrs.end()) return bad("a section has no Name");
    s.name = name->second;
    // With two sections of one name, it would be unclear which one a digest or an entry refers to,
    // so the whole file is refused.
    if (out.byName.count(s.name)) return bad(base::cat("two sections name ", base::quote(s.name)));
    out.byName.emplace(s.name, out.sections.size());
    out.sections.push_back(std::move(s));
  }
  return out;
}

// One digest that has to match. digestsToCheck adds only algorithms that mdForName knows, so md is
// not null in its results.
struct Digest {
  const EVP_MD* md;
  std::string expected;  // Base64 as written
};

// Maps an algorithm name as manifests write it, in any letter case, to its digest. An unknown name
// gives nullptr, which digestsToCheck skips.
const EVP_MD* mdForName(std::string_view name) {
  std::string n = base::toLower(name);
  if (n == "sha" || n == "sha1" || n == "sha-1") return EVP_sha1();
  if (n == "sha-256") return EVP_sha256();
  if (n == "sha-384") return EVP_sha384();
  if (n == "sha-512") return EVP_sha512();
  return nullptr;
}

// The digests a platform in [minSdk, ∞) checks for a section: before API 18 the first algorithm
// of Digest-Algorithms that is present, and from 18 on the strongest present.
std::vector<Digest> digestsToCheck(const Section& s, std::string_view suffix, int minSdk) {
  std::vector<Digest> out;
  auto add = [&](const EVP_MD* md, const std::string& value) {
    // Both passes below can settle on the same algorithm, for example when SHA1-Digest is the only
    // one present; it is then checked once. Comparing pointers is enough because each EVP_* getter
    // returns the same object on every call.
    for (const Digest& d : out) {
      if (d.md == md) return;
    }
    out.push_back({md, base::trimSpace(value)});
  };
  if (minSdk < kFirstSha2Sdk) {
    auto algs = s.attrs.find("digest-algorithms");
    std::string list = algs == s.attrs.end() ? "SHA SHA1" : algs->second;
    for (const std::string& alg : base::split(base::trimSpace(list), " ")) {
      auto v = s.attrs.find(base::toLower(alg + std::string(suffix)));
      const EVP_MD* md = mdForName(alg);
      // An algorithm that is listed but has no value, or that is unknown, is passed over, and the
      // next one in the list gets its turn.
      if (v == s.attrs.end() || !md) continue;
      add(md, v->second);
      break;
    }
  }
  // Strongest first, and the break keeps only the first one found. Plain "SHA" is not in this
  // list, so a SHA-Digest attribute counts only through the branch for older platforms above.
  for (std::string_view alg : {"SHA-512", "SHA-384", "SHA-256", "SHA1", "SHA-1"}) {
    auto v = s.attrs.find(base::toLower(std::string(alg) + std::string(suffix)));
    if (v == s.attrs.end()) continue;
    add(mdForName(alg), v->second);
    break;
  }
  return out;
}

std::string base64(std::string_view raw) {
  // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
  // terminating NUL, hence the + 1. A 32-byte SHA-256 digest needs 4 * 11 + 1 = 45 bytes; the call
  // returns 44, and the resize then drops the NUL.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), uc(raw), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// True only if all the digests match. An empty list gives false, so data without a usable digest
// never passes as verified.
bool matches(const std::vector<Digest>& digests, std::string_view data) {
  for (const Digest& d : digests) {
    if (base64(digestOf(d.md, data)) != d.expected) return false;
  }
  return !digests.empty();
}

// The (digest, signature) algorithm pairs Android accepts in a JAR signature's SignerInfo, by
// OID, and the API levels that accept each (apksig's OidConstants table, which follows what each
// platform release did). A pair that is not listed is accepted nowhere.
constexpr std::string_view kMd5 = "1.2.840.113549.2.5";
constexpr std::string_view kSha1 = "1.3.14.3.2.26";
constexpr std::string_view kSha224 = "2.16.840.1.101.3.4.2.4";
constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr std::string_view kSha384 = "2.16.840.1.101.3.4.2.2";
constexpr std::string_view kSha512 = "2.16.840.1.101.3.4.2.3";

constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
constexpr std::string_view kMd5Rsa = "1.2.840.113549.1.1.4";
constexpr std::string_view kSha1Rsa = "1.2.840.113549.1.1.5";
constexpr std::string_view kSha224Rsa = "1.2.840.113549.1.1.14";
constexpr std::string_view kSha256Rsa = "1.2.840.113549.1.1.11";
constexpr std::string_view kSha384Rsa = "1.2.840.113549.1.1.12";
constexpr std::string_view kSha512Rsa = "1.2.840.113549.1.1.13";
constexpr std::string_view kDsa = "1.2.840.10040.4.1";
constexpr std::string_view kSha1Dsa = "1.2.840.10040.4.3";
constexpr std::string_view kSha224Dsa = "2.16.840.1.101.3.4.3.1";
constexpr std::string_view kSha256Dsa = "2.16.840.1.101.3.4.3.2";
constexpr std::string_view kEc = "1.2.840.10045.2.1";
constexpr std::string_view kSha1Ecdsa = "1.2.840.10045.4.1";
constexpr std::string_view kSha224Ecdsa = "1.2.840.10045.4.3.1";
constexpr std::string_view kSha256Ecdsa = "1.2.840.10045.4.3.2";
constexpr std::string_view kSha384Ecdsa = "1.2.840.10045.4.3.3";
constexpr std::string_view kSha512Ecdsa = "1.2.840.10045.4.3.4";

constexpr int kAll = kMaxSdk;
// One row of the table below: a digest OID, a signature OID and the inclusive API ranges that
// accept them together. Two ranges are needed where support lapsed and came back.
struct JarPair {
  std::string_view digest;
  std::string_view signature;
  std::array<LevelRange, 2> levels;  // an empty second range has from > to
};
// Fills the unused second slot; jarAlgorithmLevels drops it because from is greater than to.
constexpr LevelRange kNone{1, 0};
constexpr LevelRange from(int level) { return {level, kAll}; }
constexpr LevelRange only(int first, int last) { return {first, last}; }

// An APK has to be accepted on all levels from minSdk up, so a row helps only if its ranges reach
// the top without a gap. SHA-256 with RSA is accepted on 0-8 and from 18, so minSdk 18 passes,
// while minSdk 9 fails for 9-17. Rows that end at 21 or 23 fail for the levels after that,
// whatever minSdk is. The lookup stops at the first matching row, so a pair should appear once.
constexpr JarPair kJarPairs[] = {
    {kMd5, kRsa, {from(0), kNone}},
    {kMd5, kMd5Rsa, {only(0, 8), from(21)}},
    {kMd5, kSha1Rsa, {only(21, 23), kNone}},
    {kMd5, kSha224Rsa, {only(21, 23), kNone}},
    {kMd5, kSha256Rsa, {only(21, 23), kNone}},
    {kMd5, kSha384Rsa, {only(21, 23), kNone}},
    {kMd5, kSha512Rsa, {only(21, 23), kNone}},

    {kSha1, kRsa, {from(0), kNone}},
    {kSha1, kMd5Rsa, {only(21, 23), kNone}},
    {kSha1, kSha1Rsa, {from(0), kNone}},
    {kSha1, kSha224Rsa, {only(21, 23), kNone}},
    {kSha1, kSha256Rsa, {only(21, 23), kNone}},
    {kSha1, kSha384Rsa, {only(21, 23), kNone}},
    {kSha1, kSha512Rsa, {only(21, 23), kNone}},

    {kSha224, kRsa, {only(0, 8), from(21)}},
    {kSha224, kMd5Rsa, {only(21, 23), kNone}},
    {kSha224, kSha1Rsa, {only(21, 23), kNone}},
    {kSha224, kSha224Rsa, {only(0, 8), from(21)}},
    {kSha224, kSha256Rsa, {only(21, 21), kNone}},
    {kSha224, kSha384Rsa, {only(21, 23), kNone}},
    {kSha224, kSha512Rsa, {only(21, 23), kNone}},

    {kSha256, kRsa, {only(0, 8), from(18)}},
    {kSha256, kMd5Rsa, {only(21, 23), kNone}},
    {kSha256, kSha1Rsa, {only(21, 21), kNone}},
    {kSha256, kSha224Rsa, {only(21, 23), kNone}},
    {kSha256, kSha256Rsa, {only(0, 8), from(18)}},
    {kSha256, kSha384Rsa, {only(21, 23), kNone}},
    {kSha256, kSha512Rsa, {only(21, 23), kNone}},

    {kSha384, kRsa, {from(18), kNone}},
    {kSha384, kMd5Rsa, {only(21, 23), kNone}},
    {kSha384, kSha1Rsa, {only(21, 23), kNone}},
    {kSha384, kSha224Rsa, {only(21, 23), kNone}},
    {kSha384, kSha256Rsa, {only(21, 23), kNone}},
    {kSha384, kSha384Rsa, {from(21), kNone}},
    {kSha384, kSha512Rsa, {only(21, 23), kNone}},

    {kSha512, kRsa, {from(18), kNone}},
    {kSha512, kMd5Rsa, {only(21, 23), kNone}},
    {kSha512, kSha1Rsa, {only(21, 23), kNone}},
    {kSha512, kSha224Rsa, {only(21, 23), kNone}},
    {kSha512, kSha256Rsa, {only(21, 23), kNone}},
    {kSha512, kSha384Rsa, {only(21, 21), kNone}},
    {kSha512, kSha512Rsa, {from(21), kNone}},

    {kMd5, kSha1Dsa, {only(21, 23), kNone}},
    {kMd5, kSha224Dsa, {only(21, 23), kNone}},
    {kMd5, kSha256Dsa, {only(21, 23), kNone}},

    {kSha1, kDsa, {from(0), kNone}},
    {kSha1, kSha1Dsa, {from(9), kNone}},
    {kSha1, kSha224Dsa, {only(21, 23), kNone}},
    {kSha1, kSha256Dsa, {only(21, 23), kNone}},

    {kSha224, kDsa, {from(22), kNone}},
    {kSha224, kSha1Dsa, {only(21, 23), kNone}},
    {kSha224, kSha224Dsa, {from(21), kNone}},
    {kSha224, kSha256Dsa, {only(21, 23), kNone}},

    {kSha256, kDsa, {from(22), kNone}},
    {kSha256, kSha1Dsa, {only(21, 23), kNone}},
    {kSha256, kSha224Dsa, {only(21, 23), kNone}},
    {kSha256, kSha256Dsa, {from(21), kNone}},

    {kSha384, kSha1Dsa, {only(21, 23), kNone}},
    {kSha384, kSha224Dsa, {only(21, 23), kNone}},
    {kSha384, kSha256Dsa, {only(21, 23), kNone}},

    {kSha512, kSha1Dsa, {only(21, 23), kNone}},
    {kSha512, kSha224Dsa, {only(21, 23), kNone}},
    {kSha512, kSha256Dsa, {only(21, 23), kNone}},

    {kSha1, kEc, {from(18), kNone}},
    {kSha224, kEc, {from(21), kNone}},
    {kSha256, kEc, {from(18), kNone}},
    {kSha384, kEc, {from(18), kNone}},
    {kSha512, kEc, {from(18), kNone}},

    {kMd5, kSha1Ecdsa, {only(21, 23), kNone}},
    {kMd5, kSha224Ecdsa, {only(21, 23), kNone}},
    {kMd5, kSha256Ecdsa, {only(21, 23), kNone}},
    {kMd5, kSha384Ecdsa, {only(21, 23), kNone}},
    {kMd5, kSha512Ecdsa, {only(21, 23), kNone}},

    {kSha1, kSha1Ecdsa, {from(18), kNone}},
    {kSha1, kSha224Ecdsa, {only(21, 23), kNone}},
    {kSha1, kSha256Ecdsa, {only(21, 23), kNone}},
    {kSha1, kSha384Ecdsa, {only(21, 23), kNone}},
    {kSha1, kSha512Ecdsa, {only(21, 23), kNone}},

    {kSha224, kSha1Ecdsa, {only(21, 23), kNone}},
    {kSha224, kSha224Ecdsa, {from(21), kNone}},
    {kSha224, kSha256Ecdsa, {only(21, 23), kNone}},
    {kSha224, kSha384Ecdsa, {only(21, 23), kNone}},
    {kSha224, kSha512Ecdsa, {only(21, 23), kNone}},

    {kSha256, kSha1Ecdsa, {only(21, 23), kNone}},
    {kSha256, kSha224Ecdsa, {only(21, 23), kNone}},
    {kSha256, kSha256Ecdsa, {from(21), kNone}},
    {kSha256, kSha384Ecdsa, {only(21, 23), kNone}},
    {kSha256, kSha512Ecdsa, {only(21, 23), kNone}},

    {kSha384, kSha1Ecdsa, {only(21, 23), kNone}},
    {kSha384, kSha224Ecdsa, {only(21, 23), kNone}},
    {kSha384, kSha256Ecdsa, {only(21, 23), kNone}},
    {kSha384, kSha384Ecdsa, {from(21), kNone}},
    {kSha384, kSha512Ecdsa, {only(21, 23), kNone}},

    {kSha512, kSha1Ecdsa, {only(21, 23), kNone}},
    {kSha512, kSha224Ecdsa, {only(21, 23), kNone}},
    {kSha512, kSha256Ecdsa, {only(21, 23), kNone}},
    {kSha512, kSha384Ecdsa, {only(21, 23), kNone}},
    {kSha512, kSha512Ecdsa, {from(21), kNone}},
};

// What a signature algorithm OID says: the key it needs and, for the "...WithRSA" kind of OID,
// the digest the signature itself is made with (which then need not be the SignerInfo's digest).
struct SigOid {
  std::string_view oid;
  int keyType;
  const EVP_MD* (*md)();  // nullptr: the SignerInfo's digest algorithm
};
// Has a row for each signature OID used in kJarPairs. A new signature OID there needs one here
// too, or verifySignerInfo reports it as not supported even though its levels are accepted.
const SigOid kSigOids[] = {
    {kRsa, EVP_PKEY_RSA, nullptr},           {kMd5Rsa, EVP_PKEY_RSA, EVP_md5},
    {kSha1Rsa, EVP_PKEY_RSA, EVP_sha1},      {kSha224Rsa, EVP_PKEY_RSA, EVP_sha224},
    {kSha256Rsa, EVP_PKEY_RSA, EVP_sha256},  {kSha384Rsa, EVP_PKEY_RSA, EVP_sha384},
    {kSha512Rsa, EVP_PKEY_RSA, EVP_sha512},  {kDsa, EVP_PKEY_DSA, nullptr},
    {kSha1Dsa, EVP_PKEY_DSA, EVP_sha1},      {kSha224Dsa, EVP_PKEY_DSA, EVP_sha224},
    {kSha256Dsa, EVP_PKEY_DSA, EVP_sha256},  {kEc, EVP_PKEY_EC, nullptr},
    {kSha1Ecdsa, EVP_PKEY_EC, EVP_sha1},     {kSha224Ecdsa, EVP_PKEY_EC, EVP_sha224},
    {kSha256Ecdsa, EVP_PKEY_EC, EVP_sha256}, {kSha384Ecdsa, EVP_PKEY_EC, EVP_sha384},
    {kSha512Ecdsa, EVP_PKEY_EC, EVP_sha512},
};

// Covers the digest OIDs of kJarPairs, MD5 included, which mdForName does not know: SignerInfos
// and manifests accept different sets.
const EVP_MD* digestForOid(std::string_view oid) {
  if (oid == kMd5) return EVP_md5();
  if (oid == kSha1) return EVP_sha1();
  if (oid == kSha224) return EVP_sha224();
  if (oid == kSha256) return EVP_sha256();
  if (oid == kSha384) return EVP_sha384();
  if (oid == kSha512) return EVP_sha512();
  return nullptr;
}

// The levels of [first, last] that `levels` leaves out, as "9-17, 19+".
std::string missingLevels(const std::vector<LevelRange>& levels, int first, int last) {
  std::string out;
  int at = first;
  auto add = [&](int a, int b) {
    if (!out.empty()) out += ", ";
    out += b == kMaxSdk ? base::cat(a, "+") : a == b ? base::cat(a) : base::cat(a, "-", b);
  };
  while (at <= last) {
    const LevelRange* cover = nullptr;
    int nextStart = kMaxSdk;
    for (const LevelRange& r : levels) {
      if (r.from <= at && at <= r.to) cover = &r;
      if (r.from > at) nextStart = std::min(nextStart, r.from);
    }
    if (cover) {
      // Leaving before the increment keeps `at` from stepping past the last level.
      if (cover->to >= last) break;
      at = cover->to + 1;
      continue;
    }
    // nextStart still at kMaxSdk means that no later range was found, so the gap runs to last.
    // Otherwise it ends one level before that range starts.
    int gapEnd = nextStart == kMaxSdk || nextStart > last ? last : nextStart - 1;
    add(at, gapEnd);
    if (gapEnd >= last) break;
    at = gapEnd + 1;
  }
  return out;
}

// One SignerInfo's parts, as stored.
struct RawSignerInfo {
  ber::Tlv issuer;
  std::string_view serial;  // the INTEGER as stored
  std::string digestOid, signatureOid;
  std::optional<ber::Tlv> signedAttrs;  // [0] IMPLICIT, as stored
  std::string_view signature;
};

// SignerInfo { version, sid IssuerAndSerialNumber, digestAlgorithm, [0] signedAttrs OPTIONAL,
// signatureAlgorithm, signature, [1] unsignedAttrs OPTIONAL }
std::optional<RawSignerInfo> parseSignerInfo(const ber::Tlv& t) {
  if (t.tag != ber::kSequence) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> f = ber::children(t.content);
  if (!f) return std::nullopt;
  // Fields are taken in order through next(), which gives nullptr once they run out. A SignerInfo
  // that is cut short therefore fails the checks below instead of reading past the end.
  std::size_t i = 1;  // after the version
  auto next = [&]() -> const ber::Tlv* { return i < f->size() ? &(*f)[i++] : nullptr; };
  // Returns the algorithm's OID and ignores its parameters. Any malformed input gives an empty
  // string, which is tested once for both algorithms further down.
  auto algOid = [](const ber::Tlv* alg) -> std::string {
    if (!alg || alg->tag != ber::kSequence) return {};
    std::optional<std::vector<ber::Tlv>> a = ber::children(alg->content);
    if (!a || a->empty() || (*a)[0].tag != ber::kOid) return {};
    return ber::oidText((*a)[0].content);
  };
  RawSignerInfo si;
  const ber::Tlv* sidTlv = next();
  if (!sidTlv || sidTlv->tag != ber::kSequence) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> sid = ber::children(sidTlv->content);
  if (!sid || sid->size() != 2 || (*sid)[0].tag != ber::kSequence || (*sid)[1].tag != ber::kInteger) {
    return std::nullopt;
  }
  si.issuer = (*sid)[0];
  // Keeps tag and length along with the value, because findCert hands these bytes to
  // d2i_ASN1_INTEGER, which expects a complete INTEGER.
  si.serial = (*sid)[1].whole;
  si.digestOid = algOid(next());
  // The optional field is recognised by its tag before it is consumed; without it, the same
  // position holds the signature algorithm.
  if (i < f->size() && (*f)[i].tag == ber::kContext0) si.signedAttrs = *next();
  si.signatureOid = algOid(next());
  const ber::Tlv* signature = next();
  // Fields after the signature, such as unsigned attributes, are not looked at.
  if (si.digestOid.empty() || si.signatureOid.empty() || !signature || signature->tag != ber::kOctetString) {
    return std::nullopt;
  }
  si.signature = signature->content;
  return si;
}

struct BlockCert {
  std::string_view stored;  // the certificate's bytes as the block holds them
  Cert cert;
};

// The signing certificate and the issuers found by name among the block's other certificates,
// each as stored.
Chain chainOf(std::size_t leaf, const std::vector<BlockCert>& certs) {
  // Each certificate is used at most once, so two that name each other as issuer cannot make the
  // walk go round in circles.
  std::vector<bool> used(certs.size(), false);
  used[leaf] = true;
  Chain chain{std::string(certs[leaf].stored)};
  X509* cur = certs[leaf].cert.get();
  while (chain.size() < kMaxChain && X509_NAME_cmp(X509_get_subject_name(cur), X509_get_issuer_name(cur)) != 0) {
    std::optional<std::size_t> issuer;
    for (std::size_t i = 0; i < certs.size() && !issuer; ++i) {
      if (!used[i] && X509_NAME_cmp(X509_get_subject_name(certs[i].cert.get()), X509_get_issuer_name(cur)) == 0) issuer = i;
    }
    if (!issuer) break;
    used[*issuer] = true;
    chain.emplace_back(certs[*issuer].stored);
    cur = certs[*issuer].cert.get();
  }
  return chain;
}

// The parts of a signature block that verification needs. The SignerInfos stay unparsed until
// verifySignerInfo takes them, so a malformed one does no harm if an earlier one has already
// verified.
struct Block {
  std::string_view contentType;  // the encapsulated content's type, OID content
  std::vector<BlockCert> certs;
  std::vector<ber::Tlv> signerInfos;
};

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms, encapContentInfo,
// [0] certificates, [1] crls, signerInfos } }, read as stored.
std::optional<Block> parseBlock(std::string_view bytes) {
  static constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
  std::string_view in = bytes;
  std::optional<ber::Tlv> ci = ber::read(in);
  // The ContentInfo must be the entire file; bytes left over after it make the block invalid.
  if (!ci || !in.empty() || ci->tag != ber::kSequence) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> ciParts = ber::children(ci->content);
  if (!ciParts || ciParts->size() != 2 || (*ciParts)[0].tag != ber::kOid ||
      ber::oidText((*ciParts)[0].content) != kSignedDataOid || (*ciParts)[1].tag != ber::kContext0) {
    return std::nullopt;
  }
  std::optional<std::vector<ber::Tlv>> wrapped = ber::children((*ciParts)[1].content);
  if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != ber::kSequence) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> sd = ber::children((*wrapped)[0].content);
  // Four is the minimum: version, digest algorithms, content info and signer infos. The
  // certificates and CRLs between the last two are optional.
  if (!sd || sd->size() < 4) return std::nullopt;
  Block block;
  std::optional<std::vector<ber::Tlv>> encap = ber::children((*sd)[2].content);
  if ((*sd)[2].tag != ber::kSequence || !encap || encap->empty() || (*encap)[0].tag != ber::kOid) return std::nullopt;
  // Only the content's type is kept. The signed data is the separate .SF file, which is passed to
  // verifySignerInfo.
  block.contentType = (*encap)[0].content;
  std::size_t i = 3;
  if ((*sd)[i].tag == ber::kContext0) {
    std::optional<std::vector<ber::Tlv>> certs = ber::children((*sd)[i].content);
    if (!certs || certs->size() > 64) return std::nullopt;
    for (const ber::Tlv& c : *certs) {
      Cert cert = parseCert(c.whole);
      // One certificate that does not parse refuses the whole block, even if no SignerInfo refers
      // to it.
      if (!cert) return std::nullopt;
      block.certs.push_back({c.whole, std::move(cert)});
    }
    ++i;
  }
  if (i < sd->size() && (*sd)[i].tag == ber::kContext1) ++i;
  // After the optional parts exactly one element may remain, the SET of signer infos. The size
  // test comes first, so a block that ends after its certificates is not indexed out of range.
  if (i + 1 != sd->size() || (*sd)[i].tag != ber::kSet) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> infos = ber::children((*sd)[i].content);
  if (!infos) return std::nullopt;
  block.signerInfos = std::move(*infos);
  return block;
}

// Finds the certificate that a SignerInfo names by issuer and serial number, which together
// identify it. Both are decoded and compared with OpenSSL's own functions, so a different encoding
// of an equal name does not by itself prevent a match.
std::optional<std::size_t> findCert(const Block& block, const RawSignerInfo& si) {
  const unsigned char* p = uc(si.issuer.whole);
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(
      d2i_X509_NAME(nullptr, &p, static_cast<long>(si.issuer.whole.size())), X509_NAME_free);
  // d2i_X509_NAME moved p past what it read, so p has to be set again for the serial number.
  p = uc(si.serial);
  std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> serial(
      d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(si.serial.size())), ASN1_INTEGER_free);
  // A failed decode leaves entries in the thread's OpenSSL error queue, where they could later be
  // taken for the error of an unrelated call.
  ERR_clear_error();
  if (!issuer || !serial) return std::nullopt;
  for (std::size_t i = 0; i < block.certs.size(); ++i) {
    X509* c = block.certs[i].cert.get();
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(c), serial.get()) == 0 &&
        X509_NAME_cmp(X509_get_issuer_name(c), issuer.get()) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// One SignerInfo against the .SF file. An error refuses the APK outright (as the platform
// throws); nullopt is a SignerInfo that merely does not verify, so that a later one may.
base::Result<std::optional<Chain>> verifySignerInfo(const Block& block, const ber::Tlv& raw, std::string_view sf,
                                                    int minSdk) {
  std::optional<RawSignerInfo> si = parseSignerInfo(raw);
  if (!si) return base::Error("its SignerInfo is malformed");
  std::vector<LevelRange> levels = jarAlgorithmLevels(si->digestOid, si->signatureOid);
  // The upper end is kMaxSdk, not a target level: the APK may be installed on any later platform.
  // An unlisted pair has no levels at all, so with minSdk 21 it is reported as missing on "21+".
  std::string missing = missingLevels(levels, minSdk, kMaxSdk);
  if (!missing.empty()) {
    return base::Error(base::cat("its algorithm pair (digest ", si->digestOid, ", signature ", si->signatureOid,
                                 ") is not accepted on API levels ", missing));
  }
  std::optional<std::size_t> certAt = findCert(block, *si);
  if (!certAt) return base::Error("its signing certificate is not in the block");
  X509* cert = block.certs[*certAt].cert.get();
  // Borrowed from the certificate, which the block owns, so it must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ERR_clear_error();
  if (!key) return base::Error("its signing certificate has no usable key");
  X509_check_purpose(cert, -1, 0);  // fills in the extension flags read below
  if (X509_get_extension_flags(cert) & EXFLAG_CRITICAL) {
    return base::Error("its signing certificate has an unsupported critical extension");
  }
  std::uint32_t usage = X509_get_key_usage(cert);
  // X509_get_key_usage gives UINT32_MAX when the certificate has no key usage extension, which
  // means no restriction. Otherwise either of the two signing bits is enough.
  if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
    return base::Error("its signing certificate may not sign");
  }
  const SigOid* sig = nullptr;
  for (const SigOid& s : kSigOids) {
    if (s.oid == si->signatureOid) sig = &s;
  }
  const EVP_MD* digest = digestForOid(si->digestOid);
  if (!sig || !digest) return base::Error("its signature algorithm is not supported");
  if (EVP_PKEY_get_base_id(key) != sig->keyType) return base::Error("its signature algorithm does not fit its key");
  // A plain key OID such as RSA leaves the hash open, so the SignerInfo's digest is used. An OID
  // such as SHA-256 with RSA brings its own.
  const EVP_MD* signatureMd = sig->md ? sig->md() : digest;

  // Without signed attributes the signature covers the .SF file directly. With them it covers the
  // attributes, and these hold the digest of the .SF file, so the block below replaces these
  // bytes.
  std::string signedBytes(sf);
  if (si->signedAttrs) {
    if (minSdk < kFirstSignedAttrsSdk) {
      return base::Error(base::cat("it has signed attributes, which API levels below ", kFirstSignedAttrsSdk,
                                   " cannot check, and the APK runs from API level ", minSdk));
    }
    std::optional<std::vector<ber::Tlv>> attrs = ber::children(si->signedAttrs->content);
    if (!attrs) return base::Error("its signed attributes are malformed");
    // Keyed by the raw OID content, which is why the two constants below are encoded bytes and not
    // dotted text.
    std::map<std::string_view, std::vector<ber::Tlv>> byType;
    for (const ber::Tlv& a : *attrs) {
      std::optional<std::vector<ber::Tlv>> parts = ber::children(a.content);
      if (a.tag != ber::kSequence || !parts || parts->size() != 2 || (*parts)[0].tag != ber::kOid ||
          (*parts)[1].tag != ber::kSet) {
        return base::Error("its signed attributes are malformed");
      }
      std::optional<std::vector<ber::Tlv>> values = ber::children((*parts)[1].content);
      if (!values) return base::Error("its signed attributes are malformed");
      if (!byType.emplace((*parts)[0].content, std::move(*values)).second) {
        return base::Error(base::cat("it has a duplicate signed attribute (", ber::oidText((*parts)[0].content), ")"));
      }
    }
    // Looks up an attribute that must have exactly one value of the given type. An absent
    // attribute or an empty value set gives nullopt, so the caller can report it by name; several
    // values or a wrong tag are errors.
    auto single = [&](std::string_view oidContent, std::uint8_t tag) -> base::Result<std::optional<std::string_view>> {
      auto it = byType.find(oidContent);
      if (it == byType.end() || it->second.empty()) return std::optional<std::string_view>();
      if (it->second.size() > 1) return base::Error("a signed attribute has more than one value");
      if (it->second[0].tag != tag) return base::Error("a signed attribute has a value of the wrong type");
      return std::optional<std::string_view>(it->second[0].content);
    };
    static constexpr std::string_view kContentType = "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x03";
    static constexpr std::string_view kMessageDigest = "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04";
    base::Result<std::optional<std::string_view>> type = single(kContentType, ber::kOid);
    if (!type.ok()) return type.error();
    if (!*type) return base::Error("its signed attributes have no content type");
    // A content type or .SF digest that differs is a signature that does not verify, not a
    // malformed one, so a later SignerInfo may still succeed.
    if (**type != block.contentType) return std::optional<Chain>();
    base::Result<std::optional<std::string_view>> md = single(kMessageDigest, ber::kOctetString);
    if (!md.ok()) return md.error();
    if (!*md) return base::Error("its signed attributes have no message digest");
    // Ties the attributes to this .SF file. The signature below covers only the attributes, so
    // without this comparison a valid signature would say nothing about the file's content. The
    // attribute holds the raw digest, not Base64.
    if (**md != digestOf(digest, sf)) return std::optional<Chain>();
    // The platform verifies the attributes as stored, their [0] tag read as a SET; it does not
    // re-encode them.
    signedBytes.assign(si->signedAttrs->whole);
    // Only the tag byte changes; length and content stay as stored. This is why signedBytes is a
    // copy and not a view.
    signedBytes[0] = static_cast<char>(ber::kSet);
  }
  MdCtx ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 1 for a good signature and 0 or a negative value otherwise, so the
  // result is compared with 1 and not used as a truth value.
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, signatureMd, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), uc(si->signature), si->signature.size(), uc(signedBytes), signedBytes.size()) == 1;
  ERR_clear_error();
  if (!ok) return std::optional<Chain>();
  return std::optional<Chain>(chainOf(*certAt, block.certs));
}

// The signature block over the .SF file; before API 24 only the first SignerInfo counts, from
// then on the first that verifies.
base::Result<Chain> verifyBlockFile(std::string_view bytes, std::string_view sf, int minSdk) {
  std::optional<Block> block = parseBlock(bytes);
  if (!block) return base::Error("it is not PKCS#7 signed data");
  if (block->signerInfos.empty()) return base::Error("it has no signer");
  // With minSdk 21 and two SignerInfos only the first is tried, since platforms before API 24
  // would go no further; with minSdk 24 both may be tried.
  std::size_t tries = minSdk < kFirstV2Sdk ? 1 : block->signerInfos.size();
  for (std::size_t i = 0; i < tries; ++i) {
    base::Result<std::optional<Chain>> chain = verifySignerInfo(*block, block->signerInfos[i], sf, minSdk);
    // An error ends the search at once, even if a later SignerInfo would verify. Only nullopt
    // moves on to the next one.
    if (!chain.ok()) return chain.error();
    if (*chain) return std::move(**chain);
  }
  return base::Error("its signature does not verify");
}

// A signer whose block and .SF file have passed. It is kept until all signers are known, because
// the entry checks need the whole set.
struct V1Signer {
  std::string name;  // the signature file's base name
  Chain chain;
  std::set<std::string, std::less<>> signs;  // entry names its .SF covers
};

}  // namespace

// Returns the ranges that accept the pair, without empty slots: two for SHA-256 with RSA, one for
// SHA-1 with RSA. An unlisted pair gives an empty vector, which missingLevels reads as accepted
// nowhere.
std::vector<LevelRange> jarAlgorithmLevels(std::string_view digestOid, std::string_view signatureOid) {
  for (const JarPair& p : kJarPairs) {
    if (p.digest != digestOid || p.signature != signatureOid) continue;
    std::vector<LevelRange> out;
    for (const LevelRange& r : p.levels) {
      if (r.from <= r.to) out.push_back(r);
    }
    return out;
  }
  return {};
}

// Runs in a fixed order: index the entries, parse the manifest, verify the signers, then compare
// entries and manifest in both directions. The first failure ends it. The chains come back in the
// order of the block files' names, because byName is sorted, and not in archive order.
base::Result<std::vector<Chain>> verifyV1(std::string_view apk, const ZipLayout& layout,
                                          const std::vector<ZipEntry>& entries, int minSdk,
                                          const std::set<int>& presentSchemes) {
  auto fail = [](const base::Error& e) { return base::Error::wrap("JAR signature (v1)", e); };
  std::map<std::string_view, const ZipEntry*> byName;
  for (const ZipEntry& e : entries) {
    // Lookups go by name, so with a duplicate the entry checked here could differ from the one
    // another reader picks.
    if (!byName.emplace(e.name, &e).second) {
      return fail(base::Error(base::cat("the APK has two entries named ", base::quote(e.name))));
    }
  }
  // The name must be in byName, since at() throws otherwise; the calls below follow a count()
  // check or use a name taken from the map.
  auto read = [&](std::string_view name) -> base::Result<std::string> {
    return readEntry(apk, layout, *byName.at(name), kMaxMetaBytes);
  };
  if (!byName.count(kManifestName)) return fail(base::Error("the APK has no META-INF/MANIFEST.MF"));
  base::Result<std::string> manifestBytes = read(kManifestName);
  if (!manifestBytes.ok()) return fail(manifestBytes.error());
  base::Result<ManifestFile> manifest = parseManifest(*manifestBytes, kManifestName);
  if (!manifest.ok()) return fail(manifest.error());

  std::vector<V1Signer> signers;
  for (const auto& [name, entry] : byName) {
    if (!base::startsWith(name, "META-INF/")) continue;
    // 9 is the length of "META-INF/". For "META-INF/CERT.RSA" the file is "CERT.RSA", the base is
    // "CERT", and the signature file is "META-INF/CERT.SF".
    std::string_view file = name.substr(9);
    std::string_view base;
    for (std::string_view ext : {".RSA", ".DSA", ".EC"}) {
      if (base::endsWith(file, ext)) base = file.substr(0, file.size() - ext.size());
    }
    // Skips files without a block extension, names that are nothing but an extension, and files in
    // subdirectories of META-INF.
    if (base.empty() || file.find('/') != std::string_view::npos) continue;
    std::string sfName = base::cat("META-INF/", base, ".SF");
    if (!byName.count(sfName)) continue;  // a block without its signature file signs nothing
    auto signerFail = [&](const base::Error& e) { return fail(base::Error::wrap(base::cat("signer ", base), e)); };
    base::Result<std::string> block = read(name);
    if (!block.ok()) return signerFail(block.error());
    base::Result<std::string> sf = read(sfName);
    if (!sf.ok()) return signerFail(sf.error());
    // Comes before parsing the .SF file, so its attributes are interpreted only after the
    // signature over its bytes has been verified.
    base::Result<Chain> chain = verifyBlockFile(*block, *sf, minSdk);
    if (!chain.ok()) return signerFail(chain.error());

    base::Result<ManifestFile> sig = parseManifest(*sf, sfName);
    if (!sig.ok()) return signerFail(sig.error());
    if (!sig->main.attrs.count("signature-version")) {
      return signerFail(base::Error(base::cat(sfName, " has no Signature-Version")));
    }
    // A newer signature lies outside the JAR-signed entries and could be removed without breaking
    // this one. The .SF file therefore records the schemes used: "2, 3" with only scheme 2 present
    // fails for v3. Ids other than 2 and 3 are ignored.
    if (auto signedWith = sig->main.attrs.find("x-android-apk-signed"); signedWith != sig->main.attrs.end()) {
      for (const std::string& id : base::split(signedWith->second, ",")) {
        std::string scheme = base::trimSpace(id);
        if ((scheme == "2" || scheme == "3") && !presentSchemes.count(scheme[0] - '0')) {
          return signerFail(base::Error(base::cat("it says the APK was also signed with APK Signature Scheme v",
                                                  scheme, ", and that signature was stripped")));
        }
      }
    }
    // A match here covers all manifest sections at once, so the section checks are skipped. A
    // missing digest and a wrong one both lead to those checks.
    std::vector<Digest> whole = digestsToCheck(sig->main, "-Digest-Manifest", minSdk);
    if (!matches(whole, *manifestBytes)) {
      // Without a good digest of the whole manifest, each section must match on its own.
      std::vector<Digest> mainDigests = digestsToCheck(sig->main, "-Digest-Manifest-Main-Attributes", minSdk);
      // A digest of the main section is optional, so its absence is accepted, but one that is
      // present has to match.
      if (!mainDigests.empty() && !matches(mainDigests, manifest->main.bytes)) {
        return signerFail(base::Error("the main section of META-INF/MANIFEST.MF does not match its signature file"));
      }
      for (const Section& s : sig->sections) {
        auto it = manifest->byName.find(s.name);
        if (it == manifest->byName.end()) {
          return signerFail(base::Error(base::cat(sfName, " names ", base::quote(s.name),
                                                  ", which META-INF/MANIFEST.MF lacks")));
        }
        std::vector<Digest> d = digestsToCheck(s, "-Digest", minSdk);
        if (d.empty() || !matches(d, manifest->sections[it->second].bytes)) {
          return signerFail(base::Error(base::cat("the manifest section of ", base::quote(s.name),
                                                  " does not match its signature file")));
        }
      }
    }
    V1Signer signer{std::string(base), std::move(*chain), {}};
    // Filled even when the whole manifest matched: an entry still has to be named in the .SF file
    // to count as signed by this signer.
    for (const Section& s : sig->sections) signer.signs.insert(s.name);
    signers.push_back(std::move(signer));
  }
  if (signers.empty()) return fail(base::Error("the APK has no JAR signature"));
  if (signers.size() > kMaxSigners) return fail(base::Error(base::cat("more than ", kMaxSigners, " signers")));

  // Every file outside META-INF must be listed, signed by every signer and unchanged.
  for (const ZipEntry& e : entries) {
    if (base::startsWith(e.name, "META-INF/") || base::endsWith(e.name, "/")) continue;
    auto it = manifest->byName.find(e.name);
    if (it == manifest->byName.end()) {
      return fail(base::Error(base::cat(base::quote(e.name), " is not listed in META-INF/MANIFEST.MF")));
    }
    for (const V1Signer& s : signers) {
      if (!s.signs.count(e.name)) {
        return fail(base::Error(base::cat(base::quote(e.name), " is not signed by signer ", s.name)));
      }
    }
    std::vector<Digest> d = digestsToCheck(manifest->sections[it->second], "-Digest", minSdk);
    // matches() would also refuse an empty list, but the message would then wrongly say that the
    // file was changed.
    if (d.empty()) return fail(base::Error(base::cat(base::quote(e.name), " has no supported digest")));
    base::Result<std::string> data = readEntry(apk, layout, e);
    if (!data.ok()) return fail(data.error());
    if (!matches(d, *data)) {
      return fail(base::Error(base::cat(base::quote(e.name), " was changed after signing (its digest differs)")));
    }
  }
  // The reverse direction: the loop above finds files that were added or changed, and this one
  // finds files that were removed. It covers listed META-INF files too, which the loop above
  // skips.
  for (const Section& s : manifest->sections) {
    if (!byName.count(s.name)) {
      return fail(base::Error(base::cat("META-INF/MANIFEST.MF lists ", base::quote(s.name), ", which the APK lacks")));
    }
  }
  std::vector<Chain> out;
  for (V1Signer& s : signers) out.push_back(std::move(s.chain));
  return out;
}

}  // namespace crypto::apk
