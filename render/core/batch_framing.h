#pragma once

#include "render/core/cell_mapping.h"
#include "render/core/orbit_filter.h"
#include "render/core/precision.h"

#include <cstdint>

namespace solvane {

// What a batch computes besides its draws, in either pool (uniform or weighted): the iteration limit, the
// arithmetic, where points land and which are counted. Plain data.
struct TBatchFraming {
    std::int32_t MaxIterations = 1;
    TPrecision Precision = TPrecision::Extended;
    TCellMapping Mapping;
    TOrbitFilter Filter;
};

} // namespace solvane
