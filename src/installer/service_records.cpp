#include "installer/service_records.hpp"

#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

#include "base/json_read.hpp"
#include "crypto/digest.hpp"
#include "installer/names.hpp"
#include "installer/service_error.hpp"

namespace installer {
namespace {

using Json = nlohmann::json;

// A null or missing key reads as the empty value, as a typed decoder leaves it; a key of the wrong
// type throws (caught by the caller).
template <class T>
void take(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) base::jsonGetTo(*it, out);
}

// Keeps "no such part" (nullopt) apart from a part with empty fields: an empty object {} gives a
// ZVTPart with its defaults. It throws on a non-object, so it must be called inside the caller's
// try block.
std::optional<ZVTPart> takePart(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw std::invalid_argument(std::string(key) + " is not an object");
  ZVTPart p;
  take(*it, "version_name", p.VersionName);
  take(*it, "version_code", p.VersionCode);
  take(*it, "sha256", p.SHA256);
  take(*it, "size_bytes", p.SizeBytes);
  take(*it, "download_path", p.DownloadPath);
  take(*it, "package_name", p.PackageName);
  return p;
}

}  // namespace

base::Result<Artifact> parseArtifact(std::string_view text) {
  auto parsed = base::readJson(text, kJsonAnswerLimit);
  if (!parsed.ok()) return base::Error("the server's answer is not a JSON object");
  const Json& j = *parsed;
  if (!j.is_object()) return base::Error("the server's answer is not a JSON object");
  Artifact a;
  try {
    take(j, "lane", a.Lane);
    take(j, "label", a.Label);
    take(j, "artifact_kind", a.ArtifactKind);
    take(j, "package_name", a.PackageName);
    take(j, "version_name", a.VersionName);
    take(j, "version_code", a.VersionCode);
    take(j, "sha256", a.SHA256);
    take(j, "size_bytes", a.SizeBytes);
    take(j, "min_supported_version", a.MinSupportedVer);
    take(j, "checks", a.Checks);
    take(j, "download_path", a.DownloadPath);
    take(j, "already_current", a.AlreadyCurrent);
    take(j, "device_owner_package", a.DeviceOwnerPackage);
    take(j, "device_owner_component", a.DeviceOwnerComponent);
    a.ZVT = takePart(j, "zvt");
    a.Pictures = takePart(j, "pictures");
    take(j, "texts_choices", a.TextsChoices);
    take(j, "email_allowed", a.EmailAllowed);
    take(j, "levels", a.Levels);
  } catch (const std::exception& e) {
    return base::Error(std::string("the server's answer could not be read: ") + e.what());
  }
  return a;
}

base::Result<DeviceKey> parseDeviceKey(std::string_view text) {
  constexpr std::size_t kWrappedKeySize = 256;  // bytes of a phone's wrapped key
  auto parsed = base::readJson(text, kJsonAnswerLimit);
  if (!parsed.ok()) return base::Error("the server's answer is not JSON");
  const Json& j = *parsed;
  const base::Error unusable("the server's key for this phone is not usable");
  if (!j.is_object()) return unusable;
  DeviceKey key;
  const std::pair<const char*, std::string DeviceKey::*> fields[] = {
      {"wrapped_key", &DeviceKey::WrappedKey}, {"package", &DeviceKey::Package},
      {"sig", &DeviceKey::Sig}, {"kid", &DeviceKey::KID}};
  for (const auto& [name, field] : fields) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return unusable;
    key.*field = it->get<std::string>();
  }
  auto someBase64 = [](const std::string& b64) {
    auto raw = crypto::fromBase64(b64);
    return raw && !raw->empty();
  };
  static const std::regex kidPattern("^[a-z0-9-]{1,64}$");
  auto wrapped = crypto::fromBase64(key.WrappedKey);
  if (!wrapped || wrapped->size() != kWrappedKeySize || !someBase64(key.Package) || !someBase64(key.Sig) ||
      !std::regex_match(key.KID, kidPattern)) {
    return unusable;
  }
  return key;
}

base::Result<SignInReply> parseSignInReply(std::string_view plain) {
  auto parsed = base::readJson(plain, kJsonAnswerLimit);
  if (!parsed.ok() || !parsed->is_object()) return base::Error(ErrAltered);
  const Json& j = *parsed;
  SignInReply r;
  try {
    take(j, "entitled_lanes", r.lanes);
    take(j, "provider_name", r.provider);
    take(j, "session_id", r.sessionID);
    take(j, "token", r.token);
    std::string expires;
    take(j, "expires_at", expires);  // kept by the service's contract, not acted on
  } catch (const std::exception&) {
    return base::Error(ErrAltered);
  }
  if (r.token.empty() || r.sessionID <= 0) return base::Error(ErrAltered);
  return r;
}

// Counts every entry in the map, including names that are not in kChecks.
int Results::Passed() const {
  int n = 0;
  for (const auto& [name, r] : *this) n += r.OK ? 1 : 0;
  return n;
}

// Walks the required names rather than the map, so a missing check fails and an extra entry has no
// say. With the five passed and a sixth, unknown one failed, this is true and Passed() gives 5.
bool Results::AllPassed() const {
  for (const CheckName& c : kChecks) {
    auto it = find(c.name);
    if (it == end() || !it->second.OK) return false;
  }
  return true;
}

}  // namespace installer
