// solvane-render's importance sampling through its binary, around the pilot stage: stopping it, its part in
// --time, a pilot that finds nothing, and a resumed run whose pilot finds another proposal.
#include "cli/formats/counts_file.h"
#include "render/counts/count_totals.h"

#include "program_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

using test::CountsOf;
using test::ReadFile;
using test::TResult;

class ImportanceRun : public test::TSolvaneRenderRuns {
protected:
    // A zoom whose pilot stage of Pilot batches takes far longer than a test (2^20 batches: hours).
    static std::vector<std::string> Zoom(const std::string& Pilot) {
        return {"--size",     "64x48",      "--limit",
                "5000",       "--seed",     "3",
                "--threads",  "2",          "--region=-0.745,0.11,0.0333",
                "--sampling", "importance", "--pilot",
                Pilot};
    }
};

// Ctrl-C and SIGTERM during the pilot stage: the stage says it runs, the signal is heard and said, the run
// ends with status 130 and writes nothing (it has rendered no batch).
class PilotStopped : public ImportanceRun, public ::testing::WithParamInterface<int> {};

TEST_P(PilotStopped, BySignalEndsTheRunAndSaysSo) {
    std::vector<std::string> Args = Zoom("1048576");
    Args.insert(Args.end(), {"--counts", In("run.fits"), "-o", In("run.png")});
    const pid_t Pid = Start(Args);
    const bool Said =
        test::AwaitUpTo([&] { return ReadFile(In("stderr.txt")).find("pilot stage") != std::string::npos; });
    kill(Pid, GetParam());
    const TResult Result = WaitForEnd(Pid);
    ASSERT_TRUE(Said) << Result.Err;
    EXPECT_EQ(Result.Status, 130) << Result.Err;
    EXPECT_NE(Result.Err.find("stopping the pilot stage"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find("stopped in the pilot stage, before any batch of the run: nothing written"),
              std::string::npos)
        << Result.Err;
    EXPECT_FALSE(fs::exists(In("run.fits")));
    EXPECT_FALSE(fs::exists(In("run.png")));
}

INSTANTIATE_TEST_SUITE_P(Signals, PilotStopped, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& Info) { return Info.param == SIGINT ? "Interrupt" : "Terminate"; });

// --time counts the pilot stage: a pilot far longer than the time is stopped when the time is up, and the
// run fails saying so, writing nothing.
TEST_F(ImportanceRun, TimeIncludesThePilotStage) {
    std::vector<std::string> Args = Zoom("1048576");
    Args.insert(Args.end(), {"--time", "1s", "--counts", In("run.fits")});
    const TResult Result = WaitForEnd(Start(Args));
    EXPECT_EQ(Result.Status, 1) << Result.Err;
    EXPECT_NE(Result.Err.find("the time (--time 0:01) ran out in the pilot stage"), std::string::npos)
        << Result.Err;
    EXPECT_FALSE(fs::exists(In("run.fits")));
}

// A pilot that finds no candidate reaching the region is grown, and says when even that found nothing; the
// counts file records the batches the grown pilot ran, and a resumed run rebuilds the same (uniform)
// proposal from them: the resumed counts are those of one run.
TEST_F(ImportanceRun, PilotThatFindsNothingIsGrownAndSaysSo) {
    const std::vector<std::string> Narrow{"--size",     "32x24",      "--limit",
                                          "300",        "--seed",     "5",
                                          "--threads",  "2",          "--region=-1.75,0,1e-9",
                                          "--sampling", "importance", "--pilot",
                                          "1"};
    std::vector<std::string> Args = Narrow;
    Args.insert(Args.end(), {"--samples", "300k", "--counts", In("straight.fits")});
    const TResult Result = Run(Args);
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("the pilot stage found no candidate reaching the region in 16 batches (grown "
                              "from the 1 asked for)"),
              std::string::npos)
        << Result.Err;
    EXPECT_NE(Result.Err.find("the run samples uniformly"), std::string::npos) << Result.Err;
    TCountsHeader Header;
    const std::vector<std::uint64_t> Straight = CountsOf(In("straight.fits"), &Header);
    EXPECT_EQ(Header.Sampling.Importance.PilotBatches, 16);

    Args = Narrow;
    Args.insert(Args.end(), {"--samples", "100k", "--counts", In("part.fits"), "-q"});
    ASSERT_EQ(Run(Args).Status, 0);
    const TResult Resumed = Run({"--resume", In("part.fits"), "--samples", "200k", "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    EXPECT_EQ(CountsOf(In("part.fits")), Straight);
}

// A resumed run whose pilot finds another proposal than its file records is refused, naming the file and
// the keyword, and the file is left as it was.
TEST_F(ImportanceRun, AnotherProposalIsRefusedNamingTheFileAndTheKeyword) {
    std::vector<std::string> Args = Zoom("2");
    Args.insert(Args.end(), {"--samples", "100k", "--counts", In("run.fits"), "-q"});
    ASSERT_EQ(Run(Args).Status, 0);
    TCountsHeader Header;
    TCountTotals Totals = ReadCountsFile(In("run.fits"), Header);
    Header.Sampling.Fingerprint ^= 1;
    SaveCountsFile(In("run.fits"), Header, Totals);
    const std::string Before = ReadFile(In("run.fits"));
    const TResult Result = Run({"--resume", In("run.fits"), "--samples", "100k", "-q"});
    EXPECT_EQ(Result.Status, 1) << Result.Err;
    EXPECT_NE(
        Result.Err.find("cannot resume \"" + In("run.fits") + "\": the pilot stage found another proposal"),
        std::string::npos)
        << Result.Err;
    EXPECT_NE(Result.Err.find("(PROPSUM "), std::string::npos) << Result.Err;
    EXPECT_EQ(ReadFile(In("run.fits")), Before);
}

} // namespace
} // namespace solvane
