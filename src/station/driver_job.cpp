// The "driver" job: WinUSB bound to each identity the service names, one elevated step each.
#include "station/driver_job.hpp"

#include <cctype>

#include "base/files.hpp"
#include "base/json_read.hpp"
#include "base/log.hpp"
#include "base/temp_dir.hpp"
#include "base/text.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
// The elevated helper writes one small object: an identity, three flags and a message.
constexpr std::size_t kBindResultLimit = 64u << 10;
}  // namespace

Json bindResultJson(const BindResult& r) {
  return Json{{"identity", r.Identity}, {"ok", r.OK}, {"already", r.Already}, {"driver", r.Driver}, {"message", r.Message}};
}

Json bindStepResultJson(const BindResult& r) {
  Json j = bindResultJson(r);
  if (r.Declined) j["declined"] = true;
  return j;
}

std::optional<BindResult> parseBindResult(std::string_view text) {
  auto parsed = base::readJson(text, kBindResultLimit);
  if (!parsed.ok()) return std::nullopt;
  const Json& j = *parsed;
  if (!j.is_object() || !j.contains("identity") || !j["identity"].is_string()) return std::nullopt;
  BindResult r;
  r.Identity = j["identity"].get<std::string>();
  auto flag = [&](const char* key, bool& out) {
    if (j.contains(key) && j[key].is_boolean()) out = j[key].get<bool>();
  };
  auto text_ = [&](const char* key, std::string& out) {
    if (j.contains(key) && j[key].is_string()) out = j[key].get<std::string>();
  };
  flag("ok", r.OK);
  flag("already", r.Already);
  flag("declined", r.Declined);
  text_("driver", r.Driver);
  text_("message", r.Message);
  return r;
}

std::optional<std::string> canonicalGUID(std::string_view text) {
  // {8-4-4-4-12}: 38 characters with the dashes at fixed places.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string out = "{";
  // The braces at 0 and 37 are checked already. Eight digits fill 1 to 8, so the first dash is at
  // 9; groups of four put the others at 14, 19 and 24, and twelve digits fill 25 to 36.
  for (std::size_t i = 1; i < 37; ++i) {
    char c = text[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return std::nullopt;
      out += c;
      continue;
    }
    // The cast is needed because the <cctype> functions are undefined for negative values, which a
    // plain char can hold.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out + "}";
}

BindExit bindExitFor(const BindResult& r) {
  // OK is tested first, so a failed outcome gives notBound whatever Already says.
  if (!r.OK) return BindExit::notBound;
  return r.Already ? BindExit::already : BindExit::bound;
}

BindResult bindResultFromExit(const Identity& id, StepExit code) {
  BindResult r;
  r.Identity = id.String();
  if (code == static_cast<StepExit>(BindExit::bound) || code == static_cast<StepExit>(BindExit::already)) {
    r.OK = true;
    r.Already = code == static_cast<StepExit>(BindExit::already);
    r.Driver = "WinUSB";
    r.Message = id.Name + (r.Already ? " is already set up on this computer." : " is set up on this computer.");
  } else {
    r.Message = base::cat("The driver step ended (code ", code, ") without saying what happened.");
  }
  return r;
}

base::Result<std::filesystem::path> plainResultFile(const std::filesystem::path& path) {
  if (base::Error err = base::writeFile(path, "", std::filesystem::perms(0600))) return err;
  return path;
}

base::Result<BindResult> bindThroughChild(const Identity& id, const RunElevatedStep& run, std::string_view declined,
                                          const MakeResultFile& make) {
  std::string guid;
  if (!id.InterfaceGUID.empty()) {
    auto canonical = canonicalGUID(id.InterfaceGUID);
    if (!canonical) return BindResult{id.String(), false, false, "", std::string(kMalformedGUID)};
    guid = *canonical;
  }
  // The step writes into a file this user made, in a folder nobody else without administrator
  // rights can open, so that nobody else can put a link where the elevated step will write. The
  // administrators are let in because a standard user's consent prompt runs the step as an
  // administrator's own account, which must reach its result file.
  auto dir = base::makePrivateTempDir("quarlo-station-bind-", base::Admit::ownerAndAdmins);
  if (!dir.ok()) return base::Error::wrap("could not make the driver step's result file", dir.error());
  struct removeAfter {
    std::filesystem::path dir;
    ~removeAfter() { (void)base::removeAll(dir); }
  } cleanup{*dir};
  std::filesystem::path file = *dir / "result.json";
  auto handed = make(file);
  if (!handed.ok()) return base::Error::wrap("could not make the driver step's result file", handed.error());
  base::Result<StepExit> code = run(id.String(), *handed, guid);
  if (!code.ok()) {
    if (code.error().is(errBindDeclined)) return BindResult{id.String(), false, false, "", std::string(declined), true};
    return code.error();
  }
  if (auto text = base::readFile(file); text.ok() && !text->empty()) {
    if (auto r = parseBindResult(*text)) return *r;
  }
  return bindResultFromExit(id, *code);
}

int runBindStep(std::string_view identity, const std::string& resultPath, std::string_view guid, const BindStepSeams& seams) {
  auto finish = [&](const BindResult& r) {
    if (!resultPath.empty()) {
      if (base::Error err = seams.writeResult(base::pathFromUtf8(resultPath), bindStepResultJson(r).dump())) {
        base::logLine("the driver step could not write its result: " + err.text());
        return static_cast<int>(BindExit::noResultFile);
      }
    }
    return static_cast<int>(bindExitFor(r));
  };
  auto fail = [&](std::string message, bool declined = false) {
    return finish(BindResult{std::string(identity), false, false, "", std::move(message), declined});
  };
  std::string canonical;
  if (!guid.empty()) {
    auto g = canonicalGUID(guid);
    if (!g) return fail(std::string(kMalformedGUID));
    canonical = *g;
  }
  auto id = ParseIdentity(identity);
  if (!id.ok()) return fail(id.error().text());
  if (!seams.elevated()) return fail(seams.notElevated, true);
  BindResult r = seams.bind(*id, canonical);
  return finish(r);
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
    BindResult b = bound.ok() ? *bound
                              : BindResult{id.String(), false, false, "", bound.error().text(), bound.error().is(errBindDeclined)};
    if (!b.OK) {
      failed.push_back(b.Message);
      declined = declined || b.Declined;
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
