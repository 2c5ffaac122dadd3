#pragma once

#include "render/sampling/importance_sampling.h"

#include <cstdint>

namespace solvane {

// How a run draws its candidates: uniformly over the candidate square, or from an importance-sampling
// proposal found by a pilot stage (importance_sampling.h), its counts then weighted.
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

} // namespace solvane
