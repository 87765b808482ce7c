#pragma once
// The sign-in screen (shown until the computer is paired) with the brand panel on its left, and
// the content of the about box. Window thread only (or the preview's thread).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paint/canvas.hpp"
#include "paint/scene.hpp"
#include "paint/text.hpp"

namespace paint {

// The sign-in block on the right of the brand panel.
inline constexpr float signInX = 264;
inline constexpr float signInWidth = 382;
inline constexpr float signInButtonHeight = 44;
inline constexpr float brandWidth = 230;

// The sign-in screen's words, shared by its painter and its accessible outline.
inline constexpr std::string_view signInTitle = "Secure your phone";
inline constexpr std::string_view signInIntro =
    "Sign in with the Google account you want Tamsel Vaze to reach you on. Nothing else is asked.";
inline constexpr std::string_view signInBrowserFailed = "Your web browser would not open — press Try again.";
inline constexpr std::string_view signInSteps[] = {"Sign in with Google", "Plug in your Kyocera DuraXV or Cadence",
                                                   "We secure it — about three minutes"};
inline constexpr std::string_view brandName = "Tamsel Vaze";
inline constexpr std::string_view brandLabel = "SOLUTIONS";
inline constexpr std::string_view brandTagline = "We tamselize your phone. Every update is signed and verified.";

// Tops of the sign-in block's parts, centred as one block in the content area (0..448; this
// screen has no banner).
struct SignInPlan {
  float titleTop = 0;
  float introTop = 0;
  float buttonTop = 0;
  float failureTop = 0;
  float stepsTop = 0;
};

[[nodiscard]] SignInPlan planSignIn(Canvas& g, Painter& p, const Scene& sc);
// Brand panel, title, intro, failure text and the three steps. The button is a control of its
// own (drawGoogleButton), placed by layoutFooter.
void paintSignIn(Canvas& g, Painter& p, const Scene& sc);
void paintBrandSide(Canvas& g, Painter& p);
// a + (b − a) × t per colour channel, rounded half up; opaque.
[[nodiscard]] Argb mix(Argb a, Argb b, float t);

// The about box: 380 wide; 330 high with the service address, 246 without.
inline constexpr float aboutWidth = 380;
inline constexpr std::string_view aboutPromise =
    "It never asks for a password: this computer is approved in your Tamsel portal and can be removed there at "
    "any time.";
// "Connected to <host>": the about box's address line.
[[nodiscard]] std::string aboutConnected(std::string_view host);
[[nodiscard]] float aboutHeight(bool withAddress);
// host empty: no address lines.
void paintAbout(Canvas& g, Painter& p, const Image* seal, std::string_view version, std::string_view host,
                float height);
// The support link (2101) and OK (1).
[[nodiscard]] std::vector<PlacedControl> layoutAbout(Canvas& g, Painter& p, float height);
struct LinkPlace {
  float x = 0;
  float w = 0;
};
[[nodiscard]] LinkPlace aboutLink(Canvas& g, Painter& p);

// The seal picture built into the program, decoded on first use and kept for the process; null
// when it cannot be decoded (the pictures that show it are then painted without it).
[[nodiscard]] std::shared_ptr<const Image> sealImage();

}  // namespace paint
