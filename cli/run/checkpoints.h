#pragma once

#include "cli/options/run_plan.h"
#include "cli/run/poster_renderer.h"

namespace solvane {

// A batch failed: the counts of the batches before it are saved for --resume; the error is reported after.
void SaveBeforeFailure(const TRenderPlan& Plan, const TPosterRenderer& Renderer);

// Saves a checkpoint of the run: the counts, then the picture if the run writes one, so that a long run can
// be looked at while it goes on. A checkpoint that cannot be written does not end the run: everything
// rendered is still in memory, the message says why, and the next interval tries again (the folder may be
// back, the disk may have room). Returns whether the counts were saved.
bool SaveCheckpoint(const TRenderPlan& Plan, const TPosterRenderer& Renderer);

} // namespace solvane
