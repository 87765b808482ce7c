#pragma once
// The apps the station knows, and the signing certificate each must carry.
//
// Nine package names in three families; every name of a family is signed with the same maker's
// key. The expected certificates are supplied with the build (settings "expected_cert_digests",
// keyed by family) so that a development or test build never carries the release values, and
// tests make a table of their own with fromPairs().
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/build_settings.hpp"
#include "base/error.hpp"

namespace installer {

enum class AppFamily { phoneApp, picturesApp, launcher };

// The settings key of a family: "phone_app", "pictures_app", "launcher".
std::string_view familyKey(AppFamily family);
// The family a package name belongs to; nullopt for a name the station does not know.
std::optional<AppFamily> familyOf(std::string_view package);

class KnownPackages {
 public:
  // A table that knows the names but expects no certificate: every build is refused.
  KnownPackages() = default;

  // A table from family key -> certificate digest (lowercase hexadecimal SHA-256 of the DER
  // certificate, 64 characters). An empty digest leaves that family without an expected
  // certificate. An unknown key, a repeated key or a malformed digest is an error.
  static base::Result<KnownPackages> fromPairs(const settings::Pairs& digests);

  // The table of this build, made once from the build settings. Settings that do not read
  // (the build checks them, so only a hand-edited generated file gets here) leave every family
  // without a certificate, so every build is refused rather than one accepted by mistake.
  static const KnownPackages& build();

  // The digest a build of the package must be signed with; nullopt when the package is not one
  // of the nine, or its family has no certificate in this table.
  [[nodiscard]] std::optional<std::string> expectedDigest(std::string_view package) const;

 private:
  std::array<std::string, 3> digests_;  // by AppFamily
};

}  // namespace installer
