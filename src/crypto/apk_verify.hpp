#pragma once
// APK signature verification: the v1 (JAR), v2, v3 and v3.1 signing schemes, checked as an Android
// platform from the APK's own minSdkVersion up to the newest would check them.
//
// Pure function of the bytes; safe to call from any thread (a large APK's digest is computed on up
// to four threads of its own, joined before it returns). Hostile input gives an error, never a
// crash. Memory beyond the APK itself stays bounded: an entry is inflated only as far as its data
// really goes and never past 256 MiB, and besides AndroidManifest.xml only v1 reads entries.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace crypto {

// One signer: its certificate chain as DER, the signing certificate first.
using CertChain = std::vector<std::string>;

struct ApkSigners {
  int minSdk = 1;   // from AndroidManifest.xml
  int scheme = 0;   // 3 (v3 or v3.1), 2 or 1: the scheme whose signers these are
  std::vector<CertChain> signers;
};

// Verifies the APK held in `apk`. The signers returned are those of the newest scheme that
// verified: with v3, the signer for the newest platforms (after a key rotation, the new key,
// whether the v3 block or a v3.1 block beside it carries it);
// otherwise every v2 signer in block order; otherwise every v1 signer. An error says which
// scheme and which check refused the APK.
base::Result<ApkSigners> verifyApk(std::string_view apk);

}  // namespace crypto
