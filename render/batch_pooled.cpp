#include "batch_pooled.h"

#include "candidate_drawing.h"
#include "orbit_double.h"
#include "orbit_extended.h"
#include "plotter.h"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace solvane {

namespace {

// Candidates per chunk: the unit in which the batch is drawn, decided and plotted.
constexpr std::int32_t ChunkCandidates = 2048;
constexpr std::int32_t Chunks = (BatchSize + ChunkCandidates - 1) / ChunkCandidates;
// Each chunk's lists have room for one entry more than they can receive (see SortSurvivors).
constexpr std::size_t OpenPerChunk = ChunkCandidates + 1;
constexpr std::size_t EarlyPerChunk = 2 * ChunkCandidates + 1;

// What one chunk of the batch holds once decided.
struct TChunk {
    std::size_t OpenBegin = 0;  // where its open orbits start in the list of all
    std::size_t EarlyBegin = 0; // where its early points start in the list of all
    std::size_t Survivors = 0;
    TDrawCounts Counts;
    TBatchStats Stats;
    std::uint64_t Points = 0; // orbit points to count
};

} // namespace

struct TBatchPool::TState {
    TState(int Workers, std::uint64_t BandedLimit) : Pool(Workers), BandedPointLimit(BandedLimit) {}

    TWorkerPool Pool;
    std::uint64_t BandedPointLimit;
    // The lists of every chunk. With several workers each chunk has a stretch of its own, so that workers
    // never write the same memory; a worker alone lays the chunks' lists end to end, draws every chunk into
    // the first stretch of survivors (still in the cache when the next chunk is drawn) and runs all open
    // orbits in one pass, as the single-thread batch does. Left uninitialised: only the pages that batches
    // actually write take memory.
    std::unique_ptr<TSurvivor[]> Survivors =
        std::make_unique_for_overwrite<TSurvivor[]>(std::size_t(Chunks) * ChunkCandidates);
    std::unique_ptr<TOrbitCandidate[]> Open =
        std::make_unique_for_overwrite<TOrbitCandidate[]>(std::size_t(Chunks) * OpenPerChunk);
    std::unique_ptr<TEarlyPoint[]> Early =
        std::make_unique_for_overwrite<TEarlyPoint[]>(std::size_t(Chunks) * EarlyPerChunk);
    std::vector<TChunk> ChunkData = std::vector<TChunk>(Chunks);
    // The lists of the banded plot: Buckets[Producer * Workers + Band], kept between batches.
    std::vector<std::vector<std::size_t>> Buckets;
    std::int32_t MaxIterations = 0;
    TPrecision Precision = TPrecision::Extended;
    bool Decided = false;

    bool Alone() const noexcept { return Pool.Workers() == 1; }
    TSurvivor* SurvivorsOf(std::int32_t C) noexcept {
        return Survivors.get() + (Alone() ? 0 : std::size_t(C) * ChunkCandidates);
    }
    TOrbitCandidate* OpenOf(std::int32_t C) noexcept {
        return Open.get() + ChunkData[std::size_t(C)].OpenBegin;
    }
    TEarlyPoint* EarlyOf(std::int32_t C) noexcept {
        return Early.get() + ChunkData[std::size_t(C)].EarlyBegin;
    }

    // Sorts the survivors of chunk C into its lists. In double precision every survivor is open: the
    // vectorised orbit pass settles the early escapes as fast as the rest.
    void SortChunk(std::int32_t C) {
        TChunk& Chunk = ChunkData[std::size_t(C)];
        Chunk.Counts = {};
        Chunk.Stats = {};
        if (Precision == TPrecision::Double) {
            const TSurvivor* Survivors = SurvivorsOf(C);
            TOrbitCandidate* Open = OpenOf(C);
            for (std::size_t I = 0; I < Chunk.Survivors; ++I)
                Open[I] = {Survivors[I].Re, Survivors[I].Im, Survivors[I].Limit, NoEscape, 0};
            Chunk.Counts.Open = Chunk.Survivors;
            Chunk.Stats.Survivors = std::int64_t(Chunk.Survivors);
        } else {
            SortSurvivors({SurvivorsOf(C), Chunk.Survivors}, MaxIterations, OpenOf(C), EarlyOf(C),
                          Chunk.Counts, Chunk.Stats);
        }
    }

    // Runs the orbit pass of the batch's precision over Candidates.
    void RunOrbitPass(std::span<TOrbitCandidate> Candidates) {
        if (Precision == TPrecision::Double)
            RunOrbitsDouble(Candidates);
        else
            RunOrbits(Candidates);
    }

    // Adds the open orbits of chunk C, once run, to its statistics and its points to count.
    void CountChunk(std::int32_t C) {
        TChunk& Chunk = ChunkData[std::size_t(C)];
        const std::span<const TOrbitCandidate> OpenOrbits(OpenOf(C), Chunk.Counts.Open);
        std::uint64_t Points = Chunk.Counts.EarlyPoints;
        for (const TOrbitCandidate& Candidate : OpenOrbits) {
            const bool Escaped = Candidate.Escape != NoEscape;
            Chunk.Stats.Escapes += Escaped;
            Chunk.Stats.OrbitSteps += Escaped ? Candidate.Escape + 1 : std::max(Candidate.Limit, 1);
            if (Escaped) Points += std::uint64_t(Candidate.Escape);
        }
        Chunk.Points = Points;
    }

    // Draws a batch from Random through TDraws, decides it and sums the statistics of its chunks.
    template <class TDraws, class TRandom>
    TBatchStats DecideBatch(TRandom& Random, std::int32_t Limit, TPrecision Arithmetic) {
        if (Limit < 1) throw std::invalid_argument("the iteration limit must be at least 1");
        TDraws Draws(Random);
        Decided = false;
        MaxIterations = Limit;
        Precision = Arithmetic;
        DecideChunks(Draws);
        Decided = true;
        TBatchStats Stats;
        for (const TChunk& Chunk : ChunkData) {
            Stats.Survivors += Chunk.Stats.Survivors;
            Stats.OrbitSteps += Chunk.Stats.OrbitSteps;
            Stats.Escapes += Chunk.Stats.Escapes;
        }
        return Stats;
    }

    // Draws the candidates of chunk C and keeps its survivors. The rejection tests are made in the precision
    // of the batch, as its reference makes them: near the boundaries the two arithmetics disagree on a few
    // candidates, and a candidate kept draws a limit.
    template <class TDraws> void DrawChunk(TDraws& Draws, std::int32_t C) {
        const std::int32_t Candidates = std::min(ChunkCandidates, BatchSize - C * ChunkCandidates);
        ChunkData[std::size_t(C)].Survivors =
            Precision == TPrecision::Double
                ? DrawSurvivors<TDraws, true>(Draws, MaxIterations, Candidates, SurvivorsOf(C))
                : DrawSurvivors<TDraws, false>(Draws, MaxIterations, Candidates, SurvivorsOf(C));
    }

    // Counts the decided batch into CountMap (Plot), by Filter when Filtered.
    template <bool Filtered>
    void PlotBatch(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter,
                   std::uint64_t Points);

    template <class TDraws> void DecideChunks(TDraws& Draws) {
        if (Alone()) {
            std::size_t OpenEnd = 0, EarlyEnd = 0;
            for (std::int32_t C = 0; C < Chunks; ++C) {
                TChunk& Chunk = ChunkData[std::size_t(C)];
                Chunk.OpenBegin = OpenEnd;
                Chunk.EarlyBegin = EarlyEnd;
                DrawChunk(Draws, C);
                SortChunk(C);
                OpenEnd += Chunk.Counts.Open;
                EarlyEnd += Chunk.Counts.EarlyPoints;
            }
            RunOrbitPass({Open.get(), OpenEnd});
            for (std::int32_t C = 0; C < Chunks; ++C)
                CountChunk(C);
            return;
        }
        for (std::int32_t C = 0; C < Chunks; ++C) {
            ChunkData[std::size_t(C)].OpenBegin = std::size_t(C) * OpenPerChunk;
            ChunkData[std::size_t(C)].EarlyBegin = std::size_t(C) * EarlyPerChunk;
        }
        // Chunks drawn so far (a count that only grows); the drawing worker publishes each chunk with a
        // release store, and the others wait for the chunk they took on it (a futex wait, not a spin).
        std::atomic<std::int32_t> Drawn{0};
        std::atomic<std::int32_t> NextChunk{0};
        std::atomic<bool> DrawFailed{false};
        Pool.Run([&](int Worker) {
            if (Worker == 0) {
                try {
                    for (std::int32_t C = 0; C < Chunks; ++C) {
                        DrawChunk(Draws, C);
                        Drawn.store(C + 1, std::memory_order_release);
                        Drawn.notify_all();
                    }
                } catch (...) {
                    DrawFailed.store(true, std::memory_order_relaxed);
                    Drawn.store(Chunks, std::memory_order_release);
                    Drawn.notify_all();
                    throw;
                }
            }
            for (;;) {
                const std::int32_t C = NextChunk.fetch_add(1, std::memory_order_relaxed);
                if (C >= Chunks) return;
                for (std::int32_t Seen = Drawn.load(std::memory_order_acquire); Seen <= C;
                     Seen = Drawn.load(std::memory_order_acquire))
                    Drawn.wait(Seen, std::memory_order_acquire);
                if (DrawFailed.load(std::memory_order_relaxed)) return;
                SortChunk(C);
                RunOrbitPass({OpenOf(C), ChunkData[std::size_t(C)].Counts.Open});
                CountChunk(C);
            }
        });
    }
};

TBatchPool::TBatchPool(int Workers, std::uint64_t BandedPointLimit)
    : F(std::make_unique<TState>(Workers, BandedPointLimit)) {}
TBatchPool::~TBatchPool() = default;

int TBatchPool::Workers() const noexcept {
    return F->Pool.Workers();
}

TWorkerPool& TBatchPool::Pool() noexcept {
    return F->Pool;
}

TBatchStats TBatchPool::Decide(std::int32_t MaxIterations, TRandom32& Random, TPrecision Precision) {
    return F->DecideBatch<TLaneDraws>(Random, MaxIterations, Precision);
}

TBatchStats TBatchPool::Decide(std::int32_t MaxIterations, TRandomSource& Random, TPrecision Precision) {
    return F->DecideBatch<TInterfaceDraws>(Random, MaxIterations, Precision);
}

std::uint64_t TBatchPool::PointsToPlot() const noexcept {
    if (!F->Decided) return 0;
    std::uint64_t Points = 0;
    for (const TChunk& Chunk : F->ChunkData)
        Points += Chunk.Points;
    return Points;
}

void TBatchPool::Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter) {
    if (!F->Decided) return;
    const std::uint64_t Points = PointsToPlot();
    F->Decided = false;
    if (CountMap.Empty()) return;
    // The unfiltered count keeps a plotter of its own, which never looks at a filter.
    if (Filter.Filters())
        F->PlotBatch<true>(CountMap, Mapping, Filter, Points);
    else
        F->PlotBatch<false>(CountMap, Mapping, {}, Points);
}

template <bool Filtered>
void TBatchPool::TState::PlotBatch(TRGBCardinalMap& CountMap, const TCellMapping& Mapping,
                                   const TOrbitFilter& Filter, std::uint64_t Points) {
    TState& S = *this;
    std::atomic<std::int32_t> NextChunk{0};
    const TDoubleCellMapping DoubleMapping = DoubleCellMapping(Mapping);
    auto PlotChunks = [&](auto& Plotter) {
        for (;;) {
            const std::int32_t C = NextChunk.fetch_add(1, std::memory_order_relaxed);
            if (C >= Chunks) return;
            const TChunk& Chunk = S.ChunkData[std::size_t(C)];
            const TEarlyPoint* Early = S.EarlyOf(C);
            for (std::size_t I = 0; I < Chunk.Counts.EarlyPoints; ++I)
                Plotter.PlotPoint(Early[I]);
            const TOrbitCandidate* Open = S.OpenOf(C);
            for (std::size_t I = 0; I < Chunk.Counts.Open; ++I) {
                if (Open[I].Escape == NoEscape) continue;
                if (S.Precision == TPrecision::Double)
                    Plotter.PlotOrbitDouble(Open[I].Re, Open[I].Im, Open[I].Escape, DoubleMapping);
                else
                    Plotter.PlotOrbit(Open[I].Re, Open[I].Im, Open[I].Escape);
            }
        }
    };
    const int Workers = S.Pool.Workers();
    if (Workers == 1) {
        TPlotter<false, Filtered> Plotter(CountMap, Mapping, S.MaxIterations, Filter);
        PlotChunks(Plotter);
        Plotter.Flush();
        return;
    }
    // Counting is the part of a batch that touches the whole map at random. Locked adds cannot overlap their
    // cache misses, and several threads adding into the same few cells pass the lines back and forth; so the
    // map is cut into one band per worker, every worker sorts the points of the chunks it replays into lists
    // by band, and then each worker alone counts every list of its own band, with plain adds. The lists hold
    // up to BandedPointLimit points (8 bytes each); a batch with more points counts with atomic adds instead.
    if (Points > S.BandedPointLimit) {
        S.Pool.Run([&](int) {
            TPlotter<true, Filtered> Plotter(CountMap, Mapping, S.MaxIterations, Filter);
            PlotChunks(Plotter);
            Plotter.Flush();
        });
        return;
    }
    const std::size_t Cells = std::size_t(CountMap.Width()) * std::size_t(CountMap.Height());
    const std::size_t BandCells = (Cells + std::size_t(Workers) - 1) / std::size_t(Workers);
    // Only this step allocates (the lists grow to the largest batch seen). When a list cannot grow, the map
    // has not been touched yet: the lists are dropped, with their memory, and the batch is not counted.
    try {
        S.Buckets.resize(std::size_t(Workers) * std::size_t(Workers));
        S.Pool.Run([&](int Worker) {
            TPlotter<false, Filtered> Plotter(CountMap, Mapping, S.MaxIterations, Filter);
            Plotter.SendTo(&S.Buckets[std::size_t(Worker) * std::size_t(Workers)], BandCells);
            PlotChunks(Plotter);
            Plotter.Flush();
        });
    } catch (...) {
        S.Buckets.clear();
        throw;
    }
    TRGBCardinal* Bits = CountMap.Bits();
    S.Pool.Run([&](int Band) {
        for (int Producer = 0; Producer < Workers; ++Producer) {
            std::vector<std::size_t>& List =
                S.Buckets[std::size_t(Producer) * std::size_t(Workers) + std::size_t(Band)];
            TPlotter<false, Filtered>::CountEntries(Bits, List.data(), List.size());
            List.clear();
        }
    });
}

} // namespace solvane
