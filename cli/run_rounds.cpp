#include "run_rounds.h"

#include <chrono>

namespace solvane {
namespace {

// What the processes decide together between rounds.
constexpr unsigned InterruptFlag = 1, TimeUpFlag = 2, CheckpointFlag = 4;

double SecondsSince(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Brings every batch rendered so far into the root's totals.
void Gather(TProcessGroup& Group, TPosterRenderer& Renderer) {
    Renderer.Fold();
    Group.SumToRoot(Renderer.Totals());
    if (!Group.Root()) Renderer.Totals().Clear();
}

} // namespace

TRunResult RunInRounds(TProcessGroup& Group, TPosterRenderer& Renderer, const TRunLimits& Limits,
                       const TRunHooks& Hooks) {
    const auto Start = std::chrono::steady_clock::now();
    auto LastCheckpoint = Start;
    const std::uint64_t First = Renderer.Header().BatchesDone;
    const std::uint64_t End = Limits.Batches > UINT64_MAX - First ? UINT64_MAX : First + Limits.Batches;
    const std::uint64_t Size = std::uint64_t(Group.Size());
    const std::uint64_t Rank = std::uint64_t(Group.Rank());
    std::uint64_t Round = First; // the first batch of the round
    bool Interrupted = false;
    while (Round < End) {
        unsigned Flags = Hooks.StopRequested() ? InterruptFlag : 0;
        if (Group.Root()) {
            if (Limits.Seconds > 0 && SecondsSince(Start) >= Limits.Seconds) Flags |= TimeUpFlag;
            if (Limits.CheckpointSeconds > 0 && SecondsSince(LastCheckpoint) >= Limits.CheckpointSeconds)
                Flags |= CheckpointFlag;
        }
        Flags = Group.AnyOf(Flags);
        Interrupted = (Flags & InterruptFlag) != 0;
        if (Flags & (InterruptFlag | TimeUpFlag)) break; // the counts are saved at the end anyway
        if (Flags & CheckpointFlag) {
            Gather(Group, Renderer);
            if (Group.Root()) Hooks.Checkpoint();
            LastCheckpoint = std::chrono::steady_clock::now();
        }
        const std::uint64_t RoundEnd = End - Round > Size ? Round + Size : End;
        if (Round + Rank < RoundEnd) Renderer.RenderBatch(Round + Rank);
        Renderer.SetBatchesDone(RoundEnd);
        if (Group.Root()) Hooks.Rounded(RoundEnd - Round);
        Round = RoundEnd;
    }
    Gather(Group, Renderer);
    return {Round - First, Interrupted};
}

} // namespace solvane
