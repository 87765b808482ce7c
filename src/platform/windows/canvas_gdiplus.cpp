// The canvas on Windows: GDI+ through its flat API.
//
// Every GDI+ function is looked up in gdiplus.dll from System32 and called through gpCall, so a
// computer without GDI+ gets a sentence instead of a failed start, and every failure names the
// function and its status. Drawing calls drop their errors (a shape that fails is not drawn);
// the calls a caller can act on return them.
#include "platform/windows/canvas_gdiplus.hpp"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/text.hpp"
#include "platform/windows/win_text.hpp"

namespace paint {
namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

// Text is drawn into a layout box this wide (and twice the font's height high): wider than any
// line the window shows, so nothing is ever cut or wrapped by GDI+ itself.
constexpr float kTextBoxWidth = 4096;

// The PNG encoder of GDI+.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// The flag limits the search to System32, so a DLL of the same name beside the program or in the
// current folder is not loaded. Null means the load failed. The callers keep the handle in a
// static and do not free it, so the function pointers taken from it stay valid.
HMODULE systemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The DLL is loaded on the first call, and a failed load is remembered too: later calls return
// null without trying again. A missing DLL and a missing function both give null, which gpCall
// turns into an error.
FARPROC gdiplusEntry(const char* name) {
  static const HMODULE dll = systemLibrary(L"gdiplus.dll");
  return dll ? GetProcAddress(dll, name) : nullptr;
}

// Calls the GDI+ function found at entry (of type Fn); status 0 is success.
template <class Fn, class... A>
base::Error gpCall(FARPROC entry, const char* name, A... args) {
  if (!entry) return base::Error("GDI+ is not available on this computer");
  // The arguments are deduced and passed by value, so a null pointer must be written nullptr: a
  // plain 0 would arrive as an int and not convert to a pointer parameter. The cast goes through
  // void* because FARPROC is an unrelated function type.
  const auto status = static_cast<int>(reinterpret_cast<Fn*>(reinterpret_cast<void*>(entry))(args...));
  if (status != 0) return base::Error(base::cat(name, ": GDI+ status ", status));
  return {};
}

// Looks each function up once per call site.
#define GP(fn, ...)                                                                     \
  gpCall<decltype(flat::fn)>([] {                                                       \
    static const FARPROC entry = gdiplusEntry(#fn);                                     \
    return entry;                                                                       \
  }(),                                                                                  \
                             #fn, __VA_ARGS__)

// Drawing calls whose failure only means that a piece is not drawn.
#define GP_DRAW(fn, ...) (void)GP(fn, __VA_ARGS__)

constexpr double kPi = std::numbers::pi;

// The point where the ray at angle (degrees, clockwise) from the centre of box meets the ellipse
// inscribed in box: GDI+ measures arc angles this way.
gp::PointF ellipsePoint(RectF box, float angleDeg) {
  const double a = box.w / 2.0, b = box.h / 2.0;
  const double t = angleDeg * kPi / 180;
  const double c = std::cos(t), s = std::sin(t);
  // This is the polar form of the ellipse, not cos and sin scaled by the half axes. For a box 0,
  // 0, 200, 100 at 45 degrees, a is 100, b is 50, den about 79.06 and r about 63.25, so the point
  // is about (144.7, 94.7); plain scaling would give (170.7, 85.4).
  const double den = std::sqrt(b * b * c * c + a * a * s * s);
  // den is 0 for a box of no size, and for one of no height at angle 0. The point is then the
  // centre instead of the result of a division by zero.
  const double r = den > 0 ? a * b / den : 0;
  return gp::PointF(static_cast<float>(box.x + a + r * c), static_cast<float>(box.y + b + r * s));
}

// A GDI+ path made for one fill or stroke.
class GdiPath {
 public:
  // Replays the segments in order into a new GDI+ path. The alternate fill mode leaves a hole
  // where one figure lies inside another. If the path cannot be made, get() returns null and the
  // callers draw nothing.
  explicit GdiPath(const Path& path) {
    if (GP(GdipCreatePath, gp::FillModeAlternate, &h_)) {
      h_ = nullptr;
      return;
    }
    for (const auto& s : path.segments()) add(s);
  }
  ~GdiPath() {
    if (h_) GP_DRAW(GdipDeletePath, h_);
  }
  // The destructor deletes the handle, so a copy would delete it a second time.
  GdiPath(const GdiPath&) = delete;
  GdiPath& operator=(const GdiPath&) = delete;
  [[nodiscard]] gp::GpPath* get() const { return h_; }

 private:
  // GDI+ paths have no moveTo: each line or curve is added with its own start point. The current
  // point is therefore tracked here and handed over as the start of the next segment.
  void add(const Path::Segment& s) {
    const float* v = s.v;
    switch (s.op) {
      case Path::Op::move:
        // Without a new figure GDI+ would join the next segment to the last one with a line. A
        // move when no figure is open needs no call, it only replaces the current point.
        if (inFigure_) GP_DRAW(GdipStartPathFigure, h_);
        inFigure_ = false;
        cur_ = {v[0], v[1]};
        hasCur_ = true;
        break;
      case Path::Op::line:
        // A line without a current point adds nothing and only sets the point. On an empty path,
        // line to (10, 10) and then line to (20, 10) draws just the piece between the two.
        if (hasCur_) GP_DRAW(GdipAddPathLine, h_, cur_.X, cur_.Y, v[0], v[1]);
        inFigure_ = inFigure_ || hasCur_;
        cur_ = {v[0], v[1]};
        hasCur_ = true;
        break;
      case Path::Op::arc: {
        const RectF box{v[0], v[1], v[2], v[3]};
        // GDI+ joins an arc to the figure's last point itself, but a lone moveTo left no point
        // in the figure yet.
        if (hasCur_ && !inFigure_) {
          const gp::PointF start = ellipsePoint(box, v[4]);
          GP_DRAW(GdipAddPathLine, h_, cur_.X, cur_.Y, start.X, start.Y);
        }
        GP_DRAW(GdipAddPathArc, h_, v[0], v[1], v[2], v[3], v[4], v[5]);
        // The arc ends at start angle plus sweep. In a box 0, 0, 20, 20 with start 90 and sweep 90
        // that is 180 degrees, the point (0, 10).
        cur_ = ellipsePoint(box, v[4] + v[5]);
        hasCur_ = inFigure_ = true;
        break;
      }
      case Path::Op::bezier: {
        // With no current point the curve starts at its own first control point.
        const gp::PointF from = hasCur_ ? cur_ : gp::PointF(v[0], v[1]);
        GP_DRAW(GdipAddPathBezier, h_, from.X, from.Y, v[0], v[1], v[2], v[3], v[4], v[5]);
        cur_ = {v[4], v[5]};
        hasCur_ = inFigure_ = true;
        break;
      }
      case Path::Op::ellipse:
        GP_DRAW(GdipAddPathEllipse, h_, v[0], v[1], v[2], v[3]);
        // An ellipse or rectangle is a closed figure of its own and leaves no current point, so a
        // line right after it only sets a start.
        hasCur_ = inFigure_ = false;
        break;
      case Path::Op::rect:
        GP_DRAW(GdipAddPathRectangle, h_, v[0], v[1], v[2], v[3]);
        hasCur_ = inFigure_ = false;
        break;
      case Path::Op::close:
        GP_DRAW(GdipClosePathFigure, h_);
        // The current point is dropped, not moved back to the figure's start: what follows a close
        // begins afresh.
        hasCur_ = inFigure_ = false;
        break;
    }
  }

  gp::GpPath* h_ = nullptr;
  gp::PointF cur_;
  bool hasCur_ = false;    // a current point exists
  bool inFigure_ = false;  // the open figure already holds points
};

// Owns both GDI+ handles. The family is kept only so that it can be deleted together with the
// font.
class GdiFont final : public Font {
 public:
  GdiFont(gp::GpFont* font, gp::GpFontFamily* family, float height) : h_(font), family_(family), height_(height) {}
  ~GdiFont() override {
    GP_DRAW(GdipDeleteFont, h_);
    GP_DRAW(GdipDeleteFontFamily, family_);
  }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;
  [[nodiscard]] float height() const override { return height_; }
  [[nodiscard]] gp::GpFont* get() const { return h_; }

 private:
  gp::GpFont* h_;
  gp::GpFontFamily* family_;
  float height_;
};

class GdiImage final : public Image {
 public:
  GdiImage(gp::GpImage* image, IStream* stream, float w, float h) : h_(image), stream_(stream), w_(w), hgt_(h) {}
  ~GdiImage() override {
    // The image goes before the stream is released, since GDI+ may read from the stream until the
    // image is disposed.
    GP_DRAW(GdipDisposeImage, h_);
    if (stream_) stream_->Release();
  }
  GdiImage(const GdiImage&) = delete;
  GdiImage& operator=(const GdiImage&) = delete;
  [[nodiscard]] float width() const override { return w_; }
  [[nodiscard]] float height() const override { return hgt_; }
  [[nodiscard]] gp::GpImage* get() const { return h_; }

 private:
  gp::GpImage* h_;
  IStream* stream_;  // GDI+ reads the picture from it lazily: it lives as long as the image
  float w_, hgt_;
};

// The drawing half, shared by canvases on someone else's device context (Base = Canvas) and
// bitmaps (Base = BitmapCanvas). Owns the graphics handle.
template <class Base>
class GdiCanvas : public Base {
 public:
  explicit GdiCanvas(gp::GpGraphics* g) : g_(g) {}
  ~GdiCanvas() override {
    if (format_) GP_DRAW(GdipDeleteStringFormat, format_);
    // GdiBitmap deletes the graphics itself and leaves null here, hence the check.
    if (g_) GP_DRAW(GdipDeleteGraphics, g_);
  }

  void setup(TextQuality quality, float scale) override {
    GP_DRAW(GdipSetSmoothingMode, g_, gp::SmoothingModeAntiAlias);
    GP_DRAW(GdipSetTextRenderingHint, g_,
            quality == TextQuality::high ? gp::TextRenderingHintClearTypeGridFit
                                         : gp::TextRenderingHintAntiAliasGridFit);
    GP_DRAW(GdipSetPixelOffsetMode, g_, gp::PixelOffsetModeHalf);
    GP_DRAW(GdipSetInterpolationMode, g_, gp::InterpolationModeHighQualityBicubic);
    // The transform is reset before scaling, so a repeated setup does not add up: 1.5 set twice
    // stays 1.5 and does not become 2.25.
    GP_DRAW(GdipResetWorldTransform, g_);
    // Zero, a negative number and NaN all fail the comparison and give scale 1.
    scale_ = scale > 0 ? scale : 1;
    if (scale_ != 1) GP_DRAW(GdipScaleWorldTransform, g_, scale_, scale_, gp::MatrixOrderPrepend);
  }
  [[nodiscard]] float scale() const override { return scale_; }

  void fillPath(Argb colour, const Path& path) override {
    if (path.empty()) return;
    const GdiPath p(path);
    if (!p.get()) return;
    gp::GpSolidFill* brush = nullptr;
    if (GP(GdipCreateSolidFill, colour, &brush)) return;
    GP_DRAW(GdipFillPath, g_, reinterpret_cast<gp::GpBrush*>(brush), p.get());
    GP_DRAW(GdipDeleteBrush, reinterpret_cast<gp::GpBrush*>(brush));
  }

  void strokePath(const Pen& pen, const Path& path) override {
    // Written as a negated comparison so that NaN is refused as well. A width of 0 must not reach
    // GDI+, which would draw it as a line one pixel wide.
    if (path.empty() || !(pen.width > 0)) return;
    const GdiPath p(path);
    if (!p.get()) return;
    gp::GpPen* h = nullptr;
    // In world units the width follows the transform: a pen of 2 at scale 1.5 comes out 3 pixels
    // wide.
    if (GP(GdipCreatePen1, pen.colour, pen.width, gp::UnitWorld, &h)) return;
    GP_DRAW(GdipSetPenStartCap, h, gp::LineCapRound);
    GP_DRAW(GdipSetPenEndCap, h, gp::LineCapRound);
    // Dashes end flat although the line's own ends are round: round dash ends would reach into the
    // gaps.
    GP_DRAW(GdipSetPenDashCap197819, h, gp::DashCapFlat);
    GP_DRAW(GdipSetPenLineJoin, h, gp::LineJoinRound);
    // GDI+ counts dash lengths in pen widths: with a width of 2, the pattern 3, 1 gives 6 units on
    // and 2 off.
    if (!pen.dash.empty()) GP_DRAW(GdipSetPenDashArray, h, pen.dash.data(), static_cast<INT>(pen.dash.size()));
    GP_DRAW(GdipDrawPath, g_, h, p.get());
    GP_DRAW(GdipDeletePen, h);
  }

  base::Result<std::shared_ptr<const Font>> newFont(std::string_view family, FontStyle style,
                                                    float size) override {
    gp::GpFontFamily* fam = nullptr;
    auto name = winplat::toWide(family);
    if (!name) return base::Error("the font family's name is not UTF-8 text");
    // The null collection means the installed fonts. A family that is not installed is an error
    // for the caller, not replaced by another font.
    if (auto err = GP(GdipCreateFontFamilyFromName, name->c_str(), nullptr, &fam)) return err;
    gp::GpFont* font = nullptr;
    // UnitPixel makes the size independent of the screen's DPI, but the canvas scale still
    // applies: size 12 at scale 2 is drawn as 24 pixels. On failure no GdiFont exists yet to own
    // the family, so it is deleted here.
    if (auto err = GP(GdipCreateFont, fam, size, static_cast<INT>(style), gp::UnitPixel, &font)) {
      GP_DRAW(GdipDeleteFontFamily, fam);
      return err;
    }
    gp::REAL height = 0;
    GP_DRAW(GdipGetFontHeight, font, g_, &height);
    return std::shared_ptr<const Font>(std::make_shared<GdiFont>(font, fam, height));
  }

  void drawText(std::string_view text, const Font& font, Argb colour, float x, float y) override {
    // format() is called for its effect too: it fills format_, which the drawing call below uses.
    // The same holds in measure().
    if (text.empty() || !format()) return;
    // The cast is unchecked: the font must come from newFont() of this canvas type.
    const auto& f = static_cast<const GdiFont&>(font);
    const std::wstring w = winplat::shownWide(text);
    const gp::RectF box(x, snapToDevice(y, scale_), kTextBoxWidth, 2 * f.height());
    gp::GpSolidFill* brush = nullptr;
    if (GP(GdipCreateSolidFill, colour, &brush)) return;
    GP_DRAW(GdipDrawString, g_, w.c_str(), static_cast<INT>(w.size()), f.get(), &box, format_,
            reinterpret_cast<gp::GpBrush*>(brush));
    GP_DRAW(GdipDeleteBrush, reinterpret_cast<gp::GpBrush*>(brush));
  }

  float measure(std::string_view text, const Font& font) override {
    if (text.empty() || !format()) return 0;
    const std::wstring w = winplat::shownWide(text);
    // A layout box of size zero sets no limit, so the whole text is measured on one line. The text
    // conversion and the format are those of drawText, which keeps the measured width in step with
    // what is drawn.
    const gp::RectF unbounded(0, 0, 0, 0);
    gp::RectF bounds;
    if (GP(GdipMeasureString, g_, w.c_str(), static_cast<INT>(w.size()), static_cast<const GdiFont&>(font).get(),
           &unbounded, format_, &bounds, nullptr, nullptr)) {
      return 0;
    }
    return bounds.Width;
  }

  void drawImage(const Image& image, RectF dest, float opacity) override {
    const auto& img = static_cast<const GdiImage&>(image);
    // The size is 0 when imageFromPNG could not read it; there is then no source area to draw
    // from.
    if (img.width() <= 0 || img.height() <= 0) return;
    gp::GpImageAttributes* attrs = nullptr;
    if (opacity < 1) {
      gp::ColorMatrix m{};
      for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
      // The matrix is the identity except for alpha, which is multiplied by the opacity: at 0.5 an
      // alpha of 200 becomes 100 and the colours stay. A negative opacity counts as 0.
      m.m[3][3] = std::max(opacity, 0.0F);
      if (!GP(GdipCreateImageAttributes, &attrs)) {
        GP_DRAW(GdipSetImageAttributesColorMatrix, attrs, gp::ColorAdjustTypeDefault, TRUE, &m, nullptr,
                gp::ColorMatrixFlagsDefault);
      } else {
        // Without attributes the picture is still drawn, at its own opacity.
        attrs = nullptr;
      }
    }
    // The source is the whole picture measured in pixels, so a resolution stored in the file does
    // not change what is drawn.
    GP_DRAW(GdipDrawImageRectRect, g_, img.get(), dest.x, dest.y, dest.w, dest.h, 0.0F, 0.0F, img.width(),
            img.height(), gp::UnitPixel, attrs, nullptr, nullptr);
    if (attrs) GP_DRAW(GdipDisposeImageAttributes, attrs);
  }

 protected:
  // False means that nothing was pushed. A restore() after it would take back the state of an
  // outer save, so only a true result may be paired with one.
  bool save() override {
    gp::GraphicsState state = 0;
    if (GP(GdipSaveGraphics, g_, &state)) return false;
    states_.push_back(state);
    return true;
  }
  void restore() override {
    if (states_.empty()) return;
    GP_DRAW(GdipRestoreGraphics, g_, states_.back());
    states_.pop_back();
  }
  void translate(float x, float y) override {
    // Prepending applies the offset before the scale, so it is in canvas units: 10 at scale 2
    // moves the drawing by 20 pixels.
    GP_DRAW(GdipTranslateWorldTransform, g_, x, y, gp::MatrixOrderPrepend);
  }

  // Owned, and protected rather than private because GdiBitmap has to delete it ahead of its
  // bitmap.
  gp::GpGraphics* g_;

 private:
  // The typographic format: GDI+'s generic typographic one with trailing spaces measured, no
  // wrapping and no clipping, so widths of runs placed side by side add up.
  gp::GpStringFormat* format() {
    // Made on first use and kept until the canvas goes. A failure leaves null, so the next text
    // tries again.
    if (format_) return format_;
    gp::GpStringFormat* generic = nullptr;
    if (GP(GdipStringFormatGetGenericTypographic, &generic)) return nullptr;
    // The generic format is shared and belongs to GDI+, so it is neither changed nor deleted: the
    // flags below go on a clone, added to those it already has.
    if (GP(GdipCloneStringFormat, generic, &format_)) return format_ = nullptr;
    INT flags = 0;
    GP_DRAW(GdipGetStringFormatFlags, format_, &flags);
    GP_DRAW(GdipSetStringFormatFlags, format_,
            flags | gp::StringFormatFlagsMeasureTrailingSpaces | gp::StringFormatFlagsNoWrap |
                gp::StringFormatFlagsNoClip);
    return format_;
  }

  gp::GpStringFormat* format_ = nullptr;
  std::vector<gp::GraphicsState> states_;
  float scale_ = 1;
};

class GdiBitmap final : public GdiCanvas<BitmapCanvas> {
 public:
  GdiBitmap(gp::GpBitmap* bitmap, gp::GpGraphics* g, int w, int h)
      : GdiCanvas<BitmapCanvas>(g), bitmap_(bitmap), w_(w), h_(h) {}
  ~GdiBitmap() override {
    // The graphics object draws into the bitmap: it goes first.
    GP_DRAW(GdipDeleteGraphics, g_);
    // The base destructor runs after this one and would otherwise delete the graphics again.
    g_ = nullptr;
    GP_DRAW(GdipDisposeImage, reinterpret_cast<gp::GpImage*>(bitmap_));
  }
  GdiBitmap(const GdiBitmap&) = delete;
  GdiBitmap& operator=(const GdiBitmap&) = delete;

  [[nodiscard]] int width() const override { return w_; }
  [[nodiscard]] int height() const override { return h_; }

  [[nodiscard]] Argb pixel(int x, int y) override {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
    // GDI+ may still be holding back drawing; the synchronous flush brings it into the bitmap
    // before the pixel is read.
    GP_DRAW(GdipFlush, g_, gp::FlushIntentionSync);
    gp::ARGB c = 0;
    if (GP(GdipBitmapGetPixel, bitmap_, x, y, &c)) return 0;
    // A fully transparent pixel reads as 0 whatever its colour bits hold: 0x00FF0000 gives 0,
    // while 0x80FF0000 is returned unchanged.
    return (c >> 24) == 0 ? 0 : c;
  }

  [[nodiscard]] base::Error savePNG(const std::string& path) override {
    GP_DRAW(GdipFlush, g_, gp::FlushIntentionSync);
    auto file = winplat::toWide(path);
    if (!file) return base::Error("the picture's path is not UTF-8 text");
    return GP(GdipSaveImageToFile, reinterpret_cast<gp::GpImage*>(bitmap_), file->c_str(),
              &kPngEncoder, nullptr);
  }

 private:
  gp::GpBitmap* bitmap_;
  int w_, h_;
};

// SHCreateMemStream from shlwapi.dll, looked up once.
using MemStreamFn = IStream* WINAPI(const BYTE*, UINT);
base::Result<MemStreamFn*> memStreamFunction() {
  static const HMODULE dll = systemLibrary(L"shlwapi.dll");
  static const FARPROC entry = dll ? GetProcAddress(dll, "SHCreateMemStream") : nullptr;
  if (!entry) return base::Error("SHCreateMemStream is not available on this computer");
  return reinterpret_cast<MemStreamFn*>(reinterpret_cast<void*>(entry));
}

base::Error startGdiplus(ULONG_PTR* token) {
  gp::GdiplusStartupInput input;  // version 1, no debug callback, background thread and codecs on
  // GdiplusStartup is declared outside the flat namespace, so it goes through gpCall without the
  // GP macro. The output may be null because GDI+ keeps its own background thread.
  return gpCall<decltype(gp::GdiplusStartup)>(gdiplusEntry("GdiplusStartup"), "GdiplusStartup", token, &input,
                                              static_cast<gp::GdiplusStartupOutput*>(nullptr));
}

}  // namespace

base::Result<std::unique_ptr<Canvas>> canvasFromHDC(void* hdc) {
  gp::GpGraphics* g = nullptr;
  if (auto err = GP(GdipCreateFromHDC, static_cast<HDC>(hdc), &g)) return err;
  // The canvas owns the graphics object only; the device context stays the caller's. Unlike
  // newBitmap(), this leaves setup() to the caller.
  return std::unique_ptr<Canvas>(std::make_unique<GdiCanvas<Canvas>>(g));
}

base::Result<std::shared_ptr<const Image>> imageFromPNG(std::string_view bytes) {
  if (bytes.empty()) return base::Error("no picture");
  auto create = memStreamFunction();
  if (!create) return create.error();
  // The stream holds its own copy of the bytes.
  IStream* stream = (*create)(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  if (!stream) return base::Error("could not open the picture");
  gp::GpBitmap* bitmap = nullptr;
  // Until a GdiImage exists the stream is owned here and must be released on failure; afterwards
  // the image owns both.
  if (auto err = GP(GdipCreateBitmapFromStream, stream, &bitmap)) {
    stream->Release();
    return err;
  }
  auto* image = reinterpret_cast<gp::GpImage*>(bitmap);
  UINT w = 0, h = 0;
  // A size that cannot be read stays 0, and drawImage then skips the picture.
  GP_DRAW(GdipGetImageWidth, image, &w);
  GP_DRAW(GdipGetImageHeight, image, &h);
  return std::shared_ptr<const Image>(
      std::make_shared<GdiImage>(image, stream, static_cast<float>(w), static_cast<float>(h)));
}

base::Result<std::unique_ptr<BitmapCanvas>> newBitmap(int width, int height) {
  if (width < 1 || height < 1) return base::Error(base::cat("no bitmap of ", width, " x ", height, " pixels"));
  gp::GpBitmap* bitmap = nullptr;
  // With stride 0 and no pixel buffer, GDI+ allocates the pixels itself and frees them with the
  // bitmap.
  if (auto err = GP(GdipCreateBitmapFromScan0, width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap)) {
    return err;
  }
  gp::GpGraphics* g = nullptr;
  if (auto err = GP(GdipGetImageGraphicsContext, reinterpret_cast<gp::GpImage*>(bitmap), &g)) {
    // No GdiBitmap has taken the bitmap over yet, so it is disposed here.
    GP_DRAW(GdipDisposeImage, reinterpret_cast<gp::GpImage*>(bitmap));
    return err;
  }
  auto canvas = std::make_unique<GdiBitmap>(bitmap, g, width, height);
  canvas->setup(TextQuality::standard, 1);
  return std::unique_ptr<BitmapCanvas>(std::move(canvas));
}

// Must succeed before any canvas, font or image is made. The returned function shuts GDI+ down and
// must run after the last of them is destroyed, since their destructors still call GDI+.
base::Result<std::function<void()>> startDrawing() {
  ULONG_PTR token = 0;
  if (auto err = startGdiplus(&token)) return err;
  return std::function<void()>([token] {
    using ShutdownFn = void WINAPI(ULONG_PTR);
    // GdiplusShutdown returns nothing, so it cannot go through gpCall, which reads a status.
    if (FARPROC entry = gdiplusEntry("GdiplusShutdown")) {
      reinterpret_cast<ShutdownFn*>(reinterpret_cast<void*>(entry))(token);
    }
  });
}

}  // namespace paint
