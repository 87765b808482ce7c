#pragma once
// Small drawing helpers shared by the painters of this folder. Each one is a no-op (or measures
// 0) when its font cannot be made, so a missing font leaves a gap and layout goes on.
#include <string>
#include <string_view>
#include <vector>

#include "paint/canvas.hpp"
#include "paint/text.hpp"

namespace paint {

inline float textWidth(Canvas& g, Painter& p, std::string_view text, int weight, float size) {
  return p.width(g, text, p.font(g, weight, size));
}

// Draws one line of text with its top at y.
inline void textAt(Canvas& g, Painter& p, std::string_view text, int weight, float size, Argb colour, float x,
                   float y) {
  if (const Font* f = p.font(g, weight, size)) g.drawText(text, *f, colour, x, y);
}

// Draws one line of text vertically centred in the band y..y+h; returns its width.
inline float textMid(Canvas& g, Painter& p, std::string_view text, int weight, float size, Argb colour, float x,
                     float y, float h) {
  const Font* f = p.font(g, weight, size);
  if (!f) return 0;
  g.drawText(text, *f, colour, x, y + (h - f->height()) / 2);
  return p.width(g, text, f);
}

inline void textCentred(Canvas& g, Painter& p, std::string_view text, int weight, float size, Argb colour,
                        float x, float y, float w, float h) {
  p.centered(g, text, p.font(g, weight, size), colour, x, y, w, h);
}

// One plain run.
inline std::vector<Run> plain(std::string_view text) { return {Run{std::string(text), false}}; }

// The colour with its alpha replaced.
constexpr Argb withAlpha(Argb c, std::uint8_t alpha) { return (c & 0x00FFFFFFu) | (Argb(alpha) << 24); }

}  // namespace paint
