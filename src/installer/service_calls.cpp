// The installer client's operations: one signed exchange each.
#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "installer/service_client.hpp"

namespace installer {
namespace {

using Json = nlohmann::json;

constexpr const char* kApi = "/api/v1/tamsel-installer";

// Compact output with UTF-8 left unescaped. Text from a phone may hold invalid UTF-8, on which
// dump would throw by default; the replace handler writes U+FFFD instead.
std::string jsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

base::Result<Json> jsonAnswer(const base::Result<std::string>& answer) {
  if (!answer.ok()) return answer.error();
  auto j = base::readJson(*answer, kJsonAnswerLimit);
  if (!j.ok()) return base::Error("the server's answer is not JSON");
  return std::move(*j);
}

std::string s(std::string_view v) { return std::string(v); }

}  // namespace

base::Result<Artifact> Client::ResolveArtifact(const base::Ctx& ctx, std::string_view installedVersion,
                                               std::string_view serial, std::string_view /*state*/,
                                               std::string_view model, std::string_view manufacturer,
                                               std::string_view deviceName, std::string_view androidRelease) {
  Json req{{"android_release", s(androidRelease)}, {"device", s(deviceName)},
           {"installed_version", s(installedVersion)}, {"manufacturer", s(manufacturer)},
           {"model", s(model)}, {"serial", s(serial)}};
  auto answer = send(ctx, "POST", base::cat(kApi, "/artifact"), true, jsonText(req));
  if (!answer.ok()) return answer.error();
  return parseArtifact(*answer);
}

base::Result<std::string> Client::Download(const base::Ctx& ctx, std::string_view lane) {
  return send(ctx, "GET", base::cat(kApi, "/download?lane=", queryEscape(lane)), true, std::nullopt);
}

base::Result<std::string> Client::DownloadApp(const base::Ctx& ctx, const Artifact& artifact) {
  // The path comes from the server's answer, so it is used only under the download prefix;
  // anything else, an empty path included, falls back to the download by lane.
  if (base::startsWith(artifact.DownloadPath, kDownloadPrefix)) {
    return send(ctx, "GET", artifact.DownloadPath, true, std::nullopt);
  }
  return Download(ctx, artifact.Lane);
}

base::Result<std::string> Client::DownloadPart(const base::Ctx& ctx, const ZVTPart* part) {
  // A part has no lane to fall back on, so a missing part or a path outside the prefix is an error
  // and nothing is sent. The null test must come first, as the second test reads the part.
  if (!part || !base::startsWith(part->DownloadPath, kDownloadPrefix)) {
    return base::Error("the server named no download for this part");
  }
  return send(ctx, "GET", part->DownloadPath, true, std::nullopt);
}

base::Result<DeviceKey> Client::MintDeviceKey(const base::Ctx& ctx, std::string_view phoneID,
                                              std::string_view publicKey, std::string_view level,
                                              std::string_view lane) {
  Json req{{"phone_id", s(phoneID)}, {"public_key", s(publicKey)}};
  // The empty level from chooseLevel (nothing could be asked) and "standard" give the same
  // request, with neither level nor lane; other levels send both.
  if (!level.empty() && level != "standard") {
    req["level"] = s(level);
    req["lane"] = s(lane);
  }
  auto answer = send(ctx, "POST", base::cat(kApi, "/device-key"), true, jsonText(req));
  if (!answer.ok()) return answer.error();
  return parseDeviceKey(*answer);
}

base::Error Client::Report(const base::Ctx& ctx, std::string_view outcome, const Artifact* artifact,
                           const Results& checks, std::string_view detail, const Device& device) {
  // Starts as an object so that a report without checks carries {} and not null.
  Json checksJson = Json::object();
  for (const auto& [name, r] : checks) checksJson[name] = {{"detail", r.Detail}, {"ok", r.OK}};
  Json req{{"outcome", s(outcome)}, {"serial", device.Serial}, {"model", device.Model},
           {"checks", checksJson}, {"detail", s(detail)}};
  // A report may be sent without an artifact; the three fields are then left out, not sent empty.
  if (artifact) {
    req["lane"] = artifact->Lane;
    req["package_name"] = artifact->PackageName;
    req["version_name"] = artifact->VersionName;
  }
  if (std::string connection = Connection(); !connection.empty()) req["connection"] = connection;
  auto answer = send(ctx, "POST", base::cat(kApi, "/report"), true, jsonText(req));
  // Just the error is handed on; the body of the answer is not looked at.
  return answer.error();
}

base::Error Client::SetPhoneMode(const base::Ctx& ctx, std::string_view serial, bool simpleMode) {
  // Both SIM policies go out with the same values whether simple mode is being switched on or off.
  Json req{{"sim_call_policy", "ring"}, {"sim_text_policy", "ignore"}, {"simple_mode", simpleMode}};
  auto answer =
      jsonAnswer(send(ctx, "PATCH", base::cat(kApi, "/phones/", pathEscape(serial), "/mode"), true, jsonText(req)));
  if (!answer.ok()) return answer.error();
  // A missing or null simple_mode counts as off. With an answer of {}, switching on fails with
  // "the server kept Simple mode off", while switching off succeeds.
  bool kept = false;
  // The key is tested first because operator[] on a const object must not be given an absent key.
  if (answer->is_object() && answer->contains("simple_mode")) {
    const Json& v = (*answer)["simple_mode"];
    if (!v.is_boolean() && !v.is_null()) return base::Error("the server's answer could not be read: simple_mode is not true or false");
    if (v.is_boolean()) kept = v.get<bool>();
  } else if (!answer->is_object()) {
    return base::Error("the server's answer could not be read: not a JSON object");
  }
  // A successful exchange is not enough: the value the server reports must match the one asked
  // for, so a setting it did not take over reaches setSimpleMode as an error.
  if (kept != simpleMode) return base::Error(base::cat("the server kept Simple mode ", kept ? "on" : "off"));
  return {};
}

}  // namespace installer
