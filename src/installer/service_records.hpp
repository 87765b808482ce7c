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

// The longest JSON answer the installer's service client decodes. Artifacts, device keys and
// sign-in replies are a few KiB; the builds themselves are downloads, never JSON.
inline constexpr std::size_t kJsonAnswerLimit = 1u << 20;  // 1 MiB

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

// What MintDeviceKey returns: the service's four texts as received (still Base64).
struct DeviceKey {
  std::string WrappedKey;
  std::string Package;
  std::string Sig;
  std::string KID;
};

// Reads the service's "device-key" answer: a body that is not JSON fails with "the server's answer
// is not JSON"; one whose wrapped key is not 256 bytes, whose package or signature is not Base64 of
// at least one byte, or whose key ID is not 1 to 64 of [a-z0-9-], with "the server's key for this
// phone is not usable".
base::Result<DeviceKey> parseDeviceKey(std::string_view json);

// The sign-in reply once opened with this sign-in's key pair.
struct SignInReply {
  std::vector<std::string> lanes;
  std::string provider;
  std::int64_t sessionID = 0;
  std::string token;
};

// Reads an opened sign-in reply. Anything unreadable, and a reply without a token or a positive
// session ID, is ErrAltered: only the service's own reply gets this far.
base::Result<SignInReply> parseSignInReply(std::string_view plain);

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
