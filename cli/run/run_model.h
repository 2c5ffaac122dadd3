#pragma once

#include "cli/run/region.h"
#include "render/core/batch_framing.h"
#include "render/core/orbit_filter.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"
#include "render/sampling/sampling_mode.h"
#include "render/tone/tone_curve.h"

#include <cstdint>
#include <optional>

namespace solvane {

// How a run's counts become its picture: the tone curve, the clip and black point percentiles, the bits per
// channel. Part of the run: kept with its counts, so that a resumed run and a picture toned again later look
// as the run did unless told otherwise. Plain data.
struct TPictureLook {
    TToneCurve Curve;
    double ClipPercentile = 100.0;
    double BlackPercentile = 0.0;
    int Depth = 8;

    friend bool operator==(const TPictureLook&, const TPictureLook&) = default;
};

// One run of the density renderer as the program holds it: the picture it frames, how its orbits are
// computed, the seed its batches are drawn from, and how far it has got. Made from the command line for a
// new run, or from a counts file (RunModelOf) to continue one; written back with CountsHeaderOf. Plain data,
// so that the processes of a shared run can be sent the root's.
struct TRunModel {
    std::int32_t PictureWidth = 0;
    std::int32_t PictureHeight = 0;
    TOrientation Orientation = TOrientation::Portrait;
    TRegion Region;
    std::int32_t MaxIterations = 0;
    std::uint64_t Seed = 0;
    std::uint64_t BatchesDone = 0;
    std::int32_t BatchSize = 0; // candidates per batch
    TPrecision Precision = TPrecision::Extended;
    TOrbitFilter Filter;                    // which orbits count, and in which channels
    TOrbitSet Orbits = TOrbitSet::Escaping; // the escaping orbits, or the trapped ones (the anti picture)
    TSampling Sampling;                     // how candidates are drawn, and the weight unit of the counts
    // The picture's settings; none for a run resumed from a file that has none.
    std::optional<TPictureLook> Look;

    friend bool operator==(const TRunModel&, const TRunModel&) = default;
};

} // namespace solvane
