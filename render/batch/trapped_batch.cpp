#include "render/batch/trapped_batch.h"

#include "render/arithmetic/arithmetic.h"
#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"
#include "render/core/orbit_filter.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace solvane {

namespace {

// Candidates per chunk of the counting, dealt out to the workers.
constexpr std::size_t ChunkCandidates = 2048;

// The cell index of an orbit point through Cells in TArithmetic, and whether it lies on a W x H map.
template <class TArithmetic>
bool CellIndexOf(const typename TArithmetic::TCells& Cells, std::int32_t W, std::int32_t H, double Re,
                 double Im, std::size_t& Index) noexcept {
    const std::int64_t X = TArithmetic::CellOfRe(Cells, Re);
    const std::int64_t Y = TArithmetic::CellOfIm(Cells, Im);
    if (X < 0 || X >= W || Y < 0 || Y >= H) return false;
    Index = std::size_t(X) + std::size_t(Y) * std::size_t(W);
    return true;
}

// How many of the indices First, First + Period, First + 2 Period, ... lie below End (Period >= 1).
constexpr std::uint64_t IndicesBelow(std::uint32_t End, std::uint64_t First, std::uint64_t Period) noexcept {
    return End > First ? (End - 1 - First) / Period + 1 : 0;
}

// Adds R, G and B to a cell of the totals shared by the workers.
void AddToCell(TRGBTotal& Cell, std::uint64_t R, std::uint64_t G, std::uint64_t B) noexcept {
    if (R != 0) std::atomic_ref<std::uint64_t>(Cell.R).fetch_add(R, std::memory_order_relaxed);
    if (G != 0) std::atomic_ref<std::uint64_t>(Cell.G).fetch_add(G, std::memory_order_relaxed);
    if (B != 0) std::atomic_ref<std::uint64_t>(Cell.B).fetch_add(B, std::memory_order_relaxed);
}

// Counts the points 0 .. Limit-1 of the trapped orbit of (Re, Im) into Totals through Cells, by the channel
// ends of UsualEnds(MaxIterations, Limit), without running it to its limit once its state repeats; returns
// the steps run. Each point is counted once as it comes; the orbit keeps a checkpoint state, moved forward
// at growing distances (64 steps, then an eighth of the index, as the extended orbit pass moves its own),
// and compares every state with it (exactly: ==). When the state after step B equals the checkpoint's,
// taken after step A, point B is point A again and the points from A on repeat with period P = B - A: the
// P points A .. B-1, counted once each so far, are run again from the repeated state and each given the
// rest of its count, the indices A + M, A + M + P, ... below the channel's end.
template <class TArithmetic>
std::int64_t CountTrappedOrbit(TArithmetic, double Re, double Im, std::int32_t Limit,
                               std::int32_t MaxIterations, const typename TArithmetic::TCells& Cells,
                               TCountTotals& Totals) {
    const TChannelEnds Ends = UsualEnds(MaxIterations, Limit);
    const std::int32_t W = Totals.Width(), H = Totals.Height();
    TRGBTotal* Bits = Totals.Bits();
    typename TArithmetic::TState State{}, Saved{};
    std::int64_t SavedAt = 0, NextCheckpoint = 64;
    for (std::int64_t I = 0; I < Limit; ++I) {
        typename TArithmetic::TValue X, Y;
        TArithmetic::Step(State, Re, Im, X, Y);
        std::size_t Index;
        if (CellIndexOf<TArithmetic>(Cells, W, H, double(X), double(Y), Index))
            AddToCell(Bits[Index], I < Ends.Red, I < Ends.Green, I < Ends.Blue);
        const std::int64_t Done = I + 1; // steps run; State is the state after them
        if (State.Diff == Saved.Diff && State.Twice == Saved.Twice) {
            const std::int64_t Period = Done - SavedAt;
            for (std::int64_t M = 0; M < Period; ++M) {
                TArithmetic::Step(State, Re, Im, X, Y);
                if (!CellIndexOf<TArithmetic>(Cells, W, H, double(X), double(Y), Index)) continue;
                const auto At = std::uint64_t(SavedAt + M);
                const auto P = std::uint64_t(Period);
                // The point was counted once already, in each channel whose end lies past it.
                AddToCell(Bits[Index], IndicesBelow(Ends.Red, At, P) - (At < Ends.Red),
                          IndicesBelow(Ends.Green, At, P) - (At < Ends.Green),
                          IndicesBelow(Ends.Blue, At, P) - (At < Ends.Blue));
            }
            return Done + Period;
        }
        if (Done == NextCheckpoint) {
            Saved = State;
            SavedAt = Done;
            NextCheckpoint = Done + std::max<std::int64_t>(64, Done / 8);
        }
    }
    return Limit;
}

} // namespace

void DrawTrappedCandidates(TRandomSource& Random, std::int32_t MaxIterations,
                           std::vector<TTrappedCandidate>& Candidates) {
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    Candidates.resize(BatchSize);
    for (TTrappedCandidate& C : Candidates) {
        C.Re = static_cast<double>(Random.NextFloat() * 6 - 3);
        C.Im = static_cast<double>(Random.NextFloat() * 6 - 3);
        C.Limit = static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
    }
}

TBatchStats ComputeTrappedBatchReference(TCountTotals& Totals, TRandomSource& Random,
                                         const TBatchFraming& Framing) {
    std::vector<TTrappedCandidate> Candidates;
    DrawTrappedCandidates(Random, Framing.MaxIterations, Candidates);
    TOrbitBuffer Sequence(Framing.MaxIterations);
    TBatchStats Stats;
    WithArithmetic(Framing.Precision, [&](auto A) {
        using TArithmetic = decltype(A);
        const typename TArithmetic::TCells Cells = TArithmetic::Cells(Framing.Mapping);
        for (const TTrappedCandidate& C : Candidates) {
            ++Stats.Survivors;
            std::int32_t Escape = 0;
            if (TArithmetic::Iterate({C.Re, C.Im}, Sequence.Data(), C.Limit, Escape)) {
                ++Stats.Escapes;
                Stats.OrbitSteps += Escape + 1;
                continue;
            }
            Stats.OrbitSteps += std::max(C.Limit, 1);
            const TChannelEnds Ends = UsualEnds(Framing.MaxIterations, C.Limit);
            for (std::int32_t I = 0; I < C.Limit; ++I) {
                const TComplex64& Point = Sequence.Data()[I];
                const std::int64_t X = TArithmetic::CellOfRe(Cells, Point.Re);
                const std::int64_t Y = TArithmetic::CellOfIm(Cells, Point.Im);
                if (X < 0 || X >= Totals.Width() || Y < 0 || Y >= Totals.Height()) continue;
                TRGBTotal& Cell = Totals.Cell(std::int32_t(X), std::int32_t(Y));
                Cell.R += std::uint32_t(I) < Ends.Red;
                Cell.G += std::uint32_t(I) < Ends.Green;
                Cell.B += std::uint32_t(I) < Ends.Blue;
            }
        }
    });
    return Stats;
}

TBatchStats RenderTrappedBatches(TWorkerPool& Pool, std::span<TRandom32> Randoms,
                                 const TBatchFraming& Framing, TCountTotals& Totals) {
    if (Framing.Filter.Filters())
        throw std::invalid_argument("trapped orbits are counted by the usual channel rule, without a filter");
    if (Framing.MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    const std::size_t Batches = Randoms.size();
    std::vector<std::vector<TTrappedCandidate>> Drawn(Batches);
    std::vector<std::vector<TOrbitCandidate>> Orbits(Batches);
    for (std::size_t B = 0; B < Batches; ++B) {
        Drawn[B].reserve(BatchSize);
        Orbits[B].resize(BatchSize);
    }
    // Drawn one batch per worker, each from its own stream, in the reference's order.
    const auto Workers = std::size_t(Pool.Workers());
    for (std::size_t B0 = 0; B0 < Batches; B0 += Workers)
        Pool.Run([&](int Worker) {
            const std::size_t B = B0 + std::size_t(Worker);
            if (B < Batches) DrawTrappedCandidates(Randoms[B], Framing.MaxIterations, Drawn[B]);
        });
    // Then every worker that joins takes chunks of any batch as they come (RunShared: a worker the system
    // does not run in time leaves its share to the others), first to decide them with the orbit pass (which
    // may need memory of its own: nothing is counted yet), then to count their trapped orbits.
    const std::size_t ChunksPerBatch = (std::size_t(BatchSize) + ChunkCandidates - 1) / ChunkCandidates;
    const std::size_t Items = ChunksPerBatch * Batches;
    const auto EachChunk = [&](auto&& Chunk) {
        std::atomic<std::size_t> Next{0};
        Pool.RunShared([&](int Worker) {
            for (;;) {
                const std::size_t Item = Next.fetch_add(1, std::memory_order_relaxed);
                if (Item >= Items) return;
                const std::size_t B = Item / ChunksPerBatch;
                const std::size_t First = Item % ChunksPerBatch * ChunkCandidates;
                const std::size_t End = std::min(First + ChunkCandidates, std::size_t(BatchSize));
                Chunk(Worker, B, First, End);
            }
        });
    };
    std::vector<TBatchStats> WorkerStats(Workers);
    WithArithmetic(Framing.Precision, [&](auto A) {
        using TArithmetic = decltype(A);
        EachChunk([&](int, std::size_t B, std::size_t First, std::size_t End) {
            TOrbitCandidate* Open = Orbits[B].data();
            for (std::size_t I = First; I < End; ++I) {
                const TTrappedCandidate& C = Drawn[B][I];
                Open[I] = {C.Re, C.Im, C.Limit, NoEscape, 0};
            }
            TArithmetic::RunOrbitPass({Open + First, End - First});
        });
        const typename TArithmetic::TCells Cells = TArithmetic::Cells(Framing.Mapping);
        EachChunk([&](int Worker, std::size_t B, std::size_t First, std::size_t End) {
            TBatchStats& Stats = WorkerStats[std::size_t(Worker)];
            for (std::size_t I = First; I < End; ++I) {
                const TOrbitCandidate& C = Orbits[B][I];
                ++Stats.Survivors;
                if (C.Escape != NoEscape) {
                    ++Stats.Escapes;
                    Stats.OrbitSteps += C.Escape + 1;
                    continue;
                }
                Stats.OrbitSteps += C.Steps; // the pass's, then the count's
                Stats.OrbitSteps +=
                    CountTrappedOrbit(A, C.Re, C.Im, C.Limit, Framing.MaxIterations, Cells, Totals);
            }
        });
    });
    TBatchStats Sum;
    for (const TBatchStats& Stats : WorkerStats) {
        Sum.Survivors += Stats.Survivors;
        Sum.OrbitSteps += Stats.OrbitSteps;
        Sum.Escapes += Stats.Escapes;
    }
    return Sum;
}

} // namespace solvane
