#include <array>

#include "base/text.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
constexpr std::array<const char*, 7> kAllowed{"shell", "get-state", "get-serialno", "get-devpath",
                                              "reboot", "logcat", "uninstall"};

Result refused(std::string text) {
  Result r;
  r.Refused = true;
  r.Error = std::move(text);
  return r;
}
}  // namespace

Result Jobs::adbJob(const base::Ctx& ctx, const Json& payload) {
  std::string serial;
  std::vector<std::string> args;
  long long timeout = 0;
  bool decoded = payload.is_object();
  if (decoded) {
    try {
      if (payload.contains("serial") && !payload["serial"].is_null()) serial = base::trimSpace(payload["serial"].get<std::string>());
      if (payload.contains("args") && !payload["args"].is_null()) args = payload["args"].get<std::vector<std::string>>();
      if (payload.contains("timeout_s") && !payload["timeout_s"].is_null()) {
        if (!payload["timeout_s"].is_number_integer()) throw Json::type_error::create(302, "timeout_s is not an integer", nullptr);
        timeout = payload["timeout_s"].get<long long>();
      }
    } catch (const Json::exception&) {
      decoded = false;
    }
  }
  if (!decoded || serial.empty() || args.empty()) return refused("an adb job needs a serial and an argument list");
  bool allowed = false;
  for (const char* a : kAllowed) allowed = allowed || args[0] == a;
  if (!allowed) {
    std::vector<std::string> names(kAllowed.begin(), kAllowed.end());
    return refused("an adb job may only use: " + base::join(names, ", ") +
                   " \xE2\x80\x94 each acts on the phone, never on this computer");
  }
  if (base::Error err = ensureADB(ctx)) {
    Result r;
    r.Error = err.text();
    return r;
  }
  if (timeout < 1) timeout = 120;
  if (timeout > 600) timeout = 600;
  std::vector<std::string> full = {"-s", serial};
  full.insert(full.end(), args.begin(), args.end());
  ADBRun run = runADB(ctx, std::chrono::seconds(timeout), full);

  Result r;
  r.Data = Json{{"stdout", run.out},
                {"stderr", run.err},
                {"exit_code", run.exitCode},
                {"truncated", run.out.size() >= adbOutputCap || run.err.size() >= adbOutputCap}};
  if (run.error) {
    r.Error = run.error.text();
  } else if (run.exitCode != 0) {
    r.Error = base::cat("adb exited ", run.exitCode);
  } else {
    r.OK = true;
  }
  return r;
}

}  // namespace station
