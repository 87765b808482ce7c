/*
 * Decides whether a downloaded build may go further, from its bytes in memory alone. One check
 * compares their SHA-256 with the published digest. The other looks up the certificate digest
 * expected for the package, runs the APK verifier, and compares the first certificate of each
 * signer's chain. An empty error means the check passed.
 */
#include "installer/verify_payload.hpp"

#include <exception>

#include "base/log.hpp"
#include "base/text.hpp"
#include "crypto/apk_verify.hpp"
#include "crypto/digest.hpp"

namespace installer {

namespace {

constexpr std::size_t kShownDigitsOfDigest = 16;

base::Error refuse(std::string_view package, std::string got = {}) {
  return SignerError{std::string(package), std::move(got)}.toError();
}

}  // namespace

std::string SignerError::Error() const {
  return base::cat("the build Tamsel Vaze sent is not signed by Tamsel Vaze (", Package, ")");
}

base::Error VerifyPayload(std::string_view bytes, std::string_view expected) {
  std::string want = base::trimSpace(expected);
  if (want.empty()) return base::Error("the server did not say what this build should hash to");
  std::string got = crypto::hex(crypto::sha256(bytes));
  // Only the published value is lowered, so hex() must give lowercase digits or every build would
  // be refused.
  if (got.empty() || got != base::toLower(want)) {
    return base::Error(base::cat("the download does not match what Tamsel Vaze published (got ",
                                 got.substr(0, kShownDigitsOfDigest), ", expected ",
                                 want.substr(0, kShownDigitsOfDigest), ") — nothing was installed"));
  }
  return {};
}

base::Error verifyAPKSigner(std::string_view apk, std::string_view package) {
  return verifyAPKSigner(apk, package, KnownPackages::build());
}

base::Error verifyAPKSigner(std::string_view apk, std::string_view package, const KnownPackages& table) {
  std::optional<std::string> expected = table.expectedDigest(package);
  if (!expected) {
    base::logLine(base::cat("build signature: no expected certificate for ", package));
    return refuse(package);
  }
  // An internal fault (memory exhausted by a huge build, say) refuses like any other failure.
  base::Result<crypto::ApkSigners> signers = base::Error("the verifier failed");
  // The verifier's exceptions end here, so callers see a SignerError instead of an exception.
  try {
    signers = crypto::verifyApk(apk);
  } catch (const std::exception& e) {
    signers = base::Error(base::cat("the verifier failed: ", e.what()));
  }
  if (!signers.ok()) {
    base::logLine(base::cat("build signature of ", package, ": ", signers.error().text()));
    return refuse(package);
  }
  // Without this, an APK with no signers would skip the loop below and pass.
  if (signers->signers.empty()) return refuse(package);
  for (const crypto::CertChain& chain : signers->signers) {
    if (chain.empty()) return refuse(package);
    std::string got = crypto::hex(crypto::sha256(chain.front()));
    // One match is not enough: with two signers, the first expected and the second not, the build
    // is refused.
    if (got != *expected) {
      base::logLine(base::cat("build signature of ", package, ": signed by certificate ", got));
      return refuse(package, got);
    }
  }
  return {};
}

}  // namespace installer
