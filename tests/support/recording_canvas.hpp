#pragma once
// A canvas that draws nothing and remembers every call, for tests of painting code.
//
// Text metrics are fixed and easy to reckon with: at size s a space is 0.3·s wide, every other
// byte 0.5·s (0.6·s in a bold font), and a font's line height is 1.25·s. Families listed in
// `missing` cannot be made, so fallbacks can be tested. Texts and pictures are recorded where they
// land after withTranslate; shapes keep their own path and the offset they were drawn at.
#include <set>
#include <string>
#include <vector>

#include "paint/canvas.hpp"

namespace testsupport {

class RecordingCanvas : public paint::Canvas {
 public:
  struct FakeFont : paint::Font {
    std::string family;
    paint::FontStyle style = paint::FontStyle::regular;
    float size = 0;
    [[nodiscard]] float height() const override { return size * 1.25F; }
  };
  struct Text {
    std::string text;
    const FakeFont* font;
    paint::Argb colour;
    float x, y;
  };
  struct Shape {
    bool filled;
    paint::Argb colour;
    paint::Pen pen;
    paint::Path path;
    paint::PointF offset;
  };
  struct Picture {
    const paint::Image* image;
    paint::RectF dest;
    float opacity;
  };

  std::set<std::string> missing;
  std::vector<Text> texts;
  std::vector<Shape> shapes;
  std::vector<Picture> pictures;
  std::vector<FakeFont> fontsMade;  // every font made, in order
  int measures = 0;                 // calls of measure()
  float worldScale = 1;

  void setup(paint::TextQuality, float scale) override { worldScale = scale; }
  [[nodiscard]] float scale() const override { return worldScale; }

  void fillPath(paint::Argb colour, const paint::Path& path) override {
    shapes.push_back({true, colour, {}, path, offset});
  }
  void strokePath(const paint::Pen& pen, const paint::Path& path) override {
    shapes.push_back({false, pen.colour, pen, path, offset});
  }

  base::Result<std::shared_ptr<const paint::Font>> newFont(std::string_view family, paint::FontStyle style,
                                                           float size) override {
    if (missing.contains(std::string(family))) return base::Error("missing family");
    auto f = std::make_shared<FakeFont>();
    f->family = family;
    f->style = style;
    f->size = size;
    fontsMade.push_back(*f);
    return std::shared_ptr<const paint::Font>(f);
  }

  void drawText(std::string_view text, const paint::Font& font, paint::Argb colour, float x,
                float y) override {
    if (text.empty()) return;
    texts.push_back({std::string(text), static_cast<const FakeFont*>(&font), colour, x + offset.x,
                     y + offset.y});
  }

  float measure(std::string_view text, const paint::Font& font) override {
    ++measures;
    const auto& f = static_cast<const FakeFont&>(font);
    const float glyph = f.size * (f.style == paint::FontStyle::bold ? 0.6F : 0.5F);
    float w = 0;
    for (char c : text) w += c == ' ' ? f.size * 0.3F : glyph;
    return w;
  }

  void drawImage(const paint::Image& image, paint::RectF dest, float opacity) override {
    dest.x += offset.x;
    dest.y += offset.y;
    pictures.push_back({&image, dest, opacity});
  }

  // Texts drawn, in order.
  [[nodiscard]] std::vector<std::string> drawnTexts() const {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(t.text);
    return out;
  }

 protected:
  bool save() override {
    saved.push_back(offset);
    return true;
  }
  void restore() override {
    offset = saved.back();
    saved.pop_back();
  }
  void translate(float x, float y) override {
    offset.x += x;
    offset.y += y;
  }

 public:
  paint::PointF offset;
  std::vector<paint::PointF> saved;
};

// A picture of a given size that needs no decoder.
struct FakeImage : paint::Image {
  float w, h;
  FakeImage(float width, float height) : w(width), h(height) {}
  [[nodiscard]] float width() const override { return w; }
  [[nodiscard]] float height() const override { return h; }
};

}  // namespace testsupport
