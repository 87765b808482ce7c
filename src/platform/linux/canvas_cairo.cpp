// The canvas on Linux: Cairo for shapes and pictures, Pango for text.
//
// Text is laid out the way GDI+ lays it out with grid fitting: every glyph advance rounded to a
// whole pixel, and no kerning or ligatures (GDI+ applies neither). Measured in the same fonts,
// the widths then match GDI+'s to the pixel or within a few pixels a line, so both systems break
// lines alike. Widths are measured in one untransformed context at the canvas's device size, so a
// width measured on one canvas is the width drawn on any other of the same scale. Sizes are em
// sizes in pixels, which is what GDI+ takes too; line heights are the font's ascent plus descent,
// which is what GDI+ reports.
#include "platform/linux/canvas_cairo.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <set>
#include <string>

#include "base/text.hpp"

namespace paint {
namespace {

// Families the window is designed in that a Linux computer rarely has, and the family drawn
// instead. Any other missing family is an error, so the painter's own fallbacks apply.
struct StandIn {
  std::string_view family;
  std::string_view instead;
};
constexpr StandIn kStandIns[] = {
    {"Segoe UI", "DejaVu Sans"},
    {"Georgia", "DejaVu Serif"},
};

constexpr double kPi = std::numbers::pi;

void setColour(cairo_t* cr, Argb c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

// Lower-case names of the installed families, read once.
const std::set<std::string>& installedFamilies() {
  static std::once_flag once;
  static std::set<std::string> names;
  std::call_once(once, [] {
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
    for (int i = 0; i < n; ++i) names.insert(base::toLower(pango_font_family_get_name(families[i])));
    g_free(families);
  });
  return names;
}

// The installed family to draw for a requested one, or empty.
std::string resolveFamily(std::string_view family) {
  const auto& installed = installedFamilies();
  if (installed.contains(base::toLower(family))) return std::string(family);
  for (const auto& s : kStandIns) {
    if (base::toLower(s.family) == base::toLower(family) && installed.contains(base::toLower(s.instead))) {
      return std::string(s.instead);
    }
  }
  return {};
}

cairo_font_options_t* textOptions(TextQuality quality) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(
      o, quality == TextQuality::high ? CAIRO_ANTIALIAS_SUBPIXEL : CAIRO_ANTIALIAS_GRAY);
  return o;
}

void prepareContext(PangoContext* ctx, TextQuality quality) {
  cairo_font_options_t* o = textOptions(quality);
  pango_cairo_context_set_font_options(ctx, o);
  cairo_font_options_destroy(o);
  pango_context_set_round_glyph_positions(ctx, TRUE);
}

void prepareLayout(PangoLayout* layout) {
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_font_features_new("kern 0, liga 0, clig 0"));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
}

// Measuring happens in one untransformed context per thread, so widths do not depend on the
// canvas that asks.
PangoLayout* measureLayout() {
  struct Holder {
    PangoLayout* layout = nullptr;
    Holder() {
      PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
      prepareContext(ctx, TextQuality::standard);
      layout = pango_layout_new(ctx);
      prepareLayout(layout);
      g_object_unref(ctx);
    }
    ~Holder() { g_object_unref(layout); }
  };
  thread_local Holder h;
  return h.layout;
}

// Line heights come from unhinted metrics, as GDI+ reports them (em size × the font's line
// spacing ÷ its em height, not rounded).
PangoContext* metricsContext() {
  struct Holder {
    PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
    Holder() {
      cairo_font_options_t* o = cairo_font_options_create();
      cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
      cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
      pango_cairo_context_set_font_options(ctx, o);
      cairo_font_options_destroy(o);
    }
    ~Holder() { g_object_unref(ctx); }
  };
  thread_local Holder h;
  return h.ctx;
}

class CairoFont final : public Font {
 public:
  CairoFont(PangoFontDescription* desc, float height) : desc_(desc), height_(height) {}
  ~CairoFont() override { pango_font_description_free(desc_); }
  CairoFont(const CairoFont&) = delete;
  CairoFont& operator=(const CairoFont&) = delete;
  [[nodiscard]] float height() const override { return height_; }
  [[nodiscard]] const PangoFontDescription* desc() const { return desc_; }

 private:
  PangoFontDescription* desc_;
  float height_;
};

class CairoImage final : public Image {
 public:
  explicit CairoImage(cairo_surface_t* s) : s_(s) {}
  ~CairoImage() override { cairo_surface_destroy(s_); }
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;
  [[nodiscard]] float width() const override { return static_cast<float>(cairo_image_surface_get_width(s_)); }
  [[nodiscard]] float height() const override { return static_cast<float>(cairo_image_surface_get_height(s_)); }
  [[nodiscard]] cairo_surface_t* surface() const { return s_; }

 private:
  cairo_surface_t* s_;
};

// The parameter of the point where the ray at angle (radians) meets an ellipse of radii rx, ry.
double ellipseParameter(double angle, double rx, double ry) {
  return std::atan2(rx * std::sin(angle), ry * std::cos(angle));
}

void addArc(cairo_t* cr, const float* v) {
  const double rx = v[2] / 2.0, ry = v[3] / 2.0;
  if (rx <= 0 || ry <= 0) return;
  const double a0 = v[4] * kPi / 180, sweep = v[5] * kPi / 180;
  double t0 = a0, t1 = a0 + sweep;
  if (rx != ry) {
    t0 = ellipseParameter(a0, rx, ry);
    t1 = ellipseParameter(a0 + sweep, rx, ry);
    // Keep the direction and the number of turns of the requested sweep.
    t1 += 2 * kPi * std::round((t0 + sweep - t1) / (2 * kPi));
  }
  cairo_save(cr);
  cairo_translate(cr, v[0] + rx, v[1] + ry);
  cairo_scale(cr, rx, ry);
  if (sweep >= 0) {
    cairo_arc(cr, 0, 0, 1, t0, t1);
  } else {
    cairo_arc_negative(cr, 0, 0, 1, t0, t1);
  }
  cairo_restore(cr);
}

void buildPath(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  bool closed = false;  // the next segment starts a new figure
  for (const auto& s : path.segments()) {
    const float* v = s.v;
    switch (s.op) {
      case Path::Op::move:
        cairo_move_to(cr, v[0], v[1]);
        break;
      case Path::Op::line:
        if (closed) cairo_new_sub_path(cr);
        cairo_line_to(cr, v[0], v[1]);
        break;
      case Path::Op::arc:
        if (closed) cairo_new_sub_path(cr);
        addArc(cr, v);
        break;
      case Path::Op::bezier:
        if (closed) cairo_new_sub_path(cr);
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, v[0], v[1]);
        cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case Path::Op::ellipse:
        cairo_new_sub_path(cr);
      {
        const float whole[6] = {v[0], v[1], v[2], v[3], 0, 360};
        addArc(cr, whole);
      }
        cairo_close_path(cr);
        break;
      case Path::Op::rect:
        cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
        break;
      case Path::Op::close:
        cairo_close_path(cr);
        break;
    }
    closed = s.op == Path::Op::close || s.op == Path::Op::ellipse || s.op == Path::Op::rect;
  }
}

// The drawing half, shared by canvases on someone else's surface (Base = Canvas) and bitmaps
// (Base = BitmapCanvas).
template <class Base>
class CairoCanvas : public Base {
 public:
  // Takes a reference on cr.
  explicit CairoCanvas(cairo_t* cr) : cr_(cairo_reference(cr)) {
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GOOD);
  }
  ~CairoCanvas() override {
    if (layout_) g_object_unref(layout_);
    cairo_destroy(cr_);
  }

  void setup(TextQuality quality, float scale) override {
    quality_ = quality;
    if (layout_) prepareContext(pango_layout_get_context(layout_), quality_);
    if (scale != scale_ && scale > 0) {
      cairo_scale(cr_, scale / scale_, scale / scale_);
      scale_ = scale;
    }
  }
  [[nodiscard]] float scale() const override { return scale_; }

  void fillPath(Argb colour, const Path& path) override {
    if (path.empty()) return;
    buildPath(cr_, path);
    setColour(cr_, colour);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr_);
  }

  void strokePath(const Pen& pen, const Path& path) override {
    if (path.empty() || !(pen.width > 0)) return;
    buildPath(cr_, path);
    setColour(cr_, pen.colour);
    cairo_set_line_width(cr_, pen.width);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    if (pen.dash.empty()) {
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_set_dash(cr_, nullptr, 0, 0);
    } else {
      std::vector<double> dash;
      for (float d : pen.dash) dash.push_back(static_cast<double>(d) * pen.width);
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
      cairo_set_dash(cr_, dash.data(), static_cast<int>(dash.size()), 0);
    }
    cairo_stroke(cr_);
  }

  base::Result<std::shared_ptr<const Font>> newFont(std::string_view family, FontStyle style,
                                                    float size) override {
    if (!(size > 0)) return base::Error(base::cat("no font of size ", size));
    const std::string resolved = resolveFamily(family);
    if (resolved.empty()) {
      return base::Error(base::cat("the font family ", base::quote(family), " is not on this computer"));
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, resolved.c_str());
    pango_font_description_set_weight(desc, style == FontStyle::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);
    PangoFontMetrics* m = pango_context_get_metrics(metricsContext(), desc, nullptr);
    const float height =
        static_cast<float>(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return std::shared_ptr<const Font>(std::make_shared<CairoFont>(desc, height));
  }

  void drawText(std::string_view text, const Font& font, Argb colour, float x, float y) override {
    if (text.empty()) return;
    PangoLayout* l = layout();
    pango_layout_set_font_description(l, static_cast<const CairoFont&>(font).desc());
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    setColour(cr_, colour);
    cairo_move_to(cr_, x, snapToDevice(y, scale_));
    pango_cairo_update_layout(cr_, l);
    pango_cairo_show_layout(cr_, l);
    cairo_new_path(cr_);
  }

  // Glyph advances are rounded to whole device pixels when drawn, so they are measured at the
  // device size too: a width measured in logical pixels would round each glyph differently, and
  // words placed side by side by their widths would stand unevenly apart at 125 % or 200 %.
  float measure(std::string_view text, const Font& font) override {
    if (text.empty()) return 0;
    PangoLayout* l = measureLayout();
    const PangoFontDescription* desc = static_cast<const CairoFont&>(font).desc();
    PangoFontDescription* device = nullptr;
    if (scale_ != 1) {
      device = pango_font_description_copy(desc);
      pango_font_description_set_absolute_size(
          device, static_cast<double>(pango_font_description_get_size(desc)) * static_cast<double>(scale_));
    }
    pango_layout_set_font_description(l, device ? device : desc);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    if (device) pango_font_description_free(device);
    return static_cast<float>(logical.width) / PANGO_SCALE / scale_;
  }

  void drawImage(const Image& image, RectF dest, float opacity) override {
    const auto& img = static_cast<const CairoImage&>(image);
    if (img.width() <= 0 || img.height() <= 0 || dest.w <= 0 || dest.h <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, dest.x, dest.y);
    cairo_scale(cr_, dest.w / img.width(), dest.h / img.height());
    cairo_set_source_surface(cr_, img.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr_, 0, 0, img.width(), img.height());
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(opacity, 0.0F, 1.0F));
    cairo_restore(cr_);
  }

 protected:
  bool save() override {
    cairo_save(cr_);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }
  void restore() override { cairo_restore(cr_); }
  void translate(float x, float y) override { cairo_translate(cr_, x, y); }

  cairo_t* cr_;

 private:
  PangoLayout* layout() {
    if (!layout_) {
      layout_ = pango_cairo_create_layout(cr_);
      prepareContext(pango_layout_get_context(layout_), quality_);
      prepareLayout(layout_);
    }
    return layout_;
  }

  PangoLayout* layout_ = nullptr;
  TextQuality quality_ = TextQuality::standard;
  float scale_ = 1;
};

class CairoBitmap final : public CairoCanvas<BitmapCanvas> {
 public:
  CairoBitmap(cairo_surface_t* s, cairo_t* cr) : CairoCanvas<BitmapCanvas>(cr), s_(s) {}
  ~CairoBitmap() override { cairo_surface_destroy(s_); }
  CairoBitmap(const CairoBitmap&) = delete;
  CairoBitmap& operator=(const CairoBitmap&) = delete;

  [[nodiscard]] int width() const override { return cairo_image_surface_get_width(s_); }
  [[nodiscard]] int height() const override { return cairo_image_surface_get_height(s_); }

  [[nodiscard]] Argb pixel(int x, int y) override {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    cairo_surface_flush(s_);
    const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
    std::uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    const std::uint32_t a = p >> 24;
    if (a == 0) return 0;
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
  }

  [[nodiscard]] base::Error savePNG(const std::string& path) override {
    cairo_surface_flush(s_);
    const cairo_status_t st = cairo_surface_write_to_png(s_, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
      return base::Error(base::cat("could not save ", path, ": ", cairo_status_to_string(st)));
    }
    return {};
  }

 private:
  cairo_surface_t* s_;
};

struct PngReader {
  std::string_view bytes;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->bytes.size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data(), length);
  r->bytes.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<Canvas> canvasFromCairo(cairo_t* cr) { return std::make_unique<CairoCanvas<Canvas>>(cr); }

base::Result<std::shared_ptr<const Image>> imageFromPNG(std::string_view bytes) {
  if (bytes.empty()) return base::Error("no picture");
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
  if (const cairo_status_t st = cairo_surface_status(s); st != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return base::Error(base::cat("could not read the picture: ", cairo_status_to_string(st)));
  }
  if (cairo_image_surface_get_width(s) <= 0 || cairo_image_surface_get_height(s) <= 0) {
    cairo_surface_destroy(s);
    return base::Error("could not read the picture: it has no pixels");
  }
  return std::shared_ptr<const Image>(std::make_shared<CairoImage>(s));
}

base::Result<std::unique_ptr<BitmapCanvas>> newBitmap(int width, int height) {
  if (width < 1 || height < 1) return base::Error(base::cat("no bitmap of ", width, " x ", height, " pixels"));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (const cairo_status_t st = cairo_surface_status(s); st != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return base::Error(base::cat("could not make a bitmap of ", width, " x ", height, " pixels: ",
                                 cairo_status_to_string(st)));
  }
  cairo_t* cr = cairo_create(s);
  auto canvas = std::make_unique<CairoBitmap>(s, cr);
  cairo_destroy(cr);  // the canvas holds its own reference
  return std::unique_ptr<BitmapCanvas>(std::move(canvas));
}

base::Result<std::function<void()>> startDrawing() {
  return std::function<void()>([] {});
}

}  // namespace paint
