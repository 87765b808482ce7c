// The "install" job: the install flow on the payload's phone, its outcome classified into the
// job's Result and reported to the service.
#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "installer/flow.hpp"
#include "installer/names.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/screen/state.hpp"
#include "station/step_log.hpp"

namespace station {

namespace {

// The report must reach the service also when the job's own context has ended (the phone left,
// the program is closing), but never hold the job for long.
constexpr base::Duration kReportLimit = std::chrono::seconds(30);

// Refusals whose screen says this phone is not set up here.
constexpr std::array<std::string_view, 4> kNotHere{"not_tamselized", "unknown_handset", "lane_not_entitled",
                                                   "phone_belongs_to_another_dealer"};

}  // namespace

// Gets an install code, from installerLink.code when that is set and otherwise from api, and
// redeems it with a new client. A failed Redeem still hands back the client beside the error, so
// install can read its connection; the client is null only when no code was obtained.
InstallerSignIn Jobs::installerClient(const base::Ctx& ctx) {
  base::Result<std::string> code = base::Error("this station is not signed in to Tamsel Vaze");
  if (installerLink.code) {
    code = installerLink.code(ctx);
  } else if (api) {
    code = api->installCode(ctx);
  }
  if (!code.ok()) return {nullptr, code.error()};
  // The link's own host wins; the api's configured host fills in only when that one is empty.
  std::string host = installerLink.host;
  if (host.empty() && api) host = api->config().Host;
  auto client = std::make_unique<installer::Client>(host, installerLink.options);
  base::Error err = client->Redeem(ctx, *code);
  return {std::move(client), err};
}

// Turns the installer's error into the outcome word, the guide code and the fault flag. The two
// sentinel errors are tested before the refusal codes, so they decide if both would match. For
// example, unknown_handset gives "refused", the notHere guide and no fault, while a refusal code
// not listed here falls through to "failed" with a fault.
Jobs::Classified Jobs::classifyInstall(const base::Error& err) {
  if (err.ok()) return {"installed", "", false};
  if (err.is(installer::ErrNothingChanged)) return {"refused", "", false};
  if (err.is(installer::ErrAltered)) return {"failed", std::string(code::filtered), false};
  if (const installer::APIError* refusal = installer::asAPIError(err)) {
    const std::string& c = refusal->Code;
    if (std::find(kNotHere.begin(), kNotHere.end(), c) != kNotHere.end()) return {"refused", std::string(code::notHere), false};
    if (c == "account_on_phone") return {"refused", std::string(code::accountOnPhone), false};
    if (c == "level_not_allowed") return {"refused", "", false};
    if (c == "phone_sealed_release_first") return {"refused", "", true};
  }
  return {"failed", "", true};
}

// Looks for the phone before asking for an install code, so a phone that is not ready costs no
// sign-in. Once the sign-in has succeeded, the outcome is reported whether or not the install
// worked.
Result Jobs::install(const base::Ctx& ctx, std::int64_t jobID, const Json& payload) {
  auto serial = serialFrom(payload);
  if (!serial.ok()) return stopped("check", serial.error().text());
  JobEvent start;
  start.Steps = std::vector<std::string>{"check", "setup", "final"};
  start.Step = "check";
  start.Pct = 0;
  emit(jobID, start);

  FoundPhone found = findPhone(ctx, *serial);
  if (found.error) return phoneNotReady(ctx, found.error, found.device);
  emit(jobID, JobEvent::percent(15, ""));

  InstallerSignIn signIn = installerClient(ctx);
  auto connection = [&signIn] { return signIn.client ? signIn.client->Connection() : std::string(); };
  if (signIn.err) {
    const std::string text = "could not sign the installer in: " + signIn.err.text();
    // ErrAltered gets a result of its own that carries the filtered guide code; other sign-in
    // failures go through stopped, which marks them as a fault.
    if (!signIn.err.is(installer::ErrAltered)) return stopped("check", text);
    Result r;
    r.Error = text;
    r.Step = "check";
    r.guide = code::filtered;
    Json data = connectionData(connection, Json());
    if (!data.is_null()) r.Data = std::move(data);
    return r;
  }
  emit(jobID, JobEvent::percent(30, ""));

  // Declared out here because tool points into it when no phoneADB was supplied, so it has to
  // outlive the call to Run.
  std::optional<installer::ADBRunner> own;
  const installer::PhoneADB* tool = phoneADB;
  if (!tool && adb) tool = &own.emplace(*adb);
  stepLog log(*this, jobID);
  installer::InstallOutcome outcome;
  outcome.Device = found.device;
  // With no adb the error takes the place of the run. It matches no sentinel and no refusal, so it
  // is classified as "failed" with a fault and still reported.
  base::Error err = tool ? installer::Run(ctx, installer::Tools{*tool, *signIn.client, log, *signers}, found.device, outcome)
                         : base::Error("this program has no adb inside it");

  const Classified c = classifyInstall(err);
  if (const installer::APIError* refusal = installer::asAPIError(err);
      refusal && refusal->Code == "level_not_allowed" && askLevel) {
    askLevel->LevelRefused(refusal->Message);
  }

  Json data = Json::object();
  data["outcome"] = c.outcome;
  data["log"] = log.lines();
  data = connectionData(connection, std::move(data));
  if (!found.device.Model.empty()) data["model"] = found.device.Model;
  if (!found.device.Manufacturer.empty()) data["manufacturer"] = found.device.Manufacturer;
  data["summary"] = installer::Summary(outcome);
  data["installed_version"] = outcome.InstalledVer;
  {
    auto [reportCtx, release] = base::Context::withTimeout(base::Context::background(), clock_, kReportLimit);
    // The client is not null here, since installerClient leaves it null only together with an
    // error. A report that fails is noted in data and does not change the job's result.
    base::Error reportErr = signIn.client->Report(reportCtx, c.outcome, outcome.Artifact ? &*outcome.Artifact : nullptr,
                                                  outcome.Checks, err.ok() ? "" : err.text(), found.device);
    release();
    if (reportErr) data["report_error"] = reportErr.text();
  }

  Result r;
  r.Data = std::move(data);
  if (err) {
    r.Error = err.text();
    r.Step = log.step();
    r.guide = c.guide;
    r.Fault = c.fault;
    return r;
  }
  // Run can succeed with checks still open. The data and the report then say "installed", but the
  // result is not marked OK and points at the "final" step.
  if (!outcome.Checks.AllPassed()) {
    r.Error = "installed, but the phone is not finished";
    r.Step = "final";
    r.Fault = true;
    return r;
  }
  // A level without a known name is left out of the data and not passed to askLevel; the job still
  // ends OK.
  if (!installer::LevelName(outcome.Level).empty()) {
    (*r.Data)["level"] = outcome.Level;
    if (askLevel) askLevel->Tamselized(jobID, outcome.Level);
  }
  r.OK = true;
  return r;
}

}  // namespace station
