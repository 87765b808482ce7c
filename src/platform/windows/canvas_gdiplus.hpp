#pragma once
// The GDI+ canvas for a device context someone else owns (the window's back buffer, an
// owner-drawn button).
#include <memory>

#include "base/error.hpp"
#include "paint/canvas.hpp"

namespace paint {

// A canvas drawing into the device context hdc (an HDC) for as long as the canvas lives. The
// caller keeps the device context alive longer and calls setup() before painting. An error means
// the paint, layout or button is skipped.
[[nodiscard]] base::Result<std::unique_ptr<Canvas>> canvasFromHDC(void* hdc);

}  // namespace paint
