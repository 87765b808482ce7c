// Finding the phone a job is about, shared by the install, push-build and driver jobs.
#include "base/text.hpp"
#include "installer/phone_facts.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
constexpr auto kListLimit = std::chrono::seconds(20);
}  // namespace

base::Result<std::string> serialFrom(const Json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("serial");
    if (it != payload.end() && it->is_string()) {
      // Spaces are cut off because findPhone compares serials exactly; a blank serial counts as
      // missing.
      std::string serial = base::trimSpace(it->get_ref<const std::string&>());
      if (!serial.empty()) return serial;
    }
  }
  return base::Error("the job does not say which phone");
}

base::Error notPluggedError::error() const {
  // The error carries this struct as its payload, so phoneNotReady recognises the case by type and
  // does not depend on the wording.
  return base::Error::withPayload(base::cat("phone ", serial, " is not plugged in to this computer"), *this);
}

Json connectionData(const std::function<std::string()>& connectionState, Json data) {
  if (!connectionState) return data;
  std::string state = connectionState();
  if (state.empty()) return data;
  // Null becomes an object so that the state has a place to go. Data of another kind, such as a
  // list, is returned unchanged.
  if (data.is_null()) data = Json::object();
  if (data.is_object()) data["connection"] = std::move(state);
  return data;
}

FoundPhone Jobs::findPhone(const base::Ctx& ctx, const std::string& serial) {
  // The device in the answer tells the failures apart, and phoneNotReady relies on it: empty when
  // adb failed or does not list the serial, filled in when the phone is there but not ready or
  // could not be described.
  if (base::Error err = ensureADB(ctx)) return {{}, err};
  ADBRun run = runADB(ctx, kListLimit, {"devices", "-l"});
  if (run.error) return {{}, run.error};
  for (installer::Device& d : installer::ParseDevices(run.out)) {
    if (d.Serial != serial) continue;
    if (!d.Usable()) return {d, base::Error(base::cat("phone ", serial, " is ", d.State, ", not ready"))};
    base::Error err;
    // phoneADB goes before adb. With neither set, the phone is returned undescribed and without an
    // error.
    if (phoneADB) {
      err = installer::Describe(*phoneADB, ctx, d);
    } else if (adb) {
      err = installer::Describe(installer::ADBRunner(*adb), ctx, d);
    }
    return {d, err};
  }
  return {{}, notPluggedError{serial}.error()};
}

Result Jobs::phoneNotReady(const base::Ctx& ctx, const base::Error& err, const installer::Device& device) {
  Result r;
  r.Error = err.text();
  r.Step = "check";
  // A phone that is listed but not ready returns here without Fault.
  if (!device.Serial.empty() && !device.Usable()) {
    // The phone shows its "Allow USB debugging?" question and waits for the dealer.
    if (device.NeedsTrust()) r.guide = "asking";
    return r;
  }
  if (err.as<notPluggedError>()) {
    if (otherADBHoldsPhone && otherADBHoldsPhone(ctx)) r.guide = "other_adb";
  } else {
    // What is left is adb failing to start or to list, or a ready phone that could not be
    // described.
    r.Fault = true;
  }
  return r;
}

bool Jobs::anyPresent(const Json& identities) {
  // Doubt counts as present. False needs a readable list in which no entry has "present" set to
  // true, and an empty list is one.
  if (!usbPresence) return true;
  auto states = usbPresence(identities);
  // Presence that cannot be read must not stop a job: only a clear "nothing there" does.
  if (!states.ok() || !states->is_array()) return true;
  for (const Json& s : *states) {
    if (s.is_object()) {
      auto present = s.find("present");
      if (present != s.end() && present->is_boolean() && present->get<bool>()) return true;
    }
  }
  return false;
}

}  // namespace station
