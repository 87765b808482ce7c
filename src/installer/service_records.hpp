#pragma once
// What the installer's service answers about a phone, and the checks the installer reports back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace installer {

// One further APK of an install (the launcher, the pictures app).
struct ZVTPart {
  std::string VersionName;
  std::int64_t VersionCode = 0;
  std::string SHA256;        // hexadecimal
  std::int64_t SizeBytes = 0;
  std::string DownloadPath;  // a request path under the installer's download endpoint
  std::string PackageName;
  bool operator==(const ZVTPart&) const = default;
};

// The service's answer of what a phone should get. Keys the service leaves out read as empty.
struct Artifact {
  std::string Lane;  // "lg" marks the LG Classic build
  std::string Label;
  std::string ArtifactKind;  // read, not acted on
  std::string PackageName;
  std::string VersionName;
  std::int64_t VersionCode = 0;  // greater than 0 when the lane publishes updates
  std::string SHA256;
  std::int64_t SizeBytes = 0;
  std::string MinSupportedVer;
  std::vector<std::string> Checks;  // read, not acted on
  std::string DownloadPath;
  bool AlreadyCurrent = false;
  std::string DeviceOwnerPackage;
  std::string DeviceOwnerComponent;  // "package/class"; when set the full install runs
  std::optional<ZVTPart> ZVT;
  std::optional<ZVTPart> Pictures;
  std::vector<std::string> TextsChoices;
  bool EmailAllowed = false;
  std::vector<std::string> Levels;
  bool operator==(const Artifact&) const = default;
};

// Reads the service's "artifact" answer; a body that is not such an object (or has a key of the
// wrong type) is an error naming what went wrong.
base::Result<Artifact> parseArtifact(std::string_view json);

// One check's outcome: whether it passed, and a sentence for the dealer and the service.
struct Result {
  bool OK = false;
  std::string Detail;
  bool operator==(const Result&) const = default;
};

// Check name -> outcome.
struct Results : std::map<std::string, Result, std::less<>> {
  // The entries that passed.
  [[nodiscard]] int Passed() const;
  // Each of the five checks is present and passed.
  [[nodiscard]] bool AllPassed() const;
};

}  // namespace installer
