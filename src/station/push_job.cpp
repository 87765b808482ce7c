// The "push_artifact" job: one lane's build on a phone, with no checks and no questions (service
// staff only). Its bytes must still match the digest the job names.
#include <optional>

#include "base/text.hpp"
#include "installer/phone_facts.hpp"
#include "installer/service_client.hpp"
#include "installer/shell_safety.hpp"
#include "installer/staging.hpp"
#include "installer/verify_payload.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {

// An empty field means absent. pushArtifact insists on serial, lane and sha256, while packageName
// only turns on the version lookup at the end.
struct PushPayload {
  std::string serial;
  std::string lane;
  std::string sha256;
  std::string versionName;
  std::string packageName;
};

// Each field a string or absent (null counts as absent); anything else cannot be read.
std::optional<PushPayload> decodePush(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  PushPayload out;
  // Ties each JSON key to the member it fills, so the loop applies one rule to them all.
  const std::pair<const char*, std::string PushPayload::*> fields[] = {
      {"serial", &PushPayload::serial},           {"lane", &PushPayload::lane},
      {"sha256", &PushPayload::sha256},           {"version_name", &PushPayload::versionName},
      {"package_name", &PushPayload::packageName},
  };
  for (const auto& [key, field] : fields) {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    // Trimmed here, so a serial of only spaces becomes empty and is refused as missing.
    out.*field = base::trimSpace(it->get_ref<const std::string&>());
  }
  return out;
}

}  // namespace

Result Jobs::pushArtifact(const base::Ctx& ctx, const Json& payload) {
  std::optional<PushPayload> in = decodePush(payload);
  if (!in || in->serial.empty() || in->lane.empty()) return Result::failure("the job does not say which phone and which build");
  if (in->sha256.empty()) {
    return Result::failure("the server did not say what the build should hash to \xE2\x80\x94 nothing was installed");
  }
  // The package name reaches the phone's shell after the install; a word that is no package name
  // ("-a", "com.x;reboot") is refused before anything happens, as the install flow refuses it.
  if (!in->packageName.empty()) {
    if (base::Error err = installer::checkPackage(in->packageName)) return Result::failure(err.text());
  }
  FoundPhone found = findPhone(ctx, in->serial);
  if (found.error) return Result::failure(found.error.text());
  InstallerSignIn signIn = installerClient(ctx);
  if (signIn.err) return Result::failure("could not sign the installer in: " + signIn.err.text());
  auto bytes = signIn.client->Download(ctx, in->lane);
  if (!bytes.ok()) return Result::failure(base::cat("could not download the ", in->lane, " build: ", bytes.error().text()));
  if (base::Error err = installer::VerifyPayload(*bytes, in->sha256)) return Result::failure(err.text());

  std::optional<installer::ADBRunner> own;
  const installer::PhoneADB* tool = phoneADB;
  if (!tool && adb) tool = &own.emplace(*adb);
  if (!tool) return Result::failure("this program has no adb inside it");
  base::Error named = installer::checkFileWord("lane", in->lane);
  auto staged = named ? base::Result<installer::StagedBuild>(named)
                      : installer::StagedBuild::write(tool->stageDir(), "push-" + in->lane + ".apk", *bytes);
  if (!staged.ok()) return Result::failure("could not stage the build: " + staged.error().text());

  installer::Installed got = installer::installFile(ctx, *tool, found.device.Serial, *staged);
  if (got.notRun) return Result::failure(got.notRun.text());
  Json data = {{"lane", in->lane}, {"sha256", base::toLower(in->sha256)}, {"adb", base::trimSpace(got.output)}};
  Result r;
  if (got.unanswered) {
    r.Error = got.unanswered.text();
    r.Data = std::move(data);
    return r;
  }
  if (!got.ok) {
    r.Error = "the phone refused the install: " + got.refusal;
    r.Data = std::move(data);
    return r;
  }
  if (!in->packageName.empty()) {
    auto version = installer::InstalledVersion(*tool, ctx, found.device.Serial, in->packageName);
    if (version.ok()) data["installed_version"] = *version;
  }
  r.OK = true;
  r.Data = std::move(data);
  return r;
}

}  // namespace station
