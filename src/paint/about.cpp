// The about box's controls and the seal picture it shares with the sign-in screen and the window
// icon.
#include <algorithm>
#include <mutex>

#include "base/build_settings.hpp"
#include "base/embedded.hpp"
#include "paint/footer.hpp"
#include "paint/signin.hpp"

const base::EmbeddedTree& paintAssets();

namespace paint {

namespace {
constexpr float kLinkY = 150;
constexpr float kLinkHeight = 20;
constexpr float kOkMinWidth = 72;
constexpr float kOkRight = 356;
constexpr float kButtonHeight = 32;
constexpr std::string_view kSealPath = "paint/seal.png";
}  // namespace

std::vector<PlacedControl> layoutAbout(Canvas& g, Painter& p, float height) {
  const LinkPlace link = aboutLink(g, p);
  PlacedControl support{control::support, std::string(settings::supportAddress()), true, true, link.x, kLinkY,
                        link.w, kLinkHeight};
  const float okW = std::max(kOkMinWidth, buttonWidth(g, p, "OK", false));
  // The right edge stays at 356, so a wider label grows to the left: at the minimum width of 72
  // the button starts at 284. With a height of 300 its top is at 258.
  PlacedControl ok{control::ok, "OK", true, true, kOkRight - okW, height - 52 + 10, okW, kButtonHeight};
  return {support, ok};
}

// Decodes the seal once, even with several threads asking at the same time. If reading or decoding
// fails, the result stays null and is not tried again, so callers must check for null.
std::shared_ptr<const Image> sealImage() {
  static std::once_flag once;
  static std::shared_ptr<const Image> seal;
  std::call_once(once, [] {
    auto bytes = paintAssets().read(kSealPath);
    if (!bytes.ok()) return;
    auto img = imageFromPNG(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (img.ok()) seal = *img;
  });
  return seal;
}

}  // namespace paint
