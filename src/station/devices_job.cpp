#include "base/text.hpp"
#include "installer/adb.hpp"
#include "installer/device.hpp"
#include "installer/phone_facts.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/usb.hpp"
#include "station/watch.hpp"

namespace station {

namespace {
constexpr auto kListLimit = std::chrono::seconds(20);

Json phoneJson(const installer::Device& d) {
  Json p = {{"serial", d.Serial}, {"state", d.State}};
  if (!d.Model.empty()) p["model"] = d.Model;
  if (!d.Manufacturer.empty()) p["manufacturer"] = d.Manufacturer;
  if (!d.DeviceName.empty()) p["device"] = d.DeviceName;
  if (!d.AndroidRel.empty()) p["android"] = d.AndroidRel;
  return p;
}
}  // namespace

base::Result<Json> Jobs::readUSBPresence(const Json& identities) {
  std::vector<Identity> ids;
  // Anything but an array leaves ids empty, and the platform is then asked about no identities.
  if (identities.is_array()) {
    for (const Json& j : identities) {
      auto id = Identity::fromJson(j);
      if (!id.ok()) return base::Error::wrap("the service sent an identity this program cannot read", id.error());
      ids.push_back(*id);
    }
  }
  // Without a platform this program makes no USB readings at all.
  if (!platform) return base::Error("this program cannot read USB devices on this computer");
  auto states = platform->Presence(ids);
  if (!states.ok()) return states.error();
  Json out = Json::array();
  for (const IdentityState& s : *states) out.push_back(s.toJson());
  return out;
}

Result Jobs::devices(const base::Ctx& ctx) {
  std::vector<std::string> notes;
  Json data = Json::object();
  if (base::Error err = ensureADB(ctx)) {
    notes.push_back("adb: " + err.text());
  } else {
    ADBRun run = runADB(ctx, kListLimit, {"devices", "-l"});
    if (run.error) notes.push_back("adb: " + run.error.text());
    Json phones = Json::array();
    for (installer::Device& d : installer::ParseDevices(run.out)) {
      if (d.Usable() && adb) (void)installer::Describe(installer::ADBRunner(*adb), ctx, d);
      phones.push_back(phoneJson(d));
    }
    data["phones"] = phones;
    if (phones.empty() && station::otherADBHoldsPhone(*this, ctx)) {
      notes.push_back("Another adb program on this computer (port 5038) is holding the phones. Close it, then look again.");
    }
  }
  if (api) {
    auto ids = api->identities(ctx);
    if (!ids.ok()) {
      notes.push_back("usb identities: " + ids.error().text());
    } else if (auto usb = usbPresence(*ids); !usb.ok()) {
      notes.push_back("usb: " + usb.error().text());
    } else {
      data["usb"] = *usb;
    }
  }
  if (!notes.empty()) data["notes"] = notes;
  Result r;
  r.OK = true;
  r.Data = data;
  return r;
}

}  // namespace station
