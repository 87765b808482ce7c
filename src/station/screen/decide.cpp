// The screen-state decision. The rows are tried in order and the first that holds wins, so the
// order is the behaviour: a followed job decides before the phone does, and among the phone's
// rows adb's word counts before USB's.
#include <algorithm>

#include "base/text.hpp"
#include "station/screen/decide.hpp"

namespace station {

namespace {

// The Kyocera's logo-card identity: the only phone whose logo the station writes.
constexpr std::uint16_t logoVID = 0x0482;
constexpr std::uint16_t logoPID = 0x0aa4;
constexpr std::uint16_t kyoceraVID = 0x0482;
// The model of the logo flow's screens, and of a phone on USB whose row names none.
constexpr const char* logoModel = "E4610";
constexpr const char* fallbackModel = "E4610";

const std::vector<std::string>& defaultInstallSteps() {
  static const std::vector<std::string> steps{"check", "setup", "final"};
  return steps;
}
const std::vector<std::string>& logoParts() {
  static const std::vector<std::string> parts{"backup", "write", "check"};
  return parts;
}

const std::vector<std::string>& installSteps(const JobView& job) {
  return job.Steps.empty() ? defaultInstallSteps() : job.Steps;
}
std::string currentStep(const JobView& job) {
  return job.Step.empty() ? installSteps(job).front() : job.Step;
}
std::string logoStep(const JobView& job) { return job.Step.empty() ? "backup" : job.Step; }

bool hasSerial(const std::vector<installer::Device>& adb, const std::string& serial) {
  return std::any_of(adb.begin(), adb.end(), [&](const installer::Device& d) { return d.Serial == serial; });
}
bool hasReady(const std::vector<installer::Device>& adb) { return adb.size() == 1 && adb[0].State == "device"; }
bool otherPhoneReady(const std::vector<installer::Device>& adb, const JobView& job) {
  return hasReady(adb) && adb[0].Serial != job.Serial;
}

// The result screens a finished install holds until its phone leaves.
bool isHeldGuide(const std::string& guide) {
  return guide == code::accountOnPhone || guide == code::notHere || guide == code::twoPhones ||
         guide == code::otherADB || guide == code::filtered;
}
int guideStrip(const std::string& guide) {
  if (guide == code::otherADB) return 3;
  if (guide == code::twoPhones) return 1;
  return 4;
}

bool logoFlow(const JobView& job) { return job.Kind == "driver" || (job.Kind == "logo" && !(job.Finished && job.OK)); }

bool isAny(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

State make(std::string_view c) {
  State s;
  s.Code = StateCode(c);
  return s;
}

// The model of the live rows with one adb device: adb's own word first, then the debugging-on
// row USB shows for it.
std::string deviceModel(const installer::Device& d, const Readings& r) {
  std::string model = base::trimSpace(d.Model);
  if (model.empty()) model = base::trimSpace(d.DeviceName);
  if (model.empty()) {
    if (auto hit = r.mode(Mode::debuggingOn)) model = base::trimSpace(hit.model);
  }
  return model;
}

// The model of the live rows with no adb device: the first USB mode that names one.
std::string usbModel(const Readings& r) {
  for (Mode m : {Mode::offCharging, Mode::updateMode, Mode::debuggingOn, Mode::debuggingOff}) {
    if (auto hit = r.mode(m)) {
      std::string model = base::trimSpace(hit.model);
      if (!model.empty()) return model;
    }
  }
  return fallbackModel;
}

}  // namespace

std::string modelOf(const Readings& r, const JobView& job) {
  std::string model = r.ADBKnown ? adbModel(r, job.Serial) : std::string();
  return model.empty() ? job.Model : model;
}

bool normalBoot(const std::vector<installer::Device>& adb, const Readings& r) {
  return !adb.empty() || r.mode(Mode::debuggingOff) || r.mode(Mode::debuggingOn) || r.mode(Mode::updateMode);
}

State live(const std::vector<installer::Device>& adb, bool logoOnUSB, bool logoWinUSB, const Readings& r,
           const JobView& job) {
  if (adb.empty() && (r.OtherADB || r.Unlisted)) {
    State s = make(code::otherADB);
    s.Strip = 3;
    s.PrimaryEnabled = true;
    return s;
  }
  if (adb.size() >= 2) {
    State s = make(code::twoPhones);
    s.Strip = 1;
    return s;
  }
  if (adb.size() == 1) {
    const installer::Device& d = adb[0];
    auto phone = [&](std::string_view c, int strip) {
      State s = make(c);
      s.Strip = strip;
      s.Serial = d.Serial;
      s.Model = deviceModel(d, r);
      return s;
    };
    if (logoFlow(job)) return phone(code::logoBootedNormally, 0);
    if (d.State == "device") {
      if (r.sealed(d.Serial)) return phone(code::sealed, 0);
      State s = phone(code::ready, 4);
      s.PrimaryEnabled = true;
      return s;
    }
    if (isAny(d.State, {"rescue", "recovery", "sideload", "bootloader"})) return phone(code::serviceScreen, 2);
    if (isAny(d.State, {"connecting", "authorizing"})) return phone(code::connecting, 3);
    if (d.State == "unauthorized") return phone(code::asking, 3);
    State s = phone(code::offline, 3);
    s.NotAnswering = true;
    return s;
  }

  if (r.mode(Mode::serviceScreen)) {
    State s = make(code::serviceScreen);
    s.Strip = 2;
    return s;
  }
  auto onUSB = [&](std::string_view c, int strip) {
    State s = make(c);
    s.Strip = strip;
    s.Model = usbModel(r);
    return s;
  };
  if (logoOnUSB) {
    if (job.Kind == "install" || (job.Kind == "logo" && job.Finished && job.OK)) {
      State s = onUSB(code::cardIn, 1);
      s.InLogoMode = true;
      return s;
    }
    State s = onUSB(logoWinUSB ? code::logoReady : code::logoNeedsSetup, 0);
    s.InLogoMode = true;
    s.PrimaryEnabled = true;
    return s;
  }
  const bool flow = logoFlow(job);
  if (r.mode(Mode::offCharging)) return flow ? onUSB(code::logoOff, 0) : onUSB(code::phoneOff, 2);
  const auto debugOff = r.mode(Mode::debuggingOff);
  const auto debugOn = r.mode(Mode::debuggingOn);
  const auto update = r.mode(Mode::updateMode);
  if (flow && (update || debugOn || debugOff)) return onUSB(code::logoBootedNormally, 0);
  if (debugOff && r.sealed(debugOff.state->Serial)) {
    State s = onUSB(code::sealed, 2);
    s.SealedUnconfirmed = true;
    s.Serial = debugOff.state->Serial;
    if (debugOff.state->VID == kyoceraVID) {
      // Every Kyocera shows the same identity with debugging off, so only the service knows
      // which model this serial is.
      auto it = r.SealedModels.find(s.Serial);
      s.Model = it == r.SealedModels.end() ? std::string() : it->second;
    }
    return s;
  }
  if (update) return onUSB(code::updateMode, 2);
  if (debugOn) return onUSB(code::connecting, 3);
  if (debugOff) return onUSB(code::debuggingOff, 2);
  if (r.unknownPhone()) return make(code::unknownPhone);
  State s = make(code::noPhone);
  s.Strip = 1;
  return s;
}

State Decide(const Readings& r, const JobView& job) {
  const IdentityState* logo = r.usb(logoVID, logoPID);
  const bool logoOnUSB = logo != nullptr;
  const bool logoWinUSB = logoOnUSB && base::toLower(logo->Driver) == "winusb";
  static const std::vector<installer::Device> none;
  const std::vector<installer::Device>& adb = r.ADBKnown ? r.ADB : none;
  const bool gone = r.ADBKnown && !hasSerial(r.ADB, job.Serial);

  if (job.Running) {
    if (job.Kind == "driver") {
      State s = make(code::logoNeedsSetup);
      s.Model = logoModel;
      s.Busy = true;
      s.InLogoMode = logoOnUSB;
      s.JobID = job.ID;
      return s;
    }
    if (job.Kind == "install") {
      State s = make(code::installing);
      const std::string step = currentStep(job);
      s.Strip = 4;
      s.Busy = true;
      s.Model = modelOf(r, job);
      s.Serial = job.Serial;
      s.Steps = installSteps(job);
      s.Step = step;
      s.Pct = job.Pct;
      s.Piece = job.Piece;
      s.JobID = job.ID;
      s.ExpectDrop = step == "protect" || (gone && step == "final");
      s.CableHint = (gone && (step == "check" || step == "setup")) || r.CableTrouble;
      return s;
    }
    if (job.Kind == "logo") {
      const bool lost = r.USBKnown && !logoOnUSB;
      State s = make(lost ? code::logoStalled : code::logoWriting);
      s.Model = logoModel;
      s.Busy = true;
      s.Steps = logoParts();
      s.Step = logoStep(job);
      s.Pct = job.Pct;
      s.JobID = job.ID;
      if (lost) {
        s.NotAnswering = true;
        s.Failed = s.Step;
      } else {
        s.InLogoMode = true;
      }
      return s;
    }
  }

  if (job.Finished) {
    if (job.Kind == "logo" && job.OK && !job.PhoneLeft) {
      State s = make(code::logoDone);
      s.Model = logoModel;
      s.Pct = 100;
      s.InLogoMode = logoOnUSB;
      s.Steps = logoParts();
      s.JobID = job.ID;
      return s;
    }
    if (job.Kind == "logo" && job.Fault && !normalBoot(adb, r)) {
      State s = make(code::logoStalled);
      s.Model = logoModel;
      s.Steps = logoParts();
      s.Step = logoStep(job);
      s.Failed = s.Step;
      s.Pct = job.Pct;
      s.Reference = job.ReportRef;
      s.JobID = job.ID;
      s.NotAnswering = !logoOnUSB;
      s.InLogoMode = logoOnUSB;
      s.PrimaryEnabled = logoWinUSB;
      return s;
    }
    if (job.Kind == "driver" && !job.OK && logoOnUSB && !logoWinUSB) {
      State s = make(job.Guide == code::setupDeclined ? code::setupDeclined : code::logoNeedsSetup);
      s.Model = logoModel;
      s.InLogoMode = true;
      s.PrimaryEnabled = true;
      s.Reference = job.ReportRef;
      s.JobID = job.ID;
      return s;
    }
    if (job.Kind == "install") {
      if (job.OK && !job.PhoneLeft) {
        State s = make(code::done);
        s.Strip = 6;
        s.Serial = job.Serial;
        s.Model = modelOf(r, job);
        s.Steps = installSteps(job);
        s.JobID = job.ID;
        return s;
      }
      if (job.Fault && !otherPhoneReady(adb, job)) {
        State s = make(code::installFailed);
        s.Strip = 4;
        s.StripFailed = true;
        s.Serial = job.Serial;
        s.Model = modelOf(r, job);
        s.Steps = installSteps(job);
        s.Step = currentStep(job);
        s.Failed = s.Step;
        s.Reference = job.ReportRef;
        s.JobID = job.ID;
        s.PrimaryEnabled = hasReady(adb);
        return s;
      }
      if (!job.OK && !job.Fault && !job.PhoneLeft && isHeldGuide(job.Guide)) {
        State s = make(job.Guide);
        s.Strip = guideStrip(job.Guide);
        s.Serial = job.Serial;
        s.Model = modelOf(r, job);
        s.JobID = job.ID;
        s.PrimaryEnabled = hasReady(adb);
        return s;
      }
    }
  }

  State s = live(adb, logoOnUSB, logoWinUSB, r, job);
  s.CableHint = r.CableTrouble;
  return s;
}

}  // namespace station
