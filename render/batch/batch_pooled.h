#pragma once

#include "render/core/batch_framing.h"
#include "render/core/batch_rules.h"
#include "render/core/cell_mapping.h"
#include "render/core/orbit_filter.h"
#include "render/core/precision.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace solvane {

// The sampling batch spread over a pool of worker threads, with exactly the counters and statistics of
// ComputeBatchReference for the same random stream (ComputeBatchReferenceDouble in double precision), in any
// framing: the window's session and the poster renderer both run their batches through it.
//
// A batch comes in two halves, so that a caller can look at it before it is counted (the poster renderer
// folds its 32-bit map into 64-bit totals before a batch could make a counter wrap): Decide draws and runs
// the orbits, PointsToPlot says how many increments of blue counters the batch will make (no counter can grow
// by more), and Plot counts them.
//
// Decide draws the candidates in the reference's order (r1, r2, then a limit for each survivor of the
// rejection tests) and runs their orbits (the first three steps, then the orbit pass with exact cycle
// detection) a chunk at a time. From the generator every worker draws a part of the stream at once (its words
// can be computed from any position, see TSplitDraws) and then the workers take the chunks in turn; from any
// other source one thread draws, a chunk at a time, while the other workers already run the chunks drawn so
// far.
//
// Plot: the map is counted only after the whole batch has been drawn and decided, by all workers at once.
// Each worker sorts the points of the chunks it replays into lists by band of the map, and then every band is
// counted by one worker, all its lists with plain adds. A batch with more points than BandedPointLimit (the
// lists take 4 bytes a point) is counted straight into the map with atomic adds instead. Either way the
// counters are sums modulo 2^32, so the order in which the increments arrive does not matter. A pool of one
// worker counts alone, with plain adds.
class TBatchPool {
public:
    // The most points a batch counts through the band lists: 16 MB of lists.
    static constexpr std::uint64_t DefaultBandedPointLimit = std::uint64_t{4} << 20;

    // Workers < 1 means one worker per hardware thread. BandedPointLimit is there for the tests, which set it
    // small to reach the atomic count.
    explicit TBatchPool(int Workers = 0, std::uint64_t BandedPointLimit = DefaultBandedPointLimit);
    ~TBatchPool();
    TBatchPool(const TBatchPool&) = delete;
    TBatchPool& operator=(const TBatchPool&) = delete;

    int Workers() const noexcept;
    // The workers themselves, for other work between batches (never during one).
    TWorkerPool& Pool() noexcept;

    // Draws a batch of BatchSize candidates from Random and decides every survivor's orbit, in Precision
    // (the draws are the same; in double the rejection tests, the orbits and later the cells are computed in
    // IEEE double by the vectorised orbit pass, with the counters of ComputeBatchReferenceDouble). Needs
    // MaxIterations >= 1 (std::invalid_argument otherwise, before anything is drawn). If Random throws, the
    // exception comes out here after every worker has stopped, and nothing is left to plot; so does any other
    // exception of a worker (a std::bad_alloc of the double orbit pass's scratch memory).
    //
    // The generator itself is drawn from inline, by its own type; any other source (or the generator seen
    // only as a TRandomSource) through the interface, with the same draws in the same order.
    TBatchStats Decide(std::int32_t MaxIterations, TRandom32& Random,
                       TPrecision Precision = TPrecision::Extended);
    TBatchStats Decide(std::int32_t MaxIterations, TRandomSource& Random,
                       TPrecision Precision = TPrecision::Extended);

    // Decides one whole batch per stream of Randoms at once, batch I drawn from Randoms[I] and decided by
    // worker I alone, exactly as Decide would decide it from that stream (at most Workers() streams, else
    // std::invalid_argument). Runs of many batches (the poster renderer's) spread them so: no worker waits
    // for another's drawing, and each batch's lists stay in its worker's cache. The statistics are those of
    // all the batches together. An exception of any worker comes out here after every worker has stopped,
    // and nothing is left to plot.
    TBatchStats DecideEach(std::int32_t MaxIterations, std::span<TRandom32> Randoms,
                           TPrecision Precision = TPrecision::Extended);

    // The same, the limit and the arithmetic taken from a batch's framing (TBatchFraming, as the weighted
    // batches take it).
    TBatchStats Decide(TRandom32& Random, const TBatchFraming& Framing) {
        return Decide(Framing.MaxIterations, Random, Framing.Precision);
    }
    TBatchStats DecideEach(std::span<TRandom32> Randoms, const TBatchFraming& Framing) {
        return DecideEach(Framing.MaxIterations, Randoms, Framing.Precision);
    }
    // The same, each batch also sorted into the band lists for CountMap as the batches are decided: a worker
    // that has decided its batch sorts that batch first, while it is in its cache, then the others as they
    // are decided, so that no worker waits at the end of deciding for the slowest batch. The map is not
    // touched: the caller may still fold it, and a Plot of all these batches into the same map with the same
    // framing then only counts the lists. (Batches with more points than the banded point limit are not
    // kept in the lists; any other Plot drops them; either way Plot then counts as it counts batches decided
    // without a map.) Failures as for DecideEach, a list that cannot grow included.
    TBatchStats DecideEach(std::span<TRandom32> Randoms, const TBatchFraming& Framing,
                           TRGBCardinalMap& CountMap);

    // Decide and then Plot (unfiltered) in one go, with the same counters and statistics: from two workers
    // on, each chunk of the batch is sorted into the band lists by the worker that decided it, as soon as it
    // is decided (its orbits still in that worker's cache; a chunk with a long orbit no longer holds up the
    // counting of the others), and the bands are counted in the same job, so the batch's phases are handed
    // over once fewer. Afterwards nothing is left to plot. On a failure (std::bad_alloc of the lists or of
    // the double pass's scratch memory) the exception comes out here, the map is untouched, nothing is left
    // to plot and the pool can run the next batch; the generator has moved past the batch's words, unless
    // memory for the bands could not be had before anything was drawn. Fewer workers, another source of
    // words or an empty map: Decide, then Plot.
    TBatchStats DecideAndPlot(std::int32_t MaxIterations, TRandom32& Random, TRGBCardinalMap& CountMap,
                              const TCellMapping& Mapping, TPrecision Precision = TPrecision::Extended);
    TBatchStats DecideAndPlot(std::int32_t MaxIterations, TRandomSource& Random, TRGBCardinalMap& CountMap,
                              const TCellMapping& Mapping, TPrecision Precision = TPrecision::Extended);

    // The most points a plot counts through the band lists, above which it counts with atomic adds.
    std::uint64_t BandedPointLimit() const noexcept;

    // The number of batches the last Decide or DecideEach decided (batch I from its stream I).
    std::size_t Batches() const noexcept;

    // The number of orbit points the decided batches not yet plotted count (each adds 1 to one cell's blue
    // counter if it falls on the map); 0 when nothing is decided. With Batch, those of that batch alone.
    std::uint64_t PointsToPlot() const noexcept;
    std::uint64_t PointsToPlot(std::size_t Batch) const noexcept;

    // Counts the decided batches into CountMap through Mapping, once: afterwards nothing is left to plot.
    // Points whose cell lies off the map are not counted. Counting with several workers sorts the points into
    // lists first; if memory for them runs out, the std::bad_alloc comes out here, the map is left untouched,
    // the batch is dropped (nothing is left to plot) and the pool can run the next batch.
    //
    // Filter chooses the orbits counted and their channels (TOrbitFilter); the default filter counts every
    // orbit as the window does, through a plotter that never looks at a filter. PointsToPlot stays an upper
    // bound on any counter's growth under any filter.
    void Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter = {});
    // The same for the decided batches First .. First+Count-1 only (those already plotted are skipped), so
    // that a caller can fold its map between them; a failure drops these batches alone.
    void Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, const TOrbitFilter& Filter,
              std::size_t First, std::size_t Count);
    // Both, the mapping and the filter taken from the framing the batches were decided with.
    void Plot(TRGBCardinalMap& CountMap, const TBatchFraming& Framing) {
        Plot(CountMap, Framing.Mapping, Framing.Filter);
    }
    void Plot(TRGBCardinalMap& CountMap, const TBatchFraming& Framing, std::size_t First, std::size_t Count) {
        Plot(CountMap, Framing.Mapping, Framing.Filter, First, Count);
    }

private:
    struct TState;
    std::unique_ptr<TState> F;
};

} // namespace solvane
