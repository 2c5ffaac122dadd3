#pragma once

// The pilot stage of an importance-sampled run as a program runs it: the pilot batches (RunPilot's, from the
// same streams), with progress reported and a stop honoured between groups of batches, and a pilot that finds
// nothing in the region grown, for a new run, before the run falls back on the uniform proposal.

#include "render/core/batch_framing.h"
#include "render/sampling/importance_sampling.h"
#include "render/system/worker_pool.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace solvane {

// Thrown by RunPilotStage when its progress callback asks it to stop.
class EPilotStopped : public std::runtime_error {
public:
    EPilotStopped() : std::runtime_error("the pilot stage was stopped") {}
};

// Called after each group of pilot batches with the batches done and those planned so far (the plan grows
// when the pilot is grown); returns whether to go on.
using TPilotProgress = std::function<bool(std::int32_t Done, std::int32_t Planned)>;

// What the pilot stage found: the proposal (its settings record the pilot batches run), and whether any
// candidate reached the region (else the proposal is the uniform one).
struct TPilotOutcome {
    TProposal Proposal;
    bool Found = false;
};

// The most times a pilot that found nothing is grown: its batches doubled each time, up to 2^PilotGrowthBits
// times those asked for (and at most 2^20 batches).
inline constexpr std::int32_t PilotGrowthBits = 4;

// Later rounds of a pilot whose first round ran PilotBatches batches run PilotBatches / PilotRoundShrink
// batches each (at least one): drawn where the region's candidates lie, each finds far more than a uniform
// batch, and costs more.
inline constexpr std::int32_t PilotRoundShrink = 8;
std::int32_t PilotRoundBatches(std::int32_t PilotBatches) noexcept;

// Later rounds draw from the scores so far spread evenly over the blocks of a grid 2^PilotRoundGridBits
// across: so that they look around the cells found before, where more of the region's candidates lie.
inline constexpr std::int32_t PilotRoundGridBits = 7;

// The scores a later round draws from: Scores (one per cell of a grid 2^GridBits across, g = x + y
// 2^GridBits) spread evenly over the blocks of the grid 2^PilotRoundGridBits across, each cell given the mean
// of its block's scores (summed in cell order; on a grid no finer than that one, Scores themselves).
std::vector<double> PilotRoundScores(const std::vector<double>& Scores, std::int32_t GridBits);

// Runs the pilot of Seed as RunPilot does (one batch per worker at a time, the same tallies, the same
// proposal): a first round of Settings.PilotBatches batches of the uniform proposal from the streams
// PilotRandom(Seed, 0, 1, ...); then, while any candidate reached the region, Settings.PilotRounds - 1 later
// rounds, round r of PilotRoundBatches batches from PilotRandom(Seed, r 2^20 + 0, 1, ...) drawn from the
// proposal of the tallies of every round before it; the proposal is that of all the rounds' tallies
// (PilotScores). When Grow is set and no candidate of the first round reached the region, the first round
// goes on with the next pilot streams, its batches doubled, until something is found or the growth is used
// up; the proposal's settings then record the first round's batches, so that a resumed run (which does not
// grow) rebuilds it. Without any candidate in the region, no later round runs and the proposal is the
// uniform one. Progress (when set) is called after each group of batches, with the batches of all rounds;
// when it returns false, EPilotStopped.
TPilotOutcome RunPilotStage(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                            std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing, bool Grow,
                            const TPilotProgress& Progress = {});

// The pilot stage of a run of Seed (RunPilotStage without growth or progress): its rounds tallied on a
// Width x Height map, and the proposal made from their scores (PilotScores). The batches run one per worker
// (PilotEach). The same on any number of workers and processes: a function of its arguments alone.
TProposal RunPilot(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                   std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing);

} // namespace solvane
