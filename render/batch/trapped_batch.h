#pragma once

// The anti picture's batches: the points of the orbits that do not escape within their limits. Internal to
// the renderer library, beside the uniform pool (render/sampling/batch_runner.cpp runs them).

#include "render/core/batch_framing.h"
#include "render/core/batch_rules.h"
#include "render/counts/count_totals.h"
#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <cstdint>
#include <span>
#include <vector>

namespace solvane {

// A candidate of a trapped-orbit batch: c and its drawn limit.
struct TTrappedCandidate {
    double Re;
    double Im;
    std::int32_t Limit;
};

// Draws a batch of BatchSize candidates from Random as the escaping batches draw theirs (r1, r2, then a limit
// in [0, MaxIterations)), but without the rejection tests: the period-2 disc and the main cardioid are where
// most trapped orbits start, so every candidate keeps its c and draws a limit. Needs MaxIterations >= 1.
void DrawTrappedCandidates(TRandomSource& Random, std::int32_t MaxIterations,
                           std::vector<TTrappedCandidate>& Candidates);

// The straightforward reference of a trapped-orbit batch: draws as DrawTrappedCandidates, iterates every
// candidate to its limit L (TArithmetic::Iterate of the framing's precision: every point, no cycle
// detection) and, when the orbit does not escape within its max(L, 1) steps, counts its points 0 .. L-1 into
// the cells they fall on through the framing's mapping: blue every point, green and red the first ones by
// the thresholds of batch_rules.h with L in place of the escape step (UsualEnds(MaxIterations, L)). Escaping
// orbits count nothing. Counts into Totals with 64-bit adds.
TBatchStats ComputeTrappedBatchReference(TCountTotals& Totals, TRandomSource& Random,
                                         const TBatchFraming& Framing);

// The same counts as ComputeTrappedBatchReference for each stream of Randoms, without iterating a trapped
// orbit to its limit: the orbit pass of the framing's precision decides which orbits escape (exact cycle
// detection), and each trapped orbit is replayed once more with a cycle detection of its own until its
// state repeats. The state after step b equal to the state after an earlier step a means points a, a + 1,
// ... repeat with period b - a forever: points 0 .. a-1 are counted once, and each point a + m of the cycle
// (0 <= m < b - a) as many times as the indices a + m, a + m + (b - a), ... below the channel's end, a whole
// number computed at once. An orbit whose state never repeats within its limit is counted point by point.
// The batches are drawn one per worker, then their orbits are run and counted by every worker in chunks,
// straight into Totals with 64-bit atomic adds (sums, so the order does not matter: the counts are the
// same for any number of workers). The statistics are the reference's, but for the orbit steps: every step
// run, those of the orbit pass and those of the count. The framing's filter must be the default one
// (std::invalid_argument otherwise). Only the candidates' lists allocate, before anything is counted: a
// std::bad_alloc leaves Totals untouched.
TBatchStats RenderTrappedBatches(TWorkerPool& Pool, std::span<TRandom32> Randoms,
                                 const TBatchFraming& Framing, TCountTotals& Totals);

} // namespace solvane
