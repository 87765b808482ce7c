#include "station/screen/live_view.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
// The cable and stall timers fire this long after the mark they wait for, so that the view made
// on their signal is past the mark.
constexpr base::Duration markMargin = std::chrono::milliseconds(50);
// One phone-status question, whatever else is going on.
constexpr base::Duration askLimit = std::chrono::seconds(10);
// A failed question is asked again this much later.
constexpr base::Duration askRetry = std::chrono::seconds(15);
// Serials sent to the service: letters and digits only, so nothing odd reaches a query.
constexpr std::size_t serialMin = 4;
constexpr std::size_t serialMax = 32;
constexpr const char* kPhoneStatus = "/api/v1/tamsel-station/phone-status?";

bool askableSerial(const std::string& s) {
  return s.size() >= serialMin && s.size() <= serialMax &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// The mode of the first watched row with these IDs.
std::optional<Mode> roleOf(std::uint16_t vid, std::uint16_t pid) {
  for (const WatchedRow& row : watchedUSB) {
    if (row.id.VID == vid && row.id.PID == pid) return row.mode;
  }
  return std::nullopt;
}

// Form encoding of one key or value: letters, digits and "-._~" stay, a space is "+", every
// other byte is "%XX".
std::string formEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A phone of any known kind is on USB or in adb's list: the unknown-phone identity does not
// count, because it cannot be the finished job's phone.
bool phonePresent(const Readings& r) {
  bool usb = std::any_of(r.USB.begin(), r.USB.end(),
                         [](const IdentityState& s) { return s.Present && s.Purpose != "unknown_phone"; });
  return usb || (r.ADBKnown && !r.ADB.empty());
}
}  // namespace

base::Result<phoneStatus> phoneStatus::fromJson(const Json& j) {
  if (!j.is_object()) return base::Error("Tamsel Vaze sent a phone status this program cannot read");
  phoneStatus p;
  auto sealed = j.find("sealed");
  if (sealed != j.end() && !sealed->is_null()) {
    if (!sealed->is_boolean()) return base::Error("Tamsel Vaze sent a phone status this program cannot read");
    p.Sealed = sealed->get<bool>();
  }
  auto model = j.find("model");
  if (model != j.end() && !model->is_null()) {
    if (!model->is_string()) return base::Error("Tamsel Vaze sent a phone status this program cannot read");
    p.Model = model->get<std::string>();
  }
  return p;
}

sealedAnswer phoneStatus::answer(base::TimePoint now) const {
  return sealedAnswer{Sealed, Sealed ? Model : std::string(), now};
}

std::vector<std::string> serialsToAsk(const Readings& r) {
  std::vector<std::string> out;
  for (const IdentityState& s : r.USB) {
    if (!s.Present) continue;
    auto mode = roleOf(s.VID, s.PID);
    if (mode && (*mode == Mode::debuggingOff || *mode == Mode::debuggingOn) && askableSerial(s.Serial))
      out.push_back(s.Serial);
  }
  for (const installer::Device& d : r.ADB) {
    if (d.State == "device" && askableSerial(d.Serial)) out.push_back(d.Serial);
  }
  return out;
}

askVia askSource(const std::string& serial, const Readings& r) {
  askVia out;
  for (const IdentityState& s : r.USB) {
    if (!s.Present || s.Serial != serial) continue;
    auto mode = roleOf(s.VID, s.PID);
    if (!mode || (*mode != Mode::debuggingOff && *mode != Mode::debuggingOn)) continue;
    out.via = *mode == Mode::debuggingOff ? "nodebug" : "debug";
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", static_cast<unsigned>(s.VID), static_cast<unsigned>(s.PID));
    out.usb = ids;
    break;
  }
  if (std::any_of(r.ADB.begin(), r.ADB.end(), [&](const installer::Device& d) { return d.Serial == serial; }))
    out.via = "adb";
  return out;
}

std::string phoneStatusQuery(const std::string& serial, const std::string& model, const askVia& source) {
  std::vector<std::string> parts;
  auto add = [&](std::string_view key, const std::string& value) {
    parts.push_back(formEscape(key) + "=" + formEscape(value));
  };
  if (!model.empty()) add("model", model);
  add("serial", serial);
  if (!source.usb.empty()) add("usb", source.usb);
  if (!source.via.empty()) add("via", source.via);
  return base::join(parts, "&");
}

std::string payloadSerial(const Json& payload) {
  if (!payload.is_object()) return {};
  auto it = payload.find("serial");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void LiveView::addTrailLocked(const std::string& text) {
  auto since = clock_.wallNow().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % (24LL * 3600 * 1000);
  if (ms < 0) ms += 24LL * 3600 * 1000;  // a clock set before 1970 still gives a time of day
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  trail_.push_back(std::string(stamp) + " " + text);
  while (trail_.size() > trailLimit) trail_.pop_front();
}

void LiveView::stopTimers() {
  cableTimer.stop();
  stallTimer.stop();
  leftTimer.stop();
  std::map<std::string, base::Timer> old;
  {
    std::lock_guard lock(rechecksMu);
    old.swap(rechecks);
  }
  // Destroyed here, outside rechecksMu: each waits for its callback if one is under way.
  old.clear();
}

base::Error Client::Watch(const base::Ctx& ctx) {
  if (!jobs_) return base::Error();
  return jobs_->Watch(ctx, [this](const Readings& r) { setReadings(r); });
}

void Client::setReadings(const Readings& r) {
  {
    std::lock_guard lock(view_.mu);
    // A phone-left mark that passed while the previous reading stood is judged on that reading.
    settlePhoneLeftLocked();
    view_.readings = r;
    view_.addTrailLocked(describeReadings(r));
    const bool installing = view_.job.Running && view_.job.Kind == "install";
    view_.cable.observe(clock_.now(), installing, view_.readings);
    armCableLocked();
    armPhoneLeftLocked();
    askSealedLocked(view_.readings);
  }
  notify();
}

void Client::armCableLocked() {
  Readings scratch = view_.readings;
  base::Duration wait = view_.cable.apply(clock_.now(), scratch);
  base::Timer old = std::move(view_.cableTimer);
  // Its callback only raises the change signal and takes no lock, so stopping it here cannot
  // wait on this thread's lock.
  old.stop();
  if (wait > base::Duration::zero()) view_.cableTimer = clock_.afterFunc(wait + markMargin, [this] { notify(); });
}

void Client::movedLocked() {
  view_.job.Moved = clock_.now();
  view_.stallTimer.stop();  // only signals: safe under mu
  view_.stallTimer = clock_.afterFunc(LiveView::stallAfter + markMargin, [this] { notify(); });
}

void Client::armPhoneLeftLocked() {
  const Readings& r = view_.readings;
  const JobView& job = view_.job;
  if (job.Finished && !job.PhoneLeft && (r.ADBKnown || r.USBKnown) && !phonePresent(r)) {
    if (view_.leftDue) return;
    view_.leftJob = job.ID;
    view_.leftDue = clock_.now() + LiveView::leftAfter;
    view_.leftTimer = clock_.afterFunc(LiveView::leftAfter, [this] { notify(); });
    return;
  }
  view_.leftTimer.stop();  // only signals: safe under mu
  view_.leftDue.reset();
}

void Client::settlePhoneLeftLocked() {
  if (!view_.leftDue || clock_.now() < *view_.leftDue) return;
  view_.leftDue.reset();
  const Readings& r = view_.readings;
  JobView& job = view_.job;
  if (job.ID == view_.leftJob && job.Finished && !phonePresent(r) && (r.ADBKnown || r.USBKnown)) {
    job.PhoneLeft = true;
    view_.addTrailLocked(base::cat("job ", job.ID, " phone left"));
  }
}

void Client::askSealedLocked(const Readings& r) {
  if (view_.noPhoneStatus) return;
  const base::TimePoint now = clock_.now();
  for (const std::string& serial : serialsToAsk(r)) {
    auto it = view_.sealedAnswers.find(serial);
    if (it != view_.sealedAnswers.end() && now - it->second.at < it->second.ttl()) continue;
    startAskLocked(serial);
  }
}

void Client::startAskLocked(const std::string& serial) {
  if (view_.noPhoneStatus || view_.sealedAsking.count(serial) || life_->done()) return;
  std::string model;
  for (const installer::Device& d : view_.readings.ADB) {
    if (d.Serial != serial) continue;
    model = base::trimSpace(d.Model);
    if (model.empty()) model = base::trimSpace(d.DeviceName);
  }
  askVia source = askSource(serial, view_.readings);
  view_.sealedAsking.insert(serial);
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  auto task = [this, serial, model, source] {
    askSealed(serial, model, source);
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksCv_.notify_all();
  };
  try {
    std::thread(task).detach();
  } catch (const std::system_error& e) {
    // Never run inline: the caller holds the lock the answer needs. The next reading asks again.
    base::logLine(std::string("could not start a phone-status question: ") + e.what());
    view_.sealedAsking.erase(serial);
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksCv_.notify_all();
  }
}

void Client::askSealed(const std::string& serial, const std::string& model, const askVia& source) {
  auto [ctx, release] = base::Context::withTimeout(life_, clock_, askLimit);
  Json body;
  base::Error err = doRequest(ctx, "GET", kPhoneStatus + phoneStatusQuery(serial, model, source), true, nullptr, &body);
  release();
  base::Result<phoneStatus> status = err ? base::Result<phoneStatus>(err) : phoneStatus::fromJson(body);
  base::Duration recheck{0};
  {
    std::lock_guard lock(view_.mu);
    view_.sealedAsking.erase(serial);
    const base::TimePoint now = clock_.now();
    const APIError* api = status.ok() ? nullptr : asAPIError(status.error());
    if (api && api->Status == 404) {
      view_.noPhoneStatus = true;
    } else if (status.ok()) {
      sealedAnswer a = status->answer(now);
      recheck = a.ttl();
      view_.sealedAnswers[serial] = std::move(a);
    } else {
      base::logLine(base::cat("phone status of ", serial, ": ", status.error().text()));
      auto it = view_.sealedAnswers.find(serial);
      if (it == view_.sealedAnswers.end()) {
        view_.sealedAnswers[serial] = sealedAnswer{false, {}, now};
        recheck = askRetry;
      } else {
        // The kept answer still counts until its own life ends; a recheck before then would
        // skip the serial and leave no question pending at all.
        recheck = std::max(askRetry, it->second.ttl() - (now - it->second.at));
      }
    }
  }
  notify();
  if (recheck > base::Duration::zero() && !life_->done()) armRecheck(serial, recheck);
}

void Client::armRecheck(const std::string& serial, base::Duration delay) {
  base::Timer old;
  {
    std::lock_guard lock(view_.rechecksMu);
    old = std::exchange(view_.rechecks[serial], clock_.afterFunc(delay, [this] { recheckSealed(); }));
  }
  // `old` goes here, outside both locks: it may wait for its callback, which takes mu.
}

void Client::recheckSealed() {
  std::lock_guard lock(view_.mu);
  askSealedLocked(view_.readings);
}

Readings Client::currentReadings() {
  std::lock_guard lock(view_.mu);
  Readings r = view_.readings;
  view_.cable.apply(clock_.now(), r);
  return r;
}

}  // namespace station
