#pragma once

#include "cli/counts_file.h"
#include "cli/process_group.h"
#include "cli/run_plan.h"

namespace solvane {

// The program's commands as main carries them out, for the commands built on them (an animation's frames are
// ordinary runs and ordinary tonings): each reports, writes and fails exactly as the command typed alone.

// A render (a new run, or more batches of one in a counts file), shared among the processes of Group.
// Returns 0, or ExitInterrupted when stopped (the counts, then the picture, are written all the same).
int RenderCommand(const TRenderPlan& Plan, TProcessGroup& Group);

// A picture from a counts file (on the root only).
int ToneCommand(const TTonePlan& Plan);

// The tone settings a picture of the counts of Header is made with: Tone with the header's look, its
// orientation and the unit and number of its candidates.
TToneSettings ToneForCounts(const TToneSettings& Tone, const TCountsHeader& Header);

// Catches Ctrl-C and SIGTERM as a render does: the first asks to stop after the work in progress, the second
// ends the program at once. Whether a stop has been asked for since.
void CatchStops();
bool StopAsked() noexcept;

} // namespace solvane
