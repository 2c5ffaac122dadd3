#include "batch_fast.h"

#include "batch_parts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace solvane {

namespace {

using namespace batch_parts;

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

} // namespace

// The main cardioid lies within -0.75 <= Re <= 0.375, |Im| <= 0.65 (its widest point, 3 sqrt(3) / 8 = 0.6495,
// and its rightmost, 0.375, are at the angle pi / 3), the period-2 disc within -1.25 <= Re <= -0.75,
// |Im| <= 0.25. Outside the box below, at least 0.01 away from both, the reference's tests are false with a
// wide margin: the disc's sum of squares exceeds 0.0676 > 0.0625, and the cardioid's right-hand side exceeds
// 0.25 * S by at least 0.001 (0.007 at |Im| = 0.66, growing with S and with the distance along Re), far above
// the few rounding errors of its double and extended arithmetic. The tests' own exactness is untouched: every
// candidate inside the box still gets them.
bool SurelyOutsideDiscAndCardioid(const TComplex64& C) noexcept {
    // Three quarters of the candidates are decided by the first comparison, the rest by the third, in no
    // predictable order: all three are combined without branches.
    const std::uint32_t Right = Opaque(C.Re > 0.385);
    const std::uint32_t Left = Opaque(C.Re < -1.26);
    const std::uint32_t Away = Opaque(std::fabs(C.Im) > 0.66);
    return (Right | Left | Away) != 0;
}

namespace {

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

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The orbit pass: two orbits advance in one loop. Each x87 step is a chain of dependent multiplies and adds;
// two independent chains keep the floating-point units busy while either waits. When an orbit ends, the next
// candidate takes its lane; the last orbit runs alone.
// ---------------------------------------------------------------------------------------------------------
void RunOrbits(std::span<TOrbitCandidate> Candidates) noexcept {
    std::size_t Next = 0;
    auto Refill = [&](TOrbitLane& Lane) {
        if (Next == Candidates.size()) return false;
        Lane.Start(Candidates[Next++]);
        return true;
    };

    TOrbitLane A, B;
    bool HasA = Refill(A);
    bool HasB = Refill(B);
    while (HasA && HasB) {
        const bool EndA = A.Advance();
        const bool EndB = B.Advance();
        if (EndA) [[unlikely]]
            HasA = Refill(A);
        if (EndB) [[unlikely]]
            HasB = Refill(B);
    }
    if (HasA)
        while (!A.Advance()) {
        }
    if (HasB)
        while (!B.Advance()) {
        }
}

TBatchStats ComputeBatch(TRGBCardinalMap& CountMap, TOrbitBuffer& Sequence, std::int32_t MaxIterations,
                         TRandomSource& Random) {
    if (MaxIterations < 1 || Sequence.Entries() < MaxIterations)
        throw std::invalid_argument("the orbit buffer must hold at least the iteration limit (>= 1)");

    TBatchScratch& Buffers = Scratch();
    TBatchStats Stats;
    TDrawCounts Counts;
    if (auto* Generator = dynamic_cast<TRandom32*>(&Random)) {
        TGeneratorDraws Draws(*Generator);
        Counts = DrawCandidates(Draws, MaxIterations, Buffers, Stats);
    } else {
        TInterfaceDraws Draws(Random);
        Counts = DrawCandidates(Draws, MaxIterations, Buffers, Stats);
    }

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

} // namespace solvane
