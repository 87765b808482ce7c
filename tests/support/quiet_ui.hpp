#pragma once
// A window that shows nothing: for tests and benchmarks of the client that do not look at what
// it would tell the dealer.
#include "station/silent_ui.hpp"

namespace testing_support {

using QuietUI = station::SilentUI;

}  // namespace testing_support
