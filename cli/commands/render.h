#pragma once

#include "cli/options/run_plan.h"
#include "cli/run/process_group.h"

namespace solvane {

// solvane-render's default command: renders the plan's run (new, or resumed from its counts file), with
// checkpoints, and writes its counts and picture. Returns the exit status: 0, or ExitInterrupted when a
// Ctrl-C or SIGTERM stopped it.
// Shared by the processes of Group when an MPI launcher started several: the root reads and writes the files,
// every process renders its share of the batches.
int RenderCommand(const TRenderPlan& Plan, TProcessGroup& Group);

} // namespace solvane
