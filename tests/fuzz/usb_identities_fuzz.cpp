// The USB identities the service names (Client::identities, which the driver and logo jobs and the
// window's "driver" job call), read through the client's request path, then each one as those jobs
// read it. Pieces: the answer ("200 {...}" or a body; client_rig.hpp).
// What must hold: a list or an error that says why; each identity that reads survives its own JSON
// and text forms, which the station sends back in results and hands to the driver step.
#include "fuzz/client_rig.hpp"
#include "station/usb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::ClientRun run(fuzz::answersOf(in));
  auto ids = run.client->identities(run.ctx());
  if (!ids.ok()) {
    fuzz::require(!ids.error().text().empty(), "refused identities say why");
    return 0;
  }
  fuzz::require(ids->is_array(), "identities are a list");
  for (const station::Json& j : *ids) {
    auto id = station::Identity::fromJson(j);
    if (!id.ok()) {
      fuzz::require(!id.error().text().empty(), "a refused identity says why");
      continue;
    }
    auto back = station::Identity::fromJson(id->toJson());
    fuzz::require(back.ok() && *back == *id, "an identity survives its JSON form");
    if (id->MI >= -1) {
      auto parsed = station::ParseIdentity(id->String());
      fuzz::require(parsed.ok() && parsed->VID == id->VID && parsed->PID == id->PID && parsed->MI == id->MI,
                    "an identity survives its text form");
    }
    (void)id->NotPresentHint();
  }
  return 0;
}
