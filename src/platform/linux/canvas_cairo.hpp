#pragma once
// The Cairo canvas for a surface someone else owns (the GTK window host's draw callback).
#include <memory>

#include "paint/canvas.hpp"

typedef struct _cairo cairo_t;  // NOLINT: Cairo's own spelling of the type

namespace paint {

// A canvas drawing into cr for as long as the canvas lives. The caller keeps cr alive longer and
// calls setup() on the canvas before painting.
[[nodiscard]] std::unique_ptr<Canvas> canvasFromCairo(cairo_t* cr);

}  // namespace paint
