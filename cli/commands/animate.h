#pragma once

#include "cli/options/animation_plan.h"
#include "cli/run/process_group.h"

namespace solvane {

// Carries out an animation: renders its frames in order as ordinary runs shared among the processes of
// Group, writes each frame once the frames its tone depends on are rendered, keeps the sequence's record so
// that a stopped sequence goes on where it stopped, and prints the progress. Returns 0, or ExitInterrupted
// when stopped. With Plan.PrintFrame, prints that frame's command line instead.
int AnimateCommand(const TAnimatePlan& Plan, TProcessGroup& Group);

} // namespace solvane
