// The guide the service hands out, fetched as the station fetches it (Client::refreshGuide: the
// client's request path, then the guide's decoding), and its tables as the window reads them: a
// guide that is taken answers every question without a crash, for any state, model and key.
// Pieces: a short first one names the state, model and keys the window asks about; then the
// service's answer ("404 ..." or a body; client_rig.hpp).
#include <array>

#include "fuzz/client_rig.hpp"
#include "station/screen/guide.hpp"
#include "station/screen/view.hpp"
#include "support/client_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string word(in.piece());
  fuzz::ClientRun run(fuzz::answersOf(in));
  station::Client& client = *run.client;
  station::ClientTestPeer::refreshGuide(client, run.ctx());

  std::shared_ptr<const station::Guide> guide;
  {
    station::LiveView& view = station::ClientTestPeer::view(client);
    std::lock_guard lock(view.mu);
    guide = view.guide;
  }
  // The window paints from whichever guide is in use, the service's or the built-in one.
  (void)client.View();
  if (!guide) return 0;
  fuzz::require(!guide->States.empty(), "a guide taken from the service has states");
  const std::array<std::string, 4> codes = {word, "sealed", "debugging_off", "ready"};
  for (const std::string& code : codes) {
    station::State state;
    state.Code = code;
    state.Model = word;
    state.Step = word;
    state.Reference = word;
    state.SealedUnconfirmed = !word.empty() && word[0] == 's';
    (void)guide->Copy(code);
    (void)guide->stateCopy(state);
    (void)guide->Text(state);
    for (const station::GuidePicture& p : guide->Pictures(state)) (void)p.URL;
  }
  if (const station::GuideModel* m = guide->ModelFor(word)) (void)m->Lane;
  (void)guide->StepName(word);
  (void)guide->LogoPartName(word);
  (void)guide->PictureWord(word);
  return 0;
}
