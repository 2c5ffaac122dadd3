#include "render/batch/batch_fast.h"

#include "render/arithmetic/extended/orbit_extended.h"
#include "render/batch/plotter.h"
#include "render/draws/candidate_drawing.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace solvane {

namespace {

// Scratch of one batch, kept between batches so that the window's repeated batches allocate nothing. The
// window's call has no place to keep it, and thread_local keeps batches on different threads apart. The
// blocks hold the worst case but are left uninitialised, so only the pages that batches actually write take
// memory (typically 2 to 3 MB of the 8 MB).
struct TBatchScratch {
    // One spare entry each: the loops write an entry before they know whether to keep it.
    std::unique_ptr<TOrbitCandidate[]> Open =
        std::make_unique_for_overwrite<TOrbitCandidate[]>(BatchSize + 1);
    std::unique_ptr<TEarlyPoint[]> EarlyPoints =
        std::make_unique_for_overwrite<TEarlyPoint[]>(2 * BatchSize + 1);
};

TBatchScratch& Scratch() {
    thread_local TBatchScratch Buffers;
    return Buffers;
}

// The whole batch, drawn and sorted a chunk of candidates at a time (the survivors of a chunk stay in the
// cache between the two loops).
template <class TDraws>
TDrawCounts DrawCandidates(TDraws& Random, std::int32_t MaxIterations, TBatchScratch& Out,
                           TBatchStats& Stats) {
    constexpr std::int32_t Chunk = 2048;
    TSurvivor Survivors[Chunk];
    TDrawCounts Counts;
    for (std::int32_t First = 0; First < BatchSize; First += Chunk) {
        const std::size_t Count =
            DrawSurvivors(Random, MaxIterations, std::min(Chunk, BatchSize - First), Survivors);
        SortSurvivors({Survivors, Count}, MaxIterations, Out.Open.get() + Counts.Open,
                      Out.EarlyPoints.get() + Counts.EarlyPoints, Counts, Stats);
    }
    return Counts;
}

// The batch with its draws from Random through TDraws.
template <class TDraws, class TRandom>
TBatchStats RunBatch(TRGBCardinalMap& CountMap, std::int32_t MaxIterations, TRandom& Random) {
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    TDraws Draws(Random);
    TBatchScratch& Buffers = Scratch();
    TBatchStats Stats;
    const TDrawCounts Counts = DrawCandidates(Draws, MaxIterations, Buffers, Stats);

    const std::span<TOrbitCandidate> Open(Buffers.Open.get(), Counts.Open);
    RunOrbits(Open);
    for (const TOrbitCandidate& Candidate : Open) {
        Stats.Escapes += Candidate.Escape != NoEscape;
        Stats.OrbitSteps +=
            Candidate.Escape != NoEscape ? Candidate.Escape + 1 : std::max(Candidate.Limit, 1);
    }

    if (CountMap.Empty()) return Stats;
    TPlotter<false> Plotter(CountMap, WindowCellMapping(CountMap.Width(), CountMap.Height()), MaxIterations);
    for (std::size_t I = 0; I < Counts.EarlyPoints; ++I)
        Plotter.PlotPoint(Buffers.EarlyPoints[I]);
    for (const TOrbitCandidate& Candidate : Open)
        if (Candidate.Escape != NoEscape) Plotter.PlotOrbit(Candidate.Re, Candidate.Im, Candidate.Escape);
    Plotter.Flush();
    return Stats;
}

} // namespace

TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, std::int32_t MaxIterations, TRandom32& Random) {
    return RunBatch<TGeneratorDraws>(CountMap, MaxIterations, Random);
}

TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, std::int32_t MaxIterations, TRandomSource& Random) {
    return RunBatch<TInterfaceDraws>(CountMap, MaxIterations, Random);
}

} // namespace solvane
