#pragma once

#include "cli/run/poster_renderer.h"
#include "cli/run/process_group.h"

#include <cstdint>
#include <functional>

namespace solvane {

// How long a run goes on and how often its counts are saved on the way.
struct TRunLimits {
    std::uint64_t Batches = 0;    // more batches to render; UINT64_MAX for no limit but the time
    double Seconds = 0;           // stop after this long (0: no time limit)
    double CheckpointSeconds = 0; // save the counts at this interval (0: only at the end)
};

// What a run asks of the program between rounds.
struct TRunHooks {
    std::function<bool()> StopRequested;        // on every process: asked to stop (Ctrl-C, SIGTERM)
    std::function<void(std::uint64_t)> Rounded; // on the root: this many more batches are done in all
    std::function<void()> Checkpoint;           // on the root: save the renderer's run and totals
    std::function<void()> Failed;               // alone, a batch failed: save the run and totals before it
};

// How a run ended.
struct TRunResult {
    std::uint64_t Batches = 0; // rendered by all processes together
    bool Interrupted = false;  // some process was asked to stop
};

// Renders more batches of the renderer's run with every process of Group, in rounds. A round starts at B, the
// first batch not yet done, and has K batches for each of the Size processes: process R renders batch numbers
// B + R, B + R + Size, ... B + R + (K - 1) * Size, and when the round is over every batch below B + K * Size
// is done (fewer in the last round, which ends where Limits.Batches ends). Between rounds the processes
// decide together whether to stop (any process was asked to, or the root's clock says the time is up),
// whether to save a checkpoint (the root's clock says so), and K for the next round. So the run always stops
// with exactly the batches 0 .. N-1 done, whatever the number of processes, and its counts are those of one
// process rendering the same batches: a checkpoint or a stopped run resumes exactly.
//
// Alone, a round is one batch per thread of the renderer (they are rendered at once), so a stop comes after
// the batches in progress. Shared, the root sizes rounds to
// last about RoundSeconds: every process waits at the end of a round for the slowest one, and a longer round
// evens out what a single batch's time varies (and what other programs on the machines take from it) at the
// price of a stop coming that much later.
//
// For a checkpoint, and at the end, every process folds its map into its totals and the totals are summed
// into the root's; the other processes then start again from zero, since the root now holds their part.
// Afterwards the root's renderer holds the totals of every batch of the run and the others' hold zeros.
//
// Clock gives the time in seconds (from any start, never going back): the steady clock unless a test sets the
// time itself.
//
// When a batch throws (memory runs out, say), the error comes out of here. Alone, the batch has counted
// nothing (TBatchPool::Plot leaves the map untouched), so the renderer first records the batches counted
// before it as done (TPosterRenderer::BatchesCounted; those of the round decided with it are dropped), folds
// them into its totals and hands them to Hooks.Failed to be saved; a run resumed from them goes on exactly.
// Shared, the other processes have counted batches of the round that cannot be told apart, so nothing is
// saved.
inline constexpr double RoundSeconds = 0.25;
double SteadySeconds();
TRunResult RunInRounds(TProcessGroup& Group, TPosterRenderer& Renderer, const TRunLimits& Limits,
                       const TRunHooks& Hooks, const std::function<double()>& Clock = SteadySeconds);

// The batches per process of the next round of a shared run, from the last round's Batches and Seconds: as
// many as last about RoundSeconds, but at most twice and at least half as many as the last round (so that
// one unusual round does not swing it), at least 1 and at most MostRoundBatches.
inline constexpr std::uint64_t MostRoundBatches = 4096;
std::uint64_t NextRoundBatches(std::uint64_t Batches, double Seconds);

} // namespace solvane
