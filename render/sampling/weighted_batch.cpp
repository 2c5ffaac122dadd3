#include "render/sampling/weighted_batch.h"

#include "render/arithmetic/arithmetic.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>

namespace solvane {

namespace {

// ---------------------------------------------------------------------------------------------------------
// The references.
// ---------------------------------------------------------------------------------------------------------

// The reference batch's draws and orbits in TArithmetic; OnDecided(grid cell, orbit points, E, steps) for
// every survivor, with E = NoEscape for an orbit that does not escape, and the steps run.
template <class TArithmetic, class TOnDecided>
TBatchStats RunReference(TOrbitBuffer& Sequence, TRandom32& Random, const TProposal& Proposal,
                         const TBatchFraming& Framing, TOnDecided OnDecided) {
    const std::int32_t MaxIterations = Framing.MaxIterations;
    if (MaxIterations < 1 || Sequence.Entries() < MaxIterations)
        throw std::invalid_argument("the orbit buffer must hold at least the iteration limit (>= 1)");
    const std::uint32_t Side = Proposal.GridSide();
    TComplex64* const Orbit = Sequence.Data();
    TBatchStats Stats;
    for (std::int32_t N = 0; N < BatchSize; ++N) {
        const std::uint32_t Cell = Proposal.CellOfWord(Random.Next32());
        const std::uint32_t WordRe = Proposal.CoordinateWord(Cell % Side, Random.Next32());
        const std::uint32_t WordIm = Proposal.CoordinateWord(Cell / Side, Random.Next32());
        TComplex64 C;
        C.Re = static_cast<double>(static_cast<long double>(WordRe) * 0x1p-32L * 6 - 3);
        C.Im = static_cast<double>(static_cast<long double>(WordIm) * 0x1p-32L * 6 - 3);
        if (TArithmetic::Rejected(C)) continue;
        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        ++Stats.Survivors;
        std::int32_t Escape = 0;
        const bool Escaped = TArithmetic::Iterate(C, Orbit, Limit, Escape);
        const std::int32_t Steps = Escaped ? Escape + 1 : std::max(Limit, 1);
        Stats.OrbitSteps += Steps;
        Stats.Escapes += Escaped;
        OnDecided(Cell, Orbit, Escaped ? Escape : NoEscape, Steps);
    }
    return Stats;
}

// The cell of an orbit point in TArithmetic, as 64-bit coordinates (off the map: below 0 or at least the
// size).
template <class TArithmetic> struct TPointCells {
    typename TArithmetic::TCells Cells;

    void operator()(const TComplex64& Point, std::int64_t& X, std::int64_t& Y) const noexcept {
        X = TArithmetic::CellOfRe(Cells, Point.Re);
        Y = TArithmetic::CellOfIm(Cells, Point.Im);
    }
};

} // namespace

TBatchStats ComputeWeightedBatchReference(TCountTotals& Totals, TOrbitBuffer& Sequence, TRandom32& Random,
                                          const TProposal& Proposal, const TBatchFraming& Framing) {
    const std::int64_t W = Totals.Width(), H = Totals.Height();
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        using TArithmetic = decltype(Arithmetic);
        const TPointCells<TArithmetic> CellOf{TArithmetic::Cells(Framing.Mapping)};
        return RunReference<TArithmetic>(
            Sequence, Random, Proposal, Framing,
            [&](std::uint32_t Cell, const TComplex64* Orbit, std::int32_t Escape, std::int32_t) {
                if (Escape == NoEscape) return;
                const std::uint64_t Weight = Proposal.Weight(Cell);
                const TChannelEnds Ends = FilteredEnds(Framing.Filter, Framing.MaxIterations, Escape);
                for (std::int32_t I = 0; I < Escape; ++I) {
                    std::int64_t X, Y;
                    CellOf(Orbit[I], X, Y);
                    if (X < 0 || X >= W || Y < 0 || Y >= H) continue;
                    TRGBTotal& Total = Totals.Cell(std::int32_t(X), std::int32_t(Y));
                    if (std::uint32_t(I) < Ends.Red) Total.R += Weight;
                    if (std::uint32_t(I) < Ends.Green) Total.G += Weight;
                    if (std::uint32_t(I) < Ends.Blue) Total.B += Weight;
                }
            });
    });
}

TBatchStats ComputePilotBatchReference(TPilotTally& Tally, std::int32_t Width, std::int32_t Height,
                                       TOrbitBuffer& Sequence, TRandom32& Random, const TProposal& Proposal,
                                       const TBatchFraming& Framing) {
    if (Tally.Points.size() != Proposal.Cells() || Tally.Costs.size() != Proposal.Cells())
        throw std::invalid_argument("the pilot tally must have one entry per grid cell");
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        using TArithmetic = decltype(Arithmetic);
        const TPointCells<TArithmetic> CellOf{TArithmetic::Cells(Framing.Mapping)};
        return RunReference<TArithmetic>(
            Sequence, Random, Proposal, Framing,
            [&](std::uint32_t Cell, const TComplex64* Orbit, std::int32_t Escape, std::int32_t Steps) {
                const std::uint64_t Weight = Proposal.Weight(Cell);
                Tally.Costs[Cell] += (std::uint64_t(Steps) + PilotCandidateCost) * Weight;
                if (Escape == NoEscape) return;
                const TChannelEnds Ends = FilteredEnds(Framing.Filter, Framing.MaxIterations, Escape);
                const std::uint32_t End = std::max({Ends.Red, Ends.Green, Ends.Blue});
                const std::int32_t Halo = Proposal.Settings().PilotHalo;
                std::uint64_t Points = 0;
                for (std::uint32_t I = 0; I < End; ++I) {
                    std::int64_t X, Y;
                    CellOf(Orbit[I], X, Y);
                    Points += PilotPointWeight(X, Y, Width, Height, Halo);
                }
                Points = std::min(Points, PilotMostPoints << (2 * Halo));
                Tally.Points[Cell] += Points * Weight;
            });
    });
}

// ---------------------------------------------------------------------------------------------------------
// On the pool.
// ---------------------------------------------------------------------------------------------------------
namespace {

// Survivors per chunk a worker takes: small enough that the workers finish together, large enough that the
// vectorised double pass keeps its lanes full.
constexpr std::size_t ChunkSize = 256;

// Draws the candidates Drawn, Drawn + 1, ... of a batch from Draws, in the reference's order (the rejection
// tests of TArithmetic), until Room
// survivors are written to Candidates and GridCells or all BatchSize candidates of the batch are drawn;
// advances Drawn past the candidates drawn and returns the survivors written.
template <class TArithmetic>
std::size_t DrawSurvivors(TRandom32& Draws, std::int32_t& Drawn, const TProposal& Proposal,
                          std::int32_t MaxIterations, TOrbitCandidate* Candidates, std::uint32_t* GridCells,
                          std::size_t Room) {
    const std::uint32_t Side = Proposal.GridSide();
    std::size_t Count = 0;
    std::int32_t N = Drawn;
    for (; N < BatchSize && Count < Room; ++N) {
        const std::uint32_t Cell = Proposal.CellOfWord(Draws.Next32());
        const std::uint32_t WordRe = Proposal.CoordinateWord(Cell % Side, Draws.Next32());
        const std::uint32_t WordIm = Proposal.CoordinateWord(Cell / Side, Draws.Next32());
        // u 2^-32 * 6 - 3 is exact in double: 6u - 3 * 2^32 is an integer of at most 35 bits.
        TComplex64 C;
        C.Re = (static_cast<double>(WordRe) * 6 - 0x3p32) * 0x1p-32;
        C.Im = (static_cast<double>(WordIm) * 6 - 0x3p32) * 0x1p-32;
        if (TArithmetic::Rejected(C)) continue;
        const auto Limit =
            static_cast<std::int32_t>(Draws.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        Candidates[Count] = {C.Re, C.Im, Limit, NoEscape, 0};
        GridCells[Count] = Cell;
        ++Count;
    }
    Drawn = N;
    return Count;
}

// Adds Value to Counter; with Shared, atomically (several workers count into the same totals).
template <bool Shared> void AddTo(std::uint64_t& Counter, std::uint64_t Value) noexcept {
    if constexpr (Shared)
        std::atomic_ref<std::uint64_t>(Counter).fetch_add(Value, std::memory_order_relaxed);
    else
        Counter += Value;
}

// Replays the orbit of c that escaped at Escape in TArithmetic (the orbit passes' own step), calling
// OnPoint(I, X, Y) with the cell coordinates through Cells of points I = 0 .. End - 1 (each rounded to
// double first) until it returns false.
template <class TArithmetic, class TOnPoint>
void ReplayCells(const typename TArithmetic::TCells& Cells, double Re, double Im, std::uint32_t End,
                 TOnPoint OnPoint) {
    typename TArithmetic::TState State;
    for (std::uint32_t I = 0; I < End; ++I) {
        typename TArithmetic::TValue X, Y;
        TArithmetic::Step(State, Re, Im, X, Y);
        if (!OnPoint(I, TArithmetic::CellOfRe(Cells, static_cast<double>(X)),
                     TArithmetic::CellOfIm(Cells, static_cast<double>(Y))))
            return;
    }
}

// Counts the weights of escaped orbits into the totals, replaying them in TArithmetic.
template <class TArithmetic, bool Shared> struct TTotalsSink {
    TCountTotals& Totals;
    const TProposal& Proposal;
    const TBatchFraming& Framing;
    typename TArithmetic::TCells Cells = TArithmetic::Cells(Framing.Mapping);

    void Decided(const TOrbitCandidate& C, std::uint32_t Cell) const {
        if (C.Escape == NoEscape) return;
        const std::uint64_t Weight = Proposal.Weight(Cell);
        const TChannelEnds Ends = FilteredEnds(Framing.Filter, Framing.MaxIterations, C.Escape);
        const std::uint32_t End = std::max({Ends.Red, Ends.Green, Ends.Blue});
        const auto W = static_cast<std::uint64_t>(Totals.Width());
        const auto H = static_cast<std::uint64_t>(Totals.Height());
        TRGBTotal* const Bits = Totals.Bits();
        ReplayCells<TArithmetic>(
            Cells, C.Re, C.Im, End, [&](std::uint32_t I, std::int64_t X, std::int64_t Y) {
                // As unsigned numbers, negative coordinates are above any size.
                if (static_cast<std::uint64_t>(X) >= W || static_cast<std::uint64_t>(Y) >= H) return true;
                TRGBTotal& Total = Bits[static_cast<std::size_t>(X) + static_cast<std::size_t>(Y) * W];
                if (I < Ends.Red) AddTo<Shared>(Total.R, Weight);
                if (I < Ends.Green) AddTo<Shared>(Total.G, Weight);
                if (I < Ends.Blue) AddTo<Shared>(Total.B, Weight);
                return true;
            });
    }
};

// Tallies what each candidate counts on the map and what it costs, by grid cell (TPilotTally). The cost is
// the reference's steps (Escape + 1, or the limit), not the steps the orbit pass ran, so that the tally is
// the reference's exactly.
template <class TArithmetic, bool Shared> struct TPilotSink {
    TPilotTally& Tally;
    std::int32_t Width;
    std::int32_t Height;
    const TProposal& Proposal;
    const TBatchFraming& Framing;
    typename TArithmetic::TCells Cells = TArithmetic::Cells(Framing.Mapping);

    void Decided(const TOrbitCandidate& C, std::uint32_t Cell) const {
        const std::int32_t Steps = C.Escape == NoEscape ? std::max(C.Limit, 1) : C.Escape + 1;
        const std::uint64_t Weight = Proposal.Weight(Cell);
        AddTo<Shared>(Tally.Costs[Cell], (std::uint64_t(Steps) + PilotCandidateCost) * Weight);
        if (C.Escape == NoEscape) return;
        const TChannelEnds Ends = FilteredEnds(Framing.Filter, Framing.MaxIterations, C.Escape);
        const std::uint32_t End = std::max({Ends.Red, Ends.Green, Ends.Blue});
        const std::int32_t Halo = Proposal.Settings().PilotHalo;
        std::uint64_t Points = 0;
        ReplayCells<TArithmetic>(Cells, C.Re, C.Im, End, [&](std::uint32_t, std::int64_t X, std::int64_t Y) {
            Points += PilotPointWeight(X, Y, Width, Height, Halo);
            return true;
        });
        Points = std::min(Points, PilotMostPoints << (2 * Halo));
        if (Points > 0) AddTo<Shared>(Tally.Points[Cell], Points * Weight);
    }
};

} // namespace

template <class TArithmetic, class TSink>
TBatchStats TWeightedBatchPool::Run(TArithmetic, TRandom32& Random, const TProposal& Proposal,
                                    const TBatchFraming& Framing, TSink& Sink) {
    const std::int32_t MaxIterations = Framing.MaxIterations;
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    FCandidates.resize(std::size_t(BatchSize));
    FGridCells.resize(std::size_t(BatchSize));

    // The draws, in the reference's order, from a copy of the generator kept in registers.
    TRandom32 Draws = Random;
    std::int32_t Drawn = 0;
    const std::size_t Count = DrawSurvivors<TArithmetic>(
        Draws, Drawn, Proposal, MaxIterations, FCandidates.data(), FGridCells.data(), std::size_t(BatchSize));
    Random = Draws;

    // First every orbit is decided, then the escaping ones are counted: the orbit passes may fail (the double
    // pass's scratch memory), and then nothing of the batch has reached the totals.
    // Runs Body(First, End) over the candidates in chunks, on every worker, and sums what it returns.
    const auto OverChunks = [this, Count](const auto& Body) {
        std::atomic<std::size_t> Next{0};
        std::atomic<std::int64_t> Sum{0};
        FPool.Run([&](int) {
            std::int64_t Mine = 0;
            for (;;) {
                const std::size_t First = Next.fetch_add(ChunkSize, std::memory_order_relaxed);
                if (First >= Count) break;
                Mine += Body(First, std::min(First + ChunkSize, Count));
            }
            Sum.fetch_add(Mine, std::memory_order_relaxed);
        });
        return Sum.load();
    };
    const std::int64_t Steps = OverChunks([this](std::size_t First, std::size_t End) {
        const std::span<TOrbitCandidate> Chunk(FCandidates.data() + First, End - First);
        TArithmetic::RunOrbitPass(Chunk);
        std::int64_t ChunkSteps = 0;
        for (const TOrbitCandidate& C : Chunk)
            ChunkSteps += C.Steps;
        return ChunkSteps;
    });
    const std::int64_t Escapes = OverChunks([&](std::size_t First, std::size_t End) {
        std::int64_t ChunkEscapes = 0;
        for (std::size_t K = First; K < End; ++K) {
            ChunkEscapes += FCandidates[K].Escape != NoEscape;
            Sink.Decided(FCandidates[K], FGridCells[K]);
        }
        return ChunkEscapes;
    });
    TBatchStats Stats;
    Stats.Survivors = static_cast<std::int64_t>(Count);
    Stats.Escapes = Escapes;
    Stats.OrbitSteps = Steps;
    return Stats;
}

struct TWeightedBatchPool::TWorkerBatch {
    std::vector<TOrbitCandidate> Candidates;
    std::vector<std::uint32_t> GridCells;
    std::size_t Count = 0;            // the survivors drawn
    std::atomic<std::size_t> Next{0}; // the first survivor of the next chunk to count
    TBatchStats Stats;
};

TWeightedBatchPool::TWeightedBatchPool(TWorkerPool& Pool) : FPool(Pool) {}

TWeightedBatchPool::~TWeightedBatchPool() = default;

template <class TArithmetic, class TSink>
TBatchStats TWeightedBatchPool::RunEach(TArithmetic, std::span<TRandom32> Randoms, const TProposal& Proposal,
                                        const TBatchFraming& Framing, TSink& Sink) {
    const std::int32_t MaxIterations = Framing.MaxIterations;
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    if (Randoms.size() > std::size_t(FPool.Workers()))
        throw std::invalid_argument("at most one batch per worker can run at once");
    const std::size_t Batches = Randoms.size();
    while (FWorkerBatches.size() < Batches)
        FWorkerBatches.push_back(std::make_unique<TWorkerBatch>());

    // Every batch decided by its own worker, a chunk of survivors at a time right after they are drawn (the
    // chunk still in the cache); nothing is counted until all are decided, so that a batch that fails
    // leaves the totals as they were.
    FPool.Run([&](int Worker) {
        if (std::size_t(Worker) >= Batches) return;
        TWorkerBatch& Batch = *FWorkerBatches[std::size_t(Worker)];
        Batch.Candidates.resize(std::size_t(BatchSize));
        Batch.GridCells.resize(std::size_t(BatchSize));
        TRandom32 Draws = Randoms[std::size_t(Worker)];
        TBatchStats Stats;
        std::size_t Count = 0;
        for (std::int32_t Drawn = 0; Drawn < BatchSize;) {
            const std::span<TOrbitCandidate> Chunk(
                Batch.Candidates.data() + Count,
                DrawSurvivors<TArithmetic>(Draws, Drawn, Proposal, MaxIterations,
                                           Batch.Candidates.data() + Count, Batch.GridCells.data() + Count,
                                           ChunkSize));
            TArithmetic::RunOrbitPass(Chunk);
            for (const TOrbitCandidate& C : Chunk) {
                Stats.OrbitSteps += C.Steps;
                Stats.Escapes += C.Escape != NoEscape;
            }
            Count += Chunk.size();
        }
        Randoms[std::size_t(Worker)] = Draws;
        Stats.Survivors = static_cast<std::int64_t>(Count);
        Batch.Count = Count;
        Batch.Next.store(0, std::memory_order_relaxed);
        Batch.Stats = Stats;
    });

    // Then every worker counts, its own batch's chunks first, then whatever the others have left.
    FPool.Run([&](int Worker) {
        for (std::size_t K = 0; K < Batches; ++K) {
            TWorkerBatch& Batch = *FWorkerBatches[(std::size_t(Worker) + K) % Batches];
            for (;;) {
                const std::size_t First = Batch.Next.fetch_add(ChunkSize, std::memory_order_relaxed);
                if (First >= Batch.Count) break;
                const std::size_t End = std::min(First + ChunkSize, Batch.Count);
                for (std::size_t I = First; I < End; ++I)
                    Sink.Decided(Batch.Candidates[I], Batch.GridCells[I]);
            }
        }
    });

    TBatchStats Stats;
    for (std::size_t I = 0; I < Batches; ++I) {
        const TBatchStats& Decided = FWorkerBatches[I]->Stats;
        Stats.Survivors += Decided.Survivors;
        Stats.OrbitSteps += Decided.OrbitSteps;
        Stats.Escapes += Decided.Escapes;
    }
    return Stats;
}

namespace {

// Calls Run with the sink of the totals, or of the pilot's tally, in TArithmetic: with several workers it
// adds atomically.
template <class TArithmetic, class TRun>
TBatchStats WithTotalsSink(TArithmetic, int Workers, TCountTotals& Totals, const TProposal& Proposal,
                           const TBatchFraming& Framing, TRun Run) {
    if (Workers > 1) {
        TTotalsSink<TArithmetic, true> Sink{Totals, Proposal, Framing};
        return Run(Sink);
    }
    TTotalsSink<TArithmetic, false> Sink{Totals, Proposal, Framing};
    return Run(Sink);
}

template <class TArithmetic, class TRun>
TBatchStats WithPilotSink(TArithmetic, int Workers, TPilotTally& Tally, std::int32_t Width,
                          std::int32_t Height, const TProposal& Proposal, const TBatchFraming& Framing,
                          TRun Run) {
    if (Tally.Points.size() != Proposal.Cells() || Tally.Costs.size() != Proposal.Cells())
        throw std::invalid_argument("the pilot tally must have one entry per grid cell");
    if (Workers > 1) {
        TPilotSink<TArithmetic, true> Sink{Tally, Width, Height, Proposal, Framing};
        return Run(Sink);
    }
    TPilotSink<TArithmetic, false> Sink{Tally, Width, Height, Proposal, Framing};
    return Run(Sink);
}

} // namespace

TBatchStats TWeightedBatchPool::RenderEach(TCountTotals& Totals, std::span<TRandom32> Randoms,
                                           const TProposal& Proposal, const TBatchFraming& Framing) {
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        return WithTotalsSink(Arithmetic, FPool.Workers(), Totals, Proposal, Framing, [&](auto& Sink) {
            return RunEach(Arithmetic, Randoms, Proposal, Framing, Sink);
        });
    });
}

TBatchStats TWeightedBatchPool::PilotEach(TPilotTally& Tally, std::int32_t Width, std::int32_t Height,
                                          std::span<TRandom32> Randoms, const TProposal& Proposal,
                                          const TBatchFraming& Framing) {
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        return WithPilotSink(
            Arithmetic, FPool.Workers(), Tally, Width, Height, Proposal, Framing,
            [&](auto& Sink) { return RunEach(Arithmetic, Randoms, Proposal, Framing, Sink); });
    });
}

TBatchStats TWeightedBatchPool::Render(TCountTotals& Totals, TRandom32& Random, const TProposal& Proposal,
                                       const TBatchFraming& Framing) {
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        return WithTotalsSink(Arithmetic, FPool.Workers(), Totals, Proposal, Framing,
                              [&](auto& Sink) { return Run(Arithmetic, Random, Proposal, Framing, Sink); });
    });
}

TBatchStats TWeightedBatchPool::Pilot(TPilotTally& Tally, std::int32_t Width, std::int32_t Height,
                                      TRandom32& Random, const TProposal& Proposal,
                                      const TBatchFraming& Framing) {
    return WithArithmetic(Framing.Precision, [&](auto Arithmetic) {
        return WithPilotSink(Arithmetic, FPool.Workers(), Tally, Width, Height, Proposal, Framing,
                             [&](auto& Sink) { return Run(Arithmetic, Random, Proposal, Framing, Sink); });
    });
}

} // namespace solvane
