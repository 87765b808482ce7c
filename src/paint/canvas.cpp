/*
 * Records figures as tagged lists of floats and reduces the convenience calls to fillPath,
 * strokePath and drawImage. Path methods append one segment and return the same path, so calls
 * chain in drawing order and nothing is drawn until a canvas gets the list. The Canvas helpers
 * build a temporary path for a single call.
 */
#include "paint/canvas.hpp"

#include <algorithm>
#include <cmath>

namespace paint {

float snapToDevice(float v, float scale) {
  // Written as a negation so that a NaN scale also returns v unchanged. At scale 1.5, 10.3 becomes
  // 15.45, rounds to 15 and comes back as 10.
  if (!(scale > 0)) return v;
  return static_cast<float>(std::round(static_cast<double>(v) * scale) / scale);
}

Path& Path::moveTo(float x, float y) {
  segments_.push_back({Op::move, {x, y}});
  return *this;
}

Path& Path::lineTo(float x, float y) {
  segments_.push_back({Op::line, {x, y}});
  return *this;
}

Path& Path::arc(RectF box, float startDeg, float sweepDeg) {
  segments_.push_back({Op::arc, {box.x, box.y, box.w, box.h, startDeg, sweepDeg}});
  return *this;
}

Path& Path::bezierTo(PointF c1, PointF c2, PointF end) {
  segments_.push_back({Op::bezier, {c1.x, c1.y, c2.x, c2.y, end.x, end.y}});
  return *this;
}

Path& Path::addEllipse(RectF box) {
  segments_.push_back({Op::ellipse, {box.x, box.y, box.w, box.h}});
  return *this;
}

Path& Path::addRect(RectF box) {
  segments_.push_back({Op::rect, {box.x, box.y, box.w, box.h}});
  return *this;
}

Path& Path::close() {
  segments_.push_back({Op::close, {}});
  return *this;
}

Path roundRect(float x, float y, float w, float h, float radius) {
  Path p;
  if (radius <= 0) {
    p.moveTo(x, y).lineTo(x + w, y).lineTo(x + w, y + h).lineTo(x, y + h).close();
    return p;
  }
  // For a 40 by 20 box and radius 15, the height is under 30, so the radius becomes 10 and the
  // corner arcs form two half circles.
  if (w < 2 * radius || h < 2 * radius) radius = std::min(w, h) / 2;
  const float d = 2 * radius;
  // The straight edges come from joining each arc's end to the next arc's start, so the arcs must
  // stay in clockwise order; close() adds the left edge.
  p.arc({x, y, d, d}, 180, 90);
  p.arc({x + w - d, y, d, d}, 270, 90);
  p.arc({x + w - d, y + h - d, d, d}, 0, 90);
  p.arc({x, y + h - d, d, d}, 90, 90);
  p.close();
  return p;
}

void Canvas::withTranslate(float x, float y, const std::function<void()>& paint) {
  if (!save()) return;
  translate(x, y);
  paint();
  restore();
}

void Canvas::fillRect(Argb colour, float x, float y, float w, float h) {
  fillPath(colour, Path().addRect({x, y, w, h}));
}

void Canvas::fillEllipse(Argb colour, float x, float y, float w, float h) {
  fillPath(colour, Path().addEllipse({x, y, w, h}));
}

void Canvas::strokeEllipse(const Pen& pen, float x, float y, float w, float h) {
  strokePath(pen, Path().addEllipse({x, y, w, h}));
}

void Canvas::line(const Pen& pen, float x1, float y1, float x2, float y2) {
  strokePath(pen, Path().moveTo(x1, y1).lineTo(x2, y2));
}

void Canvas::strokeArc(const Pen& pen, RectF box, float startDeg, float sweepDeg) {
  strokePath(pen, Path().arc(box, startDeg, sweepDeg));
}

void Canvas::fillRoundRect(Argb colour, float x, float y, float w, float h, float radius) {
  fillPath(colour, roundRect(x, y, w, h, radius));
}

void Canvas::strokeRoundRect(const Pen& pen, float x, float y, float w, float h, float radius) {
  strokePath(pen, roundRect(x, y, w, h, radius));
}

void Canvas::drawImageContain(const Image* image, float x, float y, float w, float h, float opacity) {
  if (!image || image->width() <= 0 || image->height() <= 0) return;
  // The smaller ratio fits both sides, and small pictures are enlarged too. A 200 by 100 picture
  // in a 100 by 100 box gets 0.5, so it is drawn 100 by 50, 25 below the box top.
  const float s = std::min(w / image->width(), h / image->height());
  const float dw = image->width() * s;
  const float dh = image->height() * s;
  drawImage(*image, {x + (w - dw) / 2, y + (h - dh) / 2, dw, dh}, opacity);
}

}  // namespace paint
