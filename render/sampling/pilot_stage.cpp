#include "render/sampling/pilot_stage.h"

#include "render/sampling/weighted_batch.h"

#include <algorithm>
#include <vector>

namespace solvane {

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
    std::int32_t Planned = Settings.PilotBatches;
    std::vector<TRandom32> Randoms;
    std::int32_t Batch = 0;
    const auto Reached = [&] {
        return std::any_of(Tally.Points.begin(), Tally.Points.end(), [](std::uint64_t P) { return P > 0; });
    };
    for (;;) {
        while (Batch < Planned) {
            // One batch per worker at a time (the tallies are sums, the same in any order).
            const std::int32_t Together = std::min(Pool.Workers(), Planned - Batch);
            Randoms.clear();
            for (std::int32_t I = 0; I < Together; ++I)
                Randoms.push_back(PilotRandom(Seed, std::uint64_t(Batch + I)));
            if (Together == 1)
                Batches.Pilot(Tally, Width, Height, Randoms[0], Uniform, Framing);
            else
                Batches.PilotEach(Tally, Width, Height, Randoms, Uniform, Framing);
            Batch += Together;
            if (Progress && !Progress(Batch, Planned)) throw EPilotStopped();
        }
        if (Planned >= Most || Reached()) break;
        Planned = std::min(Most, Planned * 2);
    }
    TImportanceSettings Ran = Settings;
    Ran.PilotBatches = Batch;
    return {TProposal(Ran, PilotScores(Tally)), Reached()};
}

TProposal RunPilot(TWorkerPool& Pool, std::uint64_t Seed, const TImportanceSettings& Settings,
                   std::int32_t Width, std::int32_t Height, const TBatchFraming& Framing) {
    return RunPilotStage(Pool, Seed, Settings, Width, Height, Framing, false).Proposal;
}

} // namespace solvane
