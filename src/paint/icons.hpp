#pragma once
// The window's line icons, the busy spinner and the Google "G" mark. Each draws into a square box
// whose top-left corner is (x, y); icons are designed on a 24-unit grid and scaled to the size,
// in one colour, with the stroke width given in logical pixels (not scaled with the icon).
#include "paint/canvas.hpp"

namespace paint {

enum class Icon {
  plug = 0,
  check = 1,
  cross = 2,
  info = 3,      // circle, bar and dot
  envelope = 4,
  warning = 5,   // triangle, bar and dot
  phone = 6,     // a plain handset: body, screen and keypad, for a phone the guide does not know
};

void icon(Canvas& g, Icon which, Argb colour, float x, float y, float size, float stroke);

// A ring of diameter size − stroke in the box (x, y, size, size): a quarter in the track colour
// centred on angle (degrees, clockwise from the x axis), the other three quarters in indigo after
// it. The window turns the angle once a second while something is busy.
void spinner(Canvas& g, float x, float y, float size, float stroke, float angle);

// Google's "G" in its four published colours, filling the box (x, y, size, size).
void googleMark(Canvas& g, float x, float y, float size);

}  // namespace paint
