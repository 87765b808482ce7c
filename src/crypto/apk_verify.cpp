#include "crypto/apk_verify.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "crypto/apk_manifest.hpp"
#include "crypto/apk_schemes.hpp"

namespace crypto {

namespace {

constexpr int kV2RequiredFromTargetSdk = 30;  // a v1-only APK targeting this is refused
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{16} << 20;

}  // namespace

base::Result<ApkSigners> verifyApk(std::string_view apk) {
  using namespace apk;
  base::Result<ZipLayout> layout = findLayout(apk);
  if (!layout.ok()) return layout.error();
  base::Result<std::vector<ZipEntry>> entries = readEntries(apk, *layout);
  if (!entries.ok()) return entries.error();

  const ZipEntry* manifestEntry = nullptr;
  for (const ZipEntry& e : *entries) {
    if (e.name == "AndroidManifest.xml") manifestEntry = &e;
  }
  if (!manifestEntry) return base::Error("the APK has no AndroidManifest.xml");
  base::Result<std::string> manifestBytes = readEntry(apk, *layout, *manifestEntry, kMaxManifestBytes);
  if (!manifestBytes.ok()) return manifestBytes.error();
  base::Result<ManifestSdk> sdk = readManifestSdk(*manifestBytes);
  if (!sdk.ok()) return sdk.error();
  const int minSdk = sdk->minSdk;

  base::Result<std::optional<SigningBlock>> block = findSigningBlock(apk, *layout);
  if (!block.ok()) return block.error();
  std::optional<std::string_view> v2Block, v3Block, v31Block;
  if (*block) {
    v2Block = (*block)->v2;
    v3Block = (*block)->v3;
    v31Block = (*block)->v31;
  }
  ContentDigests digests(apk, *layout, *block ? (*block)->start : layout->cdOffset);

  RotatingSigners v3;
  std::vector<SchemeSigner> v2;
  bool v3Done = false, v2Done = false, v1Done = false;
  if (v3Block || v31Block) {
    base::Result<RotatingSigners> r = verifyV3(v3Block, v31Block, digests, minSdk);
    if (!r.ok()) return r.error();
    v3 = std::move(*r);
    v3Done = !v3.v3.empty() || !v3.v31.empty();
  }
  if (v2Block && (minSdk < kFirstV3Sdk || !v3Block)) {
    base::Result<std::vector<SchemeSigner>> r = verifyV2(*v2Block, digests, minSdk, v3Block.has_value());
    if (!r.ok()) return r.error();
    v2 = std::move(*r);
    v2Done = true;
  } else if (!v2Block && !v3Block && sdk->targetSandbox > 1) {
    return base::Error("the APK targets sandbox version 2 or later, which needs an APK Signature Scheme v2 or v3 signature");
  }
  std::vector<Chain> v1;
  if (minSdk < kFirstV2Sdk || (!v2Block && !v3Block)) {
    std::set<int> present;
    if (v2Block) present.insert(2);
    if (v3Block) present.insert(3);
    base::Result<std::vector<Chain>> r = verifyV1(apk, *layout, *entries, minSdk, present);
    if (!r.ok()) return r.error();
    v1 = std::move(*r);
    v1Done = true;
  }

  auto firstCerts = [](const auto& signers, auto certsOf) {
    std::vector<std::string> out;
    for (const auto& s : signers) out.push_back(certsOf(s).front());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto schemeCerts = [](const SchemeSigner& s) -> const Chain& { return s.certs; };
  auto chainCerts = [](const Chain& c) -> const Chain& { return c; };
  if (v1Done && v2Done && firstCerts(v1, chainCerts) != firstCerts(v2, schemeCerts)) {
    return base::Error("the JAR (v1) and APK Signature Scheme v2 signers differ");
  }
  if (v3Done && (v1Done || v2Done)) {
    // Older platforms see the old scheme's single signer: it must be the v3 signer, or the
    // first key of the v3 signer's rotation proof.
    std::vector<std::string> older = v2Done ? firstCerts(v2, schemeCerts) : firstCerts(v1, chainCerts);
    if (older.size() != 1) {
      return base::Error("the APK has a v3 signature and more than one signer in its older schemes");
    }
    const SchemeSigner& oldest = v3.v3.empty() ? v3.v31.front() : v3.v3.front();
    const std::string& expected = oldest.lineage.empty() ? oldest.certs.front() : oldest.lineage.front();
    if (older[0] != expected) {
      return base::Error("the APK's v3 signer is neither its older schemes' signer nor rotated from it");
    }
  }
  if (sdk->targetSdk >= kV2RequiredFromTargetSdk && !v2Done && !v3Done) {
    return base::Error(base::cat("the APK targets API level ", sdk->targetSdk,
                                 ", which needs an APK Signature Scheme v2 or v3 signature, and it has only a JAR signature"));
  }

  ApkSigners out;
  out.minSdk = minSdk;
  if (v3Done) {
    out.scheme = 3;
    // The signer of the newest platforms: after a rotation aimed at newer platforms, the v3.1 one.
    out.signers.push_back(v3.v31.empty() ? v3.v3.back().certs : v3.v31.back().certs);
  } else if (v2Done) {
    out.scheme = 2;
    for (SchemeSigner& s : v2) out.signers.push_back(std::move(s.certs));
  } else if (v1Done) {
    out.scheme = 1;
    out.signers = std::move(v1);
  }
  if (out.signers.empty()) return base::Error("the APK has no signer");
  return out;
}

}  // namespace crypto
