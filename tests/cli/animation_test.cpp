// An animation's pieces, in-process: the keyframe file, the interpolation between keys (the zoom's fixed
// point, the ease, the limit), the tone smoothed over neighbouring frames, the frames' names, their record
// and their command lines.
#include "cli/options/animation_keys.h"
#include "cli/options/animation_plan.h"
#include "cli/options/run_plan.h"
#include "cli/options/units.h"
#include "cli/run/animation_tone.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace solvane {
namespace {

TRegion Region(long double Re, long double Im, long double Width) {
    return TRegion{Re, Im, Width};
}

// Where the zoom's fixed point of A and B lies on the screen at S: (p - C(S)) / W(S), which must not move.
struct TFixedPointCase {
    const char* Name;
    TRegion A, B;
};

const TFixedPointCase FixedPointCases[] = {
    {"ZoomIn", Region(-0.5L, 0, 3.3333L), Region(-0.745L, 0.11L, 0.0333L)},
    {"ZoomOut", Region(-0.745L, 0.11L, 0.01L), Region(-0.5L, 0, 3)},
    {"DeepZoom", Region(-1.25L, 0.02L, 0.5L), Region(-1.2500012L, 0.0200034L, 1e-9L)},
    {"NearlyEqualWidths", Region(0, 0, 1), Region(0.1L, -0.2L, 1.0000001L)},
};

class ZoomFixedPoint : public ::testing::TestWithParam<TFixedPointCase> {};

TEST_P(ZoomFixedPoint, StaysAtItsPlaceOnTheScreen) {
    const TRegion& A = GetParam().A;
    const TRegion& B = GetParam().B;
    const long double Re = (A.CentreRe * B.Width - B.CentreRe * A.Width) / (B.Width - A.Width);
    const long double Im = (A.CentreIm * B.Width - B.CentreIm * A.Width) / (B.Width - A.Width);
    const long double ScreenRe = (Re - A.CentreRe) / A.Width;
    const long double ScreenIm = (Im - A.CentreIm) / A.Width;
    for (const long double S : {0.0L, 0.1L, 0.25L, 0.5L, 0.9L, 1.0L}) {
        const TRegion At = RegionBetween(A, B, S);
        // The fixed point of nearly equal widths lies far away, and its screen position is large; a narrow
        // region's centre is held to the spacing of extended numbers, a large part of its width.
        const long double Tolerance = 1e-15L * (1 + std::fabs(ScreenRe) + std::fabs(ScreenIm)) +
                                      16 * LDBL_EPSILON * (1 + std::fabs(Re) + std::fabs(Im)) / At.Width;
        EXPECT_NEAR(double((Re - At.CentreRe) / At.Width), double(ScreenRe), double(Tolerance))
            << "S " << double(S);
        EXPECT_NEAR(double((Im - At.CentreIm) / At.Width), double(ScreenIm), double(Tolerance))
            << "S " << double(S);
        // The width goes geometrically.
        EXPECT_NEAR(double(std::log(At.Width)), double(std::log(A.Width) + S * std::log(B.Width / A.Width)),
                    1e-15);
    }
    const TRegion End = RegionBetween(A, B, 1);
    EXPECT_NEAR(double(End.CentreRe), double(B.CentreRe), double(1e-15L * B.Width));
    EXPECT_EQ(RegionBetween(A, B, 0), A);
}

INSTANTIATE_TEST_SUITE_P(Regions, ZoomFixedPoint, ::testing::ValuesIn(FixedPointCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Interpolation, APanOfOneWidthMovesTheCentreStraight) {
    const TRegion A = Region(-0.75L, 0.1L, 0.2L), B = Region(-0.25L, 0.6L, 0.2L);
    for (const long double S : {0.0L, 0.3L, 0.5L, 1.0L}) {
        const TRegion At = RegionBetween(A, B, S);
        EXPECT_EQ(At.Width, A.Width);
        EXPECT_EQ(At.CentreRe, A.CentreRe + 0.5L * S);
        EXPECT_EQ(At.CentreIm, A.CentreIm + 0.5L * S);
    }
}

struct TEaseCase {
    TEase Ease;
    long double T, Expected;
};

TEST(Interpolation, EasesFromATable) {
    const TEaseCase Cases[] = {{TEase::Smooth, 0, 0},        {TEase::Smooth, 0.25L, 0.15625L},
                               {TEase::Smooth, 0.5L, 0.5L},  {TEase::Smooth, 0.75L, 0.84375L},
                               {TEase::Smooth, 1, 1},        {TEase::Linear, 0.25L, 0.25L},
                               {TEase::Linear, 0.75L, 0.75L}};
    for (const TEaseCase& Case : Cases)
        EXPECT_EQ(Eased(Case.Ease, Case.T), Case.Expected) << double(Case.T);
}

TEST(Interpolation, LimitsGoGeometricallyAndRoundToNearest) {
    struct TCase {
        std::int32_t A, B;
        long double S;
        std::int32_t Expected;
    };
    const TCase Cases[] = {{300, 3000, 0.5L, 949},   {300, 3000, 0, 300},      {300, 3000, 1, 3000},
                           {100, 10000, 0.5L, 1000}, {5000, 5000, 0.3L, 5000}, {2000, 200, 0.5L, 632},
                           {1, 2, 0.5L, 1}};
    for (const TCase& Case : Cases)
        EXPECT_EQ(LimitBetween(Case.A, Case.B, Case.S), Case.Expected)
            << Case.A << " " << Case.B << " " << double(Case.S);
}

TEST(Keyframes, FramesBetweenKeysFollowTheirSegment) {
    const std::vector<TKeyframe> Keys =
        ReadKeyframes("# a zoom, then a pan of the same width\n"
                      "key 0 region=-0.5,0,3 limit=300 clip=99\n"
                      "key 1s region=-0.75,0.1,0.03 limit=3000 clip=98 ease=linear\n"
                      "key 20 centre=-0.7,0.1 min-escape=20 curve=log\n",
                      10);
    ASSERT_EQ(Keys.size(), 3u);
    EXPECT_EQ(Keys[1].Frame, 10);
    EXPECT_EQ(Keys[2].Shows.Region, Region(-0.7L, 0.1L, 0.03L)) << "the width is the previous key's";
    EXPECT_EQ(Keys[2].Shows.Limit, 3000);
    const TFrameView Middle = FrameBetween(Keys, 5);
    EXPECT_EQ(Middle.Region, RegionBetween(Keys[0].Shows.Region, Keys[1].Shows.Region, 0.5L));
    EXPECT_EQ(Middle.Limit, 949);
    EXPECT_EQ(*Middle.Clip, 98.5);
    EXPECT_FALSE(Middle.Curve.has_value()) << "the animation's own curve until a key sets one";
    EXPECT_FALSE(Middle.Filter.Filters());
    // Smooth by default: a quarter of the way in time is 0.15625 of the way.
    EXPECT_EQ(FrameBetween(Keys, 2).Limit, LimitBetween(300, 3000, Eased(TEase::Smooth, 0.2L)));
    // The second segment is linear, of one width: a pan, with the first key's curve and filter.
    const TFrameView Pan = FrameBetween(Keys, 15);
    EXPECT_EQ(Pan.Region.Width, Keys[1].Shows.Region.Width);
    EXPECT_EQ(Pan.Region.CentreRe, -0.75L + (-0.7L - -0.75L) * 0.5L);
    EXPECT_FALSE(Pan.Filter.Filters());
    EXPECT_EQ(FrameBetween(Keys, 20).Filter.MinEscape, 20);
    EXPECT_EQ(FrameBetween(Keys, 20).Curve->Kind, TToneCurveKind::Log);
    EXPECT_EQ(FrameBetween(Keys, 10).Region, Keys[1].Shows.Region)
        << "a frame on a key shows the key exactly";
}

TEST(Keyframes, RefusesWhatCannotBeAKeyNamingTheLine) {
    const std::pair<const char*, const char*> Cases[] = {
        {"key 0 limit=300\n", "line 1: the first key needs the region"},
        {"key 0 region=0,0,1\nkey 0 width=2\n", "line 2: the key's frame (0) must come after"},
        {"key 0 region=0,0,1\nframe 3 width=2\n", "line 2: a line is a key"},
        {"key x region=0,0,1\n", "line 1: \"x\" is not a key's time"},
        {"key 0 region=0,0,1 zoom=2\n", "line 1: unknown field \"zoom\""},
        {"key 0 region=0,0,1 limit=0\n", "line 1: limit must be"},
        {"key 0 region=0,0,1 ease=fast\n", "line 1: ease is smooth or linear"},
        {"key 0 region=0,0,1 width=3\n", "line 1: give region, or centre and width"},
        {"# nothing\n", "no keys"},
    };
    for (const auto& [Text, Message] : Cases) {
        try {
            ReadKeyframes(Text, 24);
            ADD_FAILURE() << "accepted: " << Text;
        } catch (const EValueError& E) {
            EXPECT_NE(std::string(E.what()).find(Message), std::string::npos) << E.what();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Tone smoothed over neighbouring frames.
// ---------------------------------------------------------------------------------------------------------
TFrameMeasure Measure(std::uint64_t Black, std::uint64_t Top, double Candidates = 1e6, double Unit = 1) {
    return TFrameMeasure{{Black, Black, Black}, {Top, Top, Top}, Candidates, Unit};
}

TEST(ToneSmoothing, FramesAlikeKeepTheirOwnLevelsExactly) {
    // Alike also when one frame has twice the candidates, and one is weighted: levels are per candidate.
    const std::vector<std::optional<TFrameMeasure>> Frames{
        Measure(37, 9001), Measure(37, 9001), Measure(74, 18002, 2e6),
        Measure(37 * 65536, 9001 * 65536, 1e6, 65536), Measure(37, 9001)};
    for (std::size_t F = 0; F < Frames.size(); ++F)
        for (const int Window : {0, 1, 4}) {
            const TToneLevels Levels = SmoothedLevels(Frames, F, Window);
            EXPECT_TRUE(Levels.Given);
            for (int C = 0; C < 3; ++C) {
                EXPECT_EQ(Levels.Black[C], 37 / 1e6) << F << " " << Window;
                EXPECT_EQ(Levels.Top[C], 9001 / 1e6) << F << " " << Window;
            }
        }
}

// A step in brightness, by a factor 4 from frame 10 on, is spread over the 2K + 1 frames around it by the
// triangular weights: in log, the level rises by the share of the window's weight that lies past the step.
TEST(ToneSmoothing, AStepIsSpreadOverTheWindowAsStated) {
    constexpr int Window = 3;
    std::vector<std::optional<TFrameMeasure>> Frames;
    for (int F = 0; F < 20; ++F)
        Frames.push_back(Measure(F < 10 ? 100 : 400, F < 10 ? 1000 : 4000));
    // Weights 1 2 3 4 3 2 1 (16 in all) for the frames F - 3 .. F + 3; the share past the step, by frame.
    const std::pair<int, double> Shares[] = {{5, 0.0},      {6, 0.0},        {7, 1 / 16.0},   {8, 3 / 16.0},
                                             {9, 6 / 16.0}, {10, 10 / 16.0}, {11, 13 / 16.0}, {12, 15 / 16.0},
                                             {13, 1.0},     {14, 1.0}};
    for (const auto& [Frame, Share] : Shares) {
        const TToneLevels Levels = SmoothedLevels(Frames, std::size_t(Frame), Window);
        EXPECT_NEAR(Levels.Black[1], 100 / 1e6 * std::pow(4.0, Share), 1e-12 * 400 / 1e6) << Frame;
        EXPECT_NEAR(Levels.Top[2], 1000 / 1e6 * std::pow(4.0, Share), 1e-12 * 4000 / 1e6) << Frame;
    }
    // At the ends the window is cut: frame 19 sees only frames 16 .. 19, all after the step.
    EXPECT_EQ(SmoothedLevels(Frames, 19, Window).Top[0], 4000 / 1e6);
}

TEST(ToneSmoothing, AChannelWithoutCountsHasNoLevelAndIsLeftOut) {
    std::vector<std::optional<TFrameMeasure>> Frames{Measure(0, 0), Measure(0, 50), Measure(0, 200)};
    const TToneLevels Levels = SmoothedLevels(Frames, 0, 1);
    EXPECT_EQ(Levels.Black[0], 0);
    EXPECT_NEAR(Levels.Top[0], 50 / 1e6, 1e-18) << "only frame 1 has counts within frame 0's window";
    EXPECT_NEAR(SmoothedLevels(Frames, 1, 1).Top[0],
                std::exp((2 * std::log(50.0) + std::log(200.0)) / 3) / 1e6, 1e-15);
    Frames[2].reset();
    EXPECT_THROW(SmoothedLevels(Frames, 1, 1), std::invalid_argument) << "a frame of the window is missing";
    EXPECT_NO_THROW(SmoothedLevels(Frames, 0, 1));
}

// ---------------------------------------------------------------------------------------------------------
// Names, record, command lines.
// ---------------------------------------------------------------------------------------------------------
TEST(AnimationFiles, NamesRecordAndCommandLines) {
    EXPECT_EQ(NumberedName("frames/zoom-%04d.png", 7), "frames/zoom-0007.png");
    EXPECT_EQ(NumberedName("f%d.bmp", 123456), "f123456.bmp");
    EXPECT_EQ(RecordName("frames/zoom-%04d.png"), "frames/zoom-sequence.txt");
    EXPECT_EQ(RecordName("v1.0/f%d"), "v1.0/fsequence.txt");
    EXPECT_EQ(CommandLineText({"solvane-render", "--region=-0.5,0,3", "-o", "my frame's.png"}),
              "solvane-render --region=-0.5,0,3 -o 'my frame'\\''s.png'");

    TRecord Record;
    Record.Sequence = 0xFEDCBA9876543210ull;
    Record.Seed = 18446744073709551615ull;
    Record.Frames.resize(4);
    Record.Frames[0] = TRecordedFrame{20, {{1, 2, 3}, {4, 5, 6}, 2e6, 65536}, 0x0123456789ABCDEFull};
    Record.Frames[2] = TRecordedFrame{7, {{0, 0, 0}, {9, 9, 18446744073709551615ull}, 7e5, 1}, std::nullopt};
    const TRecord Read = ParseRecord(RecordText(Record), 4);
    EXPECT_EQ(Read.Sequence, Record.Sequence);
    EXPECT_EQ(Read.Seed, Record.Seed);
    ASSERT_EQ(Read.Frames.size(), 4u);
    for (std::size_t F = 0; F < 4; ++F) {
        ASSERT_EQ(Read.Frames[F].has_value(), Record.Frames[F].has_value()) << F;
        if (!Read.Frames[F]) continue;
        EXPECT_EQ(Read.Frames[F]->Batches, Record.Frames[F]->Batches);
        EXPECT_EQ(Read.Frames[F]->Measure, Record.Frames[F]->Measure);
        EXPECT_EQ(Read.Frames[F]->Picture, Record.Frames[F]->Picture);
    }
    EXPECT_THROW(ParseRecord(RecordText(Record), 5), std::runtime_error) << "a record of another length";
    EXPECT_THROW(ParseRecord("frame 0 batches 1\n", 4), std::runtime_error);
}

// A frame's arguments are an ordinary render's command line: read back, they give the frame's framing,
// seed, work and tone.
TEST(AnimationFiles, AFramesArgumentsAreARendersCommandLine) {
    const std::vector<TKeyframe> Keys =
        ReadKeyframes("key 0 region=-0.5,0,3 limit=300\nkey 4 region=-0.745,0.11,0.01 limit=3000 "
                      "channel=red=20:200 black=30\n",
                      24);
    TAnimatePlan Plan;
    Plan.Size = "64x48";
    Plan.Landscape = true;
    Plan.Samples = "2M";
    Plan.Precision = "double";
    Plan.Sampling = "importance";
    const TToneLevels Levels{true, {1e-6, 2e-6, 3e-6}, {0.1, 0.2, 0.3}};
    for (const std::int64_t Frame : {0, 1, 4}) {
        std::vector<std::string> Words{"solvane-render"};
        for (const std::string& Arg : FrameArguments(Plan, Keys, 99, Frame, 30, Levels))
            Words.push_back(Arg);
        Words.insert(Words.end(), {"-o", "f.png"});
        std::vector<const char*> Argv;
        for (const std::string& Word : Words)
            Argv.push_back(Word.c_str());
        const TCommandLine Line = ReadCommandLine(int(Argv.size()), Argv.data());
        ASSERT_TRUE(Line.Plan) << Line.Error;
        const TRenderPlan& Render = std::get<TRenderPlan>(*Line.Plan);
        const TFrameView View = FrameBetween(Keys, Frame);
        EXPECT_EQ(Render.Region, View.Region) << "the region's text reads back exactly";
        EXPECT_EQ(Render.Limit, View.Limit);
        EXPECT_EQ(Render.Seed, FrameSeed(99, Frame));
        EXPECT_EQ(Render.Batches, 30u);
        EXPECT_EQ(Render.Filter, View.Filter);
        EXPECT_EQ(Render.Precision, TPrecision::Double);
        EXPECT_TRUE(Render.Sampling.Weighted());
        EXPECT_EQ(Render.Tone.BlackPercentile, Frame == 4 ? 30 : 25);
        EXPECT_EQ(Render.Tone.Levels, Levels);
    }
    EXPECT_NE(FrameSeed(99, 0), FrameSeed(99, 1));
    EXPECT_NE(FrameSeed(99, 0), FrameSeed(100, 0));
}

} // namespace
} // namespace solvane
