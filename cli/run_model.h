#pragma once

#include "cli/region.h"
#include "render/core/orbit_filter.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"
#include "render/sampling/importance_sampling.h"

#include <cstdint>

namespace solvane {

// How a run draws its candidates: uniformly over the candidate square, or from an importance-sampling
// proposal found by a pilot stage (render/importance_sampling.h), its counts then weighted.
enum class TSamplingMode { Uniform, Importance };

// A run's sampling. Plain data.
struct TSampling {
    TSamplingMode Mode = TSamplingMode::Uniform;
    TImportanceSettings Importance; // the proposal's settings; for importance sampling only
    // The fingerprint of the proposal the counts were made with (TProposal::Fingerprint); 0 until the pilot
    // has run, and in a merged file, whose runs each have their own.
    std::uint64_t Fingerprint = 0;

    bool Weighted() const noexcept { return Mode == TSamplingMode::Importance; }
    // How many count units one uniformly drawn candidate's point makes: 2^UnitBits when weighted, else 1.
    std::uint64_t CountUnit() const noexcept {
        return Weighted() ? std::uint64_t{1} << Importance.UnitBits : 1;
    }
    friend bool operator==(const TSampling&, const TSampling&) = default;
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
    TOrbitFilter Filter; // which orbits count, and in which channels
    TSampling Sampling;  // how candidates are drawn, and the weight unit of the counts

    friend bool operator==(const TRunModel&, const TRunModel&) = default;
};

} // namespace solvane
