// The guide the service hands out, and its tables as the window reads them: a guide that decodes
// answers every question without a crash, for any state, model and key.
#include <array>

#include "fuzz/fuzz_support.hpp"
#include "station/guide.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // A first short piece names the state, model and keys the window asks about.
  std::string word(in.piece());
  std::string_view json = in.takeAll();

  auto guide = station::decodeGuide(json);
  if (!guide.ok()) {
    fuzz::require(!guide.error().text().empty(), "a refused guide says why");
    return 0;
  }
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
