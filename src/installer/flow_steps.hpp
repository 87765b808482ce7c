#pragma once
// Pieces the install flow's files share; not for callers of the flow.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "installer/flow.hpp"
#include "installer/staging.hpp"

namespace installer::flowsteps {

// The optional capabilities, each skipped when the progress object lacks it.
void steps(Progress& progress, const std::vector<std::string>& names);
void step(Progress& progress, const std::string& name);
// Clamped to 0..100 and truncated.
void percent(Progress& progress, double value, const std::string& piece = {});

// Text trimmed of surrounding white space.
std::string trimmed(std::string_view text);

}  // namespace installer::flowsteps
