#pragma once

// The batches of a run in its sampling mode, counted into the run's 64-bit totals: the one place that turns
// a TSamplingMode into code (MakeBatchRunner).

#include "render/batch/batch_pooled.h"
#include "render/core/batch_framing.h"
#include "render/core/batch_rules.h"
#include "render/counts/count_map.h"
#include "render/counts/count_totals.h"
#include "render/sampling/importance_sampling.h"
#include "render/sampling/pilot_stage.h"
#include "render/sampling/sampling_mode.h"
#include "render/sampling/weighted_batch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace solvane {

// The most orbit points the 32-bit map may take between folds: then no counter can wrap.
inline constexpr std::uint64_t MostMapPoints = 0xFFFFFFFF;

// Renders numbered batches, batch B drawn from BatchRandom(Seed, B), into the totals it was made with, so
// that the counts depend only on the seed and the batches rendered, never on the number of workers.
class TBatchRunner {
public:
    virtual ~TBatchRunner() = default;

    // Renders the Count batches First, First + Stride, ... First + (Count - 1) * Stride (Stride >= 1), with
    // the counts of rendering them one after another: up to one batch per worker at once, each worker
    // drawing and deciding a whole batch on its own stream, then all of them counting together; a lone batch
    // is spread over every worker. When a batch fails, the error comes out and BatchesCounted() says how many
    // of the batches, from First on, are counted: every batch before the failed one may or may not be, but
    // those counted always come first. A std::bad_alloc is the memory for the batches' orbit points.
    virtual TBatchStats RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) = 0;
    // The batches of the last RenderBatches counted, from its first on.
    std::uint64_t BatchesCounted() const noexcept { return FBatchesCounted; }

    // Folds whatever is counted but not yet in the totals into them.
    virtual void Fold() = 0;
    // The 32-bit counts not yet folded into the totals (empty when batches count into the totals directly).
    virtual const TRGBCardinalMap& Map() const noexcept = 0;
    // The proposal the batches are drawn from (its settings record the pilot batches run, its fingerprint
    // identifies it); none when uniform.
    virtual const TProposal* Proposal() const noexcept = 0;
    // Importance sampling: whether the pilot stage found candidates that reach the region (else the batches
    // are drawn from the uniform proposal, their counts still weighted). True for uniform sampling.
    virtual bool PilotFound() const noexcept { return true; }
    // What grows with the batches' orbit points, for a message when their memory runs out ("" or a
    // parenthesis that starts with a space).
    virtual std::string WhatGrows() const = 0;

protected:
    std::uint64_t FBatchesCounted = 0;
};

// The runner of Sampling.Mode for a run of Seed in Framing, on the workers of Pool, counting into Totals
// (both kept by reference; Totals has the size of the framing's map):
// - uniform: each batch is decided by the pool and counted into a 32-bit map, which is folded into the
//   totals before the points plotted since the last fold could pass FoldBound (1 .. MostMapPoints, else
//   std::invalid_argument; a batch adds at most PointsToPlot to any one counter, so no counter can pass it
//   either). Memory: the map's 12 bytes a cell (std::bad_alloc here).
// - importance: the pilot stage runs here (RunPilotStage, from Seed and Sampling.Importance, so the same on
//   every process and on resume; grown when it finds nothing, for a new run only: one whose Sampling has no
//   fingerprint yet), reporting to Pilot (which may stop it: EPilotStopped); batches are then drawn through
//   its proposal and their weights counted straight into the totals with 64-bit adds (no 32-bit map: weights
//   would fill it after a few batches), in units of 2^-UnitBits of a uniformly drawn candidate.
// - trapped orbits (Framing.Orbits, uniform sampling only: std::invalid_argument with importance sampling,
//   whose proposal follows the escaping orbits, and with an orbit filter): the trapped-orbit batches
//   (RenderTrappedBatches), counted straight into the totals with 64-bit adds.
std::unique_ptr<TBatchRunner> MakeBatchRunner(const TSampling& Sampling, std::uint64_t Seed,
                                              const TBatchFraming& Framing, TBatchPool& Pool,
                                              TCountTotals& Totals, std::uint64_t FoldBound = MostMapPoints,
                                              const TPilotProgress& Pilot = {});

} // namespace solvane
