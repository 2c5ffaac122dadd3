#pragma once

#include "batch.h"
#include "count_map.h"
#include "orbit.h"
#include "random.h"

#include <cstdint>

namespace solvane {

// The window's sampling batch: the same counters and statistics as ComputeBatchReference for the same random
// stream, drawn in the same order, at every limit and map size, with the same std::invalid_argument before
// anything is drawn. It draws the whole batch first, then runs the survivors' orbits with exact cycle
// detection, two at a time, and plots only the orbits that escape. The statistics report the steps the
// reference runs (OrbitSteps), not the fewer ones this path needs. If the random source throws, the map is
// left untouched.
TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                         TRandomSource& Random);

} // namespace solvane
