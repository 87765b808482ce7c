#pragma once
// The APK verifier's inner pieces: the signing block and its v2/v3/v3.1 signers, the content digests
// they sign, and the v1 (JAR) signature. apk_verify.cpp decides which of them apply; nothing
// else should call these.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "crypto/apk_zip.hpp"

namespace crypto::apk {

inline constexpr int kMaxSdk = 0x7fffffff;  // "no upper bound"
inline constexpr int kFirstV2Sdk = 24;      // the first platform that checks v2
inline constexpr int kFirstV3Sdk = 28;      // the first platform that checks v3
inline constexpr int kFirstV31Sdk = 33;     // the first platform that checks v3.1
inline constexpr std::size_t kMaxSigners = 10;

inline constexpr std::uint32_t kV2BlockId = 0x7109871a;
inline constexpr std::uint32_t kV3BlockId = 0xf05368c0;
inline constexpr std::uint32_t kV31BlockId = 0x1b93ad61;  // v3.1: a rotated key for newer platforms

using Chain = std::vector<std::string>;  // DER certificates, the signing certificate first

// The values of the signing block that the verifier reads, and where the block starts.
struct SigningBlock {
  std::uint64_t start = 0;
  std::optional<std::string_view> v2;
  std::optional<std::string_view> v3;
  std::optional<std::string_view> v31;
};

// The signing block before the central directory; nullopt when the APK has none. A block whose
// footer is there but whose contents do not parse is an error.
base::Result<std::optional<SigningBlock>> findSigningBlock(std::string_view apk, const ZipLayout& layout);

enum class DigestKind { chunkedSha256, chunkedSha512, veritySha256 };

// The digests of the APK's contents that v2 and v3 signatures sign, each computed once however
// many signers and schemes ask for it.
class ContentDigests {
 public:
  ContentDigests(std::string_view apk, const ZipLayout& layout, std::uint64_t blockStart);
  base::Result<std::string> get(DigestKind kind);

 private:
  std::array<std::string_view, 3> sections_;
  std::string eocd_;  // the end record with the central directory offset pointing at the block
  std::array<std::optional<base::Result<std::string>>, 3> done_;
};

struct SchemeSigner {
  Chain certs;
  int minSdk = 0;
  int maxSdk = kMaxSdk;
  Chain lineage;  // v3 proof of rotation, oldest first; empty without one
  std::optional<std::uint32_t> rotationMinSdk;  // v3: the first level of the v3.1 block it expects
  bool devRelease = false;                       // v3.1: meant for a preview of its first level
};

// The signers of the v3 block and of the v3.1 block beside it (empty without one), each ordered
// by platform range.
struct RotatingSigners {
  std::vector<SchemeSigner> v3;
  std::vector<SchemeSigner> v31;
};

// Verifies a v2 block for platforms from `minSdk` on. `v3Present` says whether the APK carries a
// v3 block, which a v2 signer may demand (stripping protection).
base::Result<std::vector<SchemeSigner>> verifyV2(std::string_view block, ContentDigests& digests, int minSdk,
                                                 bool v3Present);
// Verifies the v3 block and the v3.1 block beside it (either may be absent, but a v3.1 block
// needs a v3 block) for platforms from `minSdk` on. The v3.1 signers serve the platforms from
// theirs (33 at the earliest) on, the v3 signers every platform before; together they must cover
// every level from there up without gaps.
base::Result<RotatingSigners> verifyV3(std::optional<std::string_view> v3, std::optional<std::string_view> v31,
                                       ContentDigests& digests, int minSdk);

struct LevelRange {
  int from;
  int to;  // inclusive; kMaxSdk for "and every later level"
};
// The API levels on which Android accepts a JAR signature's SignerInfo with this digest algorithm
// and this signature algorithm (both dotted OIDs); empty for a pair no platform accepts.
std::vector<LevelRange> jarAlgorithmLevels(std::string_view digestOid, std::string_view signatureOid);

// Verifies the JAR signature for platforms from `minSdk` on. `presentSchemes` holds the numbers
// (2, 3) of the schemes whose blocks the APK carries, against the .SF files' stripping protection.
// Signers come back in the order of their signature file names.
base::Result<std::vector<Chain>> verifyV1(std::string_view apk, const ZipLayout& layout,
                                          const std::vector<ZipEntry>& entries, int minSdk,
                                          const std::set<int>& presentSchemes);

}  // namespace crypto::apk
