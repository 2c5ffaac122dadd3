#pragma once

// The straightforward batches every fast path is checked against, bit for bit.

#include "render/core/batch_rules.h"
#include "render/core/cell_mapping.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"

#include <cstdint>

namespace solvane {

struct TOrbitFilter;

// One sampling batch, written straightforwardly: draws BatchSize candidates c from [-3, 3)^2 (r1 then r2),
// rejects those in the period-2 disc or the main cardioid, draws a limit in [0, MaxIterations) for each
// survivor, iterates it into Sequence and, when the orbit escapes at E, counts orbit points 0 .. E-1 into
// the cells they fall on (blue always, green and red by the thresholds of batch_rules.h). The map is read as
// width W = picture height (real axis), height H = picture width (imaginary axis).
// Needs MaxIterations >= 1 and Sequence to hold at least MaxIterations points (std::invalid_argument
// otherwise, before anything is drawn).
TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random);

// The same batch with the orbit points placed on the map through Mapping instead of CellX and CellY (the
// headless renderer frames other parts of the plane), counting by Filter (TOrbitFilter: orbits that escaped
// before its least escape count nowhere, and a channel with a range counts every point of the orbits whose
// escape lies in it, instead of its threshold); the default filter counts as above.
TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random,
                                  const TCellMapping& Mapping, const TOrbitFilter& Filter);
TBatchStats ComputeBatchReference(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                  std::int32_t MaxIterations, TRandomSource& Random,
                                  const TCellMapping& Mapping);

// The same batch in IEEE double, written straightforwardly: the same draws, the rejection tests by
// InPeriod2DiscOrCardioidDouble, the orbit by IterateSequenceDouble (every point, no cycle detection), and
// the cells by CellXDouble and CellYDouble of the mapping rounded to double. The reference for the vectorised
// double batch (TBatchPool::Decide with TPrecision::Double).
TBatchStats ComputeBatchReferenceDouble(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                        std::int32_t MaxIterations, TRandomSource& Random,
                                        const TCellMapping& Mapping, const TOrbitFilter& Filter);
TBatchStats ComputeBatchReferenceDouble(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence,
                                        std::int32_t MaxIterations, TRandomSource& Random,
                                        const TCellMapping& Mapping);

} // namespace solvane
