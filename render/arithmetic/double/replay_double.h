#pragma once

// The replay of escaped orbits in double precision for the plotter, vectorised: many orbits advance side by
// side in the lanes of the widest instruction set the processor has, and their points are placed on the map
// and listed as entries (cell index and channel bits) exactly as the plotter's one-orbit replay lists them.
// Internal to the renderer library.

#include "render/core/cell_mapping.h"
#include "render/core/orbit_candidate.h"
#include "render/core/orbit_filter.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace solvane {

// The list the entries go to: Entries[0 .. *Count-1] are taken, Capacity is its size. When it might not
// hold the entries of another step, Empty(Owner) is called, which counts or sends the listed entries and
// sets *Count to 0 (it may throw; the replay then stops there).
struct TEntrySink {
    std::size_t* Entries = nullptr;
    std::size_t Capacity = 0;
    std::size_t* Count = nullptr;
    void (*Empty)(void* Owner) = nullptr;
    void* Owner = nullptr;
};

// How the points are placed and marked: the map's framing and size, the limit and the filter that give each
// orbit's channel ends (FilteredEnds; the default filter gives the thresholds' own), and the entries' layout:
// with BlueBit the cell index lies above bit 3 and bit 2 is blue's, otherwise the index lies above bit 2.
struct TReplaySetting {
    TDoubleCellMapping Mapping;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t MaxIterations = 0;
    TOrbitFilter Filter;
    bool BlueBit = false;
};

// The replay's working memory: the orbits it takes at a time, in columns. Kept by its owner (the plotter), so
// that a replay allocates nothing.
struct TReplayColumns {
    static constexpr std::size_t Size = 512; // a multiple of every instruction set's lanes in a group
    alignas(64) double Re[Size];
    alignas(64) double Im[Size];
    alignas(64) double Diff[Size];
    alignas(64) double Twice[Size];
    alignas(64) double End[Size]; // points to list
    alignas(64) double Red[Size]; // channel ends
    alignas(64) double Green[Size];
    alignas(64) double Blue[Size];
};

// Lists the points 0 .. End-1 of every orbit of Orbits that escaped and keeps points by the filter (End the
// largest of its channel ends), as DoubleStep and CellXDouble/CellYDouble compute them: only the order of the
// entries differs from the one-orbit replay's. The points off the map are not listed. Needs Capacity of at
// least 64 entries.
void ReplayOrbitsDouble(std::span<const TOrbitCandidate> Orbits, const TReplaySetting& Setting,
                        const TEntrySink& Sink, TReplayColumns& Columns);

// The same on a chosen instruction set (one of OrbitDoubleTargets(); std::invalid_argument otherwise), for
// tests and benchmarks.
void ReplayOrbitsDoubleOn(std::int64_t Target, std::span<const TOrbitCandidate> Orbits,
                          const TReplaySetting& Setting, const TEntrySink& Sink, TReplayColumns& Columns);

} // namespace solvane
