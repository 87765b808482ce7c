// The installer's sealed sign-in: the install code goes sealed to the service's key, the session
// token comes back sealed to a key pair made for this one sign-in.
#include <nlohmann/json.hpp>

#include <chrono>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "crypto/sealed_box.hpp"
#include "installer/service_client.hpp"

namespace installer {
namespace {

using Json = nlohmann::json;

constexpr const char* kRedeemPath = "/api/v1/tamsel-installer/redeem";

// Compact output. Invalid UTF-8, which an install code typed or pasted by someone may hold, is
// replaced with U+FFFD; the default handler would throw instead.
std::string jsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The service's public key of that ID, 32 raw bytes.
base::Result<std::string> lookupSealKey(const settings::Pairs& keys, std::string_view kid) {
  for (const auto& [id, value] : keys) {
    // The first entry with this ID decides. If its value does not decode to a key of the right
    // size, the lookup fails at once and does not try a later entry of the same ID.
    if (id != kid) continue;
    auto raw = crypto::fromBase64(value);
    if (!raw || raw->size() != crypto::kBoxKeySize) {
      return base::Error(base::cat("this program's Tamsel Vaze key ", base::quote(kid), " is not usable"));
    }
    return *raw;
  }
  return base::Error(base::cat("this program carries no Tamsel Vaze key named ", base::quote(kid)));
}

struct SealedSignIn {
  std::string KID;
  std::string Sealed;  // Base64
  crypto::BoxKeyPair keys;
};

// Finds the service's key before making a key pair, so a build without a usable key fails with no
// secret to clean up. On success the caller owns the ephemeral secret and has to wipe it.
base::Result<SealedSignIn> sealSignIn(const settings::Pairs& sealKeys, std::string_view code, std::int64_t now) {
  auto servicePub = lookupSealKey(sealKeys, kSealKeyID);
  if (!servicePub.ok()) return servicePub.error();
  auto keys = crypto::newBoxKeyPair();
  if (!keys.ok()) return base::Error::wrap("could not make a sign-in key", keys.error());
  std::string plain = jsonText(Json{{"code", std::string(code)},
                                    {"ephemeral_pub", crypto::base64(keys->pub)},
                                    {"kid", std::string(kSealKeyID)},
                                    {"ts", now}});
  auto box = crypto::seal(plain, *servicePub);
  // The plain text holds the install code, so it is wiped before the result of sealing is looked
  // at; that covers both outcomes.
  crypto::wipe(plain);
  if (!box.ok()) {
    // Redeem's wiping guard does not exist yet at this point, so the failure path clears the
    // secret itself.
    crypto::wipe(keys->sec);
    return base::Error::wrap("could not seal the sign-in", box.error());
  }
  return SealedSignIn{std::string(kSealKeyID), crypto::base64(*box), std::move(*keys)};
}

// Any failure is ErrAltered: only this sign-in's key pair can open a genuine reply.
base::Result<SignInReply> openSignInReply(std::string_view sealedReply, const crypto::BoxKeyPair& keys) {
  auto box = crypto::fromBase64(sealedReply);
  if (!box) return base::Error(ErrAltered);
  auto plain = crypto::openSealed(*box, keys);
  if (!plain) return base::Error(ErrAltered);
  auto reply = parseSignInReply(*plain);
  // parseSignInReply has copied the token out by now, and the opened text is wiped whether or not
  // parsing succeeded. The token inside the returned reply is left for Redeem to wipe.
  crypto::wipe(*plain);
  return reply;
}

}  // namespace

base::Error Client::Redeem(const base::Ctx& ctx, std::string_view code) {
  using namespace std::chrono;
  const std::int64_t now = duration_cast<seconds>(options_.clock->wallNow().time_since_epoch()).count();
  auto sealed = sealSignIn(options_.sealKeys, code, now);
  if (!sealed.ok()) return sealed.error();
  // The ephemeral secret lives only as long as this call.
  struct Wipe {
    std::string& s;
    ~Wipe() { crypto::wipe(s); }
  } wipeSecret{sealed->keys.sec};

  auto answer = send(ctx, "POST", kRedeemPath, false, jsonText(Json{{"kid", sealed->KID}, {"sealed", sealed->Sealed}}));
  if (!answer.ok()) return answer.error();
  auto parsed = base::readJson(*answer, kJsonAnswerLimit);
  if (!parsed.ok()) return base::Error(ErrAltered);
  const Json& j = *parsed;
  if (!j.is_object() || !j.contains("sealed_reply") || !j["sealed_reply"].is_string() ||
      j["sealed_reply"].get_ref<const std::string&>().empty()) {
    return base::Error(ErrAltered);
  }
  auto reply = openSignInReply(j["sealed_reply"].get<std::string>(), sealed->keys);
  if (!reply.ok()) return reply.error();

  auto session = std::make_shared<MacSession>();
  session->id = reply->sessionID;
  session->key = macKeyFor(reply->token, options_.macLabel);
  crypto::wipe(reply->token);
  provider_ = reply->provider;
  lanes_ = reply->lanes;
  std::lock_guard lock(sessionMu_);
  session_ = std::move(session);
  return {};
}

}  // namespace installer
