#pragma once
// The gates a downloaded build passes before it is staged on disk or written to a phone: its
// bytes against the digest the service published, and its APK signature against the
// certificate the station expects for its package.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "installer/known_packages.hpp"

namespace installer {

// A build whose signature is not the expected one. Carried as the payload of the error that
// verifyAPKSigner returns; the error's text is Error().
struct SignerError {
  std::string Package;  // the package checked
  std::string Got;      // lowercase hexadecimal SHA-256 of the certificate found, when one was read

  [[nodiscard]] std::string Error() const;
  [[nodiscard]] base::Error toError() const { return base::Error::withPayload(Error(), *this); }
};

// Compares the SHA-256 of `bytes` with `expected` (hexadecimal, any letter case, surrounding
// white space ignored). An empty expected value is refused before anything is hashed.
base::Error VerifyPayload(std::string_view bytes, std::string_view expected);

// Verifies the APK's signature and that every signer's certificate is the one the known-packages
// table expects for `package`. Any refusal is a SignerError (Got is set when a certificate was
// read and differs); why the verifier refused goes to the log.
base::Error verifyAPKSigner(std::string_view apk, std::string_view package);
// The same against another table (tests).
base::Error verifyAPKSigner(std::string_view apk, std::string_view package, const KnownPackages& table);

}  // namespace installer
