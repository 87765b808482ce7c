#include "installer/service_error.hpp"

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace installer {

std::string APIError::text() const {
  return Message.empty() ? base::cat("the server refused (", Status, ")") : Message;
}

base::Error decodeError(int status, std::string_view body) {
  APIError e{status, "", ""};
  // An error body is a sentence or two; a longer one keeps the generic text, as one that is not
  // JSON does.
  constexpr std::size_t kErrorBodyLimit = 64u << 10;
  constexpr std::size_t kMessageMost = 512;  // what a screen shows of it
  auto parsed = base::readJson(body, kErrorBodyLimit);
  const nlohmann::json j = parsed.ok() ? std::move(*parsed) : nlohmann::json();
  if (j.is_object() && j.contains("detail")) {
    const nlohmann::json& detail = j["detail"];
    if (detail.is_string()) {
      e.Message = base::cutText(detail.get_ref<const std::string&>(), kMessageMost);
      return e.toError();
    }
    // Missing members read as empty; a member of another type makes the body unreadable.
    auto wrongType = [&](const char* k) { return detail.contains(k) && !detail[k].is_string(); };
    if (detail.is_object() && !wrongType("code") && !wrongType("message")) {
      auto member = [&](const char* k) { return detail.contains(k) ? detail[k].get<std::string>() : std::string(); };
      if (member("code") == "request_altered") return base::Error(ErrAltered);
      e.Code = member("code");
      e.Message = base::cutText(member("message"), kMessageMost);
      return e.toError();
    }
  }
  e.Message = e.text();
  return e.toError();
}

}  // namespace installer
