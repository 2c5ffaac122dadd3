#pragma once

#include "cli/options/run_plan.h"

namespace solvane {

// solvane-render region: prints, on one line, the options that frame a box of a picture's pixels (read from
// the picture's own text) for a new run of that detail. Returns 0.
int RegionCommand(const TRegionPlan& Plan);

} // namespace solvane
