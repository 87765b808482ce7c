// The APK Signing Block and its v2 and v3 signatures.
#include <openssl/rsa.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "crypto/apk_ber.hpp"
#include "crypto/apk_bytes.hpp"
#include "crypto/apk_openssl.hpp"
#include "crypto/apk_schemes.hpp"

namespace crypto::apk {

namespace {

// These 16 bytes must sit directly before the central directory. Without them findSigningBlock
// reports that the APK has no block, which is not an error.
constexpr std::string_view kBlockMagic = "APK Sig Block 42";
// The stored size counts everything after the leading size field, so even a block without entries
// has the trailing size (8) and the magic (16).
constexpr std::uint64_t kMinBlockSize = 24;
// Leaves room to add the 8 bytes of the leading size field and still stay within a signed 32-bit
// value.
constexpr std::uint64_t kMaxBlockSize = 0x7fffffff - 8;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;  // chunked digests
constexpr std::size_t kPageSize = 4096;                   // verity tree pages
constexpr std::size_t kMaxLineage = 64;                   // certificates in one proof of rotation

constexpr std::uint32_t kAttrStrippingProtection = 0xbeeff00d;
constexpr std::uint32_t kAttrProofOfRotation = 0x3ba06f8c;
constexpr std::uint32_t kAttrRotationMinSdk = 0x559f8b02;  // v3: the v3.1 block's first level
constexpr std::uint32_t kAttrRotationOnDevRelease = 0xc2a6b3ba;  // v3.1: targets a preview
constexpr std::uint32_t kLineageVersion = 1;

// One signature algorithm: `minSdk` is the first platform that checks it, `content` the digest of
// the APK it goes with, and `md` the hash used for the signature itself. `saltLen` is read only
// when `pss` is set.
struct SigAlg {
  std::uint32_t id;
  int minSdk;
  DigestKind content;
  int keyType;
  const EVP_MD* (*md)();
  bool pss;
  int saltLen;
};

// The verity entries start at the first v3 platform and the others at the first v2 platform.
// verifySigner groups signatures by that level, so a changed `minSdk` changes which signatures get
// verified.
const std::array<SigAlg, 10> kAlgs{{
    {0x0101, kFirstV2Sdk, DigestKind::chunkedSha256, EVP_PKEY_RSA, EVP_sha256, true, 32},
    {0x0102, kFirstV2Sdk, DigestKind::chunkedSha512, EVP_PKEY_RSA, EVP_sha512, true, 64},
    {0x0103, kFirstV2Sdk, DigestKind::chunkedSha256, EVP_PKEY_RSA, EVP_sha256, false, 0},
    {0x0104, kFirstV2Sdk, DigestKind::chunkedSha512, EVP_PKEY_RSA, EVP_sha512, false, 0},
    {0x0201, kFirstV2Sdk, DigestKind::chunkedSha256, EVP_PKEY_EC, EVP_sha256, false, 0},
    {0x0202, kFirstV2Sdk, DigestKind::chunkedSha512, EVP_PKEY_EC, EVP_sha512, false, 0},
    {0x0301, kFirstV2Sdk, DigestKind::chunkedSha256, EVP_PKEY_DSA, EVP_sha256, false, 0},
    {0x0421, kFirstV3Sdk, DigestKind::veritySha256, EVP_PKEY_RSA, EVP_sha256, false, 0},
    {0x0423, kFirstV3Sdk, DigestKind::veritySha256, EVP_PKEY_EC, EVP_sha256, false, 0},
    {0x0425, kFirstV3Sdk, DigestKind::veritySha256, EVP_PKEY_DSA, EVP_sha256, false, 0},
}};

// Returns null for an unknown id. verifySigner skips such a signature, while readLineage refuses
// the whole proof.
const SigAlg* findAlg(std::uint32_t id) {
  for (const SigAlg& a : kAlgs) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Which of two content digests is the stronger: SHA-512 over verity over SHA-256.
int strength(DigestKind k) {
  // Only the order of these numbers matters, and it must stay strict between kinds: verifySigner
  // replaces its pick only when the new one is greater.
  switch (k) {
    case DigestKind::chunkedSha512: return 3;
    case DigestKind::veritySha256: return 2;
    case DigestKind::chunkedSha256: return 1;
  }
  return 0;
}

bool verifySignature(EVP_PKEY* key, const SigAlg& alg, std::string_view data, std::string_view sig) {
  // The key comes from the APK and the algorithm from the signature record, so the two must agree
  // before OpenSSL is asked to verify anything.
  if (EVP_PKEY_get_base_id(key) != alg.keyType) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, alg.md(), nullptr, key) == 1;
  if (ok && alg.pss) {
    // PSS parameters are not part of the signature bytes, so padding, mask hash and salt length
    // must all be set before verifying. `pctx` belongs to `ctx` and must not be freed here.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, alg.md()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, alg.saltLen) == 1;
  }
  // EVP_DigestVerify returns 0 for a wrong signature and may return a negative value on other
  // errors, so only 1 counts as success.
  ok = ok && EVP_DigestVerify(ctx.get(), uc(sig), sig.size(), uc(data), data.size()) == 1;
  // A failed check leaves entries in the thread's OpenSSL error queue, where later code could
  // mistake them for its own.
  ERR_clear_error();
  return ok;
}

// A sequence of length-prefixed items, each handed to `each`; false when the framing is broken.
template <class F>
bool forEachPrefixed(std::string_view seq, F&& each) {
  Cursor c(seq);
  while (!c.empty()) {
    std::optional<std::string_view> item = c.prefixed();
    // A callback that returns false ends the walk and makes the result false too, which callers
    // use to reject an item or cap the count. An empty sequence succeeds without a call, so
    // callers that need an item must test for it themselves.
    if (!item || !each(*item)) return false;
  }
  return true;
}

// `bytes` is a view into the block that was parsed and must not outlive it.
struct Record {
  std::uint32_t alg;
  std::string_view bytes;
};

// "algorithm id, length-prefixed bytes" records, as signatures and digests are written.
std::optional<std::vector<Record>> readRecords(std::string_view seq) {
  std::vector<Record> out;
  bool ok = forEachPrefixed(seq, [&](std::string_view item) {
    Cursor c(item);
    std::optional<std::uint32_t> alg = c.u32();
    std::optional<std::string_view> bytes = c.prefixed();
    if (!alg || !bytes) return false;
    out.push_back({*alg, *bytes});
    // The test runs after the append, so 64 records pass and the 65th makes the whole list fail.
    return out.size() <= 64;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::string algName(std::uint32_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  // Prints the low 16 bits as four digits, high nibble first: 0x0103 gives 0, 1, 0, 3. The ids in
  // kAlgs all fit.
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(id >> shift) & 15];
  return out;
}

// The v3 proof of rotation: certificates oldest first, each node signed by the key
// of the one before it.
base::Result<Chain> readLineage(std::string_view value) {
  auto bad = [](std::string_view what) { return base::Error(base::cat("its proof of rotation ", what)); };
  Cursor c(value);
  std::optional<std::uint32_t> version = c.u32();
  if (!version) return bad("is cut short");
  if (*version != kLineageVersion) return bad(base::cat("has unknown version ", *version));
  Chain certs;
  // The key and algorithm carried from one node to the next. Both are unset for the first node,
  // which has no predecessor to sign it.
  Key lastKey;
  std::uint32_t lastAlg = 0;
  while (!c.empty()) {
    // Tested before the next node is read, so 64 certificates pass and a further node is refused.
    if (certs.size() >= kMaxLineage) return bad("is too long");
    std::optional<std::string_view> node = c.prefixed();
    if (!node) return bad("is malformed");
    Cursor n(*node);
    std::optional<std::string_view> signedData = n.prefixed();
    // The flags are read to keep the cursor in step and must be present, but their value plays no
    // part in the result.
    std::optional<std::uint32_t> flags = n.u32();
    std::optional<std::uint32_t> sigAlgId = n.u32();
    std::optional<std::string_view> signature = n.prefixed();
    if (!signedData || !flags || !sigAlgId || !signature) return bad("is malformed");
    Cursor s(*signedData);
    std::optional<std::string_view> certBytes = s.prefixed();
    std::optional<std::uint32_t> nextAlg = s.u32();
    if (!certBytes || !nextAlg) return bad("is malformed");
    // Node 2 is checked with the key of certificate 1, node 3 with that of certificate 2, and so
    // on. The check must come before `lastKey` and `lastAlg` are replaced below, or a node would
    // be tested against its own key.
    if (lastKey) {
      // Each node is signed by the key before it, with the algorithm that node announced (and
      // this node's signed data repeats).
      const SigAlg* alg = findAlg(lastAlg);
      if (!alg || *nextAlg != lastAlg) return bad("names a signature algorithm it was not given");
      if (!verifySignature(lastKey.get(), *alg, *signedData, *signature)) {
        // This node's certificate is not in `certs` yet, so size + 1 is its one-based position.
        return bad(base::cat("does not verify at certificate ", certs.size() + 1));
      }
    }
    Cert cert = parseCert(*certBytes);
    if (!cert) return bad("holds a malformed certificate");
    lastKey.reset(X509_get_pubkey(cert.get()));
    if (!lastKey) return bad("holds a certificate without a usable key");
    // The id outside a node's signed data announces the algorithm for the next node; the id inside
    // it must match what the previous node announced.
    lastAlg = *sigAlgId;
    certs.emplace_back(*certBytes);
  }
  if (certs.empty()) return bad("is empty");
  return certs;
}

// Builds one DER element. Contents below 128 bytes get a single length byte; longer ones get a
// byte counting the length bytes, then the length, high byte first. For 300 bytes (0x012c) the
// loop puts 2c and then 01 in front of it, giving 82 01 2c.
std::string derTlv(std::uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  out += content;
  return out;
}

// A certificate's SubjectPublicKeyInfo as the platform compares it with the signer's key: as
// stored, except that an RSA modulus written as a negative INTEGER (its leading zero byte left
// out) is re-encoded as the positive number it stands for, as the platform's key parser does.
std::optional<std::string> platformPublicKey(std::string_view certDer) {
  static constexpr std::string_view kRsaOid = "1.2.840.113549.1.1.1";
  std::string_view in = certDer;
  std::optional<ber::Tlv> cert = ber::read(in);
  if (!cert) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> parts = ber::children(cert->content);
  if (!parts || parts->empty()) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> tbs = ber::children((*parts)[0].content);
  if (!tbs) return std::nullopt;
  // In an X.509 certificate the key follows serial number, signature algorithm, issuer, validity
  // and subject, which makes it index 5, or 6 when the optional version field comes first.
  std::size_t at = !tbs->empty() && (*tbs)[0].tag == ber::kContext0 ? 6 : 5;
  if (tbs->size() <= at || (*tbs)[at].tag != ber::kSequence) return std::nullopt;
  const ber::Tlv& spki = (*tbs)[at];
  std::optional<std::vector<ber::Tlv>> key = ber::children(spki.content);
  if (!key || key->size() != 2 || (*key)[1].tag != ber::kBitString) return std::nullopt;
  std::optional<std::vector<ber::Tlv>> alg = ber::children((*key)[0].content);
  if (!alg || alg->empty() || ber::oidText((*alg)[0].content) != kRsaOid) return std::string(spki.whole);
  std::string_view bits = (*key)[1].content;
  // The first content byte of a BIT STRING counts its unused bits. A key encoding is whole bytes,
  // so anything but 0 is left as stored.
  if (bits.empty() || bits[0] != 0) return std::string(spki.whole);
  std::optional<std::vector<ber::Tlv>> rsa;
  std::string_view rsaBytes = bits.substr(1);
  std::optional<ber::Tlv> rsaSeq = ber::read(rsaBytes);
  if (rsaSeq && rsaBytes.empty()) rsa = ber::children(rsaSeq->content);
  // Re-encoding happens only for a well-formed pair whose first INTEGER has its top bit set. In
  // every other case the stored bytes are returned untouched, because the caller compares byte for
  // byte.
  if (!rsa || rsa->size() != 2 || (*rsa)[0].tag != ber::kInteger || (*rsa)[0].content.empty() ||
      !(static_cast<std::uint8_t>((*rsa)[0].content[0]) & 0x80)) {
    return std::string(spki.whole);
  }
  // A modulus starting with c5 becomes 00 c5 and so on. That is one byte longer, so each enclosing
  // element is rebuilt from the inside out to get its length right.
  std::string modulus = std::string(1, '\0') + std::string((*rsa)[0].content);
  std::string rsaKey = derTlv(ber::kSequence, derTlv(ber::kInteger, modulus) + std::string((*rsa)[1].whole));
  // The zero byte here is the BIT STRING's count of unused bits, not part of the key.
  std::string bitString = derTlv(ber::kBitString, std::string(1, '\0') + rsaKey);
  return derTlv(ber::kSequence, std::string((*key)[0].whole) + bitString);
}

// The layout a signer is parsed with. v3.1 signers share the v3 layout, so verifyBlock maps both
// blocks to `v3`.
enum class Scheme { v2, v3 };

// One signer of a v2 or v3 block; nullopt when a v3 signer lies outside the platforms asked for.
base::Result<std::optional<SchemeSigner>> verifySigner(Scheme scheme, std::string_view bytes, ContentDigests& digests,
                                                       int rangeMin, bool v3Present) {
  Cursor c(bytes);
  std::optional<std::string_view> signedData = c.prefixed();
  std::optional<std::uint32_t> outerMin, outerMax;
  // The platform range stands between the signed data and the signatures in v3 only. Reading it
  // for v2, or skipping it for v3, would shift every later field.
  if (scheme == Scheme::v3) {
    outerMin = c.u32();
    outerMax = c.u32();
  }
  std::optional<std::string_view> sigSeq = c.prefixed();
  std::optional<std::string_view> publicKey = c.prefixed();
  if (!signedData || !sigSeq || !publicKey || (scheme == Scheme::v3 && (!outerMin || !outerMax))) {
    return base::Error("it is malformed");
  }
  SchemeSigner signer;
  int rangeMax = kMaxSdk;
  if (scheme == Scheme::v3) {
    // Compared as unsigned before the casts below, so a value above kMaxSdk cannot turn into a
    // negative level.
    if (*outerMin > static_cast<std::uint32_t>(kMaxSdk) || *outerMax > static_cast<std::uint32_t>(kMaxSdk) ||
        *outerMin > *outerMax) {
      return base::Error(base::cat("its platform range ", *outerMin, " to ", *outerMax, " is invalid"));
    }
    signer.minSdk = static_cast<int>(*outerMin);
    signer.maxSdk = static_cast<int>(*outerMax);
    // Such a signer serves only platforms older than those asked for, so it is dropped before any
    // signature work, and verifyBlock leaves it out of its result.
    if (signer.maxSdk < rangeMin) return std::optional<SchemeSigner>();
    // From here on the range is the overlap of the request and the signer's own. A request from 28
    // and a signer for 30 to 32 give 30 to 32.
    rangeMin = std::max(rangeMin, signer.minSdk);
    rangeMax = signer.maxSdk;
  }

  std::optional<std::vector<Record>> signatures = readRecords(*sigSeq);
  if (!signatures) return base::Error("its signatures are malformed");
  if (signatures->empty()) return base::Error("it has no signatures");
  // The strongest known signature per first platform that checks it; every one that a
  // platform in range would check is verified.
  std::map<int, std::pair<const SigAlg*, std::string_view>> chosen;
  // With 0x0103, 0x0104 and 0x0421 present, level 24 keeps 0x0104 (strength 3 over 1) and level 28
  // keeps 0x0421, and both are verified. On equal strength the first one listed stays.
  for (const Record& r : *signatures) {
    const SigAlg* alg = findAlg(r.alg);
    if (!alg || alg->minSdk > rangeMax) continue;
    auto it = chosen.find(alg->minSdk);
    if (it == chosen.end() || strength(alg->content) > strength(it->second.first->content)) {
      chosen[alg->minSdk] = {alg, r.bytes};
    }
  }
  if (chosen.empty()) return base::Error("it has no signature with a supported algorithm");
  // The map is ordered, so its first key is the lowest level with a usable signature. A v2 signer
  // with only 0x0421 has 28 there and fails when platforms from 24 on are asked for.
  if (chosen.begin()->first > rangeMin) {
    return base::Error(base::cat("it has no signature that API level ", rangeMin, " can check"));
  }
  Key key = parsePublicKey(*publicKey);
  if (!key) return base::Error("its public key is malformed");
  // All picks must verify, not just one, since different platforms rely on different entries.
  for (const auto& [minSdk, pick] : chosen) {
    if (!verifySignature(key.get(), *pick.first, *signedData, pick.second)) {
      return base::Error(base::cat("its signature (algorithm ", algName(pick.first->id), ") does not verify"));
    }
  }

  // Only now, with the signature good, is the signed data worth reading.
  Cursor sd(*signedData);
  std::optional<std::string_view> digestSeq = sd.prefixed();
  std::optional<std::string_view> certSeq = sd.prefixed();
  std::optional<std::uint32_t> innerMin, innerMax;
  if (scheme == Scheme::v3) {
    innerMin = sd.u32();
    innerMax = sd.u32();
  }
  std::optional<std::string_view> attrSeq = sd.prefixed();
  if (!digestSeq || !certSeq || !attrSeq || (scheme == Scheme::v3 && (!innerMin || !innerMax))) {
    return base::Error("its signed data is malformed");
  }
  // Parsing here only proves that each certificate is well formed; the original DER bytes are kept
  // because later comparisons are made on them. At most 64 are accepted.
  bool certsOk = forEachPrefixed(*certSeq, [&](std::string_view der) {
    if (!parseCert(der)) return false;
    signer.certs.emplace_back(der);
    return signer.certs.size() <= 64;
  });
  if (!certsOk) return base::Error("its certificates are malformed");
  if (signer.certs.empty()) return base::Error("it has no certificate");
  // Ties the key that verified the signature to the signing certificate. Without this, a signer
  // could present someone else's certificate next to a key of its own. A certificate whose key
  // cannot be extracted gives nullopt, which compares unequal and fails as well.
  if (platformPublicKey(signer.certs[0]) != *publicKey) {
    return base::Error("its public key is not the one in its certificate");
  }
  std::optional<std::vector<Record>> stored = readRecords(*digestSeq);
  if (!stored) return base::Error("its digests are malformed");
  // The ids must match in number and order, unknown ones included. The digest list is signed and
  // the signature list is not, so this reveals a signature that was removed or added outside the
  // signed data.
  bool sameAlgs = stored->size() == signatures->size() &&
                  std::equal(stored->begin(), stored->end(), signatures->begin(),
                             [](const Record& a, const Record& b) { return a.alg == b.alg; });
  if (!sameAlgs) return base::Error("its digests and its signatures name different algorithms");
  // The range outside has already decided whether this signer applies; only this comparison shows
  // that the signer really signed it.
  if (scheme == Scheme::v3 && (*innerMin != *outerMin || *innerMax != *outerMax)) {
    return base::Error("its signed platform range differs from the one outside");
  }

  // A first pass over the framing and ids, so that the second pass can read four bytes and cut
  // them off without checking lengths again.
  bool attrsOk = forEachPrefixed(*attrSeq, [&](std::string_view attr) {
    Cursor a(attr);
    std::optional<std::uint32_t> id = a.u32();
    return id.has_value();
  });
  if (!attrsOk) return base::Error("its attributes are malformed");
  base::Error attrError;
  // The return value is ignored on purpose: the framing is known to be good, so a false here means
  // a handler stopped the walk after setting `attrError`. Attributes with other ids are passed
  // over.
  forEachPrefixed(*attrSeq, [&](std::string_view attr) {
    std::uint32_t id = le32(attr, 0);
    std::string_view value = attr.substr(4);
    if (scheme == Scheme::v2 && id == kAttrStrippingProtection) {
      Cursor v(value);
      std::optional<std::uint32_t> demanded = v.u32();
      if (demanded && *demanded == 3 && !v3Present) {
        attrError = base::Error("it says the APK also has a v3 signature, which was stripped");
        return false;
      }
    } else if (scheme == Scheme::v3 && id == kAttrProofOfRotation) {
      // readLineage never returns an empty chain, so a non-empty lineage means this attribute was
      // seen before.
      if (!signer.lineage.empty()) {
        attrError = base::Error("it has two proofs of rotation");
        return false;
      }
      base::Result<Chain> lineage = readLineage(value);
      if (!lineage.ok()) {
        attrError = lineage.error();
        return false;
      }
      // The proof's last certificate must be byte for byte the one that signs this APK, or the
      // proof would vouch for a different key.
      if (lineage->back() != signer.certs[0]) {
        attrError = base::Error("its proof of rotation does not end at its own certificate");
        return false;
      }
      signer.lineage = std::move(*lineage);
    } else if (scheme == Scheme::v3 && id == kAttrRotationMinSdk) {
      Cursor v(value);
      std::optional<std::uint32_t> level = v.u32();
      if (!level) {
        attrError = base::Error("its rotation minimum API level is cut short");
        return false;
      }
      // Only recorded here. verifyV3 compares it with the v3.1 block, which this function cannot
      // see.
      signer.rotationMinSdk = *level;
    } else if (scheme == Scheme::v3 && id == kAttrRotationOnDevRelease) {
      signer.devRelease = true;
    }
    return true;
  });
  if (attrError) return attrError;

  // The contents are hashed last, once the signature, certificate and attributes have held. Each
  // picked signature is matched to the stored digest with the same algorithm id.
  for (const auto& [minSdk, pick] : chosen) {
    const Record* mine = nullptr;
    for (const Record& r : *stored) {
      if (r.alg == pick.first->id) mine = &r;
    }
    base::Result<std::string> actual = digests.get(pick.first->content);
    if (!actual.ok()) return actual.error();
    if (!mine || mine->bytes != *actual) {
      return base::Error("the APK's contents do not match its signed digest (the file was changed after signing)");
    }
  }
  return std::optional<SchemeSigner>(std::move(signer));
}

// The v3 (or v3.1) signers' platform ranges, as written outside their signed data (each signer's
// own check later holds them equal to the signed ones), must hand over from one to the next
// without gap or overlap and reach from `from` to `until`. A v3.1 block need not start at `from`
// (the v3 block serves the platforms before it), so `startsLater` lets its first signer start
// later. Checked before any signature so that a range that leaves out the APK's platforms is
// named as such.
base::Error checkCoverage(std::string_view name, const std::vector<std::string_view>& raw, int from, int until,
                          bool startsLater) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::string_view s : raw) {
    Cursor c(s);
    std::optional<std::string_view> signedData = c.prefixed();
    std::optional<std::uint32_t> lo = c.u32();
    std::optional<std::uint32_t> hi = c.u32();
    if (!signedData || !lo || !hi) return base::Error(base::cat(name, ": a signer is malformed"));
    // Dropped ranges take no part in the gap and overlap checks, but their framing was still read,
    // so a malformed signer fails either way.
    if (*hi < static_cast<std::uint32_t>(from)) continue;  // for platforms before the APK's
    ranges.emplace_back(*lo, *hi);
  }
  // This happens when the v3.1 block takes over at or before `from`: with `from` 33 and v3.1
  // starting at 33, `until` is 32.
  if (until < from) return {};  // another block serves every platform
  if (ranges.empty()) {
    return base::Error(base::cat(name, ": no signer covers API level ", from, " and later"));
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // 28 to 32 followed by 33 to kMaxSdk passes, as 33 is 32 + 1; a next range starting at 32
    // overlaps and one starting at 34 leaves a gap. The first test refuses anything after a range
    // without an upper bound, before 1 is added to it.
    if (ranges[i - 1].second >= static_cast<std::uint32_t>(kMaxSdk) || ranges[i].first != ranges[i - 1].second + 1) {
      return base::Error(base::cat(name, ": the signers' API level ranges overlap or leave a gap after ",
                                   ranges[i - 1].second));
    }
  }
  // The neighbours are known to join up by now, so the two outer ends decide the coverage. The
  // ranges may extend beyond both `from` and `until`.
  if ((!startsLater && ranges.front().first > static_cast<std::uint32_t>(from)) ||
      ranges.back().second < static_cast<std::uint32_t>(until)) {
    return base::Error(base::cat(name, ": the signers cover API levels ", ranges.front().first, " to ",
                                 ranges.back().second, ", not ", from,
                                 until == kMaxSdk ? std::string(" and later") : base::cat(" to ", until)));
  }
  return {};
}

// Which block is being read. Unlike Scheme it separates v3 from v3.1, which differ in their name
// in messages and in whether their first signer may start later than asked.
enum class Block { v2, v3, v31 };

base::Result<std::vector<SchemeSigner>> verifyBlock(Block kind, std::string_view block, ContentDigests& digests,
                                                    int rangeMin, int until, bool v3Present) {
  const char* name = kind == Block::v2   ? "APK Signature Scheme v2"
                     : kind == Block::v3 ? "APK Signature Scheme v3"
                                         : "APK Signature Scheme v3.1";
  Scheme scheme = kind == Block::v2 ? Scheme::v2 : Scheme::v3;
  Cursor c(block);
  std::optional<std::string_view> seq = c.prefixed();
  if (!seq) return base::Error(base::cat(name, ": the block is malformed"));
  // The signers are collected before any is verified, because the count limit and the coverage
  // check need the whole list.
  std::vector<std::string_view> raw;
  if (!forEachPrefixed(*seq, [&](std::string_view s) {
        raw.push_back(s);
        return true;
      })) {
    return base::Error(base::cat(name, ": the list of signers is malformed"));
  }
  if (raw.empty()) return base::Error(base::cat(name, ": no signers"));
  if (raw.size() > kMaxSigners) return base::Error(base::cat(name, ": more than ", kMaxSigners, " signers"));
  if (scheme == Scheme::v3) {
    if (base::Error e = checkCoverage(name, raw, rangeMin, until, kind == Block::v31)) return e;
  }
  std::vector<SchemeSigner> signers;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    base::Result<std::optional<SchemeSigner>> s = verifySigner(scheme, raw[i], digests, rangeMin, v3Present);
    // Signers are numbered from 1 in the order of the block, counting those that get skipped.
    if (!s.ok()) return base::Error::wrap(base::cat(name, ": signer ", i + 1), s.error());
    if (*s) signers.push_back(std::move(**s));
  }
  // verifyV3 takes the front v3.1 signer as the one with the lowest level, so this order is
  // required. v2 signers have no range and keep the block's order.
  if (scheme == Scheme::v3) {
    std::sort(signers.begin(), signers.end(),
              [](const SchemeSigner& a, const SchemeSigner& b) { return a.minSdk < b.minSdk; });
  }
  return signers;
}

// The lowest platform level of any v3.1 signer, read from outside the signed data; nullopt when
// the block cannot be read (its own check names the fault).
std::optional<int> lowestLevel(std::string_view block) {
  Cursor c(block);
  std::optional<std::string_view> seq = c.prefixed();
  if (!seq) return std::nullopt;
  std::optional<int> lowest;
  bool ok = forEachPrefixed(*seq, [&](std::string_view s) {
    Cursor sc(s);
    std::optional<std::string_view> signedData = sc.prefixed();
    std::optional<std::uint32_t> lo = sc.u32();
    if (!signedData || !lo || *lo > static_cast<std::uint32_t>(kMaxSdk)) return false;
    // Considers every signer in the block, also those verifySigner skips as too old for the
    // request. An empty list gives nullopt.
    if (!lowest || static_cast<int>(*lo) < *lowest) lowest = static_cast<int>(*lo);
    return true;
  });
  if (!ok) return std::nullopt;
  return lowest;
}

}  // namespace

base::Result<std::optional<SigningBlock>> findSigningBlock(std::string_view apk, const ZipLayout& layout) {
  std::uint64_t cd = layout.cdOffset;
  // 32 is the smallest whole block: 8 bytes of leading size plus the minimum of 24. This also
  // keeps the subtractions here and below from wrapping.
  if (cd < 32 || apk.substr(cd - 16, 16) != kBlockMagic) return std::optional<SigningBlock>();
  std::uint64_t size = le64(apk, cd - 24);
  // The upper bound is tested before 8 is added, so the sum cannot overflow, and the last test
  // keeps the block's start inside the file.
  if (size < kMinBlockSize || size > kMaxBlockSize || size + 8 > cd) {
    return base::Error(base::cat("the APK Signing Block's size ", size, " is out of range"));
  }
  SigningBlock block;
  // The leading size field is not counted in `size`. With the minimum of 24 the block starts at cd
  // - 32 and holds no entries.
  block.start = cd - (size + 8);
  if (le64(apk, block.start) != size) {
    return base::Error("the APK Signing Block's two sizes differ");
  }
  // What is left between the leading size and the trailing size with the magic: `size` less 8 and
  // 16.
  std::string_view pairs = apk.substr(block.start + 8, size - 8 - 16);
  Cursor c(pairs);
  for (int i = 1; !c.empty(); ++i) {
    std::optional<std::uint64_t> len = c.u64();
    // An entry's length covers its 4-byte id and its value, so less than 4 cannot hold an id. The
    // comparison with what is left comes before the cast and makes the read that follows certain
    // to succeed.
    if (!len || *len < 4 || *len > c.left()) {
      return base::Error(base::cat("the APK Signing Block's entry ", i, " is malformed"));
    }
    std::string_view pair = *c.bytes(static_cast<std::size_t>(*len));
    std::uint32_t id = le32(pair, 0);
    // The values are views into `apk`, without the id, and are valid only as long as its bytes
    // are. Entries with other ids are passed over.
    if (id == kV2BlockId) block.v2 = pair.substr(4);
    if (id == kV3BlockId) block.v3 = pair.substr(4);
    if (id == kV31BlockId) block.v31 = pair.substr(4);
  }
  return std::optional<SigningBlock>(block);
}

// Splits the APK into what comes before the signing block, the central directory and the end
// record. The block itself is left out, since it holds the signatures and could not sign its own
// bytes.
ContentDigests::ContentDigests(std::string_view apk, const ZipLayout& layout, std::uint64_t blockStart)
    : eocd_(apk.substr(layout.eocdOffset)) {
  sections_[0] = apk.substr(0, blockStart);
  sections_[1] = apk.substr(layout.cdOffset, layout.cdSize);
  // The end record is signed as if the central directory started where the block does.
  for (int i = 0; i < 4; ++i) eocd_[16 + i] = static_cast<char>((blockStart >> (8 * i)) & 0xff);
  // This is a view into `eocd_`, so that string must not be reassigned or resized afterwards.
  sections_[2] = eocd_;
}

namespace {

std::string le32Bytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// Chunks are independent, so a large APK's are hashed on a few threads at once: verifying then
// takes less time than hashing the file once. Small APKs stay on the caller's thread.
constexpr std::size_t kParallelFromBytes = std::size_t{4} << 20;
// Includes the calling thread, which hashes the first share itself.
constexpr unsigned kMaxHashThreads = 4;

base::Result<std::string> chunked(const std::array<std::string_view, 3>& sections, const EVP_MD* md) {
  std::vector<std::string_view> chunks;
  std::size_t total = 0;
  for (std::string_view s : sections) {
    // Each section is cut on its own, so no chunk spans two sections and the last one of each may
    // be short. Sections of 2.5 MiB, 100 KiB and 22 bytes give 3 + 1 + 1 = 5 chunks; an empty
    // section gives none.
    for (std::size_t at = 0; at < s.size(); at += kChunkSize) chunks.push_back(s.substr(at, kChunkSize));
    total += s.size();
  }
  const std::size_t mdSize = static_cast<std::size_t>(EVP_MD_get_size(md));
  // Sized up front so that each chunk has a fixed slot. The threads write to separate parts
  // without a lock, and the digests end up in chunk order whichever thread finishes first.
  std::string chunkDigests(chunks.size() * mdSize, '\0');
  // Hashes chunks [first, last) into their slots; false on an OpenSSL failure.
  auto hashRange = [&](std::size_t first, std::size_t last) {
    // Each call has its own context, because a digest context cannot be shared by threads running
    // at once.
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    for (std::size_t i = first; i < last; ++i) {
      // Every chunk is hashed behind the byte 0xa5 and its length in four bytes, low byte first;
      // the top-level hash below starts with 0x5a instead.
      unsigned char head[5] = {0xa5};
      std::string len = le32Bytes(static_cast<std::uint32_t>(chunks[i].size()));
      std::copy(len.begin(), len.end(), head + 1);
      unsigned int n = 0;
      if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), head, 5) != 1 ||
          EVP_DigestUpdate(ctx.get(), chunks[i].data(), chunks[i].size()) != 1 ||
          EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(chunkDigests.data() + i * mdSize), &n) != 1 ||
          n != mdSize) {
        return false;
      }
    }
    return true;
  };
  unsigned threads = 1;
  if (total >= kParallelFromBytes) {
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashThreads);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, chunks.size()));
  }
  bool ok = true;
  if (threads <= 1) {
    ok = hashRange(0, chunks.size());
  } else {
    // Chars rather than bools, because std::vector<bool> packs its elements into shared bytes and
    // two threads setting neighbours would race.
    std::vector<char> done(threads, 0);
    {
      std::vector<std::jthread> workers;
      for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back([&, t] {
          // The bounds are rounded down the same way on both sides, so the shares meet exactly.
          // Ten chunks on four threads split into 0 to 2, 2 to 5, 5 to 7 and 7 to 10, each end
          // exclusive.
          done[t] = hashRange(chunks.size() * t / threads, chunks.size() * (t + 1) / threads) ? 1 : 0;
        });
      }
      done[0] = hashRange(0, chunks.size() / threads) ? 1 : 0;
    }  // joins the workers
    ok = std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
  }
  if (!ok) return base::Error("the APK's digest could not be computed");
  // The final hash covers the marker, the number of chunks and then all chunk digests in order.
  std::string top = "\x5a" + le32Bytes(static_cast<std::uint32_t>(chunks.size())) + chunkDigests;
  std::string result = digestOf(md, top);
  if (result.empty()) return base::Error("the APK's digest could not be computed");
  return result;
}

// SHA-256 Merkle tree over 4 KiB pages, each hash salted with eight zero bytes.
base::Result<std::string> verity(const std::array<std::string_view, 3>& sections) {
  static constexpr unsigned char kSalt[8] = {};
  MdCtx ctx(EVP_MD_CTX_new());
  const EVP_MD* md = EVP_sha256();
  bool ok = true;
  auto hashPage = [&](const char* page, std::string& out) {
    unsigned char digest[32];
    unsigned int n = 0;
    // `ok` stays false after the first failure and later calls skip the hashing, but they still
    // append 32 bytes so the tree keeps its shape. The result is discarded at the end in that
    // case.
    ok = ok && EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1 && EVP_DigestUpdate(ctx.get(), kSalt, 8) == 1 &&
         EVP_DigestUpdate(ctx.get(), page, kPageSize) == 1 && EVP_DigestFinal_ex(ctx.get(), digest, &n) == 1;
    out.append(reinterpret_cast<char*>(digest), 32);
  };
  std::string level;
  std::uint64_t total = 0;
  std::string page;  // a page that spans a section boundary, or the last one
  page.reserve(kPageSize);
  for (std::string_view s : sections) {
    total += s.size();
    std::size_t at = 0;
    // Unlike the chunked digests, the sections here form one continuous stream, so a partly filled
    // page is first topped up from the next section. If that section is too short to fill it, the
    // page simply waits for the one after.
    if (!page.empty()) {
      std::size_t take = std::min(kPageSize - page.size(), s.size());
      page.append(s.substr(0, take));
      at = take;
      if (page.size() == kPageSize) {
        hashPage(page.data(), level);
        page.clear();
      }
    }
    for (; s.size() - at >= kPageSize; at += kPageSize) hashPage(s.data() + at, level);
    page.append(s.substr(at));
  }
  if (!page.empty()) {
    // Only the hashed page is padded; `total` keeps the unpadded length.
    page.resize(kPageSize, '\0');
    hashPage(page.data(), level);
  }
  // Pad each level to whole pages and hash it again until one page remains.
  for (;;) {
    // 300 pages give 9600 bytes of digests, padded to 12288, which is 3 pages. Those give 96
    // bytes, padded to one page, and the loop ends with that page still to be hashed into the
    // root.
    level.resize((level.size() + kPageSize - 1) / kPageSize * kPageSize, '\0');
    if (level.empty()) level.resize(kPageSize, '\0');
    if (level.size() == kPageSize) break;
    std::string next;
    for (std::size_t at = 0; at < level.size(); at += kPageSize) hashPage(level.data() + at, next);
    level = std::move(next);
  }
  std::string root;
  hashPage(level.data(), root);
  if (!ok) return base::Error("the APK's digest could not be computed");
  std::string len(8, '\0');
  // The tree pads with zeros, so the real length is appended, low byte first. The result is 40
  // bytes: the root's 32 and these 8.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<char>((total >> (8 * i)) & 0xff);
  return root + len;
}

}  // namespace

base::Result<std::string> ContentDigests::get(DigestKind kind) {
  // The enumerator's value is the index, so DigestKind must keep counting from 0 and `done_` must
  // have a slot for each kind. Failures are kept too and returned again without another attempt.
  auto& slot = done_[static_cast<std::size_t>(kind)];
  if (!slot) {
    switch (kind) {
      case DigestKind::chunkedSha256: slot = chunked(sections_, EVP_sha256()); break;
      case DigestKind::chunkedSha512: slot = chunked(sections_, EVP_sha512()); break;
      case DigestKind::veritySha256:
        if (sections_[0].size() % kPageSize != 0) {
          slot = base::Result<std::string>(
              base::Error("the APK's verity digest needs its contents aligned to 4096 bytes, and they are not"));
        } else {
          slot = verity(sections_);
        }
        break;
    }
  }
  return *slot;
}

base::Result<std::vector<SchemeSigner>> verifyV2(std::string_view block, ContentDigests& digests, int minSdk,
                                                 bool v3Present) {
  // v2 signers carry no platform range, so the upper bound is open and verifyBlock runs no
  // coverage check for them.
  return verifyBlock(Block::v2, block, digests, std::max(minSdk, kFirstV2Sdk), kMaxSdk, v3Present);
}

base::Result<RotatingSigners> verifyV3(std::optional<std::string_view> v3, std::optional<std::string_view> v31,
                                       ContentDigests& digests, int minSdk) {
  RotatingSigners out;
  if (!v3) {
    // A v3.1 block is written beside the v3 block that signs for the platforms before it.
    return base::Error("APK Signature Scheme v3.1: the APK has no APK Signature Scheme v3 block beside it");
  }
  const int v3From = std::max(minSdk, kFirstV3Sdk);
  // The first platform that takes a v3.1 signer: none before 33, which is the first to read the
  // block; a signer meant for a preview of its first level is skipped by that level's release.
  int v31Start = kMaxSdk;
  std::optional<int> rotationMin;  // what a v3 signer's rotation attribute must name
  if (v31) {
    // The v3.1 block goes first because the level at which it takes over decides how far the v3
    // signers have to reach.
    base::Result<std::vector<SchemeSigner>> r =
        verifyBlock(Block::v31, *v31, digests, std::max(minSdk, kFirstV31Sdk), kMaxSdk, true);
    if (!r.ok()) return r.error();
    out.v31 = std::move(*r);
    // Taken from the whole block rather than from `out.v31`, which lacks signers too old for
    // `minSdk`. With signers for 33 to 34 and for 35 on, and `minSdk` 35, the first result starts
    // at 35 but the promise to compare is 33.
    rotationMin = lowestLevel(*v31);
    if (!out.v31.empty()) {
      const SchemeSigner& first = out.v31.front();
      v31Start = std::max({first.minSdk, kFirstV31Sdk, minSdk});
      // A preview signer that starts at 34 leaves the release of 34 to the v3 block, so v3.1 takes
      // over at 35 and v3 must cover up to 34.
      if (first.devRelease && first.minSdk >= kFirstV31Sdk && v31Start == first.minSdk && v31Start < kMaxSdk) {
        ++v31Start;
      }
    }
  }
  // kMaxSdk stands for no v3.1 signer in use, so v3 must serve every level. Otherwise it must
  // reach the level just before, such as 32 when v3.1 starts at 33.
  const int v3Until = v31Start == kMaxSdk ? kMaxSdk : v31Start - 1;
  base::Result<std::vector<SchemeSigner>> r = verifyBlock(Block::v3, *v3, digests, v3From, v3Until, true);
  if (!r.ok()) return r.error();
  out.v3 = std::move(*r);
  // A v3 signer that a platform from 33 on still uses promises the v3.1 block's first level:
  // that block stripped, or its levels changed, is refused there.
  const int readsPromise = std::max(v3From, kFirstV31Sdk);
  for (std::size_t i = 0; i < out.v3.size(); ++i) {
    const SchemeSigner& s = out.v3[i];
    // The promise counts only if some level from 33 on still falls to the v3 signers. If v3.1
    // takes over at 33, `v3Until` is 32 and nothing is compared; without a v3.1 block `v3Until` is
    // kMaxSdk, and a signer reaching 33 that names a level is then refused below.
    if (!s.rotationMinSdk || s.maxSdk < readsPromise || s.minSdk > v3Until || readsPromise > v3Until) continue;
    if (!rotationMin) {
      return base::Error(base::cat("APK Signature Scheme v3: a signer expects a v3.1 block for API level ",
                                   *s.rotationMinSdk, " and later, and the APK has none (it was stripped)"));
    }
    if (static_cast<int>(*s.rotationMinSdk) != *rotationMin) {
      return base::Error(base::cat("APK Signature Scheme v3: a signer expects a v3.1 block from API level ",
                                   *s.rotationMinSdk, ", and the v3.1 block starts at ", *rotationMin));
    }
  }
  return out;
}

}  // namespace crypto::apk
