#include "render/batch/batch_pooled.h"

#include "render/arithmetic/arithmetic.h"
#include "render/batch/plotter.h"
#include "render/draws/candidate_drawing.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace solvane {

namespace {

// Candidates per chunk: the unit in which the batch is drawn, decided and plotted.
constexpr std::int32_t ChunkCandidates = 1024;
constexpr std::int32_t Chunks = (BatchSize + ChunkCandidates - 1) / ChunkCandidates;
// Each chunk's lists have room for one entry more than they can receive (see SortSurvivors).
constexpr std::size_t OpenPerChunk = ChunkCandidates + 1;
constexpr std::size_t EarlyPerChunk = 2 * ChunkCandidates + 1;

// The parts a batch's stream is cut into for every worker of the pool (TSplitDraws): more than one, so that
// a worker slowed down by other programs holds up less of the batch.
constexpr int PartsPerWorker = 2;

// The fewest workers for which every worker draws a part of the stream (DecideSplit): every pool of more
// than one. Since each worker walks, writes and decides its own parts first, two workers take less with the
// split drawing than with one thread drawing for both (DecideShared): on 1280 x 800 at the limits 300, 5000
// and 999999, decided and counted in one go, 1.30, 2.00 and 3.82 ms a batch against 1.78, 2.45 and 4.27.
constexpr int SplitDrawingWorkers = 2;

// Waits until Done() holds, Done depending on Value: a short spin, then sleeps on Value, which is notified
// when it changes. Every change of a value waited on is a sequentially consistent store or add: notify_all
// wakes the sleepers only if it sees one registered (the standard library counts them), and after a release
// store that check could be made before the store is visible, while a sleeper registers and reads the old
// value in between: it would then sleep for good (seen on a loaded machine: a worker asleep on a chunk drawn
// long before, until a debugger's attach woke it).
template <class TValue, class TDone> void WaitUntil(const std::atomic<TValue>& Value, TDone&& Done) {
    if (SpinUntilReady(Done)) return;
    for (TValue Seen = Value.load(std::memory_order_acquire); !Done();
         Seen = Value.load(std::memory_order_acquire))
        Value.wait(Seen, std::memory_order_acquire);
}

// What one chunk of the batch holds once decided.
struct TChunk {
    std::size_t OpenBegin = 0;  // where its open orbits start in the list of all
    std::size_t EarlyBegin = 0; // where its early points start in the list of all
    std::size_t Survivors = 0;
    TDrawCounts Counts;
    TBatchStats Stats;
    std::uint64_t Points = 0; // orbit points to count
    bool Listed = false;      // counted through the band lists as it was decided (DecideAndPlot)
};

// The lists of one batch: its survivors, open orbits and early points, chunk by chunk. Left uninitialised:
// only the pages that batches actually write take memory.
struct TBatchLists {
    std::unique_ptr<TSurvivor[]> Survivors =
        std::make_unique_for_overwrite<TSurvivor[]>(std::size_t(Chunks) * ChunkCandidates);
    std::unique_ptr<TOrbitCandidate[]> Open =
        std::make_unique_for_overwrite<TOrbitCandidate[]>(std::size_t(Chunks) * OpenPerChunk);
    std::unique_ptr<TEarlyPoint[]> Early =
        std::make_unique_for_overwrite<TEarlyPoint[]>(std::size_t(Chunks) * EarlyPerChunk);
    std::vector<TChunk> ChunkData = std::vector<TChunk>(Chunks);
    // When one worker decides the batch, it lays the chunks' lists end to end, draws every chunk into the
    // first stretch of survivors (still in the cache when the next chunk is drawn) and runs all open orbits
    // in one pass, as the single-thread batch does. When several share it, each chunk has a stretch of its
    // own, so that workers never write the same memory.
    bool Packed = true;
    bool Pending = false; // decided and not yet plotted

    TSurvivor* SurvivorsOf(std::int32_t C) noexcept {
        return Survivors.get() + (Packed ? 0 : std::size_t(C) * ChunkCandidates);
    }
    TOrbitCandidate* OpenOf(std::int32_t C) noexcept {
        return Open.get() + ChunkData[std::size_t(C)].OpenBegin;
    }
    TEarlyPoint* EarlyOf(std::int32_t C) noexcept {
        return Early.get() + ChunkData[std::size_t(C)].EarlyBegin;
    }
    std::uint64_t Points() const noexcept {
        std::uint64_t Sum = 0;
        for (const TChunk& Chunk : ChunkData)
            Sum += Chunk.Points;
        return Sum;
    }
    TBatchStats Stats() const noexcept {
        TBatchStats Sum;
        for (const TChunk& Chunk : ChunkData) {
            Sum.Survivors += Chunk.Stats.Survivors;
            Sum.OrbitSteps += Chunk.Stats.OrbitSteps;
            Sum.Escapes += Chunk.Stats.Escapes;
        }
        return Sum;
    }
};

// The items of a step of a job (parts of the stream, chunks), each taken once: a worker takes its own first,
// those whose memory it wrote the batch before or the step before (still in its cache; written on another
// core, every line would have to come across: on 15 workers a part took three times as long to walk as on
// one), and then any left, so that every item is done by whichever workers joined.
class TClaims {
public:
    // Count items, none taken. Allocates when there are more than ever before.
    void Reset(std::size_t Count) {
        if (FRoom < Count) {
            FTaken = std::make_unique<std::atomic<bool>[]>(Count);
            FRoom = Count;
        }
        FCount = Count;
        for (std::size_t I = 0; I < Count; ++I)
            FTaken[I].store(false, std::memory_order_relaxed);
    }
    // Visit(I) for every item I of [First, End) that the caller takes, then for every other item it takes.
    template <class TVisit> void Take(std::size_t First, std::size_t End, TVisit&& Visit) {
        End = std::min(End, FCount);
        for (std::size_t I = std::min(First, End); I < End; ++I)
            if (TakeOne(I)) Visit(I);
        for (std::size_t I = 0; I < FCount; ++I)
            if (TakeOne(I)) Visit(I);
    }

private:
    bool TakeOne(std::size_t I) noexcept {
        return !FTaken[I].load(std::memory_order_relaxed) &&
               !FTaken[I].exchange(true, std::memory_order_relaxed);
    }
    std::unique_ptr<std::atomic<bool>[]> FTaken;
    std::size_t FCount = 0, FRoom = 0;
};

// The bands of a banded count of a map: cells 2^Shift each, Bands of them.
struct TBanding {
    unsigned Shift = 0;
    std::size_t Bands = 0;
};

} // namespace

struct TBatchPool::TState {
    TState(int Workers, std::uint64_t BandedLimit) : Pool(Workers), BandedPointLimit(BandedLimit) {
        Lists.push_back(std::make_unique<TBatchLists>());
    }

    TWorkerPool Pool;
    std::uint64_t BandedPointLimit;
    // The lists of the decided batches: one for the batch the whole pool decides, one per worker for
    // batches decided one to a worker (made when first needed).
    std::vector<std::unique_ptr<TBatchLists>> Lists;
    std::size_t Batches = 0; // batches decided, in Lists[0 .. Batches-1]
    // The lists of the banded plot: Buckets[Producer * Bands + Band], kept between batches.
    std::vector<std::vector<TBandLists::TEntry>> Buckets;
    // A plot's claims: the next chunk of each batch to replay (one per worker, each on a cache line of its
    // own), and which bands are taken (grown with the bands).
    struct alignas(64) TChunkClaim {
        std::atomic<std::int32_t> Next{0};
    };
    std::vector<TChunkClaim> ChunkClaims = std::vector<TChunkClaim>(std::size_t(Pool.Workers()));
    std::unique_ptr<std::atomic<bool>[]> BandTaken;
    std::size_t BandClaims = 0;
    // Batches decided one to a worker and sorted into the band lists as they were (DecideEach with a map):
    // the lists hold every point of batches 0 .. Batches-1, in bands of ListedBanding, by a plotter that
    // filters (ListedFiltered) or not.
    bool ListedBatches = false;
    TBanding ListedBanding;
    bool ListedFiltered = false;
    std::int32_t MaxIterations = 0;
    TPrecision Precision = TPrecision::Extended;
    // The drawing of a batch split over the workers, kept with its memory between batches, and the claims
    // of its parts and chunks.
    TSplitDraws Split;
    TClaims WalkClaims, WriteClaims, ChunkTaken;

    bool Alone() const noexcept { return Pool.Workers() == 1; }

    // Sorts the survivors of chunk C into its lists: in extended precision the first steps settle the early
    // escapes (SortSurvivors); in double every survivor is open, since the vectorised orbit pass settles the
    // early escapes as fast as the rest.
    void SortChunk(TExtendedArithmetic, TBatchLists& L, std::int32_t C) {
        TChunk& Chunk = L.ChunkData[std::size_t(C)];
        Chunk.Counts = {};
        Chunk.Stats = {};
        SortSurvivors({L.SurvivorsOf(C), Chunk.Survivors}, MaxIterations, L.OpenOf(C), L.EarlyOf(C),
                      Chunk.Counts, Chunk.Stats);
    }
    void SortChunk(TDoubleArithmetic, TBatchLists& L, std::int32_t C) {
        TChunk& Chunk = L.ChunkData[std::size_t(C)];
        Chunk.Counts = {};
        Chunk.Stats = {};
        const TSurvivor* Survivors = L.SurvivorsOf(C);
        TOrbitCandidate* Open = L.OpenOf(C);
        for (std::size_t I = 0; I < Chunk.Survivors; ++I)
            Open[I] = {Survivors[I].Re, Survivors[I].Im, Survivors[I].Limit, NoEscape, 0};
        Chunk.Counts.Open = Chunk.Survivors;
        Chunk.Stats.Survivors = std::int64_t(Chunk.Survivors);
    }

    // Adds the open orbits of chunk C, once run, to its statistics and its points to count.
    static void CountChunk(TBatchLists& L, std::int32_t C) {
        TChunk& Chunk = L.ChunkData[std::size_t(C)];
        const std::span<const TOrbitCandidate> OpenOrbits(L.OpenOf(C), Chunk.Counts.Open);
        std::uint64_t Points = Chunk.Counts.EarlyPoints;
        for (const TOrbitCandidate& Candidate : OpenOrbits) {
            const bool Escaped = Candidate.Escape != NoEscape;
            Chunk.Stats.Escapes += Escaped;
            Chunk.Stats.OrbitSteps += Escaped ? Candidate.Escape + 1 : std::max(Candidate.Limit, 1);
            if (Escaped) Points += std::uint64_t(Candidate.Escape);
        }
        Chunk.Points = Points;
    }

    // Starts deciding batches: whatever was decided before is dropped.
    void Begin(std::int32_t Limit, TPrecision Arithmetic) {
        if (Limit < 1) throw std::invalid_argument("the iteration limit must be at least 1");
        DropListed();
        for (const auto& L : Lists)
            L->Pending = false;
        Batches = 0;
        MaxIterations = Limit;
        Precision = Arithmetic;
    }

    // Draws a batch from Random through TDraws with the whole pool and decides it.
    template <class TDraws, class TRandom>
    TBatchStats DecideBatch(TRandom& Random, std::int32_t Limit, TPrecision Arithmetic) {
        Begin(Limit, Arithmetic);
        TBatchLists& L = *Lists[0];
        if constexpr (std::is_same_v<TDraws, TLaneDraws>) {
            // The generator's words can be computed from any position: every worker draws, from
            // SplitDrawingWorkers on.
            if (Pool.Workers() >= SplitDrawingWorkers) {
                WithArithmetic(Arithmetic, [&](auto A) { DecideSplit(A, L, Random); });
                L.Pending = true;
                Batches = 1;
                return L.Stats();
            }
        }
        TDraws Draws(Random);
        WithArithmetic(Arithmetic, [&](auto A) {
            if (Alone())
                DecideAlone(A, L, Draws);
            else
                DecideShared(A, L, Draws);
        });
        L.Pending = true;
        Batches = 1;
        return L.Stats();
    }

    // Decides one batch from each of Randoms at once, batch I on worker I alone.
    TBatchStats DecideEach(std::span<TRandom32> Randoms, std::int32_t Limit, TPrecision Arithmetic,
                           TRGBCardinalMap* ListFor = nullptr, const TCellMapping* ListMapping = nullptr,
                           const TOrbitFilter* ListFilter = nullptr) {
        Begin(Limit, Arithmetic);
        if (Randoms.size() > std::size_t(Pool.Workers()))
            throw std::invalid_argument("more batches than workers to decide them");
        while (Lists.size() < Randoms.size())
            Lists.push_back(std::make_unique<TBatchLists>());
        WithArithmetic(Arithmetic, [&](auto A) {
            if (ListFor && !ListFor->Empty()) {
                if (ListFilter->Filters())
                    DecideEachAndList<decltype(A), true>(A, Randoms, *ListFor, *ListMapping, *ListFilter);
                else
                    DecideEachAndList<decltype(A), false>(A, Randoms, *ListFor, *ListMapping, {});
                return;
            }
            Pool.Run([&](int Worker) {
                if (std::size_t(Worker) >= Randoms.size()) return;
                TLaneDraws Draws(Randoms[std::size_t(Worker)]);
                DecideAlone(A, *Lists[std::size_t(Worker)], Draws);
            });
        });
        TBatchStats Stats;
        for (std::size_t I = 0; I < Randoms.size(); ++I) {
            Lists[I]->Pending = true;
            const TBatchStats Batch = Lists[I]->Stats();
            Stats.Survivors += Batch.Survivors;
            Stats.OrbitSteps += Batch.OrbitSteps;
            Stats.Escapes += Batch.Escapes;
        }
        Batches = Randoms.size();
        return Stats;
    }

    // Forgets the band lists of batches sorted as they were decided.
    void DropListed() noexcept {
        if (!ListedBatches) return;
        ListedBatches = false;
        for (std::vector<TBandLists::TEntry>& List : Buckets)
            List.clear();
    }

    // DecideEach, each batch then sorted into the band lists of CountMap (through Mapping, by Filter when
    // Filtered) while the batches are decided: a worker that has decided its batch sorts that batch's chunks
    // first, while they are in its cache, and then those of the other batches as they are decided; no worker
    // waits at the end of deciding for the slowest batch. The lists keep the points within the banded point
    // limit; when they would hold more, the chunks past it are not sorted and the lists are dropped (Plot
    // then counts the batches as it counts those decided without a map). A failure of any worker (a list
    // that cannot grow included) comes out after every worker has stopped; nothing is left to plot then.
    template <class TArithmetic, bool Filtered>
    void DecideEachAndList(TArithmetic A, std::span<TRandom32> Randoms, TRGBCardinalMap& CountMap,
                           const TCellMapping& Mapping, const TOrbitFilter& Filter) {
        using TListing = TPlotter<false, Filtered>;
        const std::size_t Count = Randoms.size();
        const auto Workers = std::size_t(Pool.Workers());
        // Everything but the lists' growth is had before anything is drawn.
        const TBanding Banding = PrepareBands<TListing::EntryShift>(CountMap);
        std::vector<TBandLists> WorkerLists;
        WorkerLists.reserve(Workers);
        for (std::size_t W = 0; W < Workers; ++W)
            WorkerLists.emplace_back(&Buckets[W * Banding.Bands], Banding.Bands, Banding.Shift,
                                     TListing::EntryShift);
        const auto Decided = std::make_unique<std::atomic<bool>[]>(Count);
        for (std::size_t B = 0; B < Count; ++B) {
            Decided[B].store(false, std::memory_order_relaxed);
            ChunkClaims[B].Next.store(0, std::memory_order_relaxed);
        }
        // How many batches are decided (it also moves on a failure, to wake the waiting workers), the points
        // of the chunks claimed so far, and whether a chunk was left out of the lists.
        std::atomic<std::uint64_t> DecidedCount{0};
        std::atomic<std::uint64_t> Points{0};
        std::atomic<bool> Failed{false}, LeftOut{false};
        auto Fail = [&] {
            Failed.store(true, std::memory_order_relaxed);
            DecidedCount.fetch_add(1, std::memory_order_seq_cst);
            DecidedCount.notify_all();
        };
        try {
            Pool.Run([&](int Worker) {
                const auto Own = std::size_t(Worker);
                try {
                    if (Own < Count) {
                        TLaneDraws Draws(Randoms[Own]);
                        DecideAlone(A, *Lists[Own], Draws);
                        Decided[Own].store(true, std::memory_order_release);
                        DecidedCount.fetch_add(1, std::memory_order_seq_cst);
                        DecidedCount.notify_all();
                    }
                    TListing Plotter(CountMap, Mapping, MaxIterations, Filter);
                    Plotter.SendTo(WorkerLists[Own]);
                    // Own batch first, then the others in turn; a batch not yet decided is passed over and
                    // come back to.
                    const std::size_t First = Own < Count ? Own : 0;
                    for (;;) {
                        const std::uint64_t Seen = DecidedCount.load(std::memory_order_acquire);
                        bool Waiting = false;
                        for (std::size_t K = 0; K < Count && !Failed.load(std::memory_order_relaxed); ++K) {
                            const std::size_t B = (First + K) % Count;
                            std::atomic<std::int32_t>& Next = ChunkClaims[B].Next;
                            if (Next.load(std::memory_order_relaxed) >= Chunks) continue;
                            if (!Decided[B].load(std::memory_order_acquire)) {
                                Waiting = true;
                                continue;
                            }
                            TBatchLists& L = *Lists[B];
                            for (std::int32_t C = Next.fetch_add(1, std::memory_order_relaxed); C < Chunks;
                                 C = Next.fetch_add(1, std::memory_order_relaxed)) {
                                const std::uint64_t ChunkPoints = L.ChunkData[std::size_t(C)].Points;
                                if (Points.fetch_add(ChunkPoints, std::memory_order_relaxed) + ChunkPoints >
                                    BandedPointLimit) {
                                    LeftOut.store(true, std::memory_order_relaxed);
                                    continue;
                                }
                                PlotChunk(A, Plotter, L, C);
                                Plotter.Flush();
                            }
                        }
                        if (!Waiting || Failed.load(std::memory_order_relaxed)) return;
                        WaitUntil(DecidedCount,
                                  [&] { return DecidedCount.load(std::memory_order_acquire) != Seen; });
                    }
                } catch (...) {
                    Fail();
                    throw;
                }
            });
        } catch (...) {
            for (std::vector<TBandLists::TEntry>& List : Buckets)
                List.clear();
            throw;
        }
        if (LeftOut.load(std::memory_order_relaxed)) {
            for (std::vector<TBandLists::TEntry>& List : Buckets)
                List.clear();
            return;
        }
        ListedBatches = true;
        ListedBanding = Banding;
        ListedFiltered = Filtered;
    }

    // Counts the bands of batches sorted as they were decided into CountMap, and forgets the lists.
    void CountListed(TRGBCardinalMap& CountMap) {
        TRGBCardinal* Bits = CountMap.Bits();
        const TBanding Banding = ListedBanding;
        ListedBatches = false;
        Pool.RunShared([&](int Worker) {
            if (ListedFiltered)
                CountBands<TPlotter<false, true>>(Worker, Bits, Banding);
            else
                CountBands<TPlotter<false, false>>(Worker, Bits, Banding);
        });
    }

    // Draws the candidates of chunk C and keeps its survivors. The rejection tests are made in the precision
    // of the batch, as its reference makes them: near the boundaries the two arithmetics disagree on a few
    // candidates, and a candidate kept draws a limit.
    template <class TArithmetic, class TDraws>
    void DrawChunk(TArithmetic, TBatchLists& L, TDraws& Draws, std::int32_t C) {
        const std::int32_t Candidates = std::min(ChunkCandidates, BatchSize - C * ChunkCandidates);
        L.ChunkData[std::size_t(C)].Survivors =
            DrawSurvivors<TDraws, TArithmetic>(Draws, MaxIterations, Candidates, L.SurvivorsOf(C));
    }

    // Bands of a power of two cells, two to four per worker (the figure is denser in some bands than others),
    // no wider than a band's 32-bit points can address (more bands on a map of billions of cells), with a
    // list of each for every worker and their claims cleared. Allocates: may throw std::bad_alloc.
    template <unsigned EntryShift> TBanding PrepareBands(const TRGBCardinalMap& CountMap) {
        const std::size_t Cells = std::size_t(CountMap.Width()) * std::size_t(CountMap.Height());
        const auto Workers = std::size_t(Pool.Workers());
        TBanding Banding;
        while ((Cells >> Banding.Shift) > 4 * Workers && Banding.Shift < TBandLists::MostShift(EntryShift))
            ++Banding.Shift;
        Banding.Bands = ((Cells - 1) >> Banding.Shift) + 1;
        Buckets.resize(Workers * Banding.Bands);
        if (BandClaims < Banding.Bands) {
            BandTaken = std::make_unique<std::atomic<bool>[]>(Banding.Bands);
            BandClaims = Banding.Bands;
        }
        for (std::size_t Band = 0; Band < Banding.Bands; ++Band)
            BandTaken[Band].store(false, std::memory_order_relaxed);
        return Banding;
    }
    // What DecideSplit counts a batch into as it decides it (DecideAndPlot): the map, its mapping, its bands
    // with a list of them for every worker, and how far the chunks have come.
    struct TListedCount {
        TRGBCardinalMap& Map;
        const TCellMapping& Mapping;
        TBanding Banding;
        TBandLists* Lists = nullptr;          // worker W's lists: Lists[W]
        std::atomic<std::uint64_t> Points{0}; // points of the chunks decided so far, listed or not
        std::atomic<std::int32_t> Done{0};    // chunks decided and, when listed, sorted into the lists
        std::atomic<bool> Failed{false};
    };

    // Counts the bands not yet taken into Bits, every list of each from every worker, with plain adds: band K
    // first by worker K % Workers, which counted it the time before too (its part of the map is still in that
    // worker's cache), and then any band still left.
    template <class TPlotterType> void CountBands(int Worker, TRGBCardinal* Bits, const TBanding& Banding) {
        const int Workers = Pool.Workers();
        auto CountBand = [&](std::size_t Band) {
            if (BandTaken[Band].load(std::memory_order_relaxed) ||
                BandTaken[Band].exchange(true, std::memory_order_relaxed))
                return;
            for (int Producer = 0; Producer < Workers; ++Producer) {
                std::vector<TBandLists::TEntry>& List = Buckets[std::size_t(Producer) * Banding.Bands + Band];
                TPlotterType::CountEntries(Bits + (Band << Banding.Shift), List.data(), List.size());
                List.clear();
            }
        };
        for (std::size_t Band = std::size_t(Worker); Band < Banding.Bands; Band += std::size_t(Workers))
            CountBand(Band);
        for (std::size_t Band = 0; Band < Banding.Bands; ++Band)
            CountBand(Band);
    }
    // Counts chunk C of L's batch through Plotter: its early points, then its escaped open orbits replayed.
    template <class TArithmetic, class TPlotterType>
    static void PlotChunk(TArithmetic A, TPlotterType& Plotter, TBatchLists& L, std::int32_t C) {
        const TChunk& Chunk = L.ChunkData[std::size_t(C)];
        const TEarlyPoint* Early = L.EarlyOf(C);
        for (std::size_t I = 0; I < Chunk.Counts.EarlyPoints; ++I)
            Plotter.PlotPoint(Early[I]);
        Plotter.PlotOrbits(A, {L.OpenOf(C), Chunk.Counts.Open});
    }

    // Counts the decided batches First .. First+Count-1 into CountMap (Plot), by Filter when Filtered.
    template <class TArithmetic, bool Filtered>
    void PlotBatches(TArithmetic, TRGBCardinalMap& CountMap, const TCellMapping& Mapping,
                     const TOrbitFilter& Filter, std::size_t First, std::size_t Count, std::uint64_t Points);

    // The batch decided by the calling thread alone.
    template <class TArithmetic, class TDraws>
    void DecideAlone(TArithmetic A, TBatchLists& L, TDraws& Draws) {
        L.Packed = true;
        std::size_t OpenEnd = 0, EarlyEnd = 0;
        for (std::int32_t C = 0; C < Chunks; ++C) {
            TChunk& Chunk = L.ChunkData[std::size_t(C)];
            Chunk.OpenBegin = OpenEnd;
            Chunk.EarlyBegin = EarlyEnd;
            DrawChunk(A, L, Draws, C);
            SortChunk(A, L, C);
            OpenEnd += Chunk.Counts.Open;
            EarlyEnd += Chunk.Counts.EarlyPoints;
        }
        TArithmetic::RunOrbitPass({L.Open.get(), OpenEnd});
        for (std::int32_t C = 0; C < Chunks; ++C)
            CountChunk(L, C);
    }

    // Lays out the chunks' lists a stretch each, so that workers deciding chunks never write the same memory.
    static void Spread(TBatchLists& L) {
        L.Packed = false;
        for (std::int32_t C = 0; C < Chunks; ++C) {
            L.ChunkData[std::size_t(C)].OpenBegin = std::size_t(C) * OpenPerChunk;
            L.ChunkData[std::size_t(C)].EarlyBegin = std::size_t(C) * EarlyPerChunk;
        }
    }

    // Sorts chunk C's survivors, runs its open orbits and counts it.
    template <class TArithmetic> void DecideChunk(TArithmetic A, TBatchLists& L, std::int32_t C) {
        SortChunk(A, L, C);
        TArithmetic::RunOrbitPass({L.OpenOf(C), L.ChunkData[std::size_t(C)].Counts.Open});
        CountChunk(L, C);
    }

    // The batch drawn by every worker at once (TSplitDraws: the workers walk the parts of the stream, the one
    // that finishes the last links them, they write the parts' survivors), then decided a chunk at a time.
    // Every step's work is claimed as it goes, by whichever workers have joined (TWorkerPool::RunShared), and
    // a worker waits only for work another has claimed and not yet finished. The survivors lie end to end in
    // stream order, every chunk ChunkCandidates of them but the last (their order within the batch changes no
    // counter: every count is a sum).
    //
    // With Count, each chunk is also sorted into the band lists of Count by the worker that decided it, as
    // soon as it is decided (while its orbits are still in that worker's cache), and once every chunk is
    // decided the bands are counted, in the same job (DecideAndPlot).
    template <class TArithmetic>
    void DecideSplit(TArithmetic A, TBatchLists& L, TRandom32& Random, TListedCount* Count = nullptr) {
        Spread(L);
        const TGeneratorWords Words(Random);
        const int Parts = PartsPerWorker * Pool.Workers();
        Split.Begin(Words, MaxIterations, TArithmetic::Precision, BatchSize, Parts);
        WalkClaims.Reset(std::size_t(Parts));
        WriteClaims.Reset(std::size_t(Parts));
        ChunkTaken.Reset(std::size_t(Chunks));
        std::atomic<int> Walked{0}, Written{0};
        std::atomic<bool> Linked{false};
        // The generator moves past the batch's words even when deciding a chunk fails (as TLaneDraws moves
        // it): the drawing itself cannot fail, and is over before any chunk is decided.
        struct TAdvance {
            TRandom32& Random;
            const TSplitDraws& Split;
            ~TAdvance() { Random.Advance(Split.End()); }
        } Advance{Random, Split};
        Pool.RunShared([&](int Worker) {
            // Worker W's own parts are PartsPerWorker from W * PartsPerWorker on, and its own chunks those
            // whose first survivor its parts wrote.
            const auto OwnParts = std::size_t(Worker) * PartsPerWorker;
            WalkClaims.Take(OwnParts, OwnParts + PartsPerWorker, [&](std::size_t K) {
                Split.Walk(int(K));
                if (Walked.fetch_add(1, std::memory_order_acq_rel) + 1 < Parts) return;
                // The last part walked: link them all.
                Split.Link();
                const std::size_t Survivors = Split.Survivors();
                for (std::int32_t C = 0; C < Chunks; ++C) {
                    const std::size_t First = std::size_t(C) * ChunkCandidates;
                    L.ChunkData[std::size_t(C)].Survivors =
                        First >= Survivors ? 0 : std::min<std::size_t>(ChunkCandidates, Survivors - First);
                }
                Linked.store(true, std::memory_order_seq_cst);
                Linked.notify_all();
            });
            WaitUntil(Linked, [&] { return Linked.load(std::memory_order_acquire); });
            WriteClaims.Take(OwnParts, OwnParts + PartsPerWorker, [&](std::size_t K) {
                Split.Write(int(K), L.Survivors.get());
                if (Written.fetch_add(1, std::memory_order_seq_cst) + 1 == Parts) Written.notify_all();
            });
            WaitUntil(Written, [&] { return Written.load(std::memory_order_acquire) == Parts; });
            const auto ChunkAt = [](std::size_t Survivor) {
                return (Survivor + ChunkCandidates - 1) / ChunkCandidates;
            };
            const std::size_t OwnFirst = ChunkAt(Split.FirstSurvivor(int(OwnParts)));
            const std::size_t OwnEnd = ChunkAt(Split.FirstSurvivor(int(OwnParts + PartsPerWorker)));
            if (Count) {
                DecideAndListChunks(A, L, *Count, OwnFirst, OwnEnd, Worker);
                return;
            }
            ChunkTaken.Take(OwnFirst, OwnEnd, [&](std::size_t C) { DecideChunk(A, L, std::int32_t(C)); });
        });
    }

    // The chunks a worker claims, each decided and then sorted into the worker's lists while the points
    // listed stay within the banded point limit (a chunk beyond it is left to count, unlisted); once all are
    // done, the bands. A failure of any worker (a list that cannot grow, the double pass's scratch memory)
    // comes before its chunk is done, so no band is counted then: the map is left untouched.
    template <class TArithmetic>
    void DecideAndListChunks(TArithmetic A, TBatchLists& L, TListedCount& Count, std::size_t OwnFirst,
                             std::size_t OwnEnd, int Worker) {
        using TListing = TPlotter<false>;
        try {
            TListing Plotter(Count.Map, Count.Mapping, MaxIterations);
            Plotter.SendTo(Count.Lists[Worker]);
            ChunkTaken.Take(OwnFirst, OwnEnd, [&](std::size_t Claimed) {
                const auto C = std::int32_t(Claimed);
                DecideChunk(A, L, C);
                TChunk& Chunk = L.ChunkData[std::size_t(C)];
                Chunk.Listed =
                    Count.Points.fetch_add(Chunk.Points, std::memory_order_relaxed) + Chunk.Points <=
                    BandedPointLimit;
                if (Chunk.Listed) {
                    PlotChunk(A, Plotter, L, C);
                    // The chunk's points are in the lists before it counts as done.
                    Plotter.Flush();
                }
                if (Count.Done.fetch_add(1, std::memory_order_seq_cst) + 1 == Chunks) Count.Done.notify_all();
            });
        } catch (...) {
            Count.Failed.store(true, std::memory_order_relaxed);
            Count.Done.store(Chunks, std::memory_order_seq_cst);
            Count.Done.notify_all();
            throw;
        }
        WaitUntil(Count.Done, [&] { return Count.Done.load(std::memory_order_acquire) >= Chunks; });
        if (Count.Failed.load(std::memory_order_relaxed)) return;
        CountBands<TListing>(Worker, Count.Map.Bits(), Count.Banding);
    }

    // Decides a batch from Random and counts it into CountMap (DecideAndPlot), on SplitDrawingWorkers
    // workers or more, into a map of at least one cell.
    TBatchStats DecideAndPlotBatch(TRandom32& Random, std::int32_t Limit, TPrecision Arithmetic,
                                   TRGBCardinalMap& CountMap, const TCellMapping& Mapping) {
        Begin(Limit, Arithmetic);
        TBatchLists& L = *Lists[0];
        using TListing = TPlotter<false>;
        TListedCount Count{CountMap, Mapping, {}};
        std::vector<TBandLists> WorkerLists;
        WithArithmetic(Arithmetic, [&](auto A) {
            try {
                // Everything the job needs but the lists' growth is allocated before anything is drawn.
                Count.Banding = PrepareBands<TListing::EntryShift>(CountMap);
                WorkerLists.reserve(std::size_t(Pool.Workers()));
                for (int W = 0; W < Pool.Workers(); ++W)
                    WorkerLists.emplace_back(&Buckets[std::size_t(W) * Count.Banding.Bands],
                                             Count.Banding.Bands, Count.Banding.Shift, TListing::EntryShift);
                Count.Lists = WorkerLists.data();
                DecideSplit(A, L, Random, &Count);
            } catch (...) {
                Buckets.clear();
                throw;
            }
            // The chunks beyond the banded point limit, with atomic adds.
            std::atomic<std::int32_t> Next{0};
            if (std::any_of(L.ChunkData.begin(), L.ChunkData.end(),
                            [](const TChunk& C) { return !C.Listed; }))
                Pool.RunShared([&](int) {
                    TPlotter<true> Plotter(CountMap, Mapping, MaxIterations);
                    for (std::int32_t C = Next.fetch_add(1, std::memory_order_relaxed); C < Chunks;
                         C = Next.fetch_add(1, std::memory_order_relaxed))
                        if (!L.ChunkData[std::size_t(C)].Listed) PlotChunk(A, Plotter, L, C);
                    Plotter.Flush();
                });
        });
        Batches = 1;
        return L.Stats();
    }

    // The batch decided by the whole pool: worker 0 draws the chunks in order while the others (and worker 0,
    // once it has drawn them all) run the chunks drawn so far.
    template <class TArithmetic, class TDraws>
    void DecideShared(TArithmetic A, TBatchLists& L, TDraws& Draws) {
        Spread(L);
        // Chunks drawn so far (a count that only grows); the drawing worker publishes each chunk with a
        // release store, and the others wait for the chunk they took on it (a short spin, then a futex wait).
        std::atomic<std::int32_t> Drawn{0};
        std::atomic<std::int32_t> NextChunk{0};
        std::atomic<bool> DrawFailed{false};
        Pool.Run([&](int Worker) {
            if (Worker == 0) {
                try {
                    for (std::int32_t C = 0; C < Chunks; ++C) {
                        DrawChunk(A, L, Draws, C);
                        Drawn.store(C + 1, std::memory_order_seq_cst);
                        Drawn.notify_all();
                    }
                } catch (...) {
                    DrawFailed.store(true, std::memory_order_relaxed);
                    Drawn.store(Chunks, std::memory_order_seq_cst);
                    Drawn.notify_all();
                    throw;
                }
            }
            for (;;) {
                const std::int32_t C = NextChunk.fetch_add(1, std::memory_order_relaxed);
                if (C >= Chunks) return;
                SpinUntilReady([&] { return Drawn.load(std::memory_order_acquire) > C; });
                for (std::int32_t Seen = Drawn.load(std::memory_order_acquire); Seen <= C;
                     Seen = Drawn.load(std::memory_order_acquire))
                    Drawn.wait(Seen, std::memory_order_acquire);
                if (DrawFailed.load(std::memory_order_relaxed)) return;
                DecideChunk(A, L, C);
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

TBatchStats TBatchPool::DecideAndPlot(std::int32_t MaxIterations, TRandom32& Random,
                                      TRGBCardinalMap& CountMap, const TCellMapping& Mapping,
                                      TPrecision Precision) {
    if (F->Pool.Workers() < SplitDrawingWorkers || CountMap.Empty()) {
        const TBatchStats Stats = Decide(MaxIterations, Random, Precision);
        Plot(CountMap, Mapping);
        return Stats;
    }
    return F->DecideAndPlotBatch(Random, MaxIterations, Precision, CountMap, Mapping);
}

TBatchStats TBatchPool::DecideAndPlot(std::int32_t MaxIterations, TRandomSource& Random,
                                      TRGBCardinalMap& CountMap, const TCellMapping& Mapping,
                                      TPrecision Precision) {
    const TBatchStats Stats = Decide(MaxIterations, Random, Precision);
    Plot(CountMap, Mapping);
    return Stats;
}

TBatchStats TBatchPool::DecideEach(std::int32_t MaxIterations, std::span<TRandom32> Randoms,
                                   TPrecision Precision) {
    return F->DecideEach(Randoms, MaxIterations, Precision);
}

TBatchStats TBatchPool::DecideEach(std::span<TRandom32> Randoms, const TBatchFraming& Framing,
                                   TRGBCardinalMap& CountMap) {
    return F->DecideEach(Randoms, Framing.MaxIterations, Framing.Precision, &CountMap, &Framing.Mapping,
                         &Framing.Filter);
}

std::size_t TBatchPool::Batches() const noexcept {
    return F->Batches;
}

std::uint64_t TBatchPool::PointsToPlot(std::size_t Batch) const noexcept {
    if (Batch >= F->Batches || !F->Lists[Batch]->Pending) return 0;
    return F->Lists[Batch]->Points();
}

std::uint64_t TBatchPool::PointsToPlot() const noexcept {
    std::uint64_t Points = 0;
    for (std::size_t I = 0; I < F->Batches; ++I)
        Points += PointsToPlot(I);
    return Points;
}

std::uint64_t TBatchPool::BandedPointLimit() const noexcept {
    return F->BandedPointLimit;
}

void TBatchPool::Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter) {
    Plot(CountMap, Mapping, Filter, 0, F->Batches);
}

void TBatchPool::Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter,
                      std::size_t First, std::size_t Count) {
    First = std::min(First, F->Batches);
    Count = std::min(Count, F->Batches - First);
    std::uint64_t Points = 0;
    bool Any = false;
    for (std::size_t I = First; I < First + Count; ++I) {
        Points += PointsToPlot(I);
        Any = Any || F->Lists[I]->Pending;
    }
    if (!Any) return;
    // Once, whatever comes of it.
    struct TDone {
        TState& S;
        std::size_t First, Count;
        ~TDone() {
            for (std::size_t I = First; I < First + Count; ++I)
                S.Lists[I]->Pending = false;
        }
    } Done{*F, First, Count};
    if (CountMap.Empty()) {
        F->DropListed();
        return;
    }
    if (F->ListedBatches) {
        if (First == 0 && Count == F->Batches) {
            F->CountListed(CountMap);
            return;
        }
        F->DropListed();
    }
    // The unfiltered count keeps a plotter of its own, which never looks at a filter.
    WithArithmetic(F->Precision, [&](auto A) {
        if (Filter.Filters())
            F->PlotBatches<decltype(A), true>(A, CountMap, Mapping, Filter, First, Count, Points);
        else
            F->PlotBatches<decltype(A), false>(A, CountMap, Mapping, {}, First, Count, Points);
    });
}

template <class TArithmetic, bool Filtered>
void TBatchPool::TState::PlotBatches(TArithmetic A, TRGBCardinalMap& CountMap, const TCellMapping& Mapping,
                                     const TOrbitFilter& Filter, std::size_t First, std::size_t Count,
                                     std::uint64_t Points) {
    TState& S = *this;
    // The chunks of all the batches: Items of them, claimed chunk by chunk, batch by batch. Batch B was
    // decided by worker B alone when there are several (DecideEach), so its lists are in that worker's
    // cache: each worker replays the chunks of its own batch first, and then helps with the others', in
    // turn. Lists replayed by another core would have to come back to their own the next time they are
    // written, every batch.
    const std::size_t Items = Count * std::size_t(Chunks);
    for (std::size_t B = 0; B < Count; ++B)
        S.ChunkClaims[B].Next.store(0, std::memory_order_relaxed);
    // Calls Visit(Batch, Chunk) for every chunk the calling worker claims.
    auto ClaimChunks = [&](int Worker, auto&& Visit) {
        const std::size_t Own = std::size_t(Worker) >= First && std::size_t(Worker) < First + Count
                                    ? std::size_t(Worker) - First
                                    : 0;
        for (std::size_t K = 0; K < Count; ++K) {
            const std::size_t B = (Own + K) % Count;
            for (std::int32_t C = S.ChunkClaims[B].Next.fetch_add(1, std::memory_order_relaxed); C < Chunks;
                 C = S.ChunkClaims[B].Next.fetch_add(1, std::memory_order_relaxed))
                Visit(First + B, C);
        }
    };
    // Plots chunk C of batch Batch.
    auto PlotItem = [&](auto& Plotter, std::size_t Batch, std::int32_t C) {
        TBatchLists& L = *S.Lists[Batch];
        if (L.Pending) PlotChunk(A, Plotter, L, C);
    };
    auto PlotChunks = [&](int Worker, auto& Plotter) {
        ClaimChunks(Worker, [&](std::size_t Batch, std::int32_t C) { PlotItem(Plotter, Batch, C); });
    };
    const int Workers = S.Pool.Workers();
    if (Workers == 1) {
        TPlotter<false, Filtered> Plotter(CountMap, Mapping, S.MaxIterations, Filter);
        PlotChunks(0, Plotter);
        Plotter.Flush();
        return;
    }
    // Counting is the part of a batch that touches the whole map at random. Locked adds cannot overlap their
    // cache misses, and several threads adding into the same few cells pass the lines back and forth; so the
    // map is cut into bands, every worker sorts the points of the chunks it replays into lists by band, and
    // then each band is counted by one worker alone, every list of it, with plain adds. The lists hold
    // up to BandedPointLimit points (4 bytes each, their cells counted from the band's first); a batch with
    // more points counts with atomic adds instead.
    if (Points > S.BandedPointLimit) {
        S.Pool.RunShared([&](int Worker) {
            TPlotter<true, Filtered> Plotter(CountMap, Mapping, S.MaxIterations, Filter);
            PlotChunks(Worker, Plotter);
            Plotter.Flush();
        });
        return;
    }
    // Only the lists allocate (they grow to the largest batch seen). When a list cannot grow, the map has not
    // been touched yet: the lists are dropped, with their memory, and the batch is not counted. The bands are
    // counted once every chunk is sorted into the lists, by the workers that joined (each takes the next
    // band), every list of the band from every worker.
    std::atomic<std::size_t> Sorted{0};
    std::atomic<bool> Failed{false};
    TRGBCardinal* Bits = CountMap.Bits();
    using TListing = TPlotter<false, Filtered>;
    try {
        const TBanding Banding = S.PrepareBands<TListing::EntryShift>(CountMap);
        S.Pool.RunShared([&](int Worker) {
            try {
                TListing Plotter(CountMap, Mapping, S.MaxIterations, Filter);
                TBandLists Lists(&S.Buckets[std::size_t(Worker) * Banding.Bands], Banding.Bands,
                                 Banding.Shift, TListing::EntryShift);
                Plotter.SendTo(Lists);
                ClaimChunks(Worker, [&](std::size_t Batch, std::int32_t C) {
                    PlotItem(Plotter, Batch, C);
                    // Each item's points are in the lists before it counts as sorted.
                    Plotter.Flush();
                    if (Sorted.fetch_add(1, std::memory_order_seq_cst) + 1 == Items) Sorted.notify_all();
                });
            } catch (...) {
                // The lists are dropped: no band is counted, and every worker waiting for them returns.
                Failed.store(true, std::memory_order_relaxed);
                Sorted.store(Items, std::memory_order_seq_cst);
                Sorted.notify_all();
                throw;
            }
            WaitUntil(Sorted, [&] { return Sorted.load(std::memory_order_acquire) >= Items; });
            if (Failed.load(std::memory_order_relaxed)) return;
            S.CountBands<TListing>(Worker, Bits, Banding);
        });
    } catch (...) {
        S.Buckets.clear();
        throw;
    }
}

} // namespace solvane
