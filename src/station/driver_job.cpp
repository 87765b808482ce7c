// The "driver" job: WinUSB bound to each identity the service names, one elevated step each.
#include "station/driver_job.hpp"

#include "base/text.hpp"
#include "station/jobs.hpp"

namespace station {

Json bindResultJson(const BindResult& r) {
  return Json{{"identity", r.Identity}, {"ok", r.OK}, {"already", r.Already}, {"driver", r.Driver}, {"message", r.Message}};
}

bool bindDeclined(std::string_view message) {
  for (std::string_view mark : {"prompt was declined", "did not give the driver step admin rights", "install was cancelled"}) {
    if (message.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

Result Jobs::driver(const Json& payload) {
  std::vector<Identity> ids;
  if (payload.is_object() && payload.contains("identities") && payload["identities"].is_array()) {
    for (const Json& j : payload["identities"]) {
      auto id = Identity::fromJson(j);
      if (!id.ok()) {
        ids.clear();
        break;
      }
      ids.push_back(*id);
    }
  }
  if (ids.empty()) {
    Result r;
    r.Error = "the server sent no USB identities to set up";
    return r;
  }
  Json results = Json::array();
  std::vector<std::string> failed;
  bool declined = false;
  for (const Identity& id : ids) {
    base::Result<BindResult> bound = platform ? platform->BindDriver(id)
                                              : base::Result<BindResult>(base::Error("this program cannot reach USB devices on this computer"));
    BindResult b = bound.ok() ? *bound : BindResult{id.String(), false, false, "", bound.error().text()};
    if (!b.OK) {
      failed.push_back(b.Message);
      declined = declined || bindDeclined(b.Message);
    }
    results.push_back(bindResultJson(b));
  }
  Result r;
  r.OK = failed.empty();
  r.Data = Json{{"results", results}};
  if (!r.OK) {
    r.Error = base::join(failed, " ");
    if (declined) {
      r.guide = "setup_declined";
    } else if (anyPresent(payload["identities"])) {
      r.Fault = true;
    }
  }
  return r;
}

}  // namespace station
