// The development service's records file (Options::statePath): stations and jobs written out after
// every change and read back at start, so a restarted service still knows its stations. Tokens are
// kept as digests only.
#include "base/files.hpp"
#include "dev_service_impl.hpp"

namespace devservice {

Json Service::Impl::stateJsonLocked() const {
  Json st = Json::array();
  for (const auto& [id, s] : stations) {
    st.push_back({{"id", s.id},
                  {"token_digest", s.tokenDigest},
                  {"name", s.name},
                  {"account_name", s.accountName},
                  {"dealer_number", s.dealerNumber},
                  {"machine_name", s.machineName},
                  {"machine_id", s.machineId},
                  {"version", s.version},
                  {"revoked", s.revoked}});
  }
  Json js = Json::array();
  for (const auto& [id, j] : jobs) {
    js.push_back({{"id", j.id},
                  {"station_id", j.stationId},
                  {"kind", j.kind},
                  {"payload", j.payload},
                  {"staff", j.staff},
                  {"status", j.status},
                  {"result", j.result},
                  {"reference", j.reference},
                  {"local", j.local}});
  }
  return {{"next_station", nextStation}, {"next_job", nextJob}, {"stations", st}, {"jobs", js}};
}

void Service::Impl::save() {
  if (opt.statePath.empty()) return;
  // One writer at a time, so an older snapshot never lands after a newer one.
  std::lock_guard order(saveMu);
  std::string text;
  {
    std::lock_guard lock(mu);
    text = stateJsonLocked().dump(2);
  }
  if (base::Error err = base::writeFileAtomic(opt.statePath, text, std::filesystem::perms(0600)))
    log("could not keep the service's records: " + err.text());
}

base::Error Service::Impl::load() {
  if (opt.statePath.empty()) return {};
  std::error_code ec;
  if (!std::filesystem::exists(opt.statePath, ec)) return {};
  auto text = base::readFile(opt.statePath);
  if (!text.ok()) return text.error();
  Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) return base::Error("the records file " + opt.statePath + " is not JSON");
  try {
    nextStation = j.value("next_station", std::int64_t{1});
    nextJob = j.value("next_job", std::int64_t{1});
    for (const Json& s : j.value("stations", Json::array())) {
      StationRec r;
      r.id = s.at("id").get<std::int64_t>();
      r.tokenDigest = s.value("token_digest", "");
      r.name = s.value("name", "");
      r.accountName = s.value("account_name", "");
      r.dealerNumber = s.value("dealer_number", std::int64_t{0});
      r.machineName = s.value("machine_name", "");
      r.machineId = s.value("machine_id", "");
      r.version = s.value("version", "");
      r.revoked = s.value("revoked", false);
      stations[r.id] = r;
    }
    for (const Json& x : j.value("jobs", Json::array())) {
      JobInfo r;
      r.id = x.at("id").get<std::int64_t>();
      r.stationId = x.value("station_id", std::int64_t{0});
      r.kind = x.value("kind", "");
      r.payload = x.value("payload", Json::object());
      r.staff = x.value("staff", false);
      r.status = x.value("status", "");
      r.result = x.value("result", Json());
      r.reference = x.value("reference", "");
      r.local = x.value("local", false);
      jobs[r.id] = r;
    }
  } catch (const Json::exception& e) {
    return base::Error(std::string("the records file ") + opt.statePath + " is damaged: " + e.what());
  }
  return {};
}

}  // namespace devservice
