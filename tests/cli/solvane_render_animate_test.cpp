// solvane-render animate end to end, through the real program: a frame made alone from its printed command
// line is the frame of the sequence byte for byte (uniform and importance sampling, both precisions, a
// filter), a stopped sequence goes on to the frames of a straight run, and frames kept are checked.
#include "png_decode.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TResult;

// A zoom of five frames with a limit sweep, a filter from its middle key, and a pan of three more.
constexpr const char* Keys = "# zoom, then pan\n"
                             "key 0 region=-0.5,0,3.3 limit=200\n"
                             "key 4 region=-0.745,0.11,0.3 limit=800 channel=red=20:200 black=30\n"
                             "key 7 centre=-0.6,0.3\n";
constexpr int Frames = 8;

class SolvaneRenderAnimate : public test::TProgramRuns {
protected:
    void SetUp() override { std::ofstream(In("zoom.keys")) << Keys; }
    static std::vector<std::string> Program(const std::vector<std::string>& Args) {
        std::vector<std::string> Command{SOLVANE_RENDER};
        Command.insert(Command.end(), Args.begin(), Args.end());
        return Command;
    }
    // The animation of zoom.keys into Folder (under the test's folder) with Extra.
    std::vector<std::string> Animate(const std::string& Folder, const std::vector<std::string>& Extra,
                                     const std::string& Seed = "11") {
        fs::create_directories(In(Folder));
        std::vector<std::string> Args{"animate",
                                      In("zoom.keys"),
                                      "-o",
                                      In(Folder + "/f-%03d.png"),
                                      "--size",
                                      "32x24",
                                      "--landscape",
                                      "--seed",
                                      Seed,
                                      "--tone-window",
                                      "2"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        return Program(Args);
    }
    std::string Frame(const std::string& Folder, int F) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "/f-%03d.png", F);
        return In(Folder + Name);
    }
    void ExpectSameFrames(const std::string& A, const std::string& B) {
        for (int F = 0; F < Frames; ++F) {
            const std::string Picture = ReadFile(Frame(A, F));
            EXPECT_GT(Picture.size(), 100u) << F;
            EXPECT_EQ(ReadFile(Frame(B, F)), Picture) << "frame " << F;
        }
    }
};

// The words of a command line as CommandLineText writes it for plain arguments (the tests' paths are).
std::vector<std::string> Words(const std::string& Line) {
    std::istringstream In(Line);
    std::vector<std::string> Out;
    std::string Word;
    while (In >> Word)
        Out.push_back(Word);
    return Out;
}

class FramesAlone : public SolvaneRenderAnimate,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FramesAlone, AFrameMadeAloneFromItsCommandLineIsTheSequencesFrame) {
    std::vector<std::string> Options{"--samples", "300k", "-q"};
    Options.insert(Options.end(), GetParam().begin(), GetParam().end());
    const TResult Made = Run(Animate("seq", Options));
    ASSERT_EQ(Made.Status, 0) << Made.Err;
    for (const int F : {0, 2, 4, 7}) {
        std::vector<std::string> Print = Animate("seq", Options);
        Print.insert(Print.end(), {"--print-frame", std::to_string(F)});
        const TResult Printed = Run(Print);
        ASSERT_EQ(Printed.Status, 0) << Printed.Err;
        std::vector<std::string> Command = Words(Printed.Out);
        ASSERT_GE(Command.size(), 4u) << Printed.Out;
        ASSERT_EQ(Command[0], "solvane-render");
        ASSERT_EQ(Command[Command.size() - 2], "-o");
        EXPECT_EQ(Command.back(), Frame("seq", F));
        Command[0] = SOLVANE_RENDER;
        Command.back() = In("alone.png");
        Command.push_back("-q");
        const TResult Alone = Run(Command);
        ASSERT_EQ(Alone.Status, 0) << Alone.Err;
        EXPECT_EQ(ReadFile(In("alone.png")), ReadFile(Frame("seq", F)))
            << "frame " << F << ": " << Printed.Out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, FramesAlone,
    ::testing::Values(std::vector<std::string>{},
                      std::vector<std::string>{"--precision", "double", "--sampling", "importance", "--pilot",
                                               "4", "--depth", "16"}),
    [](const auto& Info) { return Info.index == 0 ? "ExtendedUniform" : "DoubleImportance16"; });

TEST_F(SolvaneRenderAnimate, AStoppedSequenceGoesOnToTheFramesOfAStraightRun) {
    const std::vector<std::string> Options{"--samples", "3M", "--threads", "1"};
    const TResult Straight = Run(Animate("straight", Options));
    ASSERT_EQ(Straight.Status, 0) << Straight.Err;

    const pid_t Pid = Start(Animate("stopped", Options));
    // Stopped once the third frame is rendered: frames written, frames rendered and not yet written (they
    // wait for the frames of their tone's window), and most likely a frame in progress.
    ASSERT_TRUE(test::AwaitUpTo([&] {
        const std::string Record = ReadFile(In("stopped/f-sequence.txt"));
        return Record.find("frame 2 ") != std::string::npos;
    }));
    kill(Pid, SIGINT);
    const TResult Stopped = Wait(Pid);
    ASSERT_EQ(Stopped.Status, 130) << Stopped.Err;
    EXPECT_NE(Stopped.Err.find("the same command goes on from there"), std::string::npos) << Stopped.Err;
    EXPECT_FALSE(fs::exists(Frame("stopped", Frames - 1)));

    const TResult Resumed = Run(Animate("stopped", Options));
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    EXPECT_EQ(Resumed.Err.find(std::to_string(Frames) + " frames, " + std::to_string(Frames) + " rendered"),
              std::string::npos)
        << "the frames of the first session are kept: " << Resumed.Err;
    ExpectSameFrames("straight", "stopped");
    EXPECT_EQ(ReadFile(In("stopped/f-sequence.txt")), ReadFile(In("straight/f-sequence.txt")));
    EXPECT_FALSE(fs::exists(In("stopped/f-003.fits"))) << "counts not asked for are removed once written";
}

// Rendered for a time, a frame's work is the batches it made: its command line gives them, and makes it
// again.
TEST_F(SolvaneRenderAnimate, AFrameRenderedForATimeIsMadeAgainFromItsBatches) {
    std::ofstream(In("short.keys")) << "key 0 region=-0.5,0,3.3 limit=200\nkey 1 width=1\n";
    const std::vector<std::string> Args{
        "animate", In("short.keys"), "-o", In("t/f-%d.png"), "--size", "32x24", "--seed",
        "5",       "--time",         "1s", "--threads",      "1",      "-q"};
    const TResult Made = Run(Program(Args));
    ASSERT_EQ(Made.Status, 0) << Made.Err;
    std::vector<std::string> Print = Program(Args);
    Print.insert(Print.end(), {"--print-frame", "1"});
    const TResult Printed = Run(Print);
    ASSERT_EQ(Printed.Status, 0) << Printed.Err;
    EXPECT_EQ(Printed.Out.find("--time"), std::string::npos) << Printed.Out;
    std::vector<std::string> Command = Words(Printed.Out);
    ASSERT_GE(Command.size(), 2u);
    Command[0] = SOLVANE_RENDER;
    Command.back() = In("alone.png");
    Command.push_back("-q");
    ASSERT_EQ(Run(Command).Status, 0);
    EXPECT_EQ(ReadFile(In("alone.png")), ReadFile(In("t/f-1.png")));
}

// With a window of none each frame keeps the levels its own percentiles give: the same pixels as the frame's
// counts toned by its percentiles (only the text, which names the levels, differs).
TEST_F(SolvaneRenderAnimate, AWindowOfNoneGivesEachFrameItsOwnPercentilesTone) {
    const TResult Made = Run(
        Animate("own", {"--samples", "300k", "--tone-window", "0", "--counts", In("own/f-%03d.fits"), "-q"}));
    ASSERT_EQ(Made.Status, 0) << Made.Err;
    for (const int F : {0, 4, 7}) {
        char Counts[32];
        std::snprintf(Counts, sizeof Counts, "own/f-%03d.fits", F);
        const std::string Own = In("own-" + std::to_string(F) + ".png");
        ASSERT_EQ(Run(Program({"tone", In(Counts), "-o", Own})).Status, 0);
        const std::string A = ReadFile(Own), B = ReadFile(Frame("own", F));
        const test::TDecoded Percentiles = test::Decode(std::vector<std::uint8_t>(A.begin(), A.end()));
        const test::TDecoded Levels = test::Decode(std::vector<std::uint8_t>(B.begin(), B.end()));
        ASSERT_TRUE(Percentiles.Ok && Levels.Ok);
        EXPECT_EQ(Levels.Samples, Percentiles.Samples) << "frame " << F;
        EXPECT_NE(Levels.Text.at("Comment").find("black level"), std::string::npos);
    }
}

TEST_F(SolvaneRenderAnimate, FramesKeptAreCheckedAndAnotherSequenceIsRefused) {
    const std::vector<std::string> Options{"--samples", "200k", "--counts", In("seq/f-%03d.fits")};
    ASSERT_EQ(Run(Animate("seq", Options)).Status, 0);
    const std::string Original = ReadFile(Frame("seq", 3));
    std::ofstream(Frame("seq", 3), std::ios::app) << "x";
    const TResult Again = Run(Animate("seq", Options));
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_NE(Again.Err.find("frame 3 is not on disk as recorded"), std::string::npos) << Again.Err;
    EXPECT_NE(Again.Err.find(std::to_string(Frames) + " frames, 1 rendered"), std::string::npos) << Again.Err;
    EXPECT_EQ(ReadFile(Frame("seq", 3)), Original);
    EXPECT_TRUE(fs::exists(In("seq/f-005.fits"))) << "the counts asked for are kept";

    const TResult Refused = Run(Animate("seq", Options, "12"));
    EXPECT_EQ(Refused.Status, 1);
    EXPECT_NE(Refused.Err.find("belong to another sequence"), std::string::npos) << Refused.Err;
}

TEST_F(SolvaneRenderAnimate, BeforeItsNeighboursAreRenderedAFramesToneIsNotKnown) {
    const TResult Printed = Run(Animate("none", {"--print-frame", "3", "--samples", "1M"}));
    ASSERT_EQ(Printed.Status, 0) << Printed.Err;
    EXPECT_NE(Printed.Out.find("--samples 1M"), std::string::npos) << Printed.Out;
    EXPECT_EQ(Printed.Out.find("--black-level"), std::string::npos) << Printed.Out;
    EXPECT_NE(Printed.Err.find("frames 1 to 5, not all rendered"), std::string::npos) << Printed.Err;
    const TResult Outside = Run(Animate("none", {"--print-frame", "8"}));
    EXPECT_EQ(Outside.Status, 2);
    EXPECT_NE(Outside.Err.find("frames 0 to 7, not 8"), std::string::npos) << Outside.Err;
}

TEST_F(SolvaneRenderAnimate, RefusesBadSequencesAndNames) {
    std::ofstream(In("bad.keys")) << "key 0 region=0,0,1\nkey 2 limit=many\n";
    const std::pair<std::vector<std::string>, const char*> Cases[] = {
        {{"animate", In("zoom.keys"), "-o", In("f.png")}, "one field for the frame number"},
        {{"animate", In("zoom.keys"), "-o", In("f%d.gif")}, "unknown picture format"},
        {{"animate", In("zoom.keys"), "-o", In("f%d.png"), "--samples", "1M", "--time", "2s"}, "not both"},
        {{"animate", In("bad.keys"), "-o", In("f%d.png")}, "line 2: limit must be a whole number"},
        {{"animate", In("missing.keys"), "-o", In("f%d.png")}, "cannot read the keyframe file"},
    };
    for (const auto& [Args, Message] : Cases) {
        const TResult Result = Run(Program(Args));
        EXPECT_NE(Result.Status, 0);
        EXPECT_NE(Result.Err.find(Message), std::string::npos) << Result.Err;
    }
}

} // namespace
} // namespace solvane
