#pragma once

// What every batch shares, whichever way it is drawn, run or counted: its size, the channel thresholds, and
// what it reports.

#include <cstdint>

namespace solvane {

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

} // namespace solvane
