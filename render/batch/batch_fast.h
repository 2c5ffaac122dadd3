#pragma once

#include "render/core/batch_rules.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"

#include <cstdint>

namespace solvane {

// The sampling batch in the window's framing on the calling thread alone: the same counters and statistics as
// ComputeBatchReference for the same random stream, drawn in the same order, at every limit and map size,
// without an orbit buffer. Needs MaxIterations >= 1 (std::invalid_argument otherwise, before anything is
// drawn). It draws the whole batch first, then runs the survivors' orbits with exact cycle detection
// (RunOrbits), and plots only the orbits that escape. The statistics report the steps the reference runs
// (OrbitSteps), not the fewer ones this path needs. If the random source throws, the map is left untouched.
// The generator is drawn from inline, by its own type; any other source through the interface.
TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, std::int32_t MaxIterations, TRandom32& Random);
TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, std::int32_t MaxIterations, TRandomSource& Random);

} // namespace solvane
