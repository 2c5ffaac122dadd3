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

// Runs Settings.PilotBatches pilot batches of Seed as RunPilot does (one per worker at a time, the same
// tallies, the same proposal). When Grow is set and no candidate reached the region, the pilot goes on with
// the next pilot streams, its batches doubled, until something is found or the growth is used up; the
// proposal's settings then record the batches run, so that a resumed run (which does not grow) rebuilds
// it. Progress (when set) is called after each group of batches; when it returns false, EPilotStopped.
TPilotOutcome RunPilotStage(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                            std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing, bool Grow,
                            const TPilotProgress& Progress = {});

// The pilot stage of a run of Seed (RunPilotStage without growth or progress): Settings.PilotBatches batches
// of the uniform proposal drawn from PilotRandom(Seed, 0, 1, ...), tallied on a Width x Height map, and the
// proposal made from their scores (PilotScores). The batches run one per worker (PilotEach). The same on any
// number of workers and processes: a function of its arguments alone.
TProposal RunPilot(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                   std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing);

} // namespace solvane
