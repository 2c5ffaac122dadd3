#pragma once

#include "batch.h"
#include "cell_mapping.h"
#include "count_map.h"
#include "precision.h"
#include "random.h"
#include "worker_pool.h"

#include <cstdint>
#include <memory>

namespace solvane {

// The sampling batch spread over a pool of worker threads, with exactly the counters and statistics of
// ComputeBatchReference for the same random stream.
//
// One thread draws the candidates, in the reference's order (r1, r2, then a limit for each survivor of the
// rejection tests), a chunk at a time; while it draws, the other workers already run the chunks drawn so far
// (the first three steps, then the orbit pass with exact cycle detection). The map is counted only after the
// whole batch has been drawn and decided, by all workers at once with atomic adds: the counters are sums
// modulo 2^32, so the order in which the increments arrive does not matter.
//
// The batch is also offered in its two halves, for callers that must look at a batch before it is counted
// (the poster renderer folds its 32-bit map into 64-bit totals before a batch could make a counter wrap):
// Decide draws and runs the orbits, PointsToPlot says how many increments of blue counters the batch will
// make (no counter can grow by more), and Plot counts them.
class TBatchPool {
public:
    // Workers < 1 means one worker per hardware thread.
    explicit TBatchPool(int Workers = 0);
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

    // The number of orbit points the decided batch counts (each adds 1 to one cell's blue counter if it falls
    // on the map); 0 when nothing is decided.
    std::uint64_t PointsToPlot() const noexcept;

    // Counts the decided batch into CountMap through Mapping, once: afterwards nothing is left to plot.
    // Points whose cell lies off the map are not counted. Counting with several workers sorts the points into
    // lists first; if memory for them runs out, the std::bad_alloc comes out here, the map is left untouched,
    // the batch is dropped (nothing is left to plot) and the pool can run the next batch.
    void Plot(TRGBCardinalMap& CountMap, const TCellMapping& Mapping);

private:
    struct TState;
    std::unique_ptr<TState> F;
};

} // namespace solvane
