/*
 * Links package names to app families and families to the certificate digest their builds must
 * carry. The digests come from the build settings as pairs, are checked while the table is made,
 * and are stored in an array indexed by the family's enum value. A lookup goes from package to
 * family to digest, and a gap at either step gives nullopt. The array size, the family list and
 * the enum must therefore change together.
 */
#include "installer/known_packages.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace installer {

namespace {

struct KnownName {
  std::string_view package;
  AppFamily family;
};

// The maker ships each app under its own name and under the names some handsets only accept.
constexpr std::array<KnownName, 9> kKnownNames{{
    {"com.quarlo.tamselphone", AppFamily::phoneApp},
    {"com.android.cts.tamselphone", AppFamily::phoneApp},
    {"android.zevaved.cts", AppFamily::phoneApp},
    {"com.quarlo.tamselpictures", AppFamily::picturesApp},
    {"com.android.cts.pictures", AppFamily::picturesApp},
    {"android.sample.app", AppFamily::picturesApp},
    {"com.quarlo.zvt", AppFamily::launcher},
    {"com.android.cts.zvt", AppFamily::launcher},
    {"android.admin.app", AppFamily::launcher},
}};

// fromPairs finds families through this list, so a family left out would have its settings key
// reported as unknown.
constexpr std::array<AppFamily, 3> kFamilies{AppFamily::phoneApp, AppFamily::picturesApp,
                                             AppFamily::launcher};

// Capital letters fail too: a digest pasted as "AB12..." is refused, not converted.
bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string_view familyKey(AppFamily family) {
  switch (family) {
    case AppFamily::phoneApp: return "phone_app";
    case AppFamily::picturesApp: return "pictures_app";
    case AppFamily::launcher: return "launcher";
  }
  return {};
}

std::optional<AppFamily> familyOf(std::string_view package) {
  for (const KnownName& k : kKnownNames) {
    if (k.package == package) return k.family;
  }
  return std::nullopt;
}

// Stops at the first bad pair and returns no partial table. Families that are not mentioned simply
// keep an empty digest.
base::Result<KnownPackages> KnownPackages::fromPairs(const settings::Pairs& digests) {
  KnownPackages table;
  std::array<bool, 3> seen{};
  for (const auto& [key, digest] : digests) {
    std::optional<AppFamily> family;
    for (AppFamily f : kFamilies) {
      if (familyKey(f) == key) family = f;
    }
    if (!family) {
      return base::Error(base::cat("expected certificate digests: unknown app family ",
                                   base::quote(key),
                                   " (known: phone_app, pictures_app, launcher)"));
    }
    auto i = static_cast<std::size_t>(*family);
    // Tracked apart from the digests, so a repeated key is noticed even when its first value was
    // empty.
    if (seen[i]) {
      return base::Error(base::cat("expected certificate digests: ", key, " is given twice"));
    }
    seen[i] = true;
    if (!digest.empty() && !isDigest(digest)) {
      return base::Error(base::cat("expected certificate digests: ", key,
                                   " is not 64 lowercase hexadecimal digits"));
    }
    table.digests_[i] = digest;
  }
  return table;
}

const KnownPackages& KnownPackages::build() {
  // A function-local static is initialised once, even with several threads calling, so bad
  // settings are logged a single time.
  static const KnownPackages table = [] {
    base::Result<KnownPackages> made = fromPairs(settings::expectedCertDigests());
    if (made.ok()) return std::move(made).value();
    base::logLine("build settings: " + made.error().text() + "; every build will be refused");
    return KnownPackages();
  }();
  return table;
}

std::optional<std::string> KnownPackages::expectedDigest(std::string_view package) const {
  std::optional<AppFamily> family = familyOf(package);
  if (!family) return std::nullopt;
  const std::string& digest = digests_[static_cast<std::size_t>(*family)];
  // An empty entry is turned into nullopt so that callers never receive an empty text as something
  // to compare with.
  if (digest.empty()) return std::nullopt;
  return digest;
}

}  // namespace installer
