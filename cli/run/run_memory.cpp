#include "cli/run/run_memory.h"

#include "cli/options/units.h"
#include "cli/run/poster_renderer.h"
#include "render/counts/count_totals.h"
#include "render/system/worker_pool.h"

#include <string>

namespace solvane {
namespace {

// What Processes renders of a MapWidth x MapHeight map on Threads workers each need on one machine, and
// the parts of one process's need for the message: "(each: counts 995.6 MiB, program and 4 threads' lists
// 59.0 MiB, picture 12.0 MiB)".
std::uint64_t RenderMemoryBytes(const TRunMemory& One, int Processes) noexcept {
    return One.Total > UINT64_MAX / std::uint64_t(Processes) ? UINT64_MAX
                                                             : One.Total * std::uint64_t(Processes);
}
std::string RenderMemoryParts(const TRunMemory& One, int Threads, int Processes) {
    return std::string(" (") + (Processes > 1 ? "each: " : "") + "counts " + FormatBytes(One.Counts) +
           ", program and " + std::to_string(Threads) + (Threads == 1 ? " thread's" : " threads'") +
           " lists " + FormatBytes(One.Program) + ", picture " + FormatBytes(One.Picture) + ")";
}

} // namespace

void RequireRunMemory(const TRunModel& Run, int PlanThreads, const TProcessGroup& Group) {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    const int Processes = Group.OnThisMachine();
    int Threads = PlanThreads > 0 ? PlanThreads : Group.DefaultThreads();
    if (Threads < 1) Threads = HardwareThreads(); // what the renderer's workers then are
    const TRunMemory One =
        RunMemory(Map.Width, Map.Height, Threads, Run.Look && Run.Look->Curve.Kind == TToneCurveKind::Eq);
    RequireMemory(RenderMemoryBytes(One, Processes),
                  "a run of a " + std::to_string(Run.PictureWidth) + "x" + std::to_string(Run.PictureHeight) +
                      " picture" + (Processes > 1 ? " in " + std::to_string(Processes) + " processes" : "") +
                      RenderMemoryParts(One, Threads, Processes));
}

} // namespace solvane
