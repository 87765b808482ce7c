#pragma once
// The platform versions an APK declares in its binary AndroidManifest.xml, which decide which
// signature schemes the verifier must check.
#include <string_view>

#include "base/error.hpp"

namespace crypto::apk {

struct ManifestSdk {
  int minSdk = 1;          // the largest minSdkVersion of <uses-sdk>; 1 when not given
  int targetSdk = 1;       // targetSdkVersion; minSdk when not given
  int targetSandbox = 1;   // targetSandboxVersion of <manifest>; 1 when not given
};

// Reads the versions from the bytes of AndroidManifest.xml, which must be binary XML. A codename
// (a preview build's text value) stands for the last released level before it. Malformed binary
// XML, or a version that is neither a number nor a codename, is an error.
base::Result<ManifestSdk> readManifestSdk(std::string_view axml);

}  // namespace crypto::apk
