// The run in rounds on a clock the test moves: when checkpoints are saved, when --time ends the run, when a
// stop request ends it, and how a shared run sizes its rounds.
#include "cli/run/run_rounds.h"
#include "test_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace solvane {
namespace {

TRunModel SmallRun() {
    return test::SmallRun(24, 16, 50, 5);
}

// This process alone, as the program runs without a launcher.
class RunRounds : public ::testing::Test, protected test::TAloneProcess {
protected:
    TPosterRenderer Renderer{SmallRun(), TCountTotals(16, 24), 1};
    double Now = 1000; // seconds on the test's clock

    std::uint64_t BlueTotal() const {
        std::uint64_t Blue = 0;
        for (std::size_t I = 0; I < Renderer.Totals().Cells(); ++I)
            Blue += Renderer.Totals().Bits()[I].B;
        return Blue;
    }
};

// Each round (one batch, alone) takes a second. Checkpoints every 2 s come at 2 and 4 s, each with the totals
// of every batch done; --time 5.5 s ends the run at the first round that starts after it, at 6 s.
TEST_F(RunRounds, TheClockTimesCheckpointsAndTheEnd) {
    std::vector<std::uint64_t> Checkpoints;
    std::vector<std::uint64_t> CheckpointBlue;
    const TRunResult Result = RunInRounds(Group, Renderer, {UINT64_MAX, 5.5, 2},
                                          {[] { return false; },
                                           [&](std::uint64_t Done) {
                                               EXPECT_EQ(Done, 1u);
                                               Now += 1;
                                           },
                                           [&] {
                                               Checkpoints.push_back(Renderer.Run().BatchesDone);
                                               CheckpointBlue.push_back(BlueTotal());
                                           },
                                           {}},
                                          [&] { return Now; });
    EXPECT_EQ(Result.Batches, 6u);
    EXPECT_FALSE(Result.Interrupted);
    EXPECT_EQ(Renderer.Run().BatchesDone, 6u);
    EXPECT_EQ(Checkpoints, (std::vector<std::uint64_t>{2, 4}));
    ASSERT_EQ(CheckpointBlue.size(), 2u);
    EXPECT_GT(CheckpointBlue[0], 0u) << "a checkpoint holds the batches done";
    EXPECT_GT(CheckpointBlue[1], CheckpointBlue[0]);
    EXPECT_GT(BlueTotal(), CheckpointBlue[1]) << "the end gathers every batch";
}

// A run of so many batches ends after them, however little time has passed; a stop request ends it after
// the batch in progress.
TEST_F(RunRounds, BatchesOrAStopEndTheRun) {
    const TRunResult Counted =
        RunInRounds(Group, Renderer, {3, 3600, 60},
                    {[] { return false; }, [](std::uint64_t) {}, [] { FAIL(); }, {}}, [&] { return Now; });
    EXPECT_EQ(Counted.Batches, 3u);
    EXPECT_FALSE(Counted.Interrupted);

    int Rounds = 0;
    const TRunResult Stopped = RunInRounds(
        Group, Renderer, {100, 0, 0},
        {[&] { return Rounds == 2; }, [&](std::uint64_t) { ++Rounds; }, [] {}, {}}, [&] { return Now; });
    EXPECT_EQ(Stopped.Batches, 2u);
    EXPECT_TRUE(Stopped.Interrupted);
    EXPECT_EQ(Renderer.Run().BatchesDone, 5u);
}

// A shared run's rounds grow or shrink toward RoundSeconds (0.25 s), at most twofold from one round to the
// next, between 1 and MostRoundBatches batches.
TEST(RoundSchedule, SizesRoundsTowardAQuarterSecond) {
    const struct {
        std::uint64_t Batches;
        double Seconds;
        std::uint64_t Next;
    } Cases[] = {
        {8, 0.25, 8},                               // on time
        {8, 0.2, 10},                               // a little quick
        {8, 0.125, 16},                             // twice as quick
        {8, 0.01, 16},                              // far too quick: doubled only
        {8, 0, 16},                                 // too quick to measure
        {8, 0.5, 4},                                // twice as slow
        {8, 30, 4},                                 // far too slow: halved only
        {1, 30, 1},                                 // never below one batch
        {MostRoundBatches, 0.01, MostRoundBatches}, // never above the most
        {MostRoundBatches / 2 + 1, 0.1, MostRoundBatches},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(NextRoundBatches(Case.Batches, Case.Seconds), Case.Next)
            << Case.Batches << " batches in " << Case.Seconds << " s";
}

} // namespace
} // namespace solvane
