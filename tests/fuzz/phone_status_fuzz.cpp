// The service's answer to a phone-status question (Client::askSealed: is this phone sealed by
// another dealer, and which model), read through the client's request path and kept for the
// window, which then builds its view on it. Pieces: the answer ("404 ..." or a body; see
// client_rig.hpp).
// What must hold: every answer leaves the serial answered (a refusal counts as "not sealed", a
// service without the endpoint is never asked again); a sealed answer keeps the model the service
// named, an open one keeps none; the view builds from whatever came.
#include <nlohmann/json.hpp>

#include "fuzz/client_rig.hpp"
#include "station/screen/view.hpp"
#include "support/client_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::vector<fuzz::Answer> answers = fuzz::answersOf(in);
  if (answers.empty()) return 0;
  const fuzz::Answer given = answers.front();
  const std::string serial = "E4610A1B2C";
  // One question takes no time: its 10 s limit and the recheck it arms never fall due here.
  fuzz::ClientRun run(std::move(answers), nullptr, fuzz::ClientRun::kHost, fuzz::Time::still);
  station::Client& client = *run.client;
  station::ClientTestPeer::askSealed(client, serial, "E4610", station::askVia{"debug", "0482:0A9A"});

  bool none = false, answered = false, sealed = false;
  std::string model;
  {
    station::LiveView& view = station::ClientTestPeer::view(client);
    std::lock_guard lock(view.mu);
    none = view.noPhoneStatus;
    auto it = view.sealedAnswers.find(serial);
    answered = it != view.sealedAnswers.end();
    if (answered) sealed = it->second.sealed, model = it->second.model;
    fuzz::require(view.sealedAsking.count(serial) == 0, "no question stays in flight");
  }
  fuzz::require(answered || (none && given.status == 404), "a question leaves its serial answered");
  if (!sealed) fuzz::require(model.empty(), "an open phone keeps no model");
  if (sealed) {
    auto j = nlohmann::json::parse(given.body, nullptr, false);
    fuzz::require(given.status >= 200 && given.status <= 299 && j.is_object() && j.value("sealed", false) == true,
                  "a phone is sealed only when the service says so");
  }
  (void)client.View();
  return 0;
}
