#pragma once
// The drawing layer: the one surface every painter draws on.
//
// Painters pass logical pixels of a 96-DPI screen; a canvas's scale (device pixels per logical
// pixel) turns them into device pixels. Two backends sit behind this header, chosen by the build:
// GDI+ through its flat API on Windows, Cairo with Pango on Linux. Both draw the same shapes at
// the same places and measure text alike, so a layout computed on one lays out the same on the
// other.
//
// Ownership and threads: a Canvas is short-lived (one per paint, per owner-drawn button, per
// layout pass, or one offscreen bitmap). Fonts and images outlive the canvas that made them: they
// are plain shared values, kept in the painter's font cache or the window's picture cache. Only
// the window thread draws, except the preview renderer, which draws on its own thread with no
// window; neither a canvas nor a font nor an image may be used by two threads at once.
//
// Failure: drawing calls never fail loudly. A shape, text or picture that cannot be drawn is
// simply left out and painting goes on. Errors are returned only where a caller can act: starting
// the drawing system, making a bitmap, a font, decoding a picture, saving a PNG.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace paint {

// 0xAARRGGBB.
using Argb = std::uint32_t;

struct PointF {
  float x = 0;
  float y = 0;
};

struct RectF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// round(v × scale) ÷ scale with halves away from zero, when the scale is positive: the nearest
// whole device pixel, in logical units. Text tops and font sizes are snapped this way so that
// glyphs sit on the device grid at every scale.
float snapToDevice(float v, float scale);

// A figure list built by painters and handed to fillPath/strokePath. Angles are in degrees,
// clockwise from the x axis (y grows downwards), as GDI+ takes them; an arc of an ellipse that is
// not a circle starts and ends where the rays at those angles meet the ellipse.
//
// A segment added while a figure is open is joined to the figure's current point by a straight
// line (a moveTo, lineTo or the end of an arc sets the current point). close() closes the figure;
// whatever follows starts a new one. addEllipse and addRect are closed figures of their own.
class Path {
 public:
  enum class Op : std::uint8_t { move, line, arc, bezier, ellipse, rect, close };
  struct Segment {
    Op op;
    float v[6];  // move/line: x y; arc: x y w h start sweep; bezier: c1 c2 end; ellipse/rect: x y w h
  };

  Path& moveTo(float x, float y);
  Path& lineTo(float x, float y);
  Path& arc(RectF box, float startDeg, float sweepDeg);
  Path& bezierTo(PointF c1, PointF c2, PointF end);
  Path& addEllipse(RectF box);
  Path& addRect(RectF box);
  Path& close();

  [[nodiscard]] const std::vector<Segment>& segments() const { return segments_; }
  [[nodiscard]] bool empty() const { return segments_.empty(); }

 private:
  std::vector<Segment> segments_;
};

// A rounded rectangle. A radius of 0 or less gives a plain rectangle of four closed lines; a
// radius larger than half the width or height shrinks to half the smaller of the two (a pill).
// Corners are four 90-degree arcs: top-left from 180 degrees, top-right from 270, bottom-right
// from 0, bottom-left from 90.
Path roundRect(float x, float y, float w, float h, float radius);

// A pen lives for one stroke. Width is in world units; ends and joins are round, dash ends flat.
// A non-empty dash pattern lists dash and gap lengths in pen widths.
struct Pen {
  Argb colour = 0xFF000000;
  float width = 1;
  std::vector<float> dash;
};

// GDI+'s style bits: regular 0, bold 1.
enum class FontStyle : int { regular = 0, bold = 1 };

// A font of one family, style and pixel size, made by a canvas and usable by any canvas of the
// same backend afterwards.
class Font {
 public:
  virtual ~Font() = default;
  // Line height in logical pixels, read once when the font is made.
  [[nodiscard]] virtual float height() const = 0;
};

// A decoded picture. Width and height are its size in pixels (never 0 for a decoded picture).
class Image {
 public:
  virtual ~Image() = default;
  [[nodiscard]] virtual float width() const = 0;
  [[nodiscard]] virtual float height() const = 0;
};

// Decodes PNG bytes. No bytes: "no picture"; bytes that are not a picture give the decoder's
// error.
[[nodiscard]] base::Result<std::shared_ptr<const Image>> imageFromPNG(std::string_view bytes);

enum class TextQuality {
  standard,  // anti-aliased with grid fitting: bitmaps and layout passes
  high,      // ClearType-like with grid fitting: the window
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Rendering settings: anti-aliased shapes, the text quality, half-pixel offset, high-quality
  // picture scaling and, when the scale is not exactly 1, a world transform scaling both axes.
  // Call once, before drawing. A fresh canvas has scale 1 and standard text.
  virtual void setup(TextQuality quality, float scale) = 0;
  [[nodiscard]] virtual float scale() const = 0;

  // Runs paint with the world translated by (x, y), then restores the previous state. Nothing is
  // drawn when the state cannot be saved.
  void withTranslate(float x, float y, const std::function<void()>& paint);

  // Shapes. Everything is drawn in world units with anti-aliasing.
  virtual void fillPath(Argb colour, const Path& path) = 0;
  virtual void strokePath(const Pen& pen, const Path& path) = 0;

  void fillRect(Argb colour, float x, float y, float w, float h);
  void fillEllipse(Argb colour, float x, float y, float w, float h);
  void strokeEllipse(const Pen& pen, float x, float y, float w, float h);
  void line(const Pen& pen, float x1, float y1, float x2, float y2);
  void strokeArc(const Pen& pen, RectF box, float startDeg, float sweepDeg);
  void fillRoundRect(Argb colour, float x, float y, float w, float h, float radius);
  void strokeRoundRect(const Pen& pen, float x, float y, float w, float h, float radius);

  // Fonts. family is a family name such as "Segoe UI"; size is the em size in logical pixels.
  // A family that this computer does not have is an error, except that the Linux backend stands
  // in DejaVu Sans for "Segoe UI" and DejaVu Serif for "Georgia".
  [[nodiscard]] virtual base::Result<std::shared_ptr<const Font>> newFont(std::string_view family,
                                                                         FontStyle style,
                                                                         float size) = 0;

  // Text in the typographic format: no padding before or after the glyphs, trailing spaces
  // measured, no wrapping, no clipping. So widths of runs placed side by side add up exactly.
  // drawText puts the top of the line at y, snapped to a whole device pixel; empty text draws
  // nothing. measure gives the advance width in logical pixels, 0 for empty text or on failure.
  virtual void drawText(std::string_view text, const Font& font, Argb colour, float x, float y) = 0;
  [[nodiscard]] virtual float measure(std::string_view text, const Font& font) = 0;

  // Draws the whole picture scaled into dest (which may distort); opacity 0..1.
  virtual void drawImage(const Image& image, RectF dest, float opacity) = 0;
  // Fits the picture into the box without distorting it, centred; nothing for no picture.
  void drawImageContain(const Image* image, float x, float y, float w, float h, float opacity);

 protected:
  // The state stack behind withTranslate.
  [[nodiscard]] virtual bool save() = 0;
  virtual void restore() = 0;
  virtual void translate(float x, float y) = 0;
};

// An offscreen 32-bit ARGB canvas, transparent until drawn on.
class BitmapCanvas : public Canvas {
 public:
  [[nodiscard]] virtual int width() const = 0;
  [[nodiscard]] virtual int height() const = 0;
  // The pixel at device coordinates, unpremultiplied 0xAARRGGBB; 0 outside the bitmap.
  [[nodiscard]] virtual Argb pixel(int x, int y) = 0;
  // Writes the bitmap as a PNG file (path in UTF-8).
  [[nodiscard]] virtual base::Error savePNG(const std::string& path) = 0;
};

// A bitmap canvas of the given size in device pixels (both at least 1).
[[nodiscard]] base::Result<std::unique_ptr<BitmapCanvas>> newBitmap(int width, int height);

// Starts the drawing system once per process, before any canvas, font or picture is made; the
// returned function shuts it down after the last of them is gone. On Linux there is nothing to
// start and the function does nothing.
[[nodiscard]] base::Result<std::function<void()>> startDrawing();

}  // namespace paint
