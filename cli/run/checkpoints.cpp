#include "cli/run/checkpoints.h"

#include "cli/formats/counts_file.h"
#include "cli/formats/run_picture.h"
#include "cli/options/units.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace solvane {

void SaveBeforeFailure(const TRenderPlan& Plan, const TPosterRenderer& Renderer) {
    if (Plan.Counts.empty()) return;
    SaveCountsFile(Plan.Counts, CountsHeaderOf(Renderer.Run()), Renderer.Totals());
    if (!Plan.Quiet)
        std::fprintf(
            stderr,
            "solvane-render: saved the counts of the batches done (%llu) to %s; --resume %s continues "
            "the run\n",
            static_cast<unsigned long long>(Renderer.Run().BatchesDone), Plan.Counts.c_str(),
            Plan.Counts.c_str());
}

bool SaveCheckpoint(const TRenderPlan& Plan, const TPosterRenderer& Renderer) {
    const auto Warn = [&](const char* What, const std::exception& Error) {
        std::fprintf(stderr,
                     "%ssolvane-render: checkpoint%s not saved: %s; rendering goes on, next try in %s\n",
                     isatty(STDERR_FILENO) ? "\n" : "", What, Error.what(),
                     FormatDuration(std::chrono::seconds(std::llround(Plan.CheckpointSeconds))).c_str());
    };
    const TCountsHeader Header = CountsHeaderOf(Renderer.Run());
    bool Saved = false;
    try {
        SaveCountsFile(Plan.Counts, Header, Renderer.Totals());
        Saved = true;
    } catch (const std::exception& Error) {
        Warn("", Error);
    }
    if (!Plan.Picture.empty()) try {
            WritePictureOf(Plan, Header, Renderer.Totals());
        } catch (const std::exception& Error) {
            Warn(" picture", Error);
        }
    return Saved;
}

} // namespace solvane
