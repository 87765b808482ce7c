#pragma once
// The window's colours, 0xAARRGGBB, named by what they paint. One home for every colour that the
// scenes, the footer, the buttons, the sign-in screen and the about box share; a colour used by
// one piece alone stays next to that piece.
#include <cstdint>
#include <string_view>

#include "paint/canvas.hpp"

namespace paint {



namespace colour {
inline constexpr Argb white = 0xFFFFFFFF;        // pane background; text on indigo
inline constexpr Argb indigo = 0xFF4F5ECC;       // banner, primary button, eyebrow, current step, links
inline constexpr Argb indigoPressed = 0xFF4350B5;
inline constexpr Argb indigoWash = 0xFFEEF0FB;   // number badges, indigo notices, pressed banner link
inline constexpr Argb ink = 0xFF0F1117;          // headlines and strong labels
inline constexpr Argb bodyText = 0xFF4A4F5E;
inline constexpr Argb smallText = 0xFF5D6577;    // small text, secondary labels
inline constexpr Argb pending = 0xFF8A90A0;      // pending labels; the placeholder plug
inline constexpr Argb boxText = 0xFF2B2F3A;      // notices, hand steps, walkthrough captions
inline constexpr Argb card = 0xFFF5F6F8;         // phone card; reference notice
inline constexpr Argb divider = 0xFFECEEF2;      // dividers; pressed outlined buttons
inline constexpr Argb track = 0xFFE2E4E9;        // walk box border, progress and spinner tracks
inline constexpr Argb outline = 0xFFC9CCD4;      // outlined buttons, dashed card, pending rings
inline constexpr Argb partSeparator = 0xFFEEF0F5;
inline constexpr Argb partRing = 0xFFCFD3DE;
inline constexpr Argb check = 0xFF1F8A55;        // check icons; the reference notice icon
inline constexpr Argb doneBar = 0xFF2F8A5E;
inline constexpr Argb doneText = 0xFF26654A;
inline constexpr Argb futureBar = 0xFFE4E6EE;
inline constexpr Argb failMark = 0xFFC0392B;
inline constexpr Argb failText = 0xFFA1281C;
inline constexpr Argb danger = 0xFFFDECEA;
inline constexpr Argb amberText = 0xFF7A4A00;
inline constexpr Argb amberWash = 0xFFFDF0D5;
inline constexpr Argb phoneFrame = 0xFF1C1F26;
inline constexpr Argb placeholder = 0xFFFBFBFC;
inline constexpr Argb dotOff = 0xFFD5D8DF;
inline constexpr Argb onlineDot = 0xFF9BE3B5;
inline constexpr Argb offlineDot = 0xFFF5B7B1;
inline constexpr Argb greenWash = 0xFFE3F4EA;    // the finished header's circle
}  // namespace colour

// A pill's colours for the copy's tone; any tone not named is painted as "neutral".
struct ToneColours {
  Argb background;
  Argb text;
};
constexpr ToneColours toneColours(std::string_view tone) {
  if (tone == "amber") return {0xFFFDF0D5, 0xFF7A4A00};
  if (tone == "indigo") return {0xFFEEF0FB, 0xFF3A46A8};
  if (tone == "green") return {0xFFE3F4EA, 0xFF17683F};
  if (tone == "red") return {0xFFFDECEA, 0xFFA1281C};
  return {0xFFECEEF2, 0xFF4A4F5E};
}

}  // namespace paint
