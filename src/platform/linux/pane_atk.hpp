#pragma once
// The painted pane as screen readers meet it on Linux: a drawing area whose ATK object is a panel
// holding one accessible text per line of the pane's outline (paint/accessible.hpp), with the
// roles AT-SPI clients such as Orca read (heading, paragraph, list item, info bar, status bar).
//
// GTK's main thread only, like every widget.
#include "paint/accessible.hpp"

typedef struct _GtkWidget GtkWidget;  // NOLINT: GTK's own spelling of the type

namespace window {

// A drawing area for the pane, its accessible object the outline's panel (empty until said()).
[[nodiscard]] GtkWidget* newSaidPane();

// Makes the pane's accessible children say the outline: lines that stay are changed in place (a
// name change for AT-SPI), lines that come or go are added or removed with children-changed. The
// panel is named by the headline. `newScreen`: the announcement is made (AT-SPI's
// object:announcement, where ATK has it).
void sayOnPane(GtkWidget* pane, const paint::Outline& outline, bool newScreen);

}  // namespace window
