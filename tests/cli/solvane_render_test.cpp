// solvane-render end to end, through the real program: reproducibility, threads, resume, merge, re-tone, the
// picture files, Ctrl-C, and bad input.
#include "cli/formats/counts_file.h"
#include "cli/run/poster_renderer.h"
#include "files/leftover_files.h"
#include "render/batch/reference.h"
#include "render/core/orbit.h"
#include "render/core/picture_orientation.h"
#include "render/draws/random.h"

#include "file_size_limit.h"
#include "png_decode.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace solvane {
namespace {

namespace fs = std::filesystem;

using test::CountsOf;
using test::ReadFile;
using test::TResult;

// The program's runs in a test's folder: Args are the program's arguments.
class SolvaneRender : public test::TSolvaneRenderRuns {
protected:
    // Renders with the common small settings plus Extra; expects success.
    void Render(const std::vector<std::string>& Extra) {
        std::vector<std::string> Args{"--size", "64x48",     "--limit", "300", "--seed",
                                      "7",      "--samples", "1M",      "-q"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        const TResult Result = Run(Args);
        ASSERT_EQ(Result.Status, 0) << Result.Err;
    }
};

TEST_F(SolvaneRender, SameSeedGivesTheSameBytesWhateverTheThreads) {
    Render({"--threads", "1", "-o", In("a.png"), "--counts", In("a.fits")});
    Render({"--threads", "1", "-o", In("b.png"), "--counts", In("b.fits")});
    Render({"--threads", "2", "-o", In("c.png"), "--counts", In("c.fits")});
    Render({"--threads", "3", "-o", In("d.png"), "--counts", In("d.fits")});
    const std::string Picture = ReadFile(In("a.png"));
    ASSERT_GT(Picture.size(), 100u);
    const std::vector<std::uint64_t> Counts = CountsOf(In("a.fits"));
    for (const char* Name : {"b", "c", "d"}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(ReadFile(In(std::string(Name) + ".png")), Picture);
        EXPECT_EQ(CountsOf(In(std::string(Name) + ".fits")), Counts);
    }
    Render({"--seed", "8", "-o", In("other.png")});
    EXPECT_NE(ReadFile(In("other.png")), Picture) << "another seed gives another picture";
}

// Six batches, then four more from the counts file, equal ten straight: counts, batches done and picture.
TEST_F(SolvaneRender, ResumeContinuesExactlyWhereTheRunStopped) {
    Render({"--samples", "600000", "--counts", In("part.fits")});
    const TResult Resumed =
        Run({"--resume", In("part.fits"), "--samples", "400000", "-o", In("resumed.png"), "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    Render({"--samples", "1000000", "--counts", In("straight.fits"), "-o", In("straight.png")});
    TCountsHeader ResumedHeader, StraightHeader;
    EXPECT_EQ(CountsOf(In("part.fits"), &ResumedHeader), CountsOf(In("straight.fits"), &StraightHeader));
    EXPECT_EQ(BatchesIn(ResumedHeader), 10u);
    EXPECT_EQ(ResumedHeader, StraightHeader);
    EXPECT_EQ(ReadFile(In("resumed.png")), ReadFile(In("straight.png")));
}

// In double precision too: seven batches (no multiple of two, three or eight) give the same counts on 1, 2, 3
// and 8 threads, and four on three threads resumed for three more on two threads end as the seven straight.
TEST_F(SolvaneRender, DoubleRunsGiveTheSameCountsOnAnyThreadsAndAcrossResume) {
    const std::vector<std::string> Double{"--precision", "double", "--limit", "5000"};
    auto With = [&](std::vector<std::string> Args) {
        Args.insert(Args.end(), Double.begin(), Double.end());
        return Args;
    };
    Render(With({"--samples", "700000", "--threads", "1", "--counts", In("t1.fits")}));
    const std::vector<std::uint64_t> Counts = CountsOf(In("t1.fits"));
    for (const char* Threads : {"2", "3", "8"}) {
        SCOPED_TRACE(Threads);
        const std::string Name = In(std::string("t") + Threads + ".fits");
        Render(With({"--samples", "700000", "--threads", Threads, "--counts", Name}));
        EXPECT_EQ(CountsOf(Name), Counts);
    }
    Render(With({"--samples", "400000", "--threads", "3", "--counts", In("part.fits")}));
    const TResult Resumed = Run({"--resume", In("part.fits"), "--samples", "300000", "--threads", "2", "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    TCountsHeader Header;
    EXPECT_EQ(CountsOf(In("part.fits"), &Header), Counts);
    EXPECT_EQ(BatchesIn(Header), 7u);
}

TEST_F(SolvaneRender, MergeSumsTheRunsCellByCell) {
    Render({"--seed", "1", "--counts", In("one.fits")});
    Render({"--seed", "2", "--samples", "300k", "--counts", In("two.fits")});
    const TResult Merged =
        Run({"merge", In("one.fits"), In("two.fits"), "--counts", In("sum.fits"), "-o", In("sum.png")});
    ASSERT_EQ(Merged.Status, 0) << Merged.Err;
    EXPECT_NE(Merged.Err.find("merged 2 files, 2 runs, 13 batches in all; wrote " + In("sum.fits") + ", " +
                              In("sum.png")),
              std::string::npos)
        << Merged.Err;
    const std::vector<std::uint64_t> One = CountsOf(In("one.fits")), Two = CountsOf(In("two.fits"));
    TCountsHeader Header;
    const std::vector<std::uint64_t> Sum = CountsOf(In("sum.fits"), &Header);
    ASSERT_EQ(Sum.size(), One.size());
    for (std::size_t I = 0; I < Sum.size(); ++I)
        ASSERT_EQ(Sum[I], One[I] + Two[I]) << "counter " << I;
    EXPECT_EQ(BatchesIn(Header), 13u);
}

// Importance sampling on a zoomed region, from a pilot of three rounds with a halo of two boxes: the same
// bytes on 1, 2 and 3 threads;
// six batches resumed with four more equal ten straight (the pilot and its rounds rebuilt from the seed on
// resume); a version 3 file whose counts are in
// the weight unit; merged with another seed's run but refused beside uniform counts, which are in another
// unit; toned like the counts it estimates.
TEST_F(SolvaneRender, ImportanceSamplingIsExactAndReproducible) {
    const std::vector<std::string> Zoom{"--region=-0.745,0.11,0.333",
                                        "--sampling",
                                        "importance",
                                        "--pilot",
                                        "2",
                                        "--pilot-rounds",
                                        "3",
                                        "--pilot-halo",
                                        "2"};
    const auto With = [&Zoom](std::vector<std::string> Args) {
        Args.insert(Args.end(), Zoom.begin(), Zoom.end());
        return Args;
    };
    Render(With({"--threads", "1", "-o", In("a.png"), "--counts", In("a.fits")}));
    Render(With({"--threads", "2", "-o", In("b.png"), "--counts", In("b.fits")}));
    Render(With({"--threads", "3", "-o", In("c.png"), "--counts", In("c.fits")}));
    TCountsHeader Header;
    const std::vector<std::uint64_t> Counts = CountsOf(In("a.fits"), &Header);
    EXPECT_TRUE(Header.Sampling.Weighted());
    EXPECT_NE(Header.Sampling.Fingerprint, 0u);
    EXPECT_EQ(Header.Sampling.Importance.PilotBatches, 2);
    EXPECT_EQ(Header.Sampling.Importance.PilotRounds, 3);
    EXPECT_EQ(Header.Sampling.Importance.PilotHalo, 2);
    for (const char* Name : {"b", "c"}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(CountsOf(In(std::string(Name) + ".fits")), Counts);
        EXPECT_EQ(ReadFile(In(std::string(Name) + ".png")), ReadFile(In("a.png")));
    }
    // Whole candidates would count at most a few points a cell here; the weights make them counts of units.
    EXPECT_GT(*std::max_element(Counts.begin(), Counts.end()), std::uint64_t{1} << 16);

    Render(With({"--samples", "600000", "--counts", In("part.fits")}));
    const TResult Resumed =
        Run({"--resume", In("part.fits"), "--samples", "400000", "-o", In("resumed.png"), "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    TCountsHeader ResumedHeader;
    EXPECT_EQ(CountsOf(In("part.fits"), &ResumedHeader), Counts);
    EXPECT_EQ(ResumedHeader, Header);
    EXPECT_EQ(ReadFile(In("resumed.png")), ReadFile(In("a.png")));

    Render(With({"--seed", "8", "--samples", "300k", "--counts", In("other.fits")}));
    const TResult Merged = Run({"merge", In("a.fits"), In("other.fits"), "--counts", In("sum.fits"), "-q"});
    ASSERT_EQ(Merged.Status, 0) << Merged.Err;
    const std::vector<std::uint64_t> Other = CountsOf(In("other.fits")), Sum = CountsOf(In("sum.fits"));
    ASSERT_EQ(Sum.size(), Counts.size());
    for (std::size_t I = 0; I < Sum.size(); ++I)
        ASSERT_EQ(Sum[I], Counts[I] + Other[I]) << "counter " << I;

    Render({"--region=-0.745,0.11,0.333", "--seed", "9", "--counts", In("uniform.fits")});
    const TResult Refused =
        Run({"merge", In("a.fits"), In("uniform.fits"), "--counts", In("mixed.fits"), "-q"});
    EXPECT_EQ(Refused.Status, 1);
    EXPECT_NE(
        Refused.Err.find("their counts are not in the same unit (importance sampling, counts in units of "
                         "2^-16 candidate"),
        std::string::npos)
        << Refused.Err;
    EXPECT_FALSE(fs::exists(In("mixed.fits")));

    const TResult Toned = Run({"tone", In("a.fits"), "-o", In("toned.png")});
    ASSERT_EQ(Toned.Status, 0) << Toned.Err;
    EXPECT_EQ(ReadFile(In("toned.png")), ReadFile(In("a.png")));
}

// --sampling, --pilot, --pilot-rounds and --pilot-halo belong to a new run: a resumed run keeps the sampling
// of its file.
TEST_F(SolvaneRender, ResumeRefusesANewSampling) {
    Render({"--samples", "200k", "--counts", In("run.fits")});
    const TResult Result = Run({"--resume", In("run.fits"), "--sampling", "importance", "-q"});
    EXPECT_EQ(Result.Status, 2);
    EXPECT_NE(Result.Err.find("--sampling, --pilot, --pilot-rounds and --pilot-halo are for a new run"),
              std::string::npos)
        << Result.Err;
}

// The text a PNG carries about what made it.
std::string CommentOf(const std::string& Path) {
    const std::string Bytes = ReadFile(Path);
    const test::TDecoded Decoded = test::Decode(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    const auto Found = Decoded.Text.find("Comment");
    return Found == Decoded.Text.end() ? "" : Found->second;
}

// The word after Key in Text (past blanks and line breaks), up to the next blank or ")"; "" when Key is not
// there.
std::string TextAfter(const std::string& Text, const std::string& Key) {
    const std::size_t At = Text.find(Key);
    if (At == std::string::npos) return "";
    const std::size_t Start = Text.find_first_not_of(" \n", At + Key.size());
    return Start == std::string::npos ? "" : Text.substr(Start, Text.find_first_of(" \n)", Start) - Start);
}

// ---------------------------------------------------------------------------------------------------------
// Orbit filters.
// ---------------------------------------------------------------------------------------------------------

struct FilterRunCase {
    std::string Name;
    std::vector<std::string> Options;
    TPrecision Precision;
};

void PrintTo(const FilterRunCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class SolvaneRenderFilter : public SolvaneRender, public ::testing::WithParamInterface<FilterRunCase> {};

// A filtered run counts exactly what the straightforward reference batch counts with the same filter applied
// orbit by orbit, batch by batch from the run's seed, in the run's framing and precision.
TEST_P(SolvaneRenderFilter, CountsWhatTheReferenceBatchCountsWithTheFilter) {
    const FilterRunCase& Case = GetParam();
    std::vector<std::string> Args = Case.Options;
    Args.insert(Args.end(), {"--samples", "300k", "--counts", In("run.fits")});
    if (Case.Precision == TPrecision::Double) Args.insert(Args.end(), {"--precision", "double"});
    Render(Args);
    TCountsHeader Header;
    const TCountTotals Totals = ReadCountsFile(In("run.fits"), Header);
    const TRunModel Run = RunModelOf(Header);
    EXPECT_EQ(Run.Filter.Filters(), !Case.Options.empty());

    TRGBCardinalMap Map;
    Map.SetSize(Totals.Width(), Totals.Height());
    Map.Clear(0);
    TOrbitBuffer Sequence(Run.MaxIterations);
    const TCellMapping Mapping = PosterCellMapping(Run);
    ASSERT_EQ(BatchesIn(Header), 3u);
    for (std::uint64_t Batch = 0; Batch < 3; ++Batch) {
        TRandom32 Random = BatchRandom(Run.Seed, Batch);
        if (Run.Precision == TPrecision::Double)
            ComputeBatchReferenceDouble(Map, Sequence, Run.MaxIterations, Random, Mapping, Run.Filter);
        else
            ComputeBatchReference(Map, Sequence, Run.MaxIterations, Random, Mapping, Run.Filter);
    }
    std::size_t Differences = 0;
    std::uint64_t Blue = 0;
    for (std::size_t I = 0; I < Totals.Cells(); ++I) {
        const TRGBTotal& Got = Totals.Bits()[I];
        const TRGBCardinal& Expected = Map.Bits()[I];
        Blue += Got.B;
        if (Got.R != Expected.R || Got.G != Expected.G || Got.B != Expected.B)
            if (++Differences <= 3)
                ADD_FAILURE() << "cell " << I << ": expected " << Expected.R << "," << Expected.G << ","
                              << Expected.B << " got " << Got.R << "," << Got.G << "," << Got.B;
    }
    EXPECT_EQ(Differences, 0u);
    if (Case.Name == "DropsAll")
        EXPECT_EQ(Blue, 0u);
    else
        EXPECT_GT(Blue, 0u);
}

const FilterRunCase FilterRunCases[] = {
    {"Unfiltered", {}, TPrecision::Extended},
    {"MinEscape", {"--min-escape", "5"}, TPrecision::Extended},
    {"ChannelRanges", {"--channel", "red=3:40", "--channel", "blue=100:"}, TPrecision::Extended},
    {"MinEscapeAndRange", {"--min-escape", "2", "--channel", "green=:10"}, TPrecision::Extended},
    {"DoublePrecision", {"--min-escape", "4", "--channel", "green=20:"}, TPrecision::Double},
    {"DropsAll", {"--min-escape", "2147483647"}, TPrecision::Extended},
};

INSTANTIATE_TEST_SUITE_P(SolvaneRender, SolvaneRenderFilter, ::testing::ValuesIn(FilterRunCases),
                         [](const ::testing::TestParamInfo<FilterRunCase>& Info) { return Info.param.Name; });

// --min-escape 0 is no filter: the same counts file and picture, byte for byte, as a run without it.
TEST_F(SolvaneRender, MinEscapeZeroIsTheUnfilteredRun) {
    Render({"-o", In("plain.png"), "--counts", In("plain.fits")});
    Render({"--min-escape", "0", "-o", In("zero.png"), "--counts", In("zero.fits")});
    EXPECT_EQ(ReadFile(In("zero.png")), ReadFile(In("plain.png")));
    EXPECT_EQ(ReadFile(In("zero.fits")), ReadFile(In("plain.fits")));
}

// A filtered run continues with its filter, taken from the counts file: six batches and four more equal ten
// straight, and the picture says what the filter is.
TEST_F(SolvaneRender, ResumeKeepsTheFilter) {
    const std::vector<std::string> Filter{"--min-escape", "20", "--channel", "red=:60"};
    std::vector<std::string> Part = Filter, Straight = Filter;
    Part.insert(Part.end(), {"--samples", "600000", "--counts", In("part.fits")});
    Render(Part);
    const TResult Resumed =
        Run({"--resume", In("part.fits"), "--samples", "400000", "-o", In("resumed.png"), "-q"});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    Straight.insert(Straight.end(), {"--counts", In("straight.fits"), "-o", In("straight.png")});
    Render(Straight);
    TCountsHeader ResumedHeader, StraightHeader;
    EXPECT_EQ(CountsOf(In("part.fits"), &ResumedHeader), CountsOf(In("straight.fits"), &StraightHeader));
    EXPECT_EQ(ResumedHeader, StraightHeader);
    EXPECT_EQ(ResumedHeader.Filter.MinEscape, 20);
    EXPECT_EQ(ReadFile(In("resumed.png")), ReadFile(In("straight.png")));
    EXPECT_NE(CommentOf(In("resumed.png")).find("extended precision, min escape 20, red :60"),
              std::string::npos)
        << CommentOf(In("resumed.png"));
}

// Merge sums runs of one filter and refuses to mix filters, saying how they differ.
TEST_F(SolvaneRender, MergeRefusesToMixFilters) {
    Render({"--seed", "1", "--counts", In("plain.fits")});
    Render({"--seed", "2", "--min-escape", "20", "--counts", In("a.fits")});
    Render({"--seed", "3", "--min-escape", "20", "--counts", In("b.fits")});
    Render({"--seed", "4", "--min-escape", "20", "--channel", "blue=30:", "--counts", In("c.fits")});
    const struct {
        const char* First;
        const char* Second;
        const char* Refusal;
    } Cases[] = {
        {"plain.fits", "a.fits", "the orbit filters differ (none and min escape 20)"},
        {"a.fits", "c.fits", "the orbit filters differ (min escape 20 and min escape 20, blue 30:)"},
        {"a.fits", "b.fits", ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.First) + " + " + Case.Second);
        fs::remove(In("sum.fits"));
        const TResult Result =
            Run({"merge", In(Case.First), In(Case.Second), "--counts", In("sum.fits"), "-q"});
        if (std::string(Case.Refusal).empty()) {
            ASSERT_EQ(Result.Status, 0) << Result.Err;
            TCountsHeader Header;
            CountsOf(In("sum.fits"), &Header);
            EXPECT_EQ(Header.Filter.MinEscape, 20);
        } else {
            EXPECT_EQ(Result.Status, 1) << Result.Err;
            // The two files in the command's order.
            EXPECT_NE(Result.Err.find("cannot merge \"" + In(Case.First) + "\" with \"" + In(Case.Second) +
                                      "\": " + Case.Refusal),
                      std::string::npos)
                << Result.Err;
            EXPECT_FALSE(fs::exists(In("sum.fits")));
        }
    }
}

struct MergeCase {
    std::string Name;
    std::vector<std::string> Inputs;
    std::string Refusal;       // a part of the message; "" when the merge is accepted
    std::string First, Second; // the two files it names, in the command's order
};

class SolvaneRenderMerge : public SolvaneRender, public ::testing::WithParamInterface<MergeCase> {};

// Merging refuses any two files that hold a batch of the same seed, which would count its samples twice, and
// accepts runs that share none; a merged file lists its runs, and so does its picture.
TEST_P(SolvaneRenderMerge, RefusesEveryOverlap) {
    Render({"--seed", "1", "--samples", "300k", "--counts", In("a.fits")});
    Render({"--seed", "1", "--samples", "200k", "--counts", In("a-again.fits")});
    Render({"--seed", "2", "--samples", "300k", "--counts", In("b.fits")});
    Render({"--seed", "3", "--samples", "100k", "--counts", In("c.fits")});
    const TResult Continued =
        Run({"--resume", In("b.fits"), "--counts", In("b-more.fits"), "--samples", "200k", "-q"});
    ASSERT_EQ(Continued.Status, 0) << Continued.Err;
    const TResult Merged = Run({"merge", In("a.fits"), In("b.fits"), "--counts", In("ab.fits"), "-q"});
    ASSERT_EQ(Merged.Status, 0) << Merged.Err;

    std::vector<std::string> Args{"merge"};
    for (const std::string& Input : GetParam().Inputs)
        Args.push_back(In(Input));
    Args.insert(Args.end(), {"--counts", In("sum.fits"), "-o", In("sum.png"), "-q"});
    const TResult Result = Run(Args);
    if (!GetParam().Refusal.empty()) {
        EXPECT_EQ(Result.Status, 1) << Result.Err;
        EXPECT_NE(Result.Err.find(GetParam().Refusal), std::string::npos) << Result.Err;
        EXPECT_NE(Result.Err.find("cannot merge \"" + In(GetParam().First) + "\" with \"" +
                                  In(GetParam().Second) + "\""),
                  std::string::npos)
            << Result.Err;
        EXPECT_FALSE(fs::exists(In("sum.fits")));
        EXPECT_FALSE(fs::exists(In("sum.png")));
        return;
    }
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    TCountsHeader Header;
    CountsOf(In("sum.fits"), &Header);
    EXPECT_EQ(Header.Runs, (std::vector<TRunRange>{{1, 0, 3}, {2, 0, 3}, {3, 0, 1}}));
    EXPECT_NE(CommentOf(In("sum.png"))
                  .find("3 runs (seed 1, batches 0 to 2; seed 2, batches 0 to 2; seed 3, batches 0 to 0), 7 "
                        "batches of 100000 candidates"),
              std::string::npos)
        << CommentOf(In("sum.png"));
}

const MergeCase MergeCases[] = {
    {"SameSeed", {"a.fits", "a-again.fits"}, "both have the seed 1", "a.fits", "a-again.fits"},
    {"MergedFileWithAnInput", {"ab.fits", "b.fits"}, "both have the seed 2", "ab.fits", "b.fits"},
    {"InputWithAMergedFile", {"b.fits", "c.fits", "ab.fits"}, "seed 2, batches 0 to 2", "b.fits", "ab.fits"},
    {"MergedFileWithAContinuedInput",
     {"ab.fits", "b-more.fits"},
     "seed 2, batches 0 to 4",
     "ab.fits",
     "b-more.fits"},
    {"RunWithItsContinuation", {"b-more.fits", "b.fits"}, "both have the seed 2", "b-more.fits", "b.fits"},
    {"DisjointRuns", {"ab.fits", "c.fits"}, "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(SolvaneRender, SolvaneRenderMerge, ::testing::ValuesIn(MergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& Info) { return Info.param.Name; });

// The default region is the one --help prints and a picture's text names: a run given either text as its
// --region is the default run, header and counts, so that it merges with it and every picture can be made
// again from what it says.
TEST_F(SolvaneRender, DefaultRegionIsTheOnePrinted) {
    Render({"-o", In("default.png"), "--counts", In("default.fits")});
    const TResult Help = Run({"--help"});
    std::string Printed =
        TextAfter(Help.Out.substr(std::min(Help.Out.find("--region"), Help.Out.size())), "(default");
    if (!Printed.empty() && Printed.back() == ',') Printed.pop_back();
    std::string Named = TextAfter(CommentOf(In("default.png")), "region ");
    if (!Named.empty() && Named.back() == ',') Named.pop_back();
    ASSERT_FALSE(Printed.empty()) << Help.Out;
    ASSERT_FALSE(Named.empty()) << CommentOf(In("default.png"));
    TCountsHeader Default;
    const std::vector<std::uint64_t> Counts = CountsOf(In("default.fits"), &Default);
    for (const std::string& Region : {Printed, Named}) {
        SCOPED_TRACE(Region);
        Render({"--region", Region, "--counts", In("given.fits")});
        TCountsHeader Given;
        EXPECT_EQ(CountsOf(In("given.fits"), &Given), Counts);
        EXPECT_EQ(Given, Default);
        EXPECT_EQ(ReadFile(In("given.fits")), ReadFile(In("default.fits")))
            << "not the same file, byte for byte";
    }
}

// The framing `region` prints for a box of a picture, read from the picture's own text: rendered with the
// picture's seed, its cells are the box's, cell for cell (candidates are drawn over the same square whatever
// the framing), in either orientation; at twice the scale each cell of the box is the sum of four. A box of
// the whole picture gives back the picture's own options.
TEST_F(SolvaneRender, RegionFramesABoxOfThePicture) {
    // The options `region` prints, as arguments.
    const auto Framing = [&](const std::vector<std::string>& Args) {
        const TResult Result = Run(Args);
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        std::vector<std::string> Options;
        std::istringstream Words(Result.Out);
        for (std::string Word; Words >> Word;)
            Options.push_back(Word);
        return Options;
    };
    struct TBox {
        std::int32_t X0, Y0, X1, Y1;
    };
    for (const bool Landscape : {false, true}) {
        SCOPED_TRACE(Landscape ? "landscape" : "portrait");
        const std::vector<std::string> Orientation =
            Landscape ? std::vector<std::string>{"--landscape"} : std::vector<std::string>{};
        std::vector<std::string> Poster{"-o", In("poster.png"), "--counts", In("poster.fits")};
        Poster.insert(Poster.end(), Orientation.begin(), Orientation.end());
        Render(Poster);
        const TOrientation Orient = Landscape ? TOrientation::Landscape : TOrientation::Portrait;
        TCountsHeader Header;
        const TCountTotals Whole = ReadCountsFile(In("poster.fits"), Header);
        // The counts of the picture's pixel at Column, Row.
        const auto PixelOf = [Orient](const TCountTotals& Totals, std::int32_t Column, std::int32_t Row) {
            const TMapCell At = MapCellOf(Row, Column, Totals.Height(), Orient);
            return Totals.Cell(At.X, At.Y);
        };

        EXPECT_EQ(Framing({"region", In("poster.png"), "0,0,64,48"}),
                  (Landscape ? std::vector<std::string>{"--size", "64x48", "--landscape",
                                                        "--region=-0.5,0,3.3333333333333333333"}
                             : std::vector<std::string>{"--size", "64x48",
                                                        "--region=-0.5,0,3.3333333333333333333"}));
        for (const TBox Box :
             {TBox{0, 0, 32, 24}, TBox{32, 24, 64, 48}, TBox{5, 7, 37, 30}, TBox{40, 3, 49, 44}}) {
            const std::string Corners = std::to_string(Box.X0) + "," + std::to_string(Box.Y0) + "," +
                                        std::to_string(Box.X1) + "," + std::to_string(Box.Y1);
            SCOPED_TRACE(Corners);
            std::vector<std::string> Detail = Framing({"region", In("poster.png"), Corners});
            Detail.insert(Detail.end(), {"--counts", In("detail.fits")});
            Render(Detail);
            const TCountTotals Part = ReadCountsFile(In("detail.fits"), Header);
            const TPictureSize Size = PictureSizeOf(Part.Width(), Part.Height(), Orient);
            ASSERT_EQ(Size, (TPictureSize{Box.X1 - Box.X0, Box.Y1 - Box.Y0}));
            std::uint64_t Counted = 0;
            for (std::int32_t Row = 0; Row < Size.Height; ++Row)
                for (std::int32_t Column = 0; Column < Size.Width; ++Column) {
                    const TRGBTotal Got = PixelOf(Part, Column, Row);
                    const TRGBTotal Want = PixelOf(Whole, Column + Box.X0, Row + Box.Y0);
                    ASSERT_TRUE(Got.R == Want.R && Got.G == Want.G && Got.B == Want.B)
                        << "pixel " << Column << "," << Row << ": " << Got.B << " against " << Want.B;
                    Counted += Got.B;
                }
            EXPECT_GT(Counted, 1000u) << "the box shows part of the figure";
        }
        // Twice the scale: 64 pixels across a box 32 wide.
        std::vector<std::string> Finer =
            Framing({"region", In("poster.png"), "16,12,48,36", "--width", "64"});
        Finer.insert(Finer.end(), {"--counts", In("finer.fits")});
        Render(Finer);
        const TCountTotals Fine = ReadCountsFile(In("finer.fits"), Header);
        ASSERT_EQ(PictureSizeOf(Fine.Width(), Fine.Height(), Orient), (TPictureSize{64, 48}));
        for (std::int32_t Row = 0; Row < 24; ++Row)
            for (std::int32_t Column = 0; Column < 32; ++Column) {
                std::uint64_t Sum = 0;
                for (const auto& [DX, DY] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
                    Sum += PixelOf(Fine, 2 * Column + DX, 2 * Row + DY).B;
                ASSERT_EQ(Sum, PixelOf(Whole, Column + 16, Row + 12).B) << "pixel " << Column << "," << Row;
            }
    }
}

// `region` reads the text of a PNG, a TIFF and an EXR picture alike; what it refuses, and why.
TEST_F(SolvaneRender, RegionReadsEachFormatAndRefusesWhatFramesNoBox) {
    Render({"-o", In("poster.png"), "--counts", In("poster.fits")});
    const TResult FromPng = Run({"region", In("poster.png"), "3,4,20,30"});
    ASSERT_EQ(FromPng.Status, 0) << FromPng.Err;
    for (const char* Name : {"poster.tif", "poster.exr", "poster.bmp"})
        ASSERT_EQ(Run({"tone", In("poster.fits"), "-o", In(Name)}).Status, 0) << Name;
    for (const char* Name : {"poster.tif", "poster.exr"}) {
        const TResult Result = Run({"region", In(Name), "3,4,20,30"});
        EXPECT_EQ(Result.Status, 0) << Result.Err;
        EXPECT_EQ(Result.Out, FromPng.Out) << Name;
    }
    std::ofstream(In("other.png")) << "not a picture";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        const char* Says;
    };
    const TCase Cases[] = {
        {{In("poster.png"), "0,0,65,48"},
         1,
         "goes beyond the 64x48 picture (the whole picture is 0,0,64,48)"},
        {{In("poster.png"), "10,10,10,20"}, 2, "needs X0 < X1 and Y0 < Y1"},
        {{In("poster.png"), "1,2,3"}, 2, "is not a box of pixels"},
        {{In("poster.png"), "0,0,8,8", "--width", "0"}, 2, "--width must be a whole number from 1"},
        {{In("poster.bmp"), "0,0,8,8"}, 1, "records nothing but its pixels"},
        {{In("poster.fits"), "0,0,8,8"}, 1, "unknown picture format \".fits\""},
        {{In("other.png"), "0,0,8,8"}, 1, "is not a PNG file"},
        {{In("missing.png"), "0,0,8,8"}, 1, "cannot read"},
    };
    for (const TCase& Case : Cases) {
        std::vector<std::string> Args{"region"};
        Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
        SCOPED_TRACE(Args[1] + " " + Args[2]);
        const TResult Result = Run(Args);
        EXPECT_EQ(Result.Status, Case.Status);
        EXPECT_NE(Result.Err.find(Case.Says), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

// The anti picture (--orbits trapped): the same counts on any number of threads, in both precisions; six
// batches resumed with four more equal ten straight; two seeds merge into their sum, but not with escaping
// counts; the file says what it counts (format version 4, ORBITS), and so does the picture's text. Without
// the option the counts are those of the escaping orbits, unchanged.
TEST_F(SolvaneRender, TrappedOrbitsAreCountedExactlyOnEveryPath) {
    for (const char* Precision : {"extended", "double"}) {
        SCOPED_TRACE(Precision);
        const std::vector<std::string> Anti{"--orbits", "trapped", "--precision",
                                            Precision,  "--limit", "2000"};
        const auto With = [&Anti](std::vector<std::string> Args) {
            Args.insert(Args.end(), Anti.begin(), Anti.end());
            return Args;
        };
        Render(With({"--threads", "1", "--counts", In("t1.fits"), "-o", In("t1.png")}));
        Render(With({"--threads", "3", "--counts", In("t3.fits")}));
        TCountsHeader Header;
        const std::vector<std::uint64_t> Counts = CountsOf(In("t1.fits"), &Header);
        EXPECT_EQ(CountsOf(In("t3.fits")), Counts);
        EXPECT_EQ(Header.Orbits, TOrbitSet::Trapped);
        EXPECT_NE(ReadFile(In("t1.fits")).find("SOLVVER =                    4"), std::string::npos);
        EXPECT_NE(CommentOf(In("t1.png")).find(std::string(Precision) + " precision, trapped orbits"),
                  std::string::npos)
            << CommentOf(In("t1.png"));

        Render(With({"--samples", "600000", "--counts", In("part.fits")}));
        const TResult Resumed =
            Run({"--resume", In("part.fits"), "--samples", "400000", "--threads", "2", "-q"});
        ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
        TCountsHeader ResumedHeader;
        EXPECT_EQ(CountsOf(In("part.fits"), &ResumedHeader), Counts);
        EXPECT_EQ(ResumedHeader, Header);

        Render(With({"--seed", "8", "--samples", "300k", "--counts", In("other.fits")}));
        const TResult Merged =
            Run({"merge", In("t1.fits"), In("other.fits"), "--counts", In("sum.fits"), "-q"});
        ASSERT_EQ(Merged.Status, 0) << Merged.Err;
        const std::vector<std::uint64_t> Other = CountsOf(In("other.fits")), Sum = CountsOf(In("sum.fits"));
        ASSERT_EQ(Sum.size(), Counts.size());
        for (std::size_t I = 0; I < Sum.size(); ++I)
            ASSERT_EQ(Sum[I], Counts[I] + Other[I]) << "counter " << I;

        Render({"--seed", "8", "--samples", "300k", "--precision", Precision, "--limit", "2000", "--counts",
                In("escaping.fits")});
        EXPECT_NE(CountsOf(In("escaping.fits")), Other);
        const TResult Mixed =
            Run({"merge", In("other.fits"), In("escaping.fits"), "--counts", In("mixed.fits")});
        EXPECT_EQ(Mixed.Status, 1);
        EXPECT_NE(Mixed.Err.find("the orbits counted differ (trapped and escaping)"), std::string::npos)
            << Mixed.Err;
    }
}

// What --orbits trapped cannot be combined with, and why.
TEST_F(SolvaneRender, TrappedOrbitsRefuseWhatTheyLack) {
    Render({"--counts", In("escaping.fits")});
    const std::vector<std::pair<std::vector<std::string>, const char*>> Cases = {
        {{"--orbits", "trapped", "--min-escape", "20"}, "escape step, which trapped orbits lack"},
        {{"--orbits", "trapped", "--channel", "red=:200"}, "escape step, which trapped orbits lack"},
        {{"--orbits", "trapped", "--sampling", "importance"}, "--orbits trapped samples uniformly"},
        {{"--orbits", "held"}, "held not in {escaping,trapped}"},
        {{"--resume", In("escaping.fits"), "--orbits", "trapped"}, "--orbits is for a new run"},
    };
    for (const auto& [Extra, Says] : Cases) {
        std::vector<std::string> Args{"--size", "64x48", "--samples", "1", "-o", In("x.png")};
        if (Extra[0] == "--resume") Args = {"-o", In("x.png")};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        SCOPED_TRACE(Extra[0] + " " + Extra[1] + " " + (Extra.size() > 2 ? Extra[2] : ""));
        const TResult Result = Run(Args);
        EXPECT_EQ(Result.Status, 2);
        EXPECT_NE(Result.Err.find(Says), std::string::npos) << Result.Err;
    }
}

TEST_F(SolvaneRender, ToneFromCountsEqualsToneAtRenderTime) {
    for (const char* Curve : {"linear", "sqrt", "log", "gamma=3"}) {
        SCOPED_TRACE(Curve);
        Render({"--curve", Curve, "--clip", "99.5", "--depth", "16", "-o", In("render.png"), "--counts",
                In("run.fits")});
        const TResult Toned = Run({"tone", In("run.fits"), "--curve", Curve, "--clip", "99.5", "--depth",
                                   "16", "-o", In("tone.png")});
        ASSERT_EQ(Toned.Status, 0) << Toned.Err;
        EXPECT_EQ(ReadFile(In("tone.png")), ReadFile(In("render.png")));
    }
}

// A PNG read back: its size, bit depth and colour type, and its rows as samples (16-bit ones put together).
struct TPng {
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColourType = 0;
    std::vector<std::vector<std::uint16_t>> Rows;
};

TPng ReadPng(const std::string& Path) {
    const std::string Bytes = ReadFile(Path);
    const test::TDecoded Decoded = test::Decode(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    TPng Png;
    if (!Decoded.Ok) return Png;
    Png.Width = Decoded.Width;
    Png.Height = Decoded.Height;
    Png.Depth = Decoded.Depth;
    Png.ColourType = Decoded.ColorType;
    const std::size_t RowBytes = Decoded.Samples.size() / std::max<png_uint_32>(Decoded.Height, 1);
    for (png_uint_32 Y = 0; Y < Decoded.Height; ++Y) {
        const std::uint8_t* Row = Decoded.Samples.data() + RowBytes * Y;
        std::vector<std::uint16_t> Samples;
        for (std::size_t I = 0; I < RowBytes; I += std::size_t(Png.Depth / 8))
            Samples.push_back(Png.Depth == 16 ? std::uint16_t(Row[I] << 8 | Row[I + 1]) : Row[I]);
        Png.Rows.push_back(std::move(Samples));
    }
    return Png;
}

// A run's picture settings are kept with its counts: a resume without tone options writes the picture the
// run would have, and `tone` takes them as its defaults; each says which it took, an option given again
// overrides only itself, and the resumed file still keeps them.
TEST_F(SolvaneRender, PictureSettingsAreKeptWithTheCounts) {
    const std::vector<std::string> Look{"--depth", "16", "--curve", "log", "--clip", "99", "--black", "10"};
    std::vector<std::string> First{"--counts", In("run.fits"), "-o", In("first.png")};
    First.insert(First.end(), Look.begin(), Look.end());
    Render(First);
    const TResult Resumed = Run({"--resume", In("run.fits"), "--samples", "200k", "-o", In("resumed.png")});
    ASSERT_EQ(Resumed.Status, 0) << Resumed.Err;
    EXPECT_NE(Resumed.Err.find("the picture's settings kept in \"" + In("run.fits") +
                               "\": curve log, clip 99, black 10, 16 bits"),
              std::string::npos)
        << Resumed.Err;
    EXPECT_EQ(ReadPng(In("resumed.png")).Depth, 16);

    std::vector<std::string> Spelt{"tone", In("run.fits"), "-o", In("spelt.png")};
    Spelt.insert(Spelt.end(), Look.begin(), Look.end());
    ASSERT_EQ(Run(Spelt).Status, 0);
    EXPECT_EQ(ReadFile(In("resumed.png")), ReadFile(In("spelt.png")));
    const TResult Toned = Run({"tone", In("run.fits"), "-o", In("toned.png")});
    ASSERT_EQ(Toned.Status, 0) << Toned.Err;
    EXPECT_EQ(ReadFile(In("toned.png")), ReadFile(In("spelt.png")));
    EXPECT_NE(Toned.Err.find("curve log, clip 99, black 10, 16 bits"), std::string::npos) << Toned.Err;
    // And it says what it wrote, with what.
    EXPECT_NE(Toned.Err.find("wrote " + In("toned.png") + " (curve log, clip 99, black 10, 16 bits) from " +
                             In("run.fits")),
              std::string::npos)
        << Toned.Err;

    // One setting given again: only that one changes, and the message leaves it out.
    const TResult Eight = Run({"tone", In("run.fits"), "--depth", "8", "-o", In("eight.png")});
    ASSERT_EQ(Eight.Status, 0) << Eight.Err;
    EXPECT_EQ(ReadPng(In("eight.png")).Depth, 8);
    EXPECT_NE(Eight.Err.find("\": curve log, clip 99, black 10\n"), std::string::npos) << Eight.Err;
    ASSERT_EQ(Run({"tone", In("run.fits"), "--depth", "8", "--curve", "log", "--clip", "99", "--black", "10",
                   "-o", In("eight-spelt.png")})
                  .Status,
              0);
    EXPECT_EQ(ReadFile(In("eight.png")), ReadFile(In("eight-spelt.png")));
    // A clip given below the kept black point is refused, naming both.
    const TResult Clash = Run({"tone", In("run.fits"), "--clip", "5", "-o", In("clash.png")});
    EXPECT_EQ(Clash.Status, 1);
    EXPECT_NE(Clash.Err.find("the black point (black 10) must be below the clip (--clip 5)"),
              std::string::npos)
        << Clash.Err;
    EXPECT_FALSE(fs::exists(In("clash.png")));

    // A kept depth of 16 bits gives way to 8 for a format that has only 8 (a BMP), and the message says what
    // was written; the depth kept in the file stays.
    const TResult Bitmap = Run({"tone", In("run.fits"), "-o", In("toned.bmp")});
    ASSERT_EQ(Bitmap.Status, 0) << Bitmap.Err;
    EXPECT_NE(Bitmap.Err.find("wrote " + In("toned.bmp") + " (curve log, clip 99, black 10, 8 bits)"),
              std::string::npos)
        << Bitmap.Err;
    const TResult Again = Run({"tone", In("run.fits"), "-o", In("again.png")});
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_EQ(ReadPng(In("again.png")).Depth, 16);
}

// The picture without tone options is the poster look, which the tone command gives with the options
// spelled out, and the PNG's text says so. It differs from the plain linear stretch only by tone: each
// channel's levels are a monotone function of the linear ones, and more of the picture is lit.
TEST_F(SolvaneRender, DefaultLookIsAToneOfTheSameCounts) {
    Render({"--size", "96x64", "--samples", "2M", "-o", In("default.png"), "--counts", In("run.fits")});
    const TResult Spelled = Run({"tone", In("run.fits"), "--curve", "sqrt", "--clip", "99.9", "--black", "25",
                                 "-o", In("spelled.png")});
    ASSERT_EQ(Spelled.Status, 0) << Spelled.Err;
    EXPECT_EQ(ReadFile(In("spelled.png")), ReadFile(In("default.png")));
    const TResult Linear = Run({"tone", In("run.fits"), "--curve", "linear", "--clip", "100", "--black", "0",
                                "-o", In("linear.png")});
    ASSERT_EQ(Linear.Status, 0) << Linear.Err;

    const std::string Bytes = ReadFile(In("default.png"));
    const test::TDecoded Decoded = test::Decode(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    ASSERT_TRUE(Decoded.Ok);
    EXPECT_NE(Decoded.Text.at("Comment").find("; tone: curve sqrt, clip 99.9, black 25, 8 bits"),
              std::string::npos)
        << Decoded.Text.at("Comment");

    const TPng Default = ReadPng(In("default.png")), Plain = ReadPng(In("linear.png"));
    ASSERT_EQ(Default.Rows.size(), Plain.Rows.size());
    EXPECT_NE(Default.Rows, Plain.Rows);
    for (int Channel = 0; Channel < 3; ++Channel) {
        // For each linear level, the range of default levels seen with it: the ranges must not overlap out
        // of order.
        std::vector<int> Low(256, 256), High(256, -1);
        for (std::size_t Row = 0; Row < Plain.Rows.size(); ++Row)
            for (std::size_t I = std::size_t(Channel); I < Plain.Rows[Row].size(); I += 3) {
                const int P = Plain.Rows[Row][I], D = Default.Rows[Row][I];
                Low[std::size_t(P)] = std::min(Low[std::size_t(P)], D);
                High[std::size_t(P)] = std::max(High[std::size_t(P)], D);
            }
        int Previous = 0;
        for (int P = 0; P < 256; ++P) {
            if (High[std::size_t(P)] < 0) continue;
            EXPECT_GE(Low[std::size_t(P)], Previous) << "channel " << Channel << ", linear level " << P;
            Previous = High[std::size_t(P)];
        }
    }
}

// A 16-bit PNG has the asked size and depth; the landscape picture of the same run is the portrait one turned
// a quarter to the left (real axis from down to across, imaginary axis from across to up).
TEST_F(SolvaneRender, SixteenBitPngHasItsSizeDepthAndOrientation) {
    Render({"--size", "48x64", "--depth", "16", "-o", In("portrait.png")});
    Render({"--size", "64x48", "--depth", "16", "--landscape", "-o", In("landscape.png")});
    const TPng Portrait = ReadPng(In("portrait.png")), Landscape = ReadPng(In("landscape.png"));
    ASSERT_EQ(Portrait.Width, 48u);
    ASSERT_EQ(Portrait.Height, 64u);
    EXPECT_EQ(Portrait.Depth, 16);
    EXPECT_EQ(Portrait.ColourType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(Landscape.Width, 64u);
    ASSERT_EQ(Landscape.Height, 48u);
    int Lit = 0;
    for (png_uint_32 Row = 0; Row < 64; ++Row)
        for (png_uint_32 Column = 0; Column < 48; ++Column)
            for (int Channel = 0; Channel < 3; ++Channel) {
                const std::uint16_t P = Portrait.Rows[Row][Column * 3 + Channel];
                ASSERT_EQ(P, Landscape.Rows[47 - Column][Row * 3 + Channel]) << Row << "," << Column;
                Lit += P > 0;
            }
    EXPECT_GT(Lit, 100) << "the picture is dark";
}

TEST_F(SolvaneRender, BmpHasTheWindowsLayout) {
    Render({"--size", "40x30", "-o", In("picture.bmp")});
    const std::string Bytes = ReadFile(In("picture.bmp"));
    ASSERT_EQ(Bytes.size(), 54u + 4u * 40 * 30);
    EXPECT_EQ(Bytes.substr(0, 2), "BM");
    std::int32_t Height;
    std::memcpy(&Height, Bytes.data() + 22, 4);
    EXPECT_EQ(Height, -30);
    for (std::size_t I = 54 + 3; I < Bytes.size(); I += 4)
        ASSERT_EQ(static_cast<unsigned char>(Bytes[I]), 255u) << "alpha of byte " << I;
}

// Ctrl-C in the middle: the batches in progress finish, counts and picture are written whole, exit status
// 130; the counts file can be resumed. The signal comes once a first checkpoint shows the run under way, and
// the counts written at the end go past that checkpoint.
TEST_F(SolvaneRender, InterruptWritesCountsAndPicture) {
    const pid_t Pid =
        Start({"--size", "200x200", "--limit", "5000", "--seed", "3", "--time", "1h", "--checkpoint", "1s",
               "--threads", "2", "-o", In("stopped.png"), "--counts", In("stopped.fits")});
    const bool Running = test::AwaitBatches(In("stopped.fits"));
    TCountsHeader Checkpoint;
    if (Running) CountsOf(In("stopped.fits"), &Checkpoint);
    kill(Pid, SIGINT);
    const TResult Result = Wait(Pid);
    ASSERT_TRUE(Running) << Result.Err;
    EXPECT_EQ(Result.Status, 130) << Result.Err;
    TCountsHeader Header;
    const std::vector<std::uint64_t> Counts = CountsOf(In("stopped.fits"), &Header);
    EXPECT_GT(BatchesIn(Header), BatchesIn(Checkpoint));
    EXPECT_EQ(ReadPng(In("stopped.png")).Width, 200u);
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder.Path()))
        EXPECT_EQ(Entry.path().filename().string().rfind(".solvane-", 0), std::string::npos)
            << "temporary file left: " << Entry.path();
    const TResult Resumed = Run({"--resume", In("stopped.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
}

// A save killed outright leaves its temporary file; the next run that saves into the folder removes it, as
// its writer is gone, and says so. A file without its writer is left where it is and reported.
TEST_F(SolvaneRender, RemovesTheTemporaryFileOfAKilledSaveAndSaysSo) {
    const pid_t Gone = fork();
    ASSERT_GE(Gone, 0);
    if (Gone == 0) _exit(0);
    ASSERT_EQ(waitpid(Gone, nullptr, 0), Gone);
    TWriterIdentity Killed = ThisWriter();
    Killed.Pid = Gone;
    const std::string Stale = TemporaryNamePrefix(Killed) + "Ab3dEf";
    std::ofstream(In(Stale)) << std::string(100000, 'x');
    const std::string Unknown = ".solvane-Xy12Zz";
    std::ofstream(In(Unknown)) << "partial";
    const std::time_t Old = std::time(nullptr) - 3 * 3600;
    const struct timespec Times[2] = {{Old, 0}, {Old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, In(Unknown).c_str(), Times, 0), 0);

    const TResult Result = Run({"--size", "32x24", "--limit", "100", "--seed", "1", "--samples", "100k", "-q",
                                "--counts", In("run.fits"), "-o", In("picture.png")});
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_FALSE(fs::exists(In(Stale)));
    EXPECT_NE(Result.Err.find("removed \"" + In(Stale) + "\""), std::string::npos) << Result.Err;
    EXPECT_TRUE(fs::exists(In(Unknown)));
    EXPECT_NE(
        Result.Err.find(In(Unknown) + "\" is the temporary file of a save by an earlier version, 3 h old"),
        std::string::npos)
        << Result.Err;
    // Once per folder: the picture and the counts file go into the same one.
    EXPECT_EQ(Result.Err.find(Unknown), Result.Err.rfind(Unknown)) << Result.Err;
}

// The temporary files of atomic writes in Folder.
std::vector<std::string> TemporaryFiles(const fs::path& Folder) {
    std::vector<std::string> Names;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder))
        if (Entry.path().filename().string().rfind(".solvane-", 0) == 0) Names.push_back(Entry.path());
    return Names;
}

// The first Ctrl-C says what happens next; a second one while the picture is being written abandons the
// picture but not the counts, written before it: whole, and resumable. The picture is large enough (16-bit,
// 1600 x 1600) that its writing takes a while, and the second signal goes once the counts are in place and
// the picture's temporary file has appeared.
TEST_F(SolvaneRender, SecondInterruptDuringThePictureKeepsTheCounts) {
    const std::string ErrPath = In("stderr.txt");
    const pid_t Pid = Start({"--size", "1600x1600", "--limit", "300", "--time", "1h", "--threads", "1",
                             "--depth", "16", "-o", In("big.png"), "--counts", In("big.fits")});
    // The seed line comes once the interrupt handlers are in place.
    const bool Started =
        test::AwaitUpTo([&] { return ReadFile(ErrPath).find("seed ") != std::string::npos; });
    kill(Pid, SIGINT);
    const std::string Notice = "stopping: finishing the batch in progress, then writing the counts, then the "
                               "picture; Ctrl-C again abandons what is not yet written";
    const bool Told = test::AwaitUpTo([&] { return ReadFile(ErrPath).find(Notice) != std::string::npos; });
    // The picture is under way once its temporary file holds bytes: the program remembers the file (for a
    // second Ctrl-C to remove) right after making it and before writing to it, so a file still empty may
    // not be remembered yet.
    bool PictureUnderWay = false;
    for (int Try = 0; Try < 60000 && !PictureUnderWay; ++Try) {
        if (fs::exists(In("big.fits")))
            for (const std::string& Temporary : TemporaryFiles(Folder.Path())) {
                std::error_code Error;
                const std::uintmax_t Size = fs::file_size(Temporary, Error);
                PictureUnderWay = PictureUnderWay || (!Error && Size > 0);
            }
        if (!PictureUnderWay) usleep(1000);
    }
    kill(Pid, SIGINT);
    const TResult Result = Wait(Pid);
    ASSERT_TRUE(Started && Told) << Result.Err;
    ASSERT_TRUE(PictureUnderWay) << "the picture was never seen being written: " << Result.Err;
    EXPECT_EQ(Result.Status, 130) << Result.Err;
    // It says which files on disk are the old ones: here the picture (none), not the counts.
    EXPECT_NE(Result.Err.find("stopped at once: nothing more is written; the counts file \"" +
                              In("big.fits") + "\" holds this run's counts; the picture \"" + In("big.png") +
                              "\" is as it was before this run's end"),
              std::string::npos)
        << Result.Err;
    EXPECT_FALSE(fs::exists(In("big.png"))) << "the second Ctrl-C came after the picture was written";
    EXPECT_TRUE(TemporaryFiles(Folder.Path()).empty()) << "a temporary file was left";
    TCountsHeader Header;
    CountsOf(In("big.fits"), &Header);
    EXPECT_GT(BatchesIn(Header), 0u);
    const TResult Resumed = Run({"--resume", In("big.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
}

// With --checkpoint the picture is written with the counts, so a run can be looked at while it goes on: a
// whole picture is there before the run ends.
TEST_F(SolvaneRender, CheckpointWritesThePictureToo) {
    const pid_t Pid = Start({"--size", "120x90", "--limit", "2000", "--seed", "4", "--time", "1h",
                             "--checkpoint", "1s", "--counts", In("run.fits"), "-o", In("run.png"), "-q"});
    bool Running = false;
    const bool Written = test::AwaitUpTo([&] {
        if (!fs::exists(In("run.png"))) return false;
        siginfo_t Info = {};
        Running = waitid(P_PID, id_t(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == 0;
        return true;
    });
    const TPng Picture = ReadPng(In("run.png"));
    kill(Pid, SIGINT);
    const TResult Result = Wait(Pid);
    ASSERT_TRUE(Written) << Result.Err;
    EXPECT_TRUE(Running) << "the picture came only when the run ended";
    EXPECT_EQ(Picture.Width, 120u);
    EXPECT_EQ(Picture.Height, 90u);
    EXPECT_EQ(Result.Status, 130) << Result.Err;
}

// With --checkpoint the counts file is rewritten as the run goes: a run killed outright (no chance to write
// anything at the end) leaves its last checkpoint, whole and resumable.
TEST_F(SolvaneRender, CheckpointSurvivesAKilledRun) {
    const pid_t Pid = Start({"--size", "120x90", "--limit", "2000", "--seed", "4", "--time", "1h",
                             "--checkpoint", "1s", "--counts", In("run.fits"), "-q"});
    const bool Checkpointed = test::AwaitBatches(In("run.fits"));
    kill(Pid, SIGKILL);
    const TResult Result = Wait(Pid);
    ASSERT_TRUE(Checkpointed) << Result.Err;
    EXPECT_EQ(Result.Status, 128 + SIGKILL);
    TCountsHeader Header;
    const std::vector<std::uint64_t> Counts = CountsOf(In("run.fits"), &Header);
    EXPECT_GT(BatchesIn(Header), 0u);
    std::uint64_t Blue = 0;
    for (std::size_t I = 2; I < Counts.size(); I += 3)
        Blue += Counts[I];
    EXPECT_GT(Blue, 0u);
    const TResult Resumed = Run({"--resume", In("run.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
    TCountsHeader After;
    CountsOf(In("run.fits"), &After);
    EXPECT_EQ(BatchesIn(After), BatchesIn(Header) + 1);
}

// Counts that can never be written (a file size limit below their size): every checkpoint says so and the run
// goes on; at the end the picture is written all the same, and the run fails naming the counts file and why.
TEST_F(SolvaneRender, CountsThatCannotBeWrittenFailTheRunButNotThePicture) {
    pid_t Pid = -1;
    {
        // Inherited by the program: writes past 20 kB fail with EFBIG (the picture is smaller, the counts
        // not).
        const test::TFileSizeLimit Limit(20000);
        ASSERT_TRUE(Limit.Active());
        Pid = Start({"--size", "64x48", "--limit", "300", "--seed", "7", "--time", "3s", "--checkpoint", "1s",
                     "--threads", "1", "--counts", In("run.fits"), "-o", In("run.png"), "-q"});
    }
    const TResult Result = Wait(Pid);
    EXPECT_EQ(Result.Status, 1) << Result.Err;
    EXPECT_NE(Result.Err.find("checkpoint not saved: cannot write the counts file \"" + In("run.fits") +
                              "\": File too large"),
              std::string::npos)
        << Result.Err;
    EXPECT_NE(Result.Err.find("rendering goes on"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find("none of the run's"), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find(".solvane-"), std::string::npos) << "names the temporary file: " << Result.Err;
    EXPECT_EQ(ReadPng(In("run.png")).Width, 64u) << Result.Err;
    EXPECT_FALSE(fs::exists(In("run.fits")));
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder.Path()))
        EXPECT_EQ(Entry.path().filename().string().rfind(".solvane-", 0), std::string::npos)
            << "temporary file left: " << Entry.path();
}

// The counts file's folder goes away for a while: the checkpoints then fail, the run goes on and says so, and
// once the folder is back the counts are saved, the run succeeds and its counts resume.
TEST_F(SolvaneRender, RunGoesOnWhileItsCheckpointsFail) {
    const std::string ErrPath = In("stderr.txt");
    fs::create_directory(In("out"));
    const pid_t Pid =
        Start({"--size", "64x48", "--limit", "300", "--seed", "7", "--time", "6s", "--checkpoint", "1s",
               "--threads", "1", "--counts", In("out/run.fits"), "-o", In("run.png"), "-q"});
    const bool Checkpointed = test::AwaitUpTo([&] { return fs::exists(In("out/run.fits")); });
    fs::rename(In("out"), In("moved"));
    const bool Warned =
        test::AwaitUpTo([&] { return ReadFile(ErrPath).find("checkpoint not saved") != std::string::npos; });
    fs::create_directory(In("out"));
    const TResult Result = Wait(Pid);
    ASSERT_TRUE(Checkpointed && Warned) << Result.Err;
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Err.find("cannot write the counts file \"" + In("out/run.fits") +
                              "\": No such file or directory"),
              std::string::npos)
        << Result.Err;
    TCountsHeader First, Last;
    CountsOf(In("moved/run.fits"), &First);
    CountsOf(In("out/run.fits"), &Last);
    EXPECT_GT(BatchesIn(Last), BatchesIn(First));
    EXPECT_EQ(ReadPng(In("run.png")).Width, 64u);
    const TResult Resumed = Run({"--resume", In("out/run.fits"), "--samples", "100000", "-q"});
    EXPECT_EQ(Resumed.Status, 0) << Resumed.Err;
}

// Threads the system will not start (their stacks do not fit the address space allowed) are reported as
// that, with how many were asked for and what to do about it.
TEST_F(SolvaneRender, ThreadsThatCannotStartAreNamed) {
#ifdef __SANITIZE_ADDRESS__
    // The program under test is built with the same sanitizer, which reserves terabytes of shadow memory at
    // start: under an address-space limit it cannot start at all. The normal build runs this test.
    GTEST_SKIP() << "an address-space limit leaves no room for AddressSanitizer's shadow memory";
#endif
    const std::string ErrPath = In("stderr.txt");
    std::vector<std::string> Command{SOLVANE_RENDER, "--size", "64x48", "--samples", "1M",
                                     "--threads",    "400",    "-o",    In("x.png")};
    std::vector<char*> Argv;
    for (std::string& A : Command)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
        // 300 MB: ample for the program with a few threads, far from 400 thread stacks.
        const rlimit Limit{300000000, 300000000};
        const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int Out = open((ErrPath + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Err < 0 || Out < 0 || dup2(Err, 2) < 0 || dup2(Out, 1) < 0 || setrlimit(RLIMIT_AS, &Limit) != 0)
            _exit(99);
        execv(Argv[0], Argv.data());
        _exit(98);
    }
    const TResult Result = Wait(Pid);
    EXPECT_EQ(Result.Status, 1) << Result.Err;
    EXPECT_NE(Result.Err.find("could not start 400 worker threads: Resource temporarily unavailable; fewer "
                              "(--threads N)"),
              std::string::npos)
        << Result.Err;
    EXPECT_FALSE(fs::exists(In("x.png")));
}

// The mean absolute difference of two 8-bit pictures of the same size, over every sample.
double MeanAbsoluteDifference(const std::string& A, const std::string& B) {
    const TPng First = ReadPng(A), Second = ReadPng(B);
    EXPECT_EQ(First.Width, Second.Width);
    EXPECT_EQ(First.Height, Second.Height);
    double Sum = 0;
    std::size_t Count = 0;
    for (std::size_t Row = 0; Row < std::min(First.Rows.size(), Second.Rows.size()); ++Row)
        for (std::size_t I = 0; I < std::min(First.Rows[Row].size(), Second.Rows[Row].size()); ++I) {
            Sum += std::abs(int(First.Rows[Row][I]) - int(Second.Rows[Row][I]));
            ++Count;
        }
    return Count == 0 ? 1e9 : Sum / double(Count);
}

// --precision double: the same bytes for any thread count, and a picture that differs from the extended one
// of the same seed by no more than two extended pictures of different seeds differ from each other.
TEST_F(SolvaneRender, DoublePrecisionIsRepeatableAndAgreesWithExtended) {
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--precision", "double", "--threads",
            "1", "-o", In("double1.png"), "--counts", In("double.fits")});
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--precision", "double", "--threads",
            "3", "-o", In("double3.png")});
    EXPECT_EQ(ReadFile(In("double1.png")), ReadFile(In("double3.png")));
    TCountsHeader Header;
    CountsOf(In("double.fits"), &Header);
    EXPECT_EQ(Header.Precision, TPrecision::Double);

    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "-o", In("extended.png"), "--counts",
            In("extended.fits")});
    Render({"--size", "160x120", "--limit", "5000", "--samples", "3M", "--seed", "8", "-o",
            In("other-seed.png")});
    const double Precisions = MeanAbsoluteDifference(In("extended.png"), In("double1.png"));
    const double Seeds = MeanAbsoluteDifference(In("extended.png"), In("other-seed.png"));
    EXPECT_GT(Seeds, 0);
    EXPECT_LE(Precisions, Seeds) << "double differs from extended more than another seed does";

    const TResult Mixed =
        Run({"merge", In("double.fits"), In("extended.fits"), "--counts", In("mixed.fits")});
    EXPECT_EQ(Mixed.Status, 1);
    EXPECT_NE(Mixed.Err.find("precision"), std::string::npos) << Mixed.Err;
}

// Another user's symlink in a sticky folder that everyone may write (like /tmp) is not followed by any
// output: the picture, the counts, a resumed run's counts, merge's and tone's outputs are refused with the
// name and "Permission denied", and the file the link leads to is left alone. The user's own link there
// still leads to its file.
TEST_F(SolvaneRender, OthersSymlinkInSharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a symlink to another user needs root";
    Render({"--counts", In("good.fits")});
    Render({"--seed", "8", "--counts", In("seed8.fits")});
    const std::string Victim = In("notes.txt"), Shared = In("tmp");
    std::ofstream(Victim) << "my notes";
    ASSERT_EQ(::chmod(Victim.c_str(), 0600), 0);
    fs::create_directory(Shared);
    ASSERT_EQ(::chmod(Shared.c_str(), 01777), 0);
    const auto Planted = [&](const std::string& Name, const std::string& Target) {
        const std::string Path = Shared + "/" + Name;
        fs::create_symlink(Target, Path);
        EXPECT_EQ(::lchown(Path.c_str(), 1234, 1234), 0) << std::strerror(errno);
        return Path;
    };
    const std::string Picture = Planted("poster.png", Victim), Counts = Planted("poster.fits", Victim);
    const std::string Resumed = Planted("resumed.fits", In("good.fits"));
    struct TRun {
        std::vector<std::string> Args;
        std::string Refused; // the output named in the refusal
    };
    const TRun Runs[] = {
        {{"--size", "64x48", "--samples", "100k", "-q", "-o", Picture}, Picture},
        {{"--size", "64x48", "--samples", "100k", "-q", "--counts", Counts}, Counts},
        {{"--resume", Resumed, "--samples", "100k", "-q"}, Resumed},
        {{"merge", In("good.fits"), In("seed8.fits"), "-q", "--counts", Counts}, Counts},
        {{"merge", In("good.fits"), In("seed8.fits"), "-q", "-o", Picture}, Picture},
        {{"tone", In("good.fits"), "-o", Picture}, Picture},
    };
    const std::string GoodCounts = ReadFile(In("good.fits"));
    for (const TRun& R : Runs) {
        SCOPED_TRACE(R.Args[0] + " ... " + R.Refused);
        const TResult Result = Run(R.Args);
        EXPECT_NE(Result.Status, 0);
        EXPECT_NE(Result.Err.find("\"" + R.Refused + "\": Permission denied"), std::string::npos)
            << Result.Err;
        EXPECT_EQ(ReadFile(Victim), "my notes");
        EXPECT_EQ(ReadFile(In("good.fits")), GoodCounts);
    }

    const std::string Own = Shared + "/own.png";
    fs::create_symlink(In("own.png"), Own);
    Render({"-o", Own});
    EXPECT_TRUE(fs::is_symlink(Own));
    EXPECT_GT(fs::file_size(In("own.png")), 100u);
}

struct BadInputCase {
    std::string Name;
    std::vector<std::string> Args; // "@" stands for the test's folder
    int Status;
    std::string Message; // a part of what standard error says
};

class SolvaneRenderBadInput : public SolvaneRender, public ::testing::WithParamInterface<BadInputCase> {};

// Bad input gets a clear message and the right status, and leaves nothing behind.
TEST_P(SolvaneRenderBadInput, IsRefusedClearly) {
    // Files to refer to: a valid counts file, one of another limit, a truncated one, a corrupted one, and a
    // file that is not a counts file at all.
    Render({"--counts", In("good.fits")});
    Render({"--limit", "700", "--counts", In("other-limit.fits")});
    const std::string Good = ReadFile(In("good.fits"));
    std::ofstream(In("truncated.fits"), std::ios::binary) << Good.substr(0, Good.size() / 2);
    std::string Corrupted = Good;
    Corrupted[Corrupted.size() - 100] ^= 0x10;
    std::ofstream(In("corrupted.fits"), std::ios::binary) << Corrupted;
    std::ofstream(In("foreign.fits"), std::ios::binary) << "SIMPLE  = not really a counts file";
    // A run of another seed to merge with; links to the good file; a folder for other spellings; a FIFO.
    Render({"--seed", "8", "--counts", In("seed8.fits")});
    ASSERT_EQ(Run({"merge", In("good.fits"), In("seed8.fits"), "--counts", In("merged.fits"), "-q"}).Status,
              0);
    fs::create_symlink(In("good.fits"), In("link.png"));
    fs::create_hard_link(In("good.fits"), In("hard.fits"));
    fs::create_directory(In("sub"));
    ASSERT_EQ(mkfifo(In("fifo.fits").c_str(), 0600), 0);
    // Runs this program cannot continue: batches of another size, and runs at or near the most batches a
    // counts file records.
    const auto Edited = [&](const std::string& Name, auto Edit) {
        TCountsHeader Header;
        const TCountTotals Totals = ReadCountsFile(In("good.fits"), Header);
        Edit(Header);
        WriteCountsFile(In(Name), Header, Totals);
    };
    Edited("other-batch-size.fits", [](TCountsHeader& H) { H.BatchSize = 1000; });
    Edited("full.fits", [](TCountsHeader& H) { H.Runs[0].Count = MostBatches; });
    Edited("nearly-full.fits", [](TCountsHeader& H) { H.Runs[0].Count = MostBatches - 5; });
    // Counts edited (checksums made again) to lie near 2^64 - 1 in every cell: 50M or 5 below it, where a
    // batch here (100000 candidates, limit 300) adds at most 30M to a counter.
    const auto NearTheTop = [&](const std::string& Name, std::uint64_t Below) {
        TCountsHeader Header;
        TCountTotals Totals = ReadCountsFile(In("good.fits"), Header);
        for (std::size_t I = 0; I < Totals.Cells(); ++I)
            Totals.Bits()[I].B = UINT64_MAX - Below;
        WriteCountsFile(In(Name), Header, Totals);
    };
    NearTheTop("room-for-one.fits", 50'000'000);
    NearTheTop("no-room.fits", 5);

    std::vector<std::string> Args;
    for (std::string A : GetParam().Args) {
        if (const std::size_t At = A.find('@'); At != std::string::npos)
            A.replace(At, 1, Folder.Path().string());
        Args.push_back(A);
    }
    const auto Before = std::distance(fs::directory_iterator(Folder.Path()), fs::directory_iterator());
    const TResult Result = Run(Args);
    EXPECT_EQ(Result.Status, GetParam().Status) << Result.Err;
    EXPECT_NE(Result.Err.find(GetParam().Message), std::string::npos) << Result.Err;
    // Nothing new but the captured standard error.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path()), fs::directory_iterator()), Before)
        << Result.Err;
}

const BadInputCase BadInputCases[] = {
    {"UnknownOption", {"--colour", "red", "-o", "@/x.png"}, 2, "--colour"},
    {"MalformedSize", {"--size", "12by7", "-o", "@/x.png"}, 2, "\"12by7\" is not a picture size"},
    {"ZeroSize", {"--size", "0x100", "-o", "@/x.png"}, 2, "at least 1 pixel"},
    {"TooLargeForMemory", {"--size", "1000000x1000000", "-o", "@/x.png"}, 1, "TiB"},
    {"ZeroLimit", {"--limit", "0", "-o", "@/x.png"}, 2, "--limit"},
    {"MalformedSamples", {"--samples", "lots", "-o", "@/x.png"}, 2, "\"lots\" is not a number of candidates"},
    {"SamplesAndTime", {"--samples", "1M", "--time", "1m", "-o", "@/x.png"}, 2, "not both"},
    {"UnknownCurve", {"--curve", "cubic", "-o", "@/x.png"}, 2, "\"cubic\" is not a tone curve"},
    {"BlackAboveTheDefaultClip", {"--black", "99.95", "-o", "@/x.png"}, 2, "must be below the clip"},
    {"BlackAtTheClip", {"--black", "40", "--clip", "40", "-o", "@/x.png"}, 2, "must be below the clip"},
    {"BlackOfHundred", {"--black", "100", "--clip", "100", "-o", "@/x.png"}, 2, "below 100"},
    {"UnknownPictureFormat", {"-o", "@/x.gif"}, 2, "name the picture .png, .tif, .tiff, .bmp or .exr"},
    {"SixteenBitBmp", {"--depth", "16", "-o", "@/x.bmp"}, 2, "8 bits per channel"},
    {"DpiNotANumber", {"--dpi", "many", "-o", "@/x.png"}, 2, "--dpi"},
    {"NothingToWrite", {"--size", "10x10"}, 2, "nothing to write"},
    {"UnwritableOutput", {"-o", "@/missing/x.png"}, 1, "cannot write the picture"},
    {"CheckpointWithoutCounts", {"--checkpoint", "1m", "-o", "@/x.png"}, 2, "--checkpoint needs"},
    // Regions narrower than the orbit points' doubles can resolve at their centre: a few cells would take
    // every count (the points' cell coordinates once also overflowed, into row and pixel 0).
    {"RegionNarrowerThanItsDoubles",
     {"--region", "-0.75,0.1,2e-16", "--size", "64x48", "--samples", "1", "-o", "@/x.png"},
     2,
     "too narrow"},
    {"RegionFarFromItsWidth",
     {"--region", "1e300,0,1", "--size", "64x48", "--samples", "1", "-o", "@/x.png"},
     2,
     "too narrow"},
    // At 0 the doubles are dense, but in double precision the cells per unit must be a finite double.
    {"RegionTooNarrowForDouble",
     {"--region", "0,0,1e-308", "--precision", "double", "--size", "64x48", "--samples", "1", "-o",
      "@/x.png"},
     2,
     "in double precision"},
    {"ImportanceRegionAtThePrecisionLimit",
     {"--region", "-1.75,0,1e-14", "--sampling", "importance", "--size", "64x48", "-o", "@/x.png"},
     2,
     "too narrow at width 1e-14 for 48 pixels across"},
    {"UnknownSampling",
     {"--sampling", "stratified", "-o", "@/x.png"},
     2,
     "stratified not in {uniform,importance}"},
    {"PilotWithoutImportance", {"--pilot", "4", "-o", "@/x.png"}, 2, "--pilot is for --sampling importance"},
    {"PilotRoundsWithoutImportance",
     {"--pilot-rounds", "2", "-o", "@/x.png"},
     2,
     "--pilot-rounds is for --sampling importance"},
    {"PilotRoundsOutOfRange",
     {"--sampling", "importance", "--pilot-rounds", "9", "-o", "@/x.png"},
     2,
     "--pilot-rounds must be a whole number from 1 to 8"},
    {"PilotHaloWithoutImportance",
     {"--pilot-halo", "2", "-o", "@/x.png"},
     2,
     "--pilot-halo is for --sampling importance"},
    {"PilotHaloOutOfRange",
     {"--sampling", "importance", "--pilot-halo", "11", "-o", "@/x.png"},
     2,
     "--pilot-halo must be a whole number from 0 to 10"},
    {"PilotOutOfRange",
     {"--sampling", "importance", "--pilot", "0", "-o", "@/x.png"},
     2,
     "--pilot must be a whole number from 1 to 1048576"},
    {"ResumeWithAnotherSize", {"--resume", "@/good.fits", "--size", "10x10"}, 2, "--size"},
    {"ResumeTruncated", {"--resume", "@/truncated.fits", "-o", "@/x.png"}, 1, "truncated"},
    {"ToneCorrupted", {"tone", "@/corrupted.fits", "-o", "@/x.png"}, 1, "corrupt"},
    {"ToneForeign", {"tone", "@/foreign.fits", "-o", "@/x.png"}, 1, "foreign.fits"},
    {"MergeMismatch",
     {"merge", "@/good.fits", "@/other-limit.fits", "--counts", "@/sum.fits"},
     1,
     "iteration limits"},
    {"MergeSameSeed",
     {"merge", "@/good.fits", "@/good.fits", "--counts", "@/sum.fits"},
     1,
     "have the seed 7"},
    // Outputs that are the same file as each other or as an input, however they are spelt.
    {"PictureIsCountsFile", {"--counts", "@/same.png", "-o", "@/same.png"}, 2, "are the same file"},
    {"PictureIsCountsFileSpeltOtherwise",
     {"--counts", "@/sub/../x.png", "-o", "@/x.png"},
     2,
     "are the same file"},
    {"PictureOverResumedRunThroughSymlink",
     {"--resume", "@/good.fits", "--counts", "@/next.fits", "-o", "@/link.png"},
     2,
     "which it is made from"},
    {"MergedCountsOverAnInputThroughHardLink",
     {"merge", "@/good.fits", "@/seed8.fits", "--counts", "@/hard.fits"},
     2,
     "which it is made from"},
    {"MergedPictureIsMergedCounts",
     {"merge", "@/good.fits", "@/seed8.fits", "--counts", "@/m.png", "-o", "@/m.png"},
     2,
     "are the same file"},
    {"TonedPictureOverItsCounts", {"tone", "@/good.fits", "-o", "@/link.png"}, 2, "which it is made from"},
    // Numbers that would wrap or be clamped.
    {"NegativeSeed", {"--seed", "-1", "-o", "@/x.png"}, 2, "\"-1\" is not a seed"},
    {"SeedAbove2To64", {"--seed", "18446744073709551616", "-o", "@/x.png"}, 2, "is not a seed"},
    {"ResumeAtTheMostBatches",
     {"--resume", "@/full.fits", "-o", "@/x.png"},
     1,
     "the most a counts file records"},
    {"ResumePastTheMostBatches",
     {"--resume", "@/nearly-full.fits", "--samples", "1M", "-o", "@/x.png"},
     1,
     "10 more would pass the most"},
    {"SamplesNear2To64",
     {"--resume", "@/nearly-full.fits", "--samples", "18446744073709551615", "-o", "@/x.png"},
     1,
     "184467440737096 more would pass the most"},
    {"ResumeMerged", {"--resume", "@/merged.fits", "-o", "@/x.png"}, 1, "holds 2 merged runs"},
    // Counts that would pass 2^64 - 1 and wrap.
    {"ResumeCountsPast2To64",
     {"--resume", "@/room-for-one.fits", "--samples", "1M", "-o", "@/x.png"},
     1,
     "room-for-one.fits\" holds a count of 18446744073659551615; 10 more batches could take it past 2^64 - 1 "
     "(at most 1 can be done)"},
    {"ResumeForATimeCountsAt2To64",
     {"--resume", "@/no-room.fits", "--time", "1s", "-o", "@/x.png"},
     1,
     "no-room.fits\" holds a count of 18446744073709551610, so near 2^64 - 1 that another batch could pass "
     "it"},
    {"MergeCountsPast2To64",
     {"merge", "@/seed8.fits", "@/no-room.fits", "--counts", "@/sum.fits"},
     1,
     "no-room.fits\": its blue counts would pass 2^64 - 1 added to those before it"},
    {"ResumeOtherBatchSize",
     {"--resume", "@/other-batch-size.fits", "-o", "@/x.png"},
     1,
     "holds batches of 1000 candidates"},
    // What the message must say.
    {"NegativeThreads", {"--threads", "-1", "-o", "@/x.png"}, 2, "0 (one per hardware thread) or more"},
    {"FifoAsCounts", {"tone", "@/fifo.fits", "-o", "@/x.png"}, 1, "is not a regular file (a FIFO)"},
    {"DeviceAsCounts", {"--resume", "/dev/null", "-o", "@/x.png"}, 1, "is not a regular file (a device)"},
};

INSTANTIATE_TEST_SUITE_P(SolvaneRender, SolvaneRenderBadInput, ::testing::ValuesIn(BadInputCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& Info) { return Info.param.Name; });

TEST_F(SolvaneRender, HelpListsTheOptionsAndExitsZero) {
    const TResult Result = Run({"--help"});
    EXPECT_EQ(Result.Status, 0);
    for (const char* Option :
         {"--size",   "--limit", "--samples", "--time",  "--seed",    "--threads",  "--landscape",
          "--region", "--depth", "--dpi",     "--curve", "--clip",    "--counts",   "--checkpoint",
          "--resume", "--quiet", "merge",     "tone",    "--version", "--sampling", "--pilot"})
        EXPECT_NE(Result.Out.find(Option), std::string::npos) << Option;
    // How narrow a region each precision can show.
    EXPECT_NE(Result.Out.find("in extended precision and"), std::string::npos) << Result.Out;
    const TResult Bad = Run({"--bogus"});
    EXPECT_EQ(Bad.Status, 2);
    EXPECT_NE(Bad.Err.find("--help"), std::string::npos) << Bad.Err;
}

} // namespace
} // namespace solvane
