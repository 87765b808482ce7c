#pragma once
// A canvas for layout tests of the scene painters: it draws nothing, remembers texts and filled
// shapes, and measures text by rule (perByte pixels per byte of text, whatever the font), so
// expected positions can be reckoned by hand. Fonts are 1.25 × their size high.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paint/canvas.hpp"
#include "paint/preview.hpp"

namespace scenetest {

// The preview scene of that name, as `station --preview NAME` paints it.
inline paint::Scene sample(const std::string& name) {
  paint::Scene sc;
  EXPECT_TRUE(paint::previewScene(name, sc)) << name;
  return sc;
}

class FixedCanvas : public paint::Canvas {
 public:
  struct FixedFont : paint::Font {
    float size = 0;
    bool bold = false;
    [[nodiscard]] float height() const override { return size * 1.25f; }
  };
  struct Text {
    std::string text;
    float size;
    paint::Argb colour;
    float x, y;
  };
  struct Fill {
    paint::Argb colour;
    paint::RectF bounds;
  };

  float perByte = 5;
  std::vector<Text> texts;
  std::vector<Fill> fills;

  void setup(paint::TextQuality, float s) override { scale_ = s; }
  [[nodiscard]] float scale() const override { return scale_; }
  void fillPath(paint::Argb colour, const paint::Path& path) override {
    fills.push_back({colour, bounds(path)});
  }
  void strokePath(const paint::Pen&, const paint::Path&) override {}
  base::Result<std::shared_ptr<const paint::Font>> newFont(std::string_view, paint::FontStyle style,
                                                           float size) override {
    auto f = std::make_shared<FixedFont>();
    f->size = size;
    f->bold = style == paint::FontStyle::bold;
    return std::shared_ptr<const paint::Font>(f);
  }
  void drawText(std::string_view text, const paint::Font& font, paint::Argb colour, float x, float y) override {
    if (!text.empty()) texts.push_back({std::string(text), static_cast<const FixedFont&>(font).size, colour, x + dx_, y + dy_});
  }
  float measure(std::string_view text, const paint::Font&) override { return float(text.size()) * perByte; }
  void drawImage(const paint::Image&, paint::RectF, float) override {}

  // The first text that equals t, or null.
  [[nodiscard]] const Text* find(std::string_view t) const {
    for (const auto& x : texts)
      if (x.text == t) return &x;
    return nullptr;
  }
  [[nodiscard]] std::vector<Fill> fillsOf(paint::Argb colour) const {
    std::vector<Fill> out;
    for (const auto& f : fills)
      if (f.colour == colour) out.push_back(f);
    return out;
  }

  // The box that holds every point and arc box of a path.
  static paint::RectF bounds(const paint::Path& path) {
    float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    const auto add = [&](float x, float y) {
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const auto& s : path.segments()) {
      using Op = paint::Path::Op;
      if (s.op == Op::move || s.op == Op::line) add(s.v[0], s.v[1]);
      if (s.op == Op::arc || s.op == Op::ellipse || s.op == Op::rect) add(s.v[0], s.v[1]), add(s.v[0] + s.v[2], s.v[1] + s.v[3]);
      if (s.op == Op::bezier) add(s.v[4], s.v[5]);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }

 protected:
  bool save() override {
    stack_.push_back({dx_, dy_});
    return true;
  }
  void restore() override {
    dx_ = stack_.back().x, dy_ = stack_.back().y;
    stack_.pop_back();
  }
  void translate(float x, float y) override { dx_ += x, dy_ += y; }

 private:
  float scale_ = 1;
  float dx_ = 0, dy_ = 0;
  std::vector<paint::PointF> stack_;
};

}  // namespace scenetest
