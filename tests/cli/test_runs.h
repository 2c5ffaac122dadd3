#pragma once
// Small runs for the poster renderer's in-process tests: a picture of Width x Height (portrait), the limit
// and the seed, the program's batch size.
#include "cli/run/poster_renderer.h"
#include "cli/run/process_group.h"
#include "cli/run/run_model.h"
#include "render/core/batch_rules.h"

#include <cstdint>

namespace solvane::test {

inline TRunModel SmallRun(std::int32_t Width, std::int32_t Height, std::int32_t Limit, std::uint64_t Seed,
                          const TRegion& Region = DefaultRegion()) {
    TRunModel Run;
    Run.PictureWidth = Width;
    Run.PictureHeight = Height;
    Run.Region = Region;
    Run.MaxIterations = Limit;
    Run.Seed = Seed;
    Run.BatchSize = BatchSize;
    return Run;
}

// This process alone, as the program runs without a launcher: a process group of one.
struct TAloneProcess {
    int Argc = 1;
    char Name[8] = "test";
    char* Args[2] = {Name, nullptr};
    char** Argv = Args;
    TProcessGroup Group{Argc, Argv};
};

} // namespace solvane::test
