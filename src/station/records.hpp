#pragma once
// The records every job passes through: its outcome, its progress events, the service's record of
// a job started from the window. The job kinds are in job_kinds.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace station {

using Json = nlohmann::json;

// A job's outcome, sent to the service as JSON. Empty fields are left out; `guide` is never sent.
struct Result {
  bool OK = false;
  bool Refused = false;
  std::string Error;
  std::optional<Json> Data;  // absent when nullopt
  std::string Step;
  bool Fault = false;
  std::string ReportRef;
  std::string guide;  // the screen-state code the window should show for this outcome; local only

  // A job this program will not take on, and why: Refused with the reason in Error.
  static Result refusal(std::string text);
  // A job that failed before any step began: only the error, no step and no fault.
  static Result failure(std::string text);

  [[nodiscard]] Json toJson() const;
  static Result fromJson(const Json& j);  // the sent keys; unknown keys ignored
};

// Progress from a running handler. Exactly one of: a step list, a step change, a percentage, a line.
struct JobEvent {
  std::optional<std::vector<std::string>> Steps;
  std::string Step;
  int Pct = -1;  // -1: no percentage
  std::string Piece;
  std::string Line;

  static JobEvent stepList(std::vector<std::string> steps);
  static JobEvent stepChange(std::string step);
  static JobEvent percent(int pct, std::string piece);
  static JobEvent line(std::string text);
};

// The service's record of a job created from the window.
struct JobOut {
  std::int64_t ID = 0;
  std::int64_t StationID = 0;
  std::string Kind;
  std::string Status;
  Json Payload = Json::object();
  Json Result = Json::object();
  std::string CreatedAt;
  std::optional<std::string> FinishedAt;  // null while open
  std::string Run;                        // "local": the station runs it itself now

  static JobOut fromJson(const Json& j);  // throws nlohmann::json::exception on a wrong type
};

}  // namespace station
