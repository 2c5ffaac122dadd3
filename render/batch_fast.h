#pragma once

#include "batch.h"
#include "count_map.h"
#include "orbit.h"
#include "random.h"

#include <cstdint>
#include <span>

namespace solvane {

// The window's sampling batch: the same counters and statistics as ComputeBatchReference for the same random
// stream, drawn in the same order, at every limit and map size, with the same std::invalid_argument before
// anything is drawn. It draws the whole batch first, then runs the survivors' orbits with exact cycle
// detection, two at a time, and plots only the orbits that escape. The statistics report the steps the
// reference runs (OrbitSteps), not the fewer ones this path needs. If the random source throws, the map is
// left untouched.
TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                         TRandomSource& Random);

// A quick test in front of the rejection tests: true only where InPeriod2DiscOrCardioid is surely false (a
// box around the disc and the cardioid, with a margin far above its rounding errors).
bool SurelyOutsideDiscAndCardioid(const TComplex64& C) noexcept;

// A survivor of the rejection tests on its way through the orbit pass.
struct TOrbitCandidate {
    double Re;
    double Im;
    std::int32_t Limit;  // the drawn limit; the orbit runs max(Limit, 1) steps unless it escapes
    std::int32_t Escape; // output: the escaping index E, or NoEscape
    std::int32_t Steps;  // output: the steps actually run (fewer than the reference's when a cycle is found)
};
inline constexpr std::int32_t NoEscape = -1;

// The orbit pass: decides for every candidate whether its orbit escapes within its limit and where, exactly
// as IterateSequence does, but stops an orbit as soon as its extended-precision state repeats. Fills Escape
// and Steps of every candidate.
void RunOrbits(std::span<TOrbitCandidate> Candidates) noexcept;

} // namespace solvane
