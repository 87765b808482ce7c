#include "paint/icons.hpp"

#include "paint/palette.hpp"

namespace paint {

namespace {
constexpr float kGrid = 24;  // icons are drawn on a 24-unit square
// Google's published brand colours.
constexpr Argb kGoogleBlue = 0xFF4285F4;
constexpr Argb kGoogleGreen = 0xFF34A853;
constexpr Argb kGoogleYellow = 0xFFFBBC05;
constexpr Argb kGoogleRed = 0xFFEA4335;

// Maps grid units into the icon's box.
struct Grid {
  float x, y, k;
  [[nodiscard]] float px(float u) const { return x + u * k; }
  [[nodiscard]] float py(float u) const { return y + u * k; }
};

// A dot as wide as the stroke gives the "i" and "!" their points a weight matching their bars.
void dot(Canvas& g, const Grid& at, Argb colour, float u, float v, float stroke) {
  const float r = stroke * 0.7f;
  g.fillEllipse(colour, at.px(u) - r, at.py(v) - r, 2 * r, 2 * r);
}

// One coloured slice of a ring between two radii, from start sweeping clockwise.
Path ringSlice(float cx, float cy, float outer, float inner, float start, float sweep) {
  Path p;
  p.arc({cx - outer, cy - outer, 2 * outer, 2 * outer}, start, sweep);
  p.arc({cx - inner, cy - inner, 2 * inner, 2 * inner}, start + sweep, -sweep);
  p.close();
  return p;
}
}  // namespace

void icon(Canvas& g, Icon which, Argb colour, float x, float y, float size, float stroke) {
  const Grid at{x, y, size / kGrid};
  const Pen pen{colour, stroke, {}};
  switch (which) {
    case Icon::plug: {
      g.line(pen, at.px(9), at.py(2), at.px(9), at.py(7));
      g.line(pen, at.px(15), at.py(2), at.px(15), at.py(7));
      Path body;  // flat top, rounded bottom: the plug's head
      body.moveTo(at.px(6), at.py(7));
      body.lineTo(at.px(18), at.py(7));
      body.lineTo(at.px(18), at.py(11));
      body.arc({at.px(6), at.py(5), at.px(18) - at.px(6), at.py(17) - at.py(5)}, 0, 180);
      body.close();
      g.strokePath(pen, body);
      g.line(pen, at.px(12), at.py(17), at.px(12), at.py(22));
      break;
    }
    case Icon::check: {
      Path p;
      p.moveTo(at.px(5), at.py(12.5));
      p.lineTo(at.px(10), at.py(17.5));
      p.lineTo(at.px(19), at.py(7));
      g.strokePath(pen, p);
      break;
    }
    case Icon::cross:
      g.line(pen, at.px(6), at.py(6), at.px(18), at.py(18));
      g.line(pen, at.px(18), at.py(6), at.px(6), at.py(18));
      break;
    case Icon::info:
      g.strokeEllipse(pen, at.px(2.5f), at.py(2.5f), 19 * at.k, 19 * at.k);
      g.line(pen, at.px(12), at.py(11), at.px(12), at.py(16.5f));
      dot(g, at, colour, 12, 7.5f, stroke);
      break;
    case Icon::envelope: {
      g.strokeRoundRect(pen, at.px(3), at.py(5.5f), 18 * at.k, 13 * at.k, 2 * at.k);
      Path flap;
      flap.moveTo(at.px(3.5f), at.py(7));
      flap.lineTo(at.px(12), at.py(13));
      flap.lineTo(at.px(20.5f), at.py(7));
      g.strokePath(pen, flap);
      break;
    }
    case Icon::warning: {
      Path tri;
      tri.moveTo(at.px(12), at.py(3));
      tri.lineTo(at.px(22), at.py(20));
      tri.lineTo(at.px(2), at.py(20));
      tri.close();
      g.strokePath(pen, tri);
      g.line(pen, at.px(12), at.py(9.5f), at.px(12), at.py(14));
      dot(g, at, colour, 12, 17, stroke);
      break;
    }
    case Icon::phone: {
      g.strokeRoundRect(pen, at.px(6), at.py(1.5f), 12 * at.k, 21 * at.k, 2.5f * at.k);
      g.strokeRoundRect(pen, at.px(8.5f), at.py(4), 7 * at.k, 6.5f * at.k, 1 * at.k);
      for (float row : {14.0f, 16.75f, 19.5f}) {
        for (float col : {9.5f, 12.0f, 14.5f}) {
          const float r = 0.55f * at.k;  // keys grow with the phone; the outline's stroke does not
          g.fillEllipse(colour, at.px(col) - r, at.py(row) - r, 2 * r, 2 * r);
        }
      }
      break;
    }
  }
}

void spinner(Canvas& g, float x, float y, float size, float stroke, float angle) {
  const float d = size - stroke;
  const RectF box{x + stroke / 2, y + stroke / 2, d, d};
  g.strokeArc({colour::track, stroke, {}}, box, angle - 45, 90);
  g.strokeArc({colour::indigo, stroke, {}}, box, angle + 45, 270);
}

void googleMark(Canvas& g, float x, float y, float size) {
  const float r = size / 2;
  const float cx = x + r, cy = y + r;
  const float inner = r * 0.6f;
  // The ring opens on the right above the bar; red along the top, yellow on the left, green along
  // the bottom, blue on the lower right and in the bar.
  g.fillPath(kGoogleRed, ringSlice(cx, cy, r, inner, 218, 97));
  g.fillPath(kGoogleYellow, ringSlice(cx, cy, r, inner, 142, 77));
  g.fillPath(kGoogleGreen, ringSlice(cx, cy, r, inner, 45, 98));
  g.fillPath(kGoogleBlue, ringSlice(cx, cy, r, inner, 0, 46));
  g.fillRect(kGoogleBlue, cx - r * 0.04f, cy - r * 0.2f, r * 1.04f, r * 0.4f);
}

}  // namespace paint
