// The installer service's answers: the artifact of a phone, the device key, and the sign-in
// reply once opened. Each is a value or an error; the values the installer acts on hold what the
// parser promises.
#include <nlohmann/json.hpp>

#include "crypto/digest.hpp"
#include "fuzz/fuzz_support.hpp"
#include "installer/service_error.hpp"
#include "installer/service_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto artifact = installer::parseArtifact(text);
  if (!artifact.ok()) fuzz::require(!artifact.error().text().empty(), "a refused artifact says why");

  auto key = installer::parseDeviceKey(text);
  if (key.ok()) {
    auto wrapped = crypto::fromBase64(key->WrappedKey);
    fuzz::require(wrapped && wrapped->size() == 256, "a device key's wrapped key is 256 bytes");
    fuzz::require(!key->KID.empty() && key->KID.size() <= 64, "a device key has a short key ID");
  }

  auto reply = installer::parseSignInReply(text);
  if (reply.ok()) {
    fuzz::require(!reply->token.empty() && reply->sessionID > 0, "a sign-in reply has a token and a session");
  } else {
    fuzz::require(reply.error().is(installer::ErrAltered), "an unreadable sign-in reply is ErrAltered");
  }
  return 0;
}
