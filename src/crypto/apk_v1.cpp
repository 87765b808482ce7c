// The v1 scheme: JAR signing (META-INF/MANIFEST.MF, one .SF and one PKCS#7 block per signer).
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>

#include "base/text.hpp"
#include "crypto/apk_openssl.hpp"
#include "crypto/apk_schemes.hpp"

namespace crypto::apk {

namespace {

constexpr std::string_view kManifestName = "META-INF/MANIFEST.MF";
// That is 64 * 1,048,576 = 67,108,864 bytes. verifyV1 passes this limit to readEntry for the
// metadata files only, not for the entries whose digests it checks.
constexpr std::uint64_t kMaxMetaBytes = std::uint64_t{64} << 20;  // one manifest, .SF or block file
// Counts the signing certificate too, so chainOf follows at most 15 issuers.
constexpr std::size_t kMaxChain = 16;
constexpr int kFirstSha2Sdk = 18;          // SHA-2 digests and ECDSA in JAR signatures
constexpr int kFirstSignedAttrsSdk = 19;   // PKCS#7 signed attributes
constexpr int kFirstDsaSha2Sdk = 21;

// One section of a manifest or signature file: its attributes (names lowercased) and its
// exact bytes, blank line included, which the digests of the other file cover.
struct Section {
  std::string name;
  std::map<std::string, std::string> attrs;
  // A view into the text given to parseManifest, so that text must stay alive and unmoved for as
  // long as the section's digests are checked.
  std::string_view bytes;
};

// byName gives a section's index in sections, so entries are found by name while sections keeps
// the order of the file. The main section has no name and is not in either.
struct ManifestFile {
  Section main;
  std::vector<Section> sections;
  std::map<std::string, std::size_t, std::less<>> byName;
};

// Splits the text at blank lines. The first section becomes main even when it is empty, and a
// later one with any lines needs a Name that no earlier section used. With CR LF line ends,
// "Manifest-Version: 1.0" and its blank line make a main section of 21 + 2 + 2 = 25 bytes, and a
// following "Name: a.txt" starts section 0.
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
      // Accepts CR LF, LF or a lone CR as one line end. Counted as two ends, CR LF would leave an
      // empty line after each attribute and close the section too early.
      if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
      at = next;
      // The position has already moved past the blank line, so that line is part of the section's
      // bytes and of any digest over them.
      if (line.empty()) break;
      any = true;
      // Long values are wrapped: "Name: res/very" followed by " long.xml" joins to
      // "res/verylong.xml", with just the one leading space dropped.
      if (line[0] == ' ') {
        if (lastName.empty()) return bad("a continuation line follows no attribute");
        s.attrs[lastName] += line.substr(1);
        continue;
      }
      // Splits at the first colon and space, so a value may contain that pair itself: "Name: a: b"
      // has the value "a: b".
      std::size_t colon = line.find(": ");
      if (colon == std::string_view::npos || colon == 0) return bad("a line is not \"Name: value\"");
      lastName = base::toLower(line.substr(0, colon));
      // An attribute repeated within a section keeps its last value.
      s.attrs[lastName] = std::string(line.substr(colon + 2));
    }
    s.bytes = text.substr(start, at - start);
    if (first) {
      out.main = std::move(s);
      first = false;
      continue;
    }
    // Extra blank lines between sections or at the end of the text yield a section without lines,
    // which is skipped instead of being refused for lacking a Name.
    if (!any) continue;
    auto name = s.attrs.find("name");
    if (name == s.attrs.end()) return bad("a section has no Name");
    s.name = name->second;
    // The index can hold one section per name, so with two of them the digests of one would never
    // be looked at.
    if (out.byName.count(s.name)) return bad(base::cat("two sections name ", base::quote(s.name)));
    out.byName.emplace(s.name, out.sections.size());
    out.sections.push_back(std::move(s));
  }
  return out;
}

struct Digest {
  const EVP_MD* md;
  std::string expected;  // Base64 as written
};

// Returns null for an unknown name, which digestsToCheck skips. The SHA-1 spellings all give the
// same EVP_MD pointer, so duplicates can be found by comparing pointers.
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
    for (const Digest& d : out) {
      if (d.md == md) return;
    }
    out.push_back({md, base::trimSpace(value)});
  };
  // Example with SHA1-Digest and SHA-256-Digest present and no Digest-Algorithms: at minSdk 16
  // this part picks SHA1 from the default list and the loop below adds SHA-256, so both must
  // match. At minSdk 21 only SHA-256 is returned.
  if (minSdk < kFirstSha2Sdk) {
    auto algs = s.attrs.find("digest-algorithms");
    std::string list = algs == s.attrs.end() ? "SHA SHA1" : algs->second;
    for (const std::string& alg : base::split(base::trimSpace(list), " ")) {
      // The key is built in lower case because parseManifest stores names that way: "SHA-256" with
      // the suffix "-Digest-Manifest" looks up "sha-256-digest-manifest".
      auto v = s.attrs.find(base::toLower(alg + std::string(suffix)));
      const EVP_MD* md = mdForName(alg);
      if (v == s.attrs.end() || !md) continue;
      add(md, v->second);
      break;
    }
  }
  // Ordered from strongest to weakest, and the break stops at the first one present, so this loop
  // adds at most one digest.
  for (std::string_view alg : {"SHA-512", "SHA-384", "SHA-256", "SHA1", "SHA-1"}) {
    auto v = s.attrs.find(base::toLower(std::string(alg) + std::string(suffix)));
    if (v == s.attrs.end()) continue;
    add(mdForName(alg), v->second);
    break;
  }
  return out;
}

std::string base64(std::string_view raw) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL, hence the extra byte. A 20-byte SHA-1 digest gets 4 * 7 + 1 = 29 bytes, and the
  // resize below leaves 28.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), uc(raw), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// All the digests must agree, not just one. An empty list is no match, so data without a usable
// digest cannot pass by default.
bool matches(const std::vector<Digest>& digests, std::string_view data) {
  for (const Digest& d : digests) {
    if (base64(digestOf(d.md, data)) != d.expected) return false;
  }
  return !digests.empty();
}

// Gives the plain public key algorithm, which a SignerInfo may name as its signature algorithm in
// place of a combined one such as sha256WithRSAEncryption. Other key types give NID_undef.
int keyNid(int keyType) {
  switch (keyType) {
    case EVP_PKEY_RSA: return NID_rsaEncryption;
    case EVP_PKEY_DSA: return NID_dsa;
    case EVP_PKEY_EC: return NID_X9_62_id_ecPublicKey;
  }
  return NID_undef;
}

// Whether every platform from minSdk on accepts this digest with this kind of key.
base::Error algorithmSupported(int digestNid, int keyType, int minSdk) {
  bool sha1 = digestNid == NID_sha1;
  bool sha2 = digestNid == NID_sha224 || digestNid == NID_sha256 || digestNid == NID_sha384 || digestNid == NID_sha512;
  if (!sha1 && !sha2) return base::Error("its digest algorithm is not supported");
  // The lowest API level that takes the pair, with 0 for no limit. RSA with SHA-256 gives 18, so
  // minSdk 16 is refused; EC needs 18 even with SHA-1. Success returns an empty Error, which the
  // caller's if reads as false.
  int needs = 0;
  switch (keyType) {
    case EVP_PKEY_RSA: needs = sha1 ? 0 : kFirstSha2Sdk; break;
    case EVP_PKEY_EC: needs = kFirstSha2Sdk; break;
    case EVP_PKEY_DSA:
      if (digestNid == NID_sha384 || digestNid == NID_sha512) return base::Error("DSA with SHA-384 or SHA-512 is not supported");
      needs = sha1 ? 0 : kFirstDsaSha2Sdk;
      break;
    default: return base::Error("its key type is not supported");
  }
  if (minSdk < needs) {
    return base::Error(base::cat("its algorithm (", OBJ_nid2sn(digestNid), " with ", OBJ_nid2sn(keyNid(keyType)),
                                 ") needs API level ", needs, " but the APK runs from API level ", minSdk));
  }
  return {};
}

// The signing certificate and the issuers found among the block's certificates.
Chain chainOf(X509* signer, STACK_OF(X509) * certs) {
  // The signer goes first, and verifyApk relies on that when it compares the front certificates of
  // two schemes. The walk ends at a certificate whose subject equals its issuer, at an issuer the
  // block does not hold, or at kMaxChain.
  Chain chain{certDer(signer)};
  X509* cur = signer;
  while (chain.size() < kMaxChain && X509_NAME_cmp(X509_get_subject_name(cur), X509_get_issuer_name(cur)) != 0) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* c = sk_X509_value(certs, i);
      // There is no break, so if several certificates bear the issuer's name, the last one is
      // taken.
      if (X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(cur)) == 0) issuer = c;
    }
    if (!issuer) break;
    std::string der = certDer(issuer);
    // Certificates that name each other as issuer would go round in a circle, so a repeated one
    // ends the walk.
    if (std::find(chain.begin(), chain.end(), der) != chain.end()) break;
    chain.push_back(std::move(der));
    cur = issuer;
  }
  return chain;
}

// Checks one SignerInfo against the .SF bytes and returns its chain. Certificate, algorithm and
// key usage come first, then the signed attributes if there are any, and last the signature
// itself. The certificate and key are borrowed from p7, which therefore has to outlive the call.
base::Result<Chain> verifySignerInfo(PKCS7* p7, PKCS7_SIGNER_INFO* si, std::string_view sf, int minSdk) {
  STACK_OF(X509)* certs = p7->d.sign->cert;
  X509* cert = certs ? X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer,
                                                       si->issuer_and_serial->serial)
                     : nullptr;
  if (!cert) return base::Error("its signing certificate is not in the block");
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return base::Error("its signing certificate has no usable key");
  int keyType = EVP_PKEY_get_base_id(key);
  int digestNid = OBJ_obj2nid(si->digest_alg->algorithm);
  int sigNid = OBJ_obj2nid(si->digest_enc_alg->algorithm);
  int sigDigest = NID_undef, sigKey = sigNid;
  // Splits a combined algorithm into digest and key: sha256WithRSAEncryption gives NID_sha256 and
  // NID_rsaEncryption. An identifier OpenSSL cannot split leaves sigKey equal to sigNid, which the
  // next test refuses.
  if (sigNid != keyNid(keyType)) OBJ_find_sigid_algs(sigNid, &sigDigest, &sigKey);
  // A digest named by the combined algorithm must agree with digest_alg, because the verification
  // below takes its digest from digest_alg alone.
  if (sigKey != keyNid(keyType) || (sigDigest != NID_undef && sigDigest != digestNid)) {
    return base::Error("its signature algorithm does not fit its key");
  }
  if (base::Error e = algorithmSupported(digestNid, keyType, minSdk)) return e;
  X509_check_purpose(cert, -1, 0);  // fills in the extension flags read below
  if (X509_get_extension_flags(cert) & EXFLAG_CRITICAL) {
    return base::Error("its signing certificate has an unsupported critical extension");
  }
  std::uint32_t usage = X509_get_key_usage(cert);
  // X509_get_key_usage returns UINT32_MAX if the certificate has no key usage extension, and such
  // a certificate is not restricted.
  if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))) {
    return base::Error("its signing certificate may not sign");
  }
  const EVP_MD* md = EVP_get_digestbynid(digestNid);
  std::string signedBytes(sf);
  // With signed attributes the signature covers their encoding and not the .SF itself. The message
  // digest attribute ties the .SF in, so without that comparison a good signature would say
  // nothing about it.
  if (si->auth_attr && sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    if (minSdk < kFirstSignedAttrsSdk) {
      return base::Error(base::cat("it has signed attributes, which API levels below ", kFirstSignedAttrsSdk,
                                   " cannot check, and the APK runs from API level ", minSdk));
    }
    ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
    if (!type || type->type != V_ASN1_OBJECT || OBJ_cmp(type->value.object, p7->d.sign->contents->type) != 0) {
      return base::Error("its signed content type is not the signed data's");
    }
    ASN1_TYPE* digest = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
    std::string sfDigest = digestOf(md, sf);
    if (!digest || digest->type != V_ASN1_OCTET_STRING ||
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest->value.octet_string)),
                         static_cast<std::size_t>(ASN1_STRING_length(digest->value.octet_string))) != sfDigest) {
      return base::Error("its signed message digest does not match its signature file");
    }
    unsigned char* der = nullptr;
    // In the SignerInfo the attributes carry a context tag, but the signature is made over them
    // tagged as a SET. PKCS7_ATTR_VERIFY writes that tag and keeps the order received. OpenSSL
    // allocates the buffer, hence the copy and the free.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0) return base::Error("its signed attributes cannot be encoded");
    signedBytes.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
  }
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                             static_cast<std::size_t>(ASN1_STRING_length(si->enc_digest)), uc(signedBytes),
                             signedBytes.size()) == 1;
  // Failed OpenSSL calls leave entries in the thread's error queue, where later code could take
  // them for its own.
  ERR_clear_error();
  if (!ok) return base::Error("its signature does not verify");
  return chainOf(cert, certs);
}

// The signature block over the .SF file; before API 24 only the first SignerInfo counts.
base::Result<Chain> verifyBlockFile(std::string_view block, std::string_view sf, int minSdk) {
  const unsigned char* p = uc(block);
  Pkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(block.size())));
  // d2i_PKCS7 moves p past what it parsed, so p must have reached the end of the block; bytes
  // after the structure are refused.
  if (!p7 || p != uc(block) + block.size() || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign ||
      !p7->d.sign->contents) {
    ERR_clear_error();
    return base::Error("it is not PKCS#7 signed data");
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  int count = infos ? sk_PKCS7_SIGNER_INFO_num(infos) : 0;
  if (count == 0) return base::Error("it has no signer");
  base::Error last;
  for (int i = 0; i < count; ++i) {
    base::Result<Chain> chain = verifySignerInfo(p7.get(), sk_PKCS7_SIGNER_INFO_value(infos, i), sf, minSdk);
    // Below kFirstV2Sdk the first result is final, good or bad. Otherwise the first SignerInfo
    // that verifies decides, and if none does, the caller gets the last error.
    if (chain.ok() || minSdk < kFirstV2Sdk) return chain;
    last = chain.error();
  }
  return last;
}

struct V1Signer {
  std::string name;  // the signature file's base name
  Chain chain;
  std::set<std::string, std::less<>> signs;  // entry names its .SF covers
};

}  // namespace

// Follows a chain of digests: a block signs its .SF, the .SF covers the manifest or its sections,
// and the manifest covers the entries. One failing signer fails the whole APK. The result has one
// chain per signer, in the order of the block files' names.
base::Result<std::vector<Chain>> verifyV1(std::string_view apk, const ZipLayout& layout,
                                          const std::vector<ZipEntry>& entries, int minSdk,
                                          const std::set<int>& presentSchemes) {
  auto fail = [](const base::Error& e) { return base::Error::wrap("JAR signature (v1)", e); };
  std::map<std::string_view, const ZipEntry*> byName;
  for (const ZipEntry& e : entries) {
    // The map holds one entry per name, so with two of them the digest might be checked on one
    // while the other went unnoticed.
    if (!byName.emplace(e.name, &e).second) {
      return fail(base::Error(base::cat("the APK has two entries named ", base::quote(e.name))));
    }
  }
  // The map's at throws for an unknown name, so the name must be known to be in byName before the
  // call.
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
    std::string_view file = name.substr(9);
    std::string_view base;
    for (std::string_view ext : {".RSA", ".DSA", ".EC"}) {
      // META-INF/CERT.RSA gives the base CERT and so the signature file META-INF/CERT.SF. A file
      // with another extension leaves base empty and is passed over, as are files in
      // subdirectories of META-INF.
      if (base::endsWith(file, ext)) base = file.substr(0, file.size() - ext.size());
    }
    if (base.empty() || file.find('/') != std::string_view::npos) continue;
    std::string sfName = base::cat("META-INF/", base, ".SF");
    if (!byName.count(sfName)) continue;  // a block without its signature file signs nothing
    auto signerFail = [&](const base::Error& e) { return fail(base::Error::wrap(base::cat("signer ", base), e)); };
    base::Result<std::string> block = read(name);
    if (!block.ok()) return signerFail(block.error());
    base::Result<std::string> sf = read(sfName);
    if (!sf.ok()) return signerFail(sf.error());
    // The signature is verified before the .SF is parsed, so what is read from it below is signed
    // content.
    base::Result<Chain> chain = verifyBlockFile(*block, *sf, minSdk);
    if (!chain.ok()) return signerFail(chain.error());

    base::Result<ManifestFile> sig = parseManifest(*sf, sfName);
    if (!sig.ok()) return signerFail(sig.error());
    if (!sig->main.attrs.count("signature-version")) {
      return signerFail(base::Error(base::cat(sfName, " has no Signature-Version")));
    }
    // The value lists scheme numbers, such as "2, 3". If presentSchemes holds only 2, the 3 finds
    // no match and the APK is refused. The list is part of the signed .SF, so it cannot be edited
    // without breaking the signature. Other ids are ignored.
    if (auto signedWith = sig->main.attrs.find("x-android-apk-signed"); signedWith != sig->main.attrs.end()) {
      for (const std::string& id : base::split(signedWith->second, ",")) {
        std::string scheme = base::trimSpace(id);
        if ((scheme == "2" || scheme == "3") && !presentSchemes.count(scheme[0] - '0')) {
          return signerFail(base::Error(base::cat("it says the APK was also signed with APK Signature Scheme v",
                                                  scheme, ", and that signature was stripped")));
        }
      }
    }
    std::vector<Digest> whole = digestsToCheck(sig->main, "-Digest-Manifest", minSdk);
    if (!matches(whole, *manifestBytes)) {
      // Without a good digest of the whole manifest, each section must match on its own.
      std::vector<Digest> mainDigests = digestsToCheck(sig->main, "-Digest-Manifest-Main-Attributes", minSdk);
      // This digest is optional, but one that is present must match. The test for an empty list is
      // needed because matches returns false for it.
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
    // Filled from the .SF even when the whole manifest matched, so a name that the .SF leaves out
    // counts as not signed by this signer in the entry check below.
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
    // At a low minSdk this can give two digests, and the entry's data must then match both.
    std::vector<Digest> d = digestsToCheck(manifest->sections[it->second], "-Digest", minSdk);
    if (d.empty()) return fail(base::Error(base::cat(base::quote(e.name), " has no supported digest")));
    base::Result<std::string> data = readEntry(apk, layout, e);
    if (!data.ok()) return fail(data.error());
    if (!matches(d, *data)) {
      return fail(base::Error(base::cat(base::quote(e.name), " was changed after signing (its digest differs)")));
    }
  }
  // The loop above finds entries that were added or changed; this one finds listed entries that
  // are gone. Names under META-INF count here too, since byName holds every entry.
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
