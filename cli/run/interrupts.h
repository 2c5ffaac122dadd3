#pragma once

#include "cli/options/run_plan.h"

namespace solvane {

// Ctrl-C and SIGTERM: the first asks the run to stop after the batches in progress and write what it has, and
// says so; the second ends the program at once, removing the temporary file being written, so no partial
// file is left. The counts are written before the picture, so a second Ctrl-C while the picture is being
// written still leaves them whole.

// Makes the notices of a run writing Plan's files, before the handlers are installed (the handlers write
// them with one write(2) each). The first Ctrl-C says "finishing the batch in progress (the round, when
// Shared among processes), then writing the counts, then the picture; Ctrl-C again abandons what is not
// yet written"; the second which files on disk are the old ones. Not called for a quiet run, nor on the
// processes other than the root, so that an MPI job says it once.
void PrepareStopNotice(const TRenderPlan& Plan, bool Shared);

// Installs the handlers of SIGINT and SIGTERM.
void InstallInterruptHandlers();

// Whether a Ctrl-C or SIGTERM came.
bool Interrupted() noexcept;

// While the pilot stage runs, the first Ctrl-C ends it, and so the run (nothing has been rendered to
// write), and says so instead.
void SetInPilot(bool InPilot) noexcept;

// The run's counts are written: from now on the second Ctrl-C says the counts file holds them.
void MarkCountsWritten() noexcept;

} // namespace solvane
