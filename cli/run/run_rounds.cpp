#include "cli/run/run_rounds.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace solvane {
namespace {

// Brings every batch rendered so far into the root's totals.
void Gather(TProcessGroup& Group, TPosterRenderer& Renderer) {
    Renderer.Fold();
    Group.SumToRoot(Renderer.Totals());
    if (!Group.Root()) Renderer.Totals().Clear();
}

// What the processes decide together between rounds: each entry is the greatest any process gives, so a flag
// is set when any process sets it, and the round size is the root's (the others give 0).
enum TDecision { DecideInterrupt, DecideTimeUp, DecideCheckpoint, DecideRoundBatches, Decisions };

// Alone: renders batches First .. End - 1; when one throws, saves those counted before it and lets the error
// go on.
void RenderAlone(TPosterRenderer& Renderer, std::uint64_t First, std::uint64_t End, const TRunHooks& Hooks) {
    try {
        Renderer.RenderBatches(First, End - First);
    } catch (const std::exception& Error) {
        Renderer.SetBatchesDone(First + Renderer.BatchesCounted());
        try {
            Renderer.Fold();
            if (Hooks.Failed) Hooks.Failed();
        } catch (const std::exception& Saving) {
            throw std::runtime_error(
                std::string(Error.what()) +
                "; the counts of the batches before could not be saved either: " + Saving.what());
        }
        throw;
    }
}

} // namespace

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A round of MostRoundBatches batches is long at any limit.
std::uint64_t NextRoundBatches(std::uint64_t Batches, double Seconds) {
    const double Wanted = Seconds > 0 ? double(Batches) * RoundSeconds / Seconds : 2.0 * double(Batches);
    const double Bounded = std::clamp(Wanted, double(Batches) / 2, double(Batches) * 2);
    return std::clamp<std::uint64_t>(std::uint64_t(std::llround(Bounded)), 1, MostRoundBatches);
}

TRunResult RunInRounds(TProcessGroup& Group, TPosterRenderer& Renderer, const TRunLimits& Limits,
                       const TRunHooks& Hooks, const std::function<double()>& Clock) {
    const double Start = Clock();
    auto LastCheckpoint = Start;
    const std::uint64_t First = Renderer.Run().BatchesDone;
    const std::uint64_t End = Limits.Batches > UINT64_MAX - First ? UINT64_MAX : First + Limits.Batches;
    const std::uint64_t Size = std::uint64_t(Group.Size());
    const std::uint64_t Rank = std::uint64_t(Group.Rank());
    std::uint64_t Round = First; // the first batch of the round
    // Batches per process in the round (the root's choice): at first one for each of the root's threads.
    std::uint64_t RoundBatches = std::uint64_t(Renderer.Threads());
    bool Interrupted = false;
    while (Round < End) {
        double RoundStart = Clock();
        std::array<std::uint64_t, Decisions> Decision = {};
        Decision[DecideInterrupt] = Hooks.StopRequested();
        if (Group.Root()) {
            Decision[DecideTimeUp] = Limits.Seconds > 0 && Clock() - Start >= Limits.Seconds;
            Decision[DecideCheckpoint] =
                Limits.CheckpointSeconds > 0 && Clock() - LastCheckpoint >= Limits.CheckpointSeconds;
            Decision[DecideRoundBatches] = RoundBatches;
        }
        Group.Greatest(Decision.data(), int(Decision.size()));
        Interrupted = Decision[DecideInterrupt] != 0;
        if (Decision[DecideInterrupt] || Decision[DecideTimeUp])
            break; // the counts are saved at the end anyway
        if (Decision[DecideCheckpoint]) {
            Gather(Group, Renderer);
            if (Group.Root()) Hooks.Checkpoint();
            LastCheckpoint = RoundStart = Clock(); // the round's size is for rendering alone
        }
        RoundBatches = Decision[DecideRoundBatches];
        const std::uint64_t Batches = RoundBatches * Size;
        const std::uint64_t RoundEnd = End - Round > Batches ? Round + Batches : End;
        if (Size == 1)
            RenderAlone(Renderer, Round, RoundEnd, Hooks);
        else if (Round + Rank < RoundEnd)
            Renderer.RenderBatches(Round + Rank, (RoundEnd - Round - Rank + Size - 1) / Size, Size);
        Renderer.SetBatchesDone(RoundEnd);
        if (Group.Root()) {
            Hooks.Rounded(RoundEnd - Round);
            if (Size > 1) RoundBatches = NextRoundBatches(RoundBatches, Clock() - RoundStart);
        }
        Round = RoundEnd;
    }
    Gather(Group, Renderer);
    return {Round - First, Interrupted};
}

} // namespace solvane
