// The development service's installer endpoints: the sealed sign-in with the development key
// pair, MAC-checked requests and MAC-signed answers, artifacts per model and lane, downloads,
// device keys, reports and phone modes, and tampering on demand.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "base/build_settings.hpp"
#include "crypto/digest.hpp"
#include "crypto/sealed_box.hpp"
#include "dev_service_impl.hpp"

namespace devservice {

using detail::jsonText;
using detail::respondJson;

namespace {

// The phone-mode handler also cuts this prefix off the request path by its length, so the routes
// and that handler must keep using the same text.
constexpr const char* kInstallerApi = "/api/v1/tamsel-installer";
constexpr const char* kInstallerKeyID = "tamsel-seal-2026-10";
// DEVELOPMENT ONLY: the secret half of the development seal key whose public half is
// settings/development.json's "tamsel-seal-2026-10". Generated for this rig; it opens nothing a
// release build seals.
constexpr const char* kDevelopmentSealSecret = "qBhwjvNKd6i4dhhQMeZuoxy/OmFvBjTCc5qJXKw/2TO=";
// Length of the random "wrapped_key" in a device-key answer: 256 bytes become 344 characters of
// Base64.
constexpr std::size_t kWrappedKeySize = 256;
// A signed request's timestamp may be this far from the service's clock.
constexpr std::int64_t kClockSkew = 300;

std::string hexSha(std::string_view s) { return crypto::hex(crypto::sha256(s)); }

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

// Whole seconds since the epoch, the unit of the timestamp that a signed request carries.
std::int64_t unixSeconds(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The installer's records. A code from `codes` is traded once for an entry in `sessions`, whose
// key then checks requests and signs answers; the other maps hold what tests set and what signed
// requests left behind. sealKeys and macLabel are filled before the record is published and are
// read without the lock afterwards.
struct Service::Impl::Installer {
  struct Session {
    std::string key;  // the MAC key
    // Timestamp of the last request accepted in this session. The next one must be strictly
    // greater: after 1000, another 1000 is refused and 1001 passes, so a session gets at most one
    // request per second of its own clock.
    std::int64_t lastTS = 0;
    // Comes from the install code and labels the session's events; zero when the code belonged to
    // no station.
    std::int64_t station = 0;
  };
  struct Signed {
    Json body;
    int count = 0;
  };

  crypto::BoxKeyPair sealKeys;  // empty when the configured secret is not usable
  std::string macLabel;
  // Everything below under the service's lock.
  std::map<std::string, std::int64_t> codes;  // unused install codes -> station (0: none)
  std::map<std::int64_t, Session> sessions;
  // Starts at 1 because 0 stands for "no session", both in a header that can't be read and in a
  // sign-in whose code was not found.
  std::int64_t nextSession = 1;
  std::map<std::string, Json> artifacts;  // setArtifact's answers by model text
  std::vector<Json> reports;
  // Keyed by the whole request target, query included, since the lane is in the query.
  std::map<std::string, std::string> downloads;
  std::map<std::string, bool> modes;
  std::map<std::string, Signed> signedAnswers;
  // Means something only while tamperCount is above zero. The pair is shared by all sessions and
  // signed installer paths.
  Tamper tamper = Tamper::wrongMac;
  int tamperCount = 0;
};

namespace {

// The bytes a download path named only by a test's artifact serves: recognisable text.
std::string builtInDownload(const std::string& path) { return "development build served at " + path + "\n"; }

}  // namespace

void Service::Impl::rememberInstallCode(const std::string& code, std::int64_t station) {
  std::lock_guard lock(mu);
  // A code that arrives before installerRoutes has made the records is dropped; a code that is
  // already known is moved to the new station.
  if (installer) installer->codes[code] = station;
}

void Service::Impl::installerRoutes(net::Router& r) {
  // The records are made on the first call only, so building the routes again keeps the codes,
  // sessions and test settings.
  if (!installer) {
    auto side = std::make_shared<Installer>();
    auto secret = crypto::fromBase64(opt.installerSealSecret.empty() ? kDevelopmentSealSecret : opt.installerSealSecret);
    // The public half is computed from the secret, so only the secret is configured. If either
    // step fails, sealKeys stays empty and the redeem handler refuses every sign-in as
    // "sealed_unreadable".
    if (auto pub = secret ? crypto::boxPublicKey(*secret) : std::nullopt) {
      side->sealKeys = {*pub, *secret};
    } else {
      log("the installer's seal key is not Base64 of 32 bytes: sign-ins will be refused");
    }
    // The label goes into every session key. A client built with another label signs in normally,
    // but its first signed request fails the MAC check.
    side->macLabel = opt.installerMacLabel.empty() ? std::string(settings::macLabel()) : opt.installerMacLabel;
    installer = std::move(side);
  }
  const std::string api = kInstallerApi;

  // A refusal in the service's error form.
  auto refuse = [this](net::ServerExchange& ex, int status, const std::string& code, const std::string& message) {
    // The event is recorded before the answer goes out, so a client that has the refusal can
    // already find it among the seen events. Refusals carry no "X-ZVT-MAC", as they don't pass
    // through the signing code.
    see("installer-refused", 0, {{"path", ex.request().path}, {"code", code}, {"why", message}});
    log(base::cat("installer: refused ", ex.request().method, " ", ex.request().path, ": ", message));
    respondJson(ex, status, {{"detail", {{"code", code}, {"message", message}}}});
  };

  // Checks the request's signature, then runs fn(session id, request JSON) -> answer JSON, and
  // signs the answer (or spoils it, when a test asked for that).
  auto signedRoute = [this, refuse](std::string what, std::function<Json(net::ServerExchange&, std::int64_t, const Json&)> fn) {
    // Everything but the service itself is captured by value: the handler runs long after
    // installerRoutes has returned and its locals are gone.
    return [this, refuse, what = std::move(what), fn = std::move(fn)](net::ServerExchange& ex) {
      const net::ServerRequest& req = ex.request();
      std::string auth = req.headers.get("Authorization");
      std::int64_t id = 0, ts = 0;
      std::string mac;
      {
        const std::string lead = "ZVT-HMAC ";
        // The header reads "ZVT-HMAC id:timestamp:mac", for example "ZVT-HMAC 7:1000:ab12".
        // Another scheme or another number of parts leaves id at 0, which matches no session.
        auto parts = base::split(base::startsWith(auth, lead) ? auth.substr(lead.size()) : "", ":");
        try {
          if (parts.size() == 3) {
            id = std::stoll(parts[0]);
            ts = std::stoll(parts[1]);
            mac = parts[2];
          }
        } catch (const std::exception&) {
          // The id may have been read before the timestamp failed to parse, so it is reset to make
          // the lookup below find nothing.
          id = 0;
        }
      }
      std::string key;
      std::int64_t station = 0;
      bool fresh = false;
      {
        // Key and station are copied out so that the lock is not held while hashing or while fn
        // runs, as fn takes the same lock. `fresh` is worked out here but acted on only after the
        // MAC has proved the timestamp genuine.
        std::lock_guard lock(mu);
        auto it = installer->sessions.find(id);
        if (it != installer->sessions.end()) {
          key = it->second.key;
          station = it->second.station;
          fresh = ts > it->second.lastTS;
        }
      }
      if (key.empty()) return refuse(ex, 401, "session_unknown", "This install session is not known; start again.");
      const std::string bodyHash = req.body.empty() ? "" : hexSha(req.body);
      // The signed text is timestamp, method, target and body hash, joined by line feeds. The
      // target includes the query, so a changed lane breaks the MAC. Without a body the hash is
      // empty and the text ends in a line feed: for a download at 1000 it is "1000", "GET", the
      // target, then nothing. The timestamp is printed from the parsed number, so the client must
      // sign its plain decimal form.
      const std::string want =
          crypto::hex(crypto::hmacSha256(key, base::cat(ts, "\n", req.method, "\n", req.target, "\n", bodyHash)));
      if (!crypto::constantTimeEqual(mac, want)) {
        return refuse(ex, 401, "request_altered", "The request was changed on its way to Tamsel Vaze.");
      }
      const std::int64_t now = unixSeconds(opt.clock->wallNow());
      // Both ends of the window are allowed: with the clock at 1000, timestamps 700 to 1300 pass
      // while 699 and 1301 are refused.
      if (!fresh || ts < now - kClockSkew || ts > now + kClockSkew) {
        return refuse(ex, 401, "request_altered", "The request was replayed or its time is off.");
      }
      {
        std::lock_guard lock(mu);
        // Stored only once the MAC and the time have been accepted; otherwise a badly signed
        // request with a late timestamp would make the session's genuine ones look replayed.
        installer->sessions[id].lastTS = ts;
      }
      // An empty body, as a download has, becomes null and goes on to fn. Text that does not parse
      // gives a discarded value instead of an exception.
      Json body = req.body.empty() ? Json() : Json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return refuse(ex, 400, "bad_request", "The request is not JSON.");

      std::optional<Json> answerJson;
      Tamper tamper = Tamper::wrongMac;
      bool spoil = false;
      {
        std::lock_guard lock(mu);
        auto it = installer->signedAnswers.find(req.path);
        if (it != installer->signedAnswers.end()) {
          // The body is copied before the count drops, because erasing the entry would destroy it.
          // With a count of 2, the first request leaves 1 and the second removes the entry.
          answerJson = it->second.body;
          if (--it->second.count <= 0) installer->signedAnswers.erase(it);
        }
        if (installer->tamperCount > 0) {
          --installer->tamperCount;
          tamper = installer->tamper;
          spoil = true;
        }
      }
      // Recorded before fn runs, so a request that fn turns down appears here too, followed by its
      // "installer-refused".
      see(what, station, {{"target", req.target}, {"authorization", auth}, {"body", body}});
      std::string answer;
      std::string contentType = "application/json";
      if (answerJson) {
        answer = jsonText(*answerJson);
      } else {
        Json out = fn(ex, station, body);
        // A discarded value can't be confused with a null answer. The refusal has already been
        // sent, so going on would answer the exchange twice.
        if (out.is_discarded()) return;  // fn answered itself (a refusal)
        // A binary value is how the download handler passes raw bytes through a JSON return type;
        // they are sent as they are, not serialised.
        if (out.is_binary()) {
          const auto& bin = out.get_binary();
          answer.assign(bin.begin(), bin.end());
          contentType = "application/vnd.android.package-archive";
        } else {
          answer = jsonText(out);
        }
      }
      net::ServerResponse res;
      res.headers.set("Content-Type", contentType);
      // The request's own MAC is part of the signed text, so an answer verifies only against the
      // request it was made for.
      std::string answerMac =
          crypto::hex(crypto::hmacSha256(key, base::cat(mac, "\n", hexSha(answer))));
      if (spoil && tamper == Tamper::wrongMac) answerMac = crypto::hex(crypto::hmacSha256(key, "another body"));
      if (!(spoil && tamper == Tamper::noMac)) res.headers.set("X-ZVT-MAC", answerMac);
      // Added after the MAC was computed. JSON with a trailing space still parses, so a client
      // notices the change only by checking the MAC.
      if (spoil && tamper == Tamper::body) answer += " ";
      if (spoil) log(base::cat("installer: spoiled the answer to ", req.method, " ", req.path));
      res.body = std::move(answer);
      ex.respond(std::move(res));
    };
  };

  // Sign-in can't use signedRoute, as no session key exists yet. The request is sealed to the
  // service's key instead, and the reply to the one-time public key that came inside it.
  r.on("POST", api + "/redeem", [this, refuse](net::ServerExchange& ex) {
    Json body = Json::parse(ex.request().body, nullptr, false);
    std::string kid = body.is_object() ? str(body, "kid") : "";
    std::string sealed = body.is_object() ? str(body, "sealed") : "";
    if (kid != kInstallerKeyID) return refuse(ex, 400, "unknown_key", "This program's sign-in key is not known here.");
    auto box = crypto::fromBase64(sealed);
    auto plainText = box && !installer->sealKeys.sec.empty() ? crypto::openSealed(*box, installer->sealKeys) : std::nullopt;
    Json plain = plainText ? Json::parse(*plainText, nullptr, false) : Json();
    if (!plain.is_object()) return refuse(ex, 400, "sealed_unreadable", "The sign-in could not be opened.");
    std::string code = str(plain, "code");
    auto ephemeral = crypto::fromBase64(str(plain, "ephemeral_pub"));
    // The key name is repeated inside the sealed part and must match the one outside, which ties
    // the readable field to the sealed content.
    if (str(plain, "kid") != kid || !ephemeral || ephemeral->size() != crypto::kBoxKeySize) {
      return refuse(ex, 400, "sealed_unreadable", "The sign-in could not be opened.");
    }
    std::int64_t station = 0, id = 0;
    // Made before the lock is taken: opt.tokens is the caller's function, and if it called a
    // method that locks `mu`, it would deadlock under the lock.
    std::string token = opt.tokens ? opt.tokens("installer") : crypto::hex(randomBytes(32));
    {
      std::lock_guard lock(mu);
      auto it = installer->codes.find(code);
      // Finding and erasing the code under one lock lets only one of two simultaneous sign-ins
      // with the same code succeed.
      if (it != installer->codes.end()) {
        station = it->second;
        installer->codes.erase(it);
        id = installer->nextSession++;
        // The session key is an HMAC over the label, keyed with the token's SHA-256. The client
        // derives the same key from the token in its sealed reply, so the key itself is never
        // sent.
        installer->sessions[id] = Installer::Session{crypto::hmacSha256(crypto::sha256(token), installer->macLabel), 0,
                                                     station};
      }
    }
    if (id == 0) return refuse(ex, 400, "code_invalid", "This install code is not valid or was used already.");
    Json lanes = Json::array();
    for (const std::string& lane : catalogue::lanes()) lanes.push_back(lane);
    {
      std::lock_guard lock(mu);
      for (const auto& [model, a] : installer->artifacts) {
        // Lanes that exist only in a test's artifacts are added to the entitled ones, each once,
        // so the client is also entitled to what setArtifact hands out.
        if (a.contains("lane") && std::find(lanes.begin(), lanes.end(), a.at("lane")) == lanes.end()) lanes.push_back(a.at("lane"));
      }
    }
    Json reply{{"entitled_lanes", lanes},
               {"expires_at", "2099-01-01T00:00:00Z"},
               {"provider_name", "Development Provider"},
               {"session_id", id},
               {"token", token}};
    auto sealedReply = crypto::seal(jsonText(reply), *ephemeral);
    if (!sealedReply.ok()) return refuse(ex, 400, "sealed_unreadable", "The sign-in's key is not usable.");
    log(base::cat("installer: signed in session ", id, station ? base::cat(" for station ", station) : ""));
    see("installer-redeem", station, {{"session_id", id}});
    respondJson(ex, 200, {{"sealed_reply", crypto::base64(*sealedReply)}});
  });

  r.on("POST", api + "/artifact", signedRoute("installer-artifact", [this, refuse](net::ServerExchange& ex, std::int64_t, const Json& req) {
    std::string model = req.is_object() ? str(req, "model") : "";
    // Discarded means that no test answer is set for this model; null would not do, since a test
    // may set null as its answer.
    Json a(Json::value_t::discarded);
    {
      std::lock_guard lock(mu);
      if (auto it = installer->artifacts.find(model); it != installer->artifacts.end()) a = it->second;
    }
    if (a.is_discarded()) {
      catalogue::Lookup found = catalogue::artifactFor(model);
      if (found.kind == catalogue::Lookup::Kind::turnedAway) {
        refuse(ex, 403, "not_tamselized", base::cat("Tamsel Vaze does not set up the ", found.name, "."));
        return Json(Json::value_t::discarded);
      }
      if (found.kind == catalogue::Lookup::Kind::unknown) {
        refuse(ex, 404, "unknown_handset", base::cat("Tamsel Vaze has no build for this phone (model ", model, ")."));
        return Json(Json::value_t::discarded);
      }
      a = std::move(found.artifact);
    }
    // Digests and sizes follow the bytes the download serves.
    auto fill = [this](Json& j) {
      // Parts without a textual download path are left as they are.
      if (!j.is_object() || !j.contains("download_path") || !j["download_path"].is_string()) return;
      std::string path = j["download_path"].get<std::string>();
      std::string bytes;
      {
        std::lock_guard lock(mu);
        auto it = installer->downloads.find(path);
        if (it != installer->downloads.end()) bytes = it->second;
      }
      // Bytes set as empty count as not set. The download handler follows the same order (set
      // bytes, catalogue, line of text), which keeps digest and size true to what is served.
      if (bytes.empty()) bytes = catalogue::download(path).value_or(builtInDownload(path));
      // Values already present are kept, so a test can announce a digest or size that differs from
      // the download.
      if (!j.contains("sha256")) j["sha256"] = hexSha(bytes);
      if (!j.contains("size_bytes")) j["size_bytes"] = bytes.size();
    };
    fill(a);
    // The launcher and pictures entries are downloads of their own and get their own digest and
    // size.
    if (a.contains("zvt")) fill(a["zvt"]);
    if (a.contains("pictures")) fill(a["pictures"]);
    return a;
  }));

  r.on("GET", api + "/download", signedRoute("installer-download", [this, refuse](net::ServerExchange& ex, std::int64_t, const Json&) {
    const std::string& target = ex.request().target;
    std::string bytes;
    bool known = false;
    {
      std::lock_guard lock(mu);
      if (auto it = installer->downloads.find(target); it != installer->downloads.end()) {
        bytes = it->second;
        known = true;
      }
      // A path is also known when a test's artifact names it, at the top level or under "zvt" or
      // "pictures", even if no bytes were set for it.
      for (const auto& [model, a] : installer->artifacts) {
        for (const Json* j : {&a, a.contains("zvt") ? &a.at("zvt") : nullptr, a.contains("pictures") ? &a.at("pictures") : nullptr}) {
          if (j && j->is_object() && j->contains("download_path") && j->at("download_path") == target) known = true;
        }
      }
    }
    std::optional<std::string> built = catalogue::download(target);
    if (!known && !built) {
      refuse(ex, 404, "no_build", "Tamsel Vaze has no such build.");
      return Json(Json::value_t::discarded);
    }
    if (bytes.empty()) bytes = built.value_or(builtInDownload(target));
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }));

  r.on("POST", api + "/device-key", signedRoute("installer-device-key", [refuse](net::ServerExchange& ex, std::int64_t, const Json& req) {
    if (!req.is_object() || str(req, "phone_id").empty() || str(req, "public_key").empty()) {
      refuse(ex, 400, "bad_request", "The phone's ID and key are needed.");
      return Json(Json::value_t::discarded);
    }
    // A request without a level is treated as "standard".
    std::string level = req.contains("level") ? str(req, "level") : "standard";
    if (level != "standard" && level != "no_texts" && level != "email" && level != "email_no_texts") {
      refuse(ex, 403, "level_not_allowed", "This level is not offered for this phone.");
      return Json(Json::value_t::discarded);
    }
    // The key and signature are fresh random bytes that match only the shape of a real answer, so
    // asking twice for the same phone gives different ones.
    return Json{{"wrapped_key", crypto::base64(randomBytes(kWrappedKeySize))},
                {"package", crypto::base64("com.quarlo.tamselphone")},
                {"sig", crypto::base64(randomBytes(64))},
                {"kid", "dev-wrap-2026"}};
  }));

  r.on("POST", api + "/report", signedRoute("installer-report", [this](net::ServerExchange&, std::int64_t, const Json& req) {
    {
      std::lock_guard lock(mu);
      installer->reports.push_back(req);
    }
    // signedRoute records "installer-report" before this handler stores the report, so waitSeen
    // can return while reports() still lacks it. This second wake-up is the one waitReports relies
    // on.
    seenCv.notify_all();
    return Json{{"ok", true}};
  }));

  r.on("PATCH", api + "/phones/*", signedRoute("installer-phone-mode", [this, refuse](net::ServerExchange& ex, std::int64_t, const Json& req) {
    const std::string prefix = std::string(kInstallerApi) + "/phones/";
    std::string rest = ex.request().path.substr(prefix.size());
    const std::string suffix = "/mode";
    // For ".../phones/ABC/mode" the rest is "ABC/mode" and the serial "ABC". The size check
    // refuses an empty serial, which would leave just "/mode".
    if (!base::endsWith(rest, suffix) || rest.size() == suffix.size() || !req.is_object() ||
        !req.contains("simple_mode") || !req["simple_mode"].is_boolean()) {
      refuse(ex, 400, "bad_request", "A phone and a Simple mode are needed.");
      return Json(Json::value_t::discarded);
    }
    std::string serial = rest.substr(0, rest.size() - suffix.size());
    bool on = req["simple_mode"].get<bool>();
    {
      std::lock_guard lock(mu);
      installer->modes[serial] = on;
    }
    return Json{{"simple_mode", on}};
  }));
}

// Returns true once the path lies under the prefix, even when the command is unknown and answered
// with 404, so the caller must not answer again.
bool Service::Impl::installerAdmin(net::ServerExchange& ex) {
  const std::string& path = ex.request().path;
  if (!base::startsWith(path, "/dev/installer/")) return false;
  Json body = Json::parse(ex.request().body, nullptr, false);
  // Values that are not strings are returned as their JSON text, so a count may be sent as 3 or as
  // "3".
  auto field = [&](const char* key) -> std::string {
    if (!body.is_object() || !body.contains(key)) return "";
    return body[key].is_string() ? body[key].get<std::string>() : body[key].dump();
  };
  if (path == "/dev/installer/code") {
    // The random part runs from 0 to 89999999, so the code always has eight digits, from 10000000
    // to 99999999.
    std::string code = base::cat(10000000 + randombytes_uniform(90000000));
    rememberInstallCode(code, 0);
    respondJson(ex, 200, {{"code", code}, {"ok", true}});
  } else if (path == "/dev/installer/tamper") {
    std::string how = field("how");
    int count = 1;
    try {
      if (!field("count").empty()) count = std::stoi(field("count"));
    } catch (const std::exception&) {
      // Zero fails the check below, so an unreadable count gets the same 400 as a negative one.
      count = 0;
    }
    std::optional<Tamper> t = how == "wrong-mac" || how.empty() ? std::optional(Tamper::wrongMac)
                              : how == "no-mac"                  ? std::optional(Tamper::noMac)
                              : how == "body"                    ? std::optional(Tamper::body)
                                                                 : std::nullopt;
    if (!t || count <= 0) {
      respondJson(ex, 400, {{"error", "how is wrong-mac, no-mac or body; count is a positive number"}});
    } else {
      std::lock_guard lock(mu);
      installer->tamper = *t;
      installer->tamperCount = count;
      respondJson(ex, 200, {{"ok", true}});
    }
  } else {
    respondJson(ex, 404, {{"error", "no such admin command"}});
  }
  return true;
}

std::string Service::installCode() {
  std::string code = base::cat(10000000 + randombytes_uniform(90000000));
  impl_->rememberInstallCode(code, 0);
  return code;
}

void Service::setArtifact(const std::string& model, Json artifact) {
  std::lock_guard lock(impl_->mu);
  // Unlike rememberInstallCode, this and the setters below use the installer's records without a
  // check, so installerRoutes must have run first.
  impl_->installer->artifacts[model] = std::move(artifact);
}

void Service::setDownload(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->installer->downloads[path] = std::move(bytes);
}

void Service::tamperInstaller(Tamper how, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->installer->tamper = how;
  impl_->installer->tamperCount = count;
}

void Service::answerSigned(const std::string& path, Json body, int count) {
  std::lock_guard lock(impl_->mu);
  // Replaces whatever answer and remaining count the path had; counts don't add up.
  impl_->installer->signedAnswers[path] = {std::move(body), count};
}

void Service::refuse(const std::string& path, int status, const std::string& code, const std::string& message,
                     int count) {
  // Goes out as an ordinary scripted answer in the same error form as the installer routes' own
  // refusals, before any signing.
  script(path, status, jsonText(Json{{"detail", {{"code", code}, {"message", message}}}}), count);
}

std::optional<bool> Service::phoneMode(const std::string& serial) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->installer->modes.find(serial);
  if (it == impl_->installer->modes.end()) return std::nullopt;
  return it->second;
}

std::vector<Json> Service::reports() {
  std::lock_guard lock(impl_->mu);
  return impl_->installer->reports;
}

bool Service::waitReports(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // Waiting releases `mu`, which lets the report handler store its entry. The condition is tested
  // first, so reports that came earlier count and the call may return at once.
  return impl_->seenCv.wait_for(lock, limit, [&] { return impl_->installer->reports.size() >= n; });
}

}  // namespace devservice
