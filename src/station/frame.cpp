#include "station/frame.hpp"

#include "base/json_read.hpp"

namespace station {

std::string Frame::encode() const {
  Json j = Json::object();
  j["type"] = Type;
  if (JobID != 0) j["job_id"] = JobID;
  if (!Kind.empty()) j["kind"] = Kind;
  if (Staff) j["staff"] = true;
  if (!Payload.is_null()) j["payload"] = Payload;
  if (!Reference.empty()) j["reference"] = Reference;
  // Phone output may hold bytes that are not UTF-8: they are sent replaced, never a failure.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Result<Frame> Frame::decode(std::string_view text) {
  auto parsed = base::readJson(text, kFrameLimit);
  if (!parsed.ok()) return base::Error::wrap("the service sent a message that is not JSON", parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return base::Error("the service sent a message that is not a JSON object");
  Frame f;
  try {
    auto get = [&](const char* key, auto& field) {
      if (j.contains(key) && !j[key].is_null()) base::jsonGetTo(j[key], field);
    };
    get("type", f.Type);
    get("job_id", f.JobID);
    get("kind", f.Kind);
    get("staff", f.Staff);
    get("reference", f.Reference);
    if (j.contains("payload")) f.Payload = j["payload"];
  } catch (const Json::exception& e) {
    return base::Error(std::string("the service sent a message with a wrong value: ") + e.what());
  }
  return f;
}

Json Hello::toJson() const { return Json{{"version", Version}, {"machine_name", MachineName}, {"os", OS}}; }

}  // namespace station
