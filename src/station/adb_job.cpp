#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
// Compared exactly with the first argument, so a global adb option in that place, such as "-H", is
// refused as well.
constexpr std::array<const char*, 7> kAllowed{"shell", "get-state", "get-serialno", "get-devpath",
                                              "reboot", "logcat", "uninstall"};

struct ADBPayload {
  std::string serial;
  std::vector<std::string> args;
  std::int64_t timeout = 0;
};

// The payload's fields, each of its own type or absent (null counts as absent); anything else is
// a payload that cannot be read.
std::optional<ADBPayload> decode(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const Json* {
    auto it = payload.find(key);
    return it == payload.end() || it->is_null() ? nullptr : &*it;
  };
  ADBPayload out;
  if (const Json* serial = field("serial")) {
    if (!serial->is_string()) return std::nullopt;
    out.serial = base::trimSpace(serial->get_ref<const std::string&>());
  }
  if (const Json* args = field("args")) {
    if (!args->is_array()) return std::nullopt;
    for (const Json& a : *args) {
      if (!a.is_string()) return std::nullopt;
      out.args.push_back(a.get<std::string>());
    }
  }
  if (const Json* timeout = field("timeout_s")) {
    auto seconds = base::jsonInteger<std::int64_t>(*timeout);
    if (!seconds) return std::nullopt;
    out.timeout = *seconds;
  }
  return out;
}
}  // namespace

Result Jobs::adbJob(const base::Ctx& ctx, const Json& payload) {
  std::optional<ADBPayload> in = decode(payload);
  if (!in || in->serial.empty() || in->args.empty()) return Result::refusal("an adb job needs a serial and an argument list");
  const std::string& serial = in->serial;
  const std::vector<std::string>& args = in->args;
  bool allowed = false;
  for (const char* a : kAllowed) allowed = allowed || args[0] == a;
  if (!allowed) {
    std::vector<std::string> names(kAllowed.begin(), kAllowed.end());
    return Result::refusal("an adb job may only use: " + base::join(names, ", ") +
                   " \xE2\x80\x94 each acts on the phone, never on this computer");
  }
  if (base::Error err = ensureADB(ctx)) return Result::failure(err.text());
  const std::int64_t timeout = std::clamp<std::int64_t>(in->timeout < 1 ? 120 : in->timeout, 1, 600);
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
