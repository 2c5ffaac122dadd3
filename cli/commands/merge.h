#pragma once

#include "cli/options/run_plan.h"

namespace solvane {

// solvane-render merge: sums counts files of one framing into one. Refused when two of them hold a batch of
// the same seed, which would count its samples twice: the same run, a merged file and one of its inputs, a
// run and its continuation. Done by the root alone (files only). Returns the exit status.
int MergeCommand(const TMergePlan& Plan);

} // namespace solvane
