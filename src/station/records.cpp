/*
 * Converts job outcomes and job records to and from JSON, builds progress events, and sorts job
 * kinds into groups. Reading is lenient for a Result, where a mistyped key counts as missing, but
 * strict for a JobOut, where it throws. The kind tests are lookups in the fixed lists near the
 * end.
 */
#include "station/records.hpp"

#include <algorithm>
#include <array>

#include "base/json_read.hpp"

namespace station {

Json Result::toJson() const {
  Json j = Json::object();
  // Written even when false, so a failed job still states its outcome; the other keys appear only
  // when they have something to say.
  j["ok"] = OK;
  if (Refused) j["refused"] = true;
  if (!Error.empty()) j["error"] = Error;
  if (Data && !Data->is_null()) j["data"] = *Data;  // a null is no data: omitted like an absent one
  if (!Step.empty()) j["step"] = Step;
  if (Fault) j["fault"] = true;
  if (!ReportRef.empty()) j["report_ref"] = ReportRef;
  return j;
}

Result Result::fromJson(const Json& j) {
  Result r;
  if (!j.is_object()) return r;
  // contains comes first because operator[] on a const Json must not be given a missing key.
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  auto flag = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
  r.OK = flag("ok");
  r.Refused = flag("refused");
  r.Error = str("error");
  if (j.contains("data") && !j["data"].is_null()) r.Data = j["data"];
  r.Step = str("step");
  r.Fault = flag("fault");
  r.ReportRef = str("report_ref");
  return r;
}

JobEvent JobEvent::stepList(std::vector<std::string> steps) {
  JobEvent e;
  // Steps is optional, so an empty list still differs from an event that carries no list.
  e.Steps = std::move(steps);
  return e;
}

JobEvent JobEvent::stepChange(std::string step) {
  JobEvent e;
  e.Step = std::move(step);
  return e;
}

JobEvent JobEvent::percent(int pct, std::string piece) {
  JobEvent e;
  // 0 is a real percentage here, which is why the unset value is -1.
  e.Pct = pct;
  e.Piece = std::move(piece);
  return e;
}

JobEvent JobEvent::line(std::string text) {
  JobEvent e;
  e.Line = std::move(text);
  return e;
}

JobOut JobOut::fromJson(const Json& j) {
  JobOut o;
  // Every key may be missing or null alike: a null says no more than a missing key does.
  if (j.contains("id") && !j["id"].is_null()) base::jsonGetTo(j["id"], o.ID);
  if (j.contains("station_id") && !j["station_id"].is_null()) base::jsonGetTo(j["station_id"], o.StationID);
  // get throws when the value is not a string, so callers must be ready for an exception.
  if (j.contains("kind") && !j["kind"].is_null()) o.Kind = j["kind"].get<std::string>();
  if (j.contains("status") && !j["status"].is_null()) o.Status = j["status"].get<std::string>();
  // When the key is missing or null, Payload keeps its default of an empty object, and so does
  // Result.
  if (j.contains("payload") && !j["payload"].is_null()) o.Payload = j["payload"];
  if (j.contains("result") && !j["result"].is_null()) o.Result = j["result"];
  if (j.contains("created_at") && !j["created_at"].is_null()) o.CreatedAt = j["created_at"].get<std::string>();
  if (j.contains("finished_at") && !j["finished_at"].is_null()) o.FinishedAt = j["finished_at"].get<std::string>();
  if (j.contains("run") && !j["run"].is_null()) o.Run = j["run"].get<std::string>();
  return o;
}

namespace {
// N is deduced from the list, so one function serves arrays of different lengths.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}
// Each kind in the lists below is also in this one, and a new kind must be added to every list it
// belongs to. Keep the array size equal to the number of entries: a larger size fills up with
// empty views, and then an empty kind would be found.
constexpr std::array<std::string_view, 6> kKnown{"devices", "driver", "logo", "install", "push_artifact", "adb"};
constexpr std::array<std::string_view, 4> kWindow{"devices", "driver", "logo", "install"};
constexpr std::array<std::string_view, 1> kPerson{"install"};
// Shares no kind with kWindow, so a staff job cannot also be one that the window may start.
constexpr std::array<std::string_view, 2> kStaff{"adb", "push_artifact"};
constexpr std::array<std::string_view, 3> kFollowed{"install", "logo", "driver"};
}  // namespace

bool knownKind(std::string_view kind) { return in(kKnown, kind); }
bool windowKind(std::string_view kind) { return in(kWindow, kind); }
bool personKind(std::string_view kind) { return in(kPerson, kind); }
bool staffOnlyKind(std::string_view kind) { return in(kStaff, kind); }
bool followedKind(std::string_view kind) { return in(kFollowed, kind); }

std::string jobTitle(std::string_view kind) {
  if (kind == "adb") return "Tamsel Vaze is checking the phone";
  if (kind == "logo") return "Putting the logo on the phone";
  if (kind == "driver") return "Setting up this computer for phones";
  if (kind == "devices") return "Looking for phones";
  if (kind == "install") return "Installing on the phone";
  if (kind == "push_artifact") return "Tamsel Vaze is installing a build on the phone";
  // A kind without a title is shown under its own name, so the text is blank only for an empty
  // kind.
  return std::string(kind);
}

}  // namespace station
