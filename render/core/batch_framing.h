#pragma once

#include "render/core/cell_mapping.h"
#include "render/core/orbit_filter.h"
#include "render/core/precision.h"

#include <cstdint>

namespace solvane {

// Which orbits a run counts: those that escape within their limits (the density picture, every batch of the
// uniform and weighted pools), or those that do not (the anti picture, the trapped-orbit batches of
// render/batch/trapped_batch.h, which keep the candidates the escaping batches reject as never escaping).
enum class TOrbitSet { Escaping, Trapped };

// What a batch computes besides its draws, in either pool (uniform or weighted): the iteration limit, the
// arithmetic, where points land and which are counted. Plain data.
struct TBatchFraming {
    std::int32_t MaxIterations = 1;
    TPrecision Precision = TPrecision::Extended;
    TCellMapping Mapping;
    TOrbitFilter Filter;
    TOrbitSet Orbits = TOrbitSet::Escaping; // the runner of the run chooses its batches by it
};

} // namespace solvane
