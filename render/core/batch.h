#pragma once

#include "render/core/cell_mapping.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"

#include <cstdint>

namespace solvane {

struct TOrbitFilter;

// Candidates drawn per batch, rejected ones included.
inline constexpr std::int32_t BatchSize = 100000;

// The channel thresholds for limit M: green counts orbit indices below M >> 3, red those below (M + E) >> 7
// for an orbit that escaped at index E (32-bit unsigned arithmetic).
constexpr std::uint32_t GreenThreshold(std::int32_t MaxIterations) noexcept {
    return static_cast<std::uint32_t>(MaxIterations) >> 3u;
}
constexpr std::uint32_t RedThreshold(std::int32_t MaxIterations, std::int32_t Escape) noexcept {
    return (static_cast<std::uint32_t>(MaxIterations) + static_cast<std::uint32_t>(Escape)) >> 7u;
}

// What a batch did, for benchmarks and diagnostics.
struct TBatchStats {
    std::int64_t Survivors = 0;  // candidates that passed both rejection tests (one limit drawn each)
    std::int64_t OrbitSteps = 0; // orbit steps run over all survivors
    std::int64_t Escapes = 0;    // survivors whose orbit escaped
};

// One sampling batch, written straightforwardly: draws BatchSize candidates c from [-3, 3)^2 (r1 then r2),
// rejects those in the period-2 disc or the main cardioid, draws a limit in [0, MaxIterations) for each
// survivor, iterates it into Sequence and, when the orbit escapes at E, counts orbit points 0 .. E-1 into
// the cells they fall on (blue always, green and red by the thresholds above). The map is read as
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

// The rejection tests on a candidate (true: c lies in the period-2 disc or the main cardioid and never
// escapes). s = Im^2 and q are stored as doubles; the comparisons are made in extended precision.
bool InPeriod2DiscOrCardioid(const TComplex64& C) noexcept;

// The map cell an orbit point falls on, in a map of W x H cells: the nearest integers (ties to even) to
// W*0.3*(Re+0.5) + W*0.5 and H*0.3*Im + H*0.5, computed in extended precision, through NearestCell. Not
// range-checked: off the map they are below 0 or at least the map's size.
std::int64_t CellX(std::int32_t W, double Re) noexcept;
std::int64_t CellY(std::int32_t H, double Im) noexcept;

} // namespace solvane
