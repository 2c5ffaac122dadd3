#pragma once

// Batches drawn from an importance-sampling proposal (importance_sampling.h), counted with their weights
// straight into 64-bit totals, and the pilot batches that find the proposal.

#include "render/core/batch_framing.h"
#include "render/core/batch_rules.h"
#include "render/core/cell_mapping.h"
#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"
#include "render/core/orbit_filter.h"
#include "render/core/precision.h"
#include "render/counts/count_totals.h"
#include "render/draws/random.h"
#include "render/sampling/importance_sampling.h"
#include "render/system/worker_pool.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace solvane {

// One weighted batch, written straightforwardly: draws BatchSize candidates from Random, each as three 32-bit
// words: the grid cell from the first (Proposal.CellOfWord), then the real and the imaginary coordinate words
// from the next two (Proposal.CoordinateWord with the cell's column and row), each coordinate
// word u giving u 2^-32 * 6 - 3 as a uniform batch does. Candidates in the period-2 disc or the main
// cardioid are rejected (in the framing's arithmetic); each survivor draws a limit in [0, MaxIterations),
// iterates (IterateSequence, or IterateSequenceDouble in double) and, when its orbit escapes at E, adds the
// weight of its grid cell (Proposal.Weight) to every counter that a uniform batch would increase by 1 for
// points 0 .. E-1 (the filter's channel ends, FilteredEnds), at the cells of the mapping (CellXOf and
// CellYOf, or their double forms in double). Totals are sums modulo 2^64 and have the map's size.
// Sequence must hold at least MaxIterations points (std::invalid_argument otherwise, before any draw).
TBatchStats ComputeWeightedBatchReference(TCountTotals& Totals, TOrbitBuffer& Sequence, TRandom32& Random,
                                          const TProposal& Proposal, const TBatchFraming& Framing);

// The pilot batch of the same draws (from the uniform proposal in a pilot's first round, from the proposal
// of the rounds before in later ones): instead of counting, adds what each survivor of grid cell g finds to
// Tally's entries g (TPilotTally), each times the cell's weight (Proposal.Weight): the points its orbit
// counts on a Width x Height map (points some channel counts, at most PilotMostPoints), and its cost (Escape
// + 1 steps for an orbit that escapes, else max(limit, 1), plus PilotCandidateCost). Tally has one entry per
// grid cell in each list.
TBatchStats ComputePilotBatchReference(TPilotTally& Tally, std::int32_t Width, std::int32_t Height,
                                       TOrbitBuffer& Sequence, TRandom32& Random, const TProposal& Proposal,
                                       const TBatchFraming& Framing);

// The same batches on the workers of a pool, with exactly the totals and scores of the references for the
// same random stream: one thread draws every candidate, then the workers take the survivors a chunk at a
// time, decide their orbits by the orbit passes (RunOrbits, RunOrbitsDouble, with exact cycle detection);
// then they replay the escaping ones and add their weights with 64-bit atomic adds (plain adds with one
// worker), so the order in which they arrive does not matter. When a pass fails (std::bad_alloc of the
// double pass's scratch memory), the exception comes out here and nothing of the batch has been counted.
// Survivors and Escapes of the statistics are the reference's; OrbitSteps counts the steps the passes ran
// (fewer where they found a cycle).
//
// RenderEach and PilotEach run several whole batches at once instead, one per stream of Randoms: worker I
// draws and decides batch I from Randoms[I] alone (at most Workers() streams, else std::invalid_argument),
// so that no worker waits for another's drawing; once every batch is decided, all workers count them
// together. The totals and tallies are those of the batches run one after another from the same streams,
// and each stream ends where the reference leaves it; the statistics are those of all the batches. When any
// worker's batch fails, the exception comes out after every worker has stopped, and none of the batches has
// been counted.
class TWeightedBatchPool {
public:
    explicit TWeightedBatchPool(TWorkerPool& Pool);
    ~TWeightedBatchPool();

    TBatchStats Render(TCountTotals& Totals, TRandom32& Random, const TProposal& Proposal,
                       const TBatchFraming& Framing);
    TBatchStats Pilot(TPilotTally& Tally, std::int32_t Width, std::int32_t Height, TRandom32& Random,
                      const TProposal& Proposal, const TBatchFraming& Framing);

    TBatchStats RenderEach(TCountTotals& Totals, std::span<TRandom32> Randoms, const TProposal& Proposal,
                           const TBatchFraming& Framing);
    TBatchStats PilotEach(TPilotTally& Tally, std::int32_t Width, std::int32_t Height,
                          std::span<TRandom32> Randoms, const TProposal& Proposal,
                          const TBatchFraming& Framing);

private:
    struct TWorkerBatch;

    template <class TArithmetic, class TSink>
    TBatchStats Run(TArithmetic, TRandom32& Random, const TProposal& Proposal, const TBatchFraming& Framing,
                    TSink& Sink);
    template <class TArithmetic, class TSink>
    TBatchStats RunEach(TArithmetic, std::span<TRandom32> Randoms, const TProposal& Proposal,
                        const TBatchFraming& Framing, TSink& Sink);

    TWorkerPool& FPool;
    std::vector<TOrbitCandidate> FCandidates;
    std::vector<std::uint32_t> FGridCells;
    // One batch for each worker, for RenderEach and PilotEach; their buffers are taken on first use.
    std::vector<std::unique_ptr<TWorkerBatch>> FWorkerBatches;
};

} // namespace solvane
