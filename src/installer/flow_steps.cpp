/*
 * Small helpers that let the install flow report progress without knowing what the progress object
 * can show. Each report is offered through a dynamic cast and dropped when the object lacks that
 * ability, so callers need not test for it.
 */
#include "installer/flow_steps.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace installer::flowsteps {

void steps(Progress& progress, const std::vector<std::string>& names) {
  if (auto* s = dynamic_cast<StepProgress*>(&progress)) s->Steps(names);
}

void step(Progress& progress, const std::string& name) {
  if (auto* s = dynamic_cast<StepProgress*>(&progress)) s->Step(name);
}

void percent(Progress& progress, double value, const std::string& piece) {
  auto* p = dynamic_cast<PercentProgress*>(&progress);
  if (!p) return;
  // Truncated, as the step strip counts whole percents: 46.66 is 46.
  p->Percent(static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0)), piece);
}

std::string trimmed(std::string_view text) { return base::trimSpace(text); }

}  // namespace installer::flowsteps
