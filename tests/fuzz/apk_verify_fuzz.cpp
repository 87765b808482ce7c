// The APK verifier end to end, on whole files: any bytes give signers or an error, and signers
// come with their scheme, a platform level and at least one certificate each.
#include "crypto/apk_verify.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view apk(reinterpret_cast<const char*>(data), size);
  auto signers = crypto::verifyApk(apk);
  if (!signers.ok()) {
    fuzz::require(!signers.error().text().empty(), "a refused APK says why");
    return 0;
  }
  fuzz::require(signers->scheme >= 1 && signers->scheme <= 3, "the scheme is v1, v2 or v3");
  fuzz::require(signers->minSdk >= 1, "the platform level is at least 1");
  fuzz::require(!signers->signers.empty(), "a verified APK has a signer");
  for (const auto& chain : signers->signers) fuzz::require(!chain.empty() && !chain[0].empty(), "a signer has a certificate");
  return 0;
}
