#pragma once

#include "cli/options/run_plan.h"

namespace solvane {

// solvane-render tone: a picture from a counts file, without rendering. Done by the root alone (files only).
// Returns the exit status.
int ToneCommand(const TTonePlan& Plan);

} // namespace solvane
