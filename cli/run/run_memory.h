#pragma once

#include "cli/run/process_group.h"
#include "cli/run/run_model.h"

#include <cstdint>

namespace solvane {

// Refuses (std::runtime_error naming the picture, the processes and the parts of the need) a render of Run
// that the memory of this machine cannot hold: every process of Group on this machine renders the whole map
// on its own workers (Threads, or the group's default when 0). Run on every process, within an Agree step.
void RequireRunMemory(const TRunModel& Run, int Threads, const TProcessGroup& Group);

} // namespace solvane
