// The command line read into a plan, in-process: what each option becomes, and every refusal that needs
// neither rendering nor a counts file, with its exact message and exit status.
#include "cli/options/run_plan.h"

#include "cli/run/poster_renderer.h"

#include "program_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace solvane {
namespace {

// Reads Args as solvane-render's command line; "@" in an argument stands for Folder.
TCommandLine Read(const std::vector<std::string>& Args, const test::TTestFolder* Folder = nullptr) {
    std::vector<std::string> Words{"solvane-render"};
    for (std::string Arg : Args) {
        if (const std::size_t At = Arg.find('@'); At != std::string::npos && Folder != nullptr)
            Arg.replace(At, 1, Folder->Path().string());
        Words.push_back(Arg);
    }
    std::vector<const char*> Argv;
    for (const std::string& Word : Words)
        Argv.push_back(Word.c_str());
    return ReadCommandLine(int(Argv.size()), Argv.data());
}

template <class TPlanKind> TPlanKind PlanOf(const std::vector<std::string>& Args) {
    const TCommandLine Line = Read(Args);
    EXPECT_TRUE(Line.Plan.has_value()) << Line.Error;
    if (!Line.Plan || !std::holds_alternative<TPlanKind>(*Line.Plan)) {
        ADD_FAILURE() << "another kind of plan";
        return {};
    }
    return std::get<TPlanKind>(*Line.Plan);
}

TEST(RunPlan, NewRunFromDefaults) {
    const TRenderPlan Plan = PlanOf<TRenderPlan>({"-o", "x.png"});
    EXPECT_EQ(Plan.Picture, "x.png");
    EXPECT_EQ(Plan.Format, TPictureFormat::Png);
    EXPECT_EQ(Plan.Counts, "");
    EXPECT_EQ(Plan.Size, (TPictureSize{1920, 1080}));
    EXPECT_EQ(Plan.Orientation, TOrientation::Portrait);
    EXPECT_EQ(Plan.Region, DefaultRegion());
    EXPECT_EQ(Plan.Limit, 5000);
    EXPECT_FALSE(Plan.Seed.has_value()) << "the seed is left to the clock";
    EXPECT_EQ(Plan.Precision, TPrecision::Extended);
    EXPECT_FALSE(Plan.Filter.Filters()) << "every orbit counts, as in the window";
    EXPECT_EQ(Plan.Batches, 1000u);
    EXPECT_EQ(Plan.Seconds, 0);
    EXPECT_EQ(Plan.CheckpointSeconds, 0);
    // The poster's look: the square-root curve, the top 0.1% saturated, the faintest quarter black.
    EXPECT_EQ(Plan.Tone.Curve, TToneCurve{TToneCurveKind::Sqrt});
    EXPECT_EQ(Plan.Tone.ClipPercentile, 99.9);
    EXPECT_EQ(Plan.Tone.BlackPercentile, 25.0);
    EXPECT_EQ(Plan.Tone.Depth, 8);
}

TEST(RunPlan, EveryOptionOfANewRunIsTyped) {
    const TRenderPlan Plan = PlanOf<TRenderPlan>({"--size",
                                                  "640x480",
                                                  "--limit",
                                                  "2147483647",
                                                  "--seed",
                                                  "18446744073709551615",
                                                  "--samples",
                                                  "250001",
                                                  "--landscape",
                                                  "--region",
                                                  "0.25,-1e-3,0.5",
                                                  "--precision",
                                                  "double",
                                                  "--threads",
                                                  "3",
                                                  "--curve",
                                                  "gamma=2.5",
                                                  "--clip",
                                                  "99.5%",
                                                  "--depth",
                                                  "16",
                                                  "--counts",
                                                  "run.fits",
                                                  "--checkpoint",
                                                  "1m30s",
                                                  "-o",
                                                  "x.bmp",
                                                  "--depth",
                                                  "8",
                                                  "-q"});
    EXPECT_EQ(Plan.Format, TPictureFormat::Bmp);
    EXPECT_EQ(Plan.Counts, "run.fits");
    EXPECT_FALSE(Plan.WritesBack);
    EXPECT_EQ(Plan.Size, (TPictureSize{640, 480}));
    EXPECT_EQ(Plan.Limit, 2147483647);
    EXPECT_EQ(Plan.Seed, 18446744073709551615u);
    EXPECT_EQ(Plan.Batches, 3u) << "250001 candidates are three batches";
    EXPECT_EQ(Plan.Orientation, TOrientation::Landscape);
    EXPECT_EQ(Plan.Region, (TRegion{0.25L, -1e-3L, 0.5L}));
    EXPECT_EQ(Plan.Precision, TPrecision::Double);
    EXPECT_EQ(Plan.Threads, 3);
    EXPECT_EQ(Plan.CheckpointSeconds, 90);
    EXPECT_EQ(Plan.Tone.Curve, (TToneCurve{TToneCurveKind::Gamma, 2.5}));
    EXPECT_EQ(Plan.Tone.ClipPercentile, 99.5);
    EXPECT_EQ(Plan.Tone.Depth, 8) << "an option given twice takes its last value";
    EXPECT_TRUE(Plan.Quiet);
}

// An importance-sampled run's proposal grid and pilot halo follow its region's width: 2^8 cells across
// at the default width and at 1/10 of it, 2^10 at 1/100, the finest at 1/10000; a halo of 3 boxes down to
// 1/100, 5 at 1/400, 6 at 1/1000 and narrower, unless --pilot-halo says otherwise; uniform runs keep the
// default settings.
TEST(RunPlan, ImportanceGridAndHaloFollowTheRegionWidth) {
    const struct {
        const char* Region;
        std::int32_t GridBits, Halo;
    } Cases[] = {{"-0.5,0,3.33333", 8, 3},       {"-0.745,0.11,0.333", 8, 3},
                 {"-0.745,0.11,0.0333", 10, 3},  {"-0.745,0.11,0.00833", 11, 5},
                 {"-0.745,0.11,0.00333", 11, 6}, {"-0.745,0.11,0.000333", MostGridBits, 6}};
    for (const auto& [Region, GridBits, Halo] : Cases) {
        SCOPED_TRACE(Region);
        const TRenderPlan Plan =
            PlanOf<TRenderPlan>({"-o", "x.png", "--region", Region, "--sampling", "importance"});
        EXPECT_EQ(Plan.Sampling.Importance.GridBits, GridBits);
        EXPECT_EQ(Plan.Sampling.Importance.PilotHalo, Halo);
        const TRenderPlan Asked = PlanOf<TRenderPlan>(
            {"-o", "x.png", "--region", Region, "--sampling", "importance", "--pilot-halo", "0"});
        EXPECT_EQ(Asked.Sampling.Importance.PilotHalo, 0);
        const TRenderPlan Uniform = PlanOf<TRenderPlan>({"-o", "x.png", "--region", Region});
        EXPECT_EQ(Uniform.Sampling, TSampling{});
    }
}

// The orbit filter: --min-escape, and a range of escape steps for each channel named by --channel, with
// open ends where LO or HI is left out.
TEST(RunPlan, OrbitFilters) {
    constexpr std::int32_t Open = 2147483647;
    struct TCase {
        std::vector<std::string> Args;
        std::int32_t MinEscape;
        std::optional<TEscapeRange> Red, Green, Blue;
    };
    const TCase Cases[] = {
        {{"--min-escape", "20"}, 20, {}, {}, {}},
        {{"--min-escape", "0"}, 0, {}, {}, {}},
        {{"--channel", "red=20:200", "--channel", "blue=1000:"},
         0,
         TEscapeRange{20, 200},
         {},
         TEscapeRange{1000, Open}},
        {{"--channel", "green=:5", "--min-escape", "3"}, 3, {}, TEscapeRange{0, 5}, {}},
        {{"--channel", "red=:", "--channel", "green=7:7", "--channel", "blue=0:2147483647"},
         0,
         TEscapeRange{0, Open},
         TEscapeRange{7, 7},
         TEscapeRange{0, Open}},
    };
    for (const TCase& Case : Cases) {
        std::vector<std::string> Args = Case.Args;
        Args.insert(Args.end(), {"-o", "x.png"});
        const TRenderPlan Plan = PlanOf<TRenderPlan>(Args);
        SCOPED_TRACE(testing::PrintToString(Case.Args));
        EXPECT_EQ(Plan.Filter.MinEscape, Case.MinEscape);
        EXPECT_EQ(Plan.Filter.Range(TCountChannel::Red), Case.Red);
        EXPECT_EQ(Plan.Filter.Range(TCountChannel::Green), Case.Green);
        EXPECT_EQ(Plan.Filter.Range(TCountChannel::Blue), Case.Blue);
    }
}

// A resumed run writes its counts back unless --counts names another file; --time renders without a count.
TEST(RunPlan, ResumeAndTime) {
    const TRenderPlan Back = PlanOf<TRenderPlan>({"--resume", "run.fits", "--time", "2h"});
    EXPECT_EQ(Back.Resume, "run.fits");
    EXPECT_EQ(Back.Counts, "run.fits");
    EXPECT_TRUE(Back.WritesBack);
    EXPECT_EQ(Back.Batches, UINT64_MAX);
    EXPECT_EQ(Back.Seconds, 7200);
    const TRenderPlan Elsewhere = PlanOf<TRenderPlan>({"--resume", "run.fits", "--counts", "next.fits"});
    EXPECT_EQ(Elsewhere.Counts, "next.fits");
    EXPECT_FALSE(Elsewhere.WritesBack);
}

TEST(RunPlan, MergeAndTone) {
    const TMergePlan Merge =
        PlanOf<TMergePlan>({"merge", "a.fits", "b.fits", "c.fits", "-o", "m.bmp", "--curve", "log", "-q"});
    EXPECT_EQ(Merge.Inputs, (std::vector<std::string>{"a.fits", "b.fits", "c.fits"}));
    EXPECT_EQ(Merge.Counts, "");
    EXPECT_EQ(Merge.Picture, "m.bmp");
    EXPECT_EQ(Merge.Format, TPictureFormat::Bmp);
    EXPECT_EQ(Merge.Tone.Curve, TToneCurve{TToneCurveKind::Log});
    EXPECT_TRUE(Merge.Quiet);
    const TTonePlan Tone =
        PlanOf<TTonePlan>({"tone", "a.fits", "-o", "t.png", "--depth", "16", "--clip", "99"});
    EXPECT_EQ(Tone.Input, "a.fits");
    EXPECT_EQ(Tone.Picture, "t.png");
    EXPECT_EQ(Tone.Tone.Depth, 16);
    EXPECT_EQ(Tone.Tone.ClipPercentile, 99.0);
}

// The help goes to standard output with status 0, and shows the precisions by their names.
TEST(RunPlan, HelpEndsTheProgramWithTheOptions) {
    const TCommandLine Line = Read({"--help"});
    ASSERT_FALSE(Line.Plan.has_value());
    EXPECT_EQ(Line.Status, 0);
    EXPECT_EQ(Line.Error, "");
    EXPECT_NE(Line.Out.find("PRECISION:{extended,double}=extended"), std::string::npos) << Line.Out;
    EXPECT_NE(Line.Out.find("merge"), std::string::npos) << Line.Out;
}

// Every help, the program's and each command's, starts every description in one column: on the option's line
// with at least two blanks before it, or alone on the next line; no line runs past the width, and every line
// that goes on a description starts in the same column.
TEST(RunPlan, HelpDescriptionsStartInOneColumn) {
    constexpr std::size_t Column = 30, Width = 110;
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"--help"}, {"merge", "--help"}, {"tone", "--help"}}) {
        SCOPED_TRACE(Args[0]);
        const TCommandLine Line = Read(Args);
        ASSERT_EQ(Line.Status, 0);
        std::vector<std::string> Lines;
        std::istringstream In(Line.Out);
        for (std::string Text; std::getline(In, Text);)
            Lines.push_back(Text);
        int Entries = 0;
        for (std::size_t I = 0; I < Lines.size(); ++I) {
            const std::string& Text = Lines[I];
            EXPECT_LE(Text.size(), Width) << Text;
            if (Text.rfind("  ", 0) != 0) continue; // not in the table
            const std::size_t Start = Text.find_first_not_of(' ');
            if (Start == 2) {
                ++Entries;
                const bool SameLine =
                    Text.size() > Column && Text.compare(Column - 2, 2, "  ") == 0 && Text[Column] != ' ';
                const bool NextLine = I + 1 < Lines.size() && Lines[I + 1].find_first_not_of(' ') == Column;
                EXPECT_TRUE(SameLine || NextLine) << "runs into its description: " << Text;
            } else {
                EXPECT_EQ(Start, Column) << "a description that goes on elsewhere: " << Text;
            }
        }
        EXPECT_GT(Entries, 5);
    }
}

struct TRefusal {
    std::string Name;
    std::vector<std::string> Args; // "@" stands for the test's folder
    std::string Message;           // all of it
};

class RunPlanRefusal : public ::testing::TestWithParam<TRefusal> {};

// A wrong command line ends the program with status 2 and says what is wrong, before anything is read or
// written.
TEST_P(RunPlanRefusal, SaysWhatIsWrong) {
    const test::TTestFolder Folder;
    const TCommandLine Line = Read(GetParam().Args, &Folder);
    ASSERT_FALSE(Line.Plan.has_value());
    EXPECT_EQ(Line.Status, ExitUsage);
    EXPECT_EQ(Line.Out, "");
    std::string Expected = GetParam().Message;
    for (std::size_t At = Expected.find('@'); At != std::string::npos; At = Expected.find('@'))
        Expected.replace(At, 1, Folder.Path().string());
    EXPECT_EQ(Line.Error, Expected);
    EXPECT_TRUE(std::filesystem::is_empty(Folder.Path()));
}

const TRefusal Refusals[] = {
    {"UnknownOption",
     {"--colour", "red", "-o", "x.png"},
     "The following arguments were not expected: red --colour"},
    {"LimitNotANumber", {"--limit", "x", "-o", "x.png"}, "Could not convert: --limit = x"},
    {"ZeroLimit", {"--limit", "0", "-o", "x.png"}, "--limit must be a whole number from 1 to 2147483647"},
    {"LimitAbove2To31",
     {"--limit", "2147483648", "-o", "x.png"},
     "--limit must be a whole number from 1 to 2147483647"},
    {"UnknownPrecision",
     {"--precision", "fast", "-o", "x.png"},
     "--precision: fast not in {extended,double}"},
    {"OtherDepth", {"--depth", "12", "-o", "x.png"}, "--depth: 12 not in {8,16}"},
    {"MalformedSize",
     {"--size", "12by7", "-o", "x.png"},
     "\"12by7\" is not a picture size; write WIDTHxHEIGHT in pixels, e.g. 7680x4320"},
    {"ZeroSize",
     {"--size", "0x100", "-o", "x.png"},
     "\"0x100\": a picture needs a width and height of at least 1 pixel"},
    {"NarrowRegion", {"--region", "1,2,0", "-o", "x.png"}, "\"1,2,0\": the region's width must be above 0"},
    {"NegativeSeed",
     {"--seed", "-1", "-o", "x.png"},
     "\"-1\" is not a seed; write a whole number from 0 to 18446744073709551615"},
    {"MalformedSamples",
     {"--samples", "lots", "-o", "x.png"},
     "\"lots\" is not a number of candidates; write e.g. 100000, 2e9, 500M, 1.5G or 250k"},
    {"SamplesAndTime",
     {"--samples", "1M", "--time", "1m", "-o", "x.png"},
     "give --samples or --time, not both"},
    {"ZeroTime", {"--time", "0", "-o", "x.png"}, "\"0\": the duration must be longer than 0"},
    {"ZeroCheckpoint",
     {"--checkpoint", "0s", "--counts", "c.fits"},
     "\"0s\": the duration must be longer than 0"},
    {"CheckpointWithoutCounts",
     {"--checkpoint", "1m", "-o", "x.png"},
     "--checkpoint needs a counts file (--counts FILE)"},
    {"NegativeThreads",
     {"--threads", "-1", "-o", "x.png"},
     "--threads must be 0 (one per hardware thread) or more"},
    {"UnknownCurve",
     {"--curve", "cubic", "-o", "x.png"},
     "\"cubic\" is not a tone curve; choose linear, sqrt, log, gamma=G or eq (e.g. gamma=2.2)"},
    {"ClipAbove100",
     {"--clip", "101", "-o", "x.png"},
     "\"101\": the clip percentile must be above 0 and at most 100"},
    {"UnknownPictureFormat",
     {"-o", "x.gif"},
     "unknown picture format \".gif\" for \"x.gif\": name the picture .png, .tif, .tiff, .bmp or .exr"},
    {"SixteenBitBmp",
     {"--depth", "16", "-o", "x.bmp"},
     "a BMP picture has 8 bits per channel; use a .png or .tif name for --depth 16"},
    {"MergeSixteenBitBmp",
     {"merge", "a.fits", "b.fits", "--depth", "16", "-o", "m.bmp"},
     "a BMP picture has 8 bits per channel; use a .png or .tif name for --depth 16"},
    {"ZeroDpi", {"--dpi", "0", "-o", "x.png"}, "--dpi must be a whole number from 1 to 1000000"},
    {"ToneDpiTooLarge",
     {"tone", "a.fits", "--dpi", "1000001", "-o", "t.tif"},
     "--dpi must be a whole number from 1 to 1000000"},
    {"NothingToWrite",
     {"--size", "10x10"},
     "nothing to write: give a picture with -o FILE, a counts file with --counts FILE, or both"},
    {"PictureIsCountsFile",
     {"--counts", "@/same.png", "-o", "@/same.png"},
     "the picture (-o) \"@/same.png\" and the counts file (--counts) \"@/same.png\" are the same file; one "
     "would overwrite the other. Give different files."},
    // A resumed run keeps what it was started with.
    {"ResumeWithSize", {"--resume", "r.fits", "--size", "10x10"}, "--size excludes --resume"},
    {"ResumeWithLimit", {"--resume", "r.fits", "--limit", "10"}, "--limit excludes --resume"},
    {"ResumeWithSeed", {"--resume", "r.fits", "--seed", "1"}, "--seed excludes --resume"},
    {"ResumeWithRegion", {"--resume", "r.fits", "--region", "0,0,1"}, "--region excludes --resume"},
    {"ResumeWithLandscape", {"--resume", "r.fits", "--landscape"}, "--landscape excludes --resume"},
    {"ResumeWithPrecision", {"--resume", "r.fits", "--precision", "double"}, "--precision excludes --resume"},
    {"ResumeWithMinEscape", {"--resume", "r.fits", "--min-escape", "5"}, "--min-escape excludes --resume"},
    {"ResumeWithChannel", {"--resume", "r.fits", "--channel", "red=1:2"}, "--channel excludes --resume"},
    {"NegativeMinEscape",
     {"--min-escape", "-1", "-o", "x.png"},
     "--min-escape must be a whole number from 0 to 2147483647"},
    {"UnknownChannel",
     {"--channel", "pink=1:2", "-o", "x.png"},
     "\"pink=1:2\" is not a channel's range; write NAME=LO:HI with NAME red, green or blue, e.g. red=20:200"},
    {"ChannelWithoutRange",
     {"--channel", "red", "-o", "x.png"},
     "\"red\" is not a channel's range; write NAME=LO:HI with NAME red, green or blue, e.g. red=20:200"},
    {"ChannelRangeNotNumbers",
     {"--channel", "red=a:b", "-o", "x.png"},
     "\"a:b\" is not a range of escape steps; write LO:HI with whole numbers from 0 to 2147483647, either "
     "one left out for an open end, e.g. 20:200, :200 or 1000:"},
    {"ChannelRangeWithoutColon",
     {"--channel", "red=20", "-o", "x.png"},
     "\"20\" is not a range of escape steps; write LO:HI with whole numbers from 0 to 2147483647, either "
     "one left out for an open end, e.g. 20:200, :200 or 1000:"},
    {"ChannelRangeNegative",
     {"--channel", "blue=-1:5", "-o", "x.png"},
     "\"-1:5\" is not a range of escape steps; write LO:HI with whole numbers from 0 to 2147483647, either "
     "one left out for an open end, e.g. 20:200, :200 or 1000:"},
    {"EmptyChannelRange",
     {"--channel", "green=200:20", "-o", "x.png"},
     "\"200:20\" is an empty range of escape steps; its low end is above its high end"},
    {"ChannelTwice",
     {"--channel", "red=1:2", "--channel", "red=3:4", "-o", "x.png"},
     "the red channel is given two ranges"},
    {"MergeOneFile", {"merge", "a.fits", "--counts", "m.fits"}, "merge needs at least two counts files"},
    {"MergeNothingToWrite",
     {"merge", "a.fits", "b.fits"},
     "nothing to write: give the merged counts file with --counts FILE, a picture with -o FILE, or both"},
    {"MergeBadCurve",
     {"merge", "a.fits", "b.fits", "-o", "m.png", "--curve", "gamma=0"},
     "\"gamma=0\": the gamma must be a number above 0, e.g. gamma=2.2"},
    {"ToneWithoutPicture", {"tone", "a.fits"}, "--output is required"},
    {"TonePictureFormat",
     {"tone", "a.fits", "-o", "t.jpg"},
     "unknown picture format \".jpg\" for \"t.jpg\": name the picture .png, .tif, .tiff, .bmp or .exr"},
};

INSTANTIATE_TEST_SUITE_P(RunPlan, RunPlanRefusal, ::testing::ValuesIn(Refusals),
                         [](const ::testing::TestParamInfo<TRefusal>& Info) { return Info.param.Name; });

} // namespace
} // namespace solvane
