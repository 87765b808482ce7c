#include "station/api_error.hpp"

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace station {

namespace {
// An error body is a sentence or two; a longer one keeps the generic text, as one that is not
// JSON does.
constexpr std::size_t kErrorBodyLimit = 64u << 10;
// The message may reach the window: a sentence or two of it is all a screen shows.
constexpr std::size_t kMessageMost = 512;
}  // namespace

APIError decodeError(int status, std::string_view body) {
  APIError e{status, "", base::cat("Tamsel Vaze refused (", status, ")")};
  auto parsed = base::readJson(body, kErrorBodyLimit);
  if (!parsed.ok() || !parsed->is_object()) return e;
  const nlohmann::json& j = *parsed;
  auto nonEmptyString = [](const nlohmann::json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); };
  if (j.contains("error") && nonEmptyString(j["error"])) {
    e.Message = base::cutText(j["error"].get_ref<const std::string&>(), kMessageMost);
    return e;
  }
  if (!j.contains("detail")) return e;
  const nlohmann::json& detail = j["detail"];
  if (nonEmptyString(detail)) {
    e.Message = base::cutText(detail.get_ref<const std::string&>(), kMessageMost);
    return e;
  }
  if (detail.is_object()) {
    // Missing members read as empty, as a typed decoder leaves them; a member of another type
    // fails the whole decode, which keeps the generic message.
    auto wrongType = [&](const char* k) { return detail.contains(k) && !detail[k].is_string(); };
    if (wrongType("code") || wrongType("message")) return e;
    auto member = [&](const char* k) { return detail.contains(k) ? detail[k].get<std::string>() : std::string(); };
    std::string code = member("code"), message = member("message");
    if (code.empty() && message.empty()) return e;
    e.Code = code;
    if (!message.empty()) e.Message = base::cutText(message, kMessageMost);
  }
  return e;
}

}  // namespace station
