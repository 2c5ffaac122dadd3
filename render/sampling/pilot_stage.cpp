#include "render/sampling/pilot_stage.h"

#include "render/sampling/weighted_batch.h"

#include <algorithm>
#include <vector>

namespace solvane {

std::vector<double> PilotRoundScores(const std::vector<double>& Scores, std::int32_t GridBits) {
    const std::int32_t Shift = std::max(GridBits - PilotRoundGridBits, 0);
    const std::uint32_t Side = std::uint32_t{1} << GridBits;
    const std::uint32_t Blocks = std::uint32_t{1} << (GridBits - Shift);
    const auto BlockOf = [&](std::uint32_t G) {
        return ((G % Side) >> Shift) + ((G / Side) >> Shift) * Blocks;
    };
    std::vector<double> Sums(std::size_t{Blocks} * Blocks, 0.0);
    for (std::uint32_t G = 0; G < Scores.size(); ++G)
        Sums[BlockOf(G)] += Scores[G];
    const double PerBlock = double(std::uint64_t{1} << (2 * Shift));
    std::vector<double> Spread(Scores.size());
    for (std::uint32_t G = 0; G < Scores.size(); ++G)
        Spread[G] = Sums[BlockOf(G)] / PerBlock;
    return Spread;
}

std::int32_t PilotRoundBatches(std::int32_t PilotBatches) noexcept {
    return std::max(PilotBatches / PilotRoundShrink, 1);
}

TPilotOutcome RunPilotStage(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                            std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing, bool Grow,
                            const TPilotProgress& Progress) {
    const TProposal Uniform(Settings);
    const std::vector<std::uint64_t> Zeros(Uniform.Cells(), 0);
    TPilotTally Tally{Zeros, Zeros};
    TWeightedBatchPool Batches(Pool);
    constexpr std::int32_t MostPilotBatches = 1 << 20;
    const std::int32_t Most =
        Grow
            ? std::min<std::int64_t>(MostPilotBatches, std::int64_t(Settings.PilotBatches) << PilotGrowthBits)
            : Settings.PilotBatches;
    const auto Later = [&](std::int32_t First) {
        return std::int32_t(Settings.PilotRounds - 1) * PilotRoundBatches(First);
    };
    std::int32_t Planned = Settings.PilotBatches;
    std::int32_t Done = 0; // batches of every round so far, for the progress
    std::vector<TRandom32> Randoms;
    // Runs batches Batch .. Count - 1 of round Round, drawn from Proposal.
    const auto RunRound = [&](std::int32_t Round, std::int32_t& Batch, std::int32_t Count,
                              const TProposal& Proposal) {
        while (Batch < Count) {
            // One batch per worker at a time (the tallies are sums, the same in any order).
            const std::int32_t Together = std::min(Pool.Workers(), Count - Batch);
            Randoms.clear();
            for (std::int32_t I = 0; I < Together; ++I)
                Randoms.push_back(PilotRandom(Seed, (std::uint64_t(Round) << 20) + std::uint64_t(Batch + I)));
            if (Together == 1)
                Batches.Pilot(Tally, Width, Height, Randoms[0], Proposal, Framing);
            else
                Batches.PilotEach(Tally, Width, Height, Randoms, Proposal, Framing);
            Batch += Together;
            Done += Together;
            if (Progress && !Progress(Done, Planned + Later(Planned))) throw EPilotStopped();
        }
    };
    const auto Reached = [&] {
        return std::any_of(Tally.Points.begin(), Tally.Points.end(), [](std::uint64_t P) { return P > 0; });
    };
    std::int32_t Batch = 0;
    for (;;) {
        RunRound(0, Batch, Planned, Uniform);
        if (Planned >= Most || Reached()) break;
        Planned = std::min(Most, Planned * 2);
    }
    TImportanceSettings Ran = Settings;
    Ran.PilotBatches = Batch;
    if (!Reached()) return {TProposal(Ran), false};
    // Each later round draws from the proposal of all the rounds before it, which only the pilot's own
    // streams fix: the run's batches stay independent of it.
    for (std::int32_t Round = 1; Round < Settings.PilotRounds; ++Round) {
        const TProposal Before(Ran, PilotRoundScores(PilotScores(Tally), Ran.GridBits));
        std::int32_t RoundBatch = 0;
        RunRound(Round, RoundBatch, PilotRoundBatches(Ran.PilotBatches), Before);
    }
    return {TProposal(Ran, PilotScores(Tally)), true};
}

TProposal RunPilot(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                   std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing) {
    return RunPilotStage(Pool, Seed, Settings, Width, Height, Framing, false).Proposal;
}

} // namespace solvane
