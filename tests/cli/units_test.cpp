#include "cli/options/units.h"

#include "cli/formats/picture_framing.h"
#include "cli/run/poster_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace solvane {
namespace {

// A value that must be refused, and a part of the message that says why.
struct BadCase {
    const char* Name;
    const char* Text;
    const char* Reason;
};

std::string CaseName(const char* Name) {
    return Name;
}

// The message quotes the bad text and gives the reason.
template <class TParse> void ExpectRefused(TParse Parse, const BadCase& Case) {
    try {
        Parse(Case.Text);
        ADD_FAILURE() << "\"" << Case.Text << "\" was accepted";
    } catch (const EValueError& Error) {
        const std::string Message = Error.what();
        EXPECT_EQ(Message.rfind("\"" + std::string(Case.Text) + "\"", 0), 0u) << Message;
        EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Picture sizes.
// ---------------------------------------------------------------------------------------------------------
struct SizeCase {
    const char* Name;
    const char* Text;
    std::int32_t Width, Height;
};

class PictureSizeGood : public ::testing::TestWithParam<SizeCase> {};
TEST_P(PictureSizeGood, IsRead) {
    EXPECT_EQ(ParsePictureSize(GetParam().Text), (TPictureSize{GetParam().Width, GetParam().Height}));
}
INSTANTIATE_TEST_SUITE_P(Sizes, PictureSizeGood,
                         ::testing::Values(SizeCase{"EightK", "7680x4320", 7680, 4320},
                                           SizeCase{"CapitalX", "640X480", 640, 480},
                                           SizeCase{"OnePixel", "1x1", 1, 1},
                                           SizeCase{"Widest", "2147483647x1", 2147483647, 1}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

class PictureSizeBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(PictureSizeBad, IsRefused) {
    ExpectRefused(ParsePictureSize, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Sizes, PictureSizeBad,
                         ::testing::Values(BadCase{"Empty", "", "is not a picture size"},
                                           BadCase{"WidthOnly", "7680", "is not a picture size"},
                                           BadCase{"NoHeight", "7680x", "is not a picture size"},
                                           BadCase{"OtherSeparator", "7680y4320", "write WIDTHxHEIGHT"},
                                           BadCase{"ZeroWidth", "0x10", "at least 1 pixel"},
                                           BadCase{"ZeroHeight", "10x0", "at least 1 pixel"},
                                           BadCase{"Negative", "-5x5", "is not a picture size"},
                                           BadCase{"Blank", "5x5 ", "is not a picture size"},
                                           BadCase{"Fraction", "1.5x2", "is not a picture size"},
                                           BadCase{"ThreeParts", "5x5x5", "is not a picture size"},
                                           BadCase{"TooWide", "2147483648x1", "is not a picture size"}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Sample counts.
// ---------------------------------------------------------------------------------------------------------
struct CountCase {
    const char* Name;
    const char* Text;
    std::uint64_t Value;
};

class SampleCountGood : public ::testing::TestWithParam<CountCase> {};
TEST_P(SampleCountGood, IsReadExactly) {
    EXPECT_EQ(ParseSampleCount(GetParam().Text), GetParam().Value);
}
INSTANTIATE_TEST_SUITE_P(
    Counts, SampleCountGood,
    ::testing::Values(CountCase{"Plain", "100000", 100000}, CountCase{"LeadingZeros", "007", 7},
                      CountCase{"Exponent", "2e9", 2000000000},
                      CountCase{"FractionWithExponent", "2.5E6", 2500000},
                      CountCase{"ExponentZero", "1e0", 1}, CountCase{"Kilo", "250k", 250000},
                      CountCase{"CapitalKilo", "250K", 250000}, CountCase{"Mega", "500M", 500000000},
                      CountCase{"FractionGiga", "1.5G", 1500000000},
                      // 1.1 * 1e9 in doubles is 1100000000.0000002.
                      CountCase{"InexactInBinary", "1.1G", 1100000000},
                      CountCase{"Tera", "3T", 3000000000000}, CountCase{"HalfKilo", "0.5k", 500},
                      CountCase{"Largest", "18446744073709551615", UINT64_MAX},
                      CountCase{"LargestWithExponent", "1.8446744073709551615e19", UINT64_MAX}),
    [](const auto& Info) { return CaseName(Info.param.Name); });

class SampleCountBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(SampleCountBad, IsRefused) {
    ExpectRefused(ParseSampleCount, GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Counts, SampleCountBad,
    ::testing::Values(BadCase{"Empty", "", "is not a number of candidates"},
                      BadCase{"Zero", "0", "at least 1"}, BadCase{"ZeroKilo", "0k", "at least 1"},
                      BadCase{"Negative", "-5", "at least 1"},
                      BadCase{"Fraction", "1.5", "not a whole number"},
                      BadCase{"NegativeExponent", "2e-1", "not a whole number"},
                      BadCase{"Word", "abc", "is not a number of candidates"},
                      BadCase{"BlankBeforeSuffix", "5 M", "is not a number of candidates"},
                      BadCase{"LowerCaseM", "5m", "is not a number of candidates"},
                      BadCase{"ExponentAndSuffix", "1e3k", "is not a number of candidates"},
                      BadCase{"PointOnly", ".", "is not a number of candidates"},
                      BadCase{"ExponentWithoutDigits", "5e", "is not a number of candidates"},
                      BadCase{"JustAboveLargest", "18446744073709551616", "too many candidates"},
                      BadCase{"TwoE19", "2e19", "too many candidates"},
                      BadCase{"HugeExponent", "1e999999999", "too many candidates"}),
    [](const auto& Info) { return CaseName(Info.param.Name); });

// Batches round up, also where adding a batch's worth to the count would wrap past 2^64.
struct BatchesCase {
    const char* Name;
    std::uint64_t Samples;
    std::uint64_t Batches;
};
class BatchesForSamplesTable : public ::testing::TestWithParam<BatchesCase> {};
TEST_P(BatchesForSamplesTable, RoundsUpWithoutWrapping) {
    EXPECT_EQ(BatchesForSamples(GetParam().Samples, 100000), GetParam().Batches);
}
INSTANTIATE_TEST_SUITE_P(Counts, BatchesForSamplesTable,
                         ::testing::Values(BatchesCase{"One", 1, 1}, BatchesCase{"OneBatch", 100000, 1},
                                           BatchesCase{"JustOver", 100001, 2},
                                           BatchesCase{"Largest", UINT64_MAX, UINT64_MAX / 100000 + 1},
                                           BatchesCase{"LargestWhole", UINT64_MAX / 100000 * 100000,
                                                       UINT64_MAX / 100000}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Seeds.
// ---------------------------------------------------------------------------------------------------------
TEST(Seed, ReadsEveryValueFromZeroTo2To64Minus1) {
    EXPECT_EQ(ParseSeed("0"), 0u);
    EXPECT_EQ(ParseSeed("7"), 7u);
    EXPECT_EQ(ParseSeed("18446744073709551615"), UINT64_MAX);
}

class SeedBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(SeedBad, IsRefused) {
    ExpectRefused(ParseSeed, GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Seeds, SeedBad,
    ::testing::Values(BadCase{"Empty", "", "is not a seed"}, BadCase{"MinusOne", "-1", "is not a seed"},
                      BadCase{"Plus", "+5", "is not a seed"},
                      BadCase{"JustAboveLargest", "18446744073709551616", "is not a seed"},
                      BadCase{"Exponent", "1e3", "is not a seed"}, BadCase{"Blank", " 5", "is not a seed"}),
    [](const auto& Info) { return CaseName(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Durations.
// ---------------------------------------------------------------------------------------------------------
struct DurationCase {
    const char* Name;
    const char* Text;
    long long Seconds;
};

class DurationGood : public ::testing::TestWithParam<DurationCase> {};
TEST_P(DurationGood, IsRead) {
    EXPECT_EQ(ParseDuration(GetParam().Text).count(), GetParam().Seconds);
}
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationGood,
    ::testing::Values(DurationCase{"PlainSeconds", "45", 45}, DurationCase{"Seconds", "90s", 90},
                      DurationCase{"Minutes", "30m", 1800}, DurationCase{"Hours", "2h", 7200},
                      DurationCase{"HoursAndMinutes", "1h30m", 5400},
                      DurationCase{"AllThree", "1h0m15s", 3615}, DurationCase{"ManyMinutes", "100m", 6000}),
    [](const auto& Info) { return CaseName(Info.param.Name); });

class DurationBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(DurationBad, IsRefused) {
    ExpectRefused(ParseDuration, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Durations, DurationBad,
                         ::testing::Values(BadCase{"Empty", "", "is not a duration"},
                                           BadCase{"Zero", "0", "longer than 0"},
                                           BadCase{"ZeroSeconds", "0s", "longer than 0"},
                                           BadCase{"MissingUnit", "1h30", "is not a duration"},
                                           BadCase{"UnknownUnit", "30x", "is not a duration"},
                                           BadCase{"UnitsOutOfOrder", "1m1h", "is not a duration"},
                                           BadCase{"UnitTwice", "1h1h", "is not a duration"},
                                           BadCase{"Negative", "-5", "is not a duration"},
                                           BadCase{"Fraction", "1.5h", "is not a duration"},
                                           BadCase{"Blank", "1 h", "is not a duration"},
                                           BadCase{"TooLong", "99999999999h", "too long"}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Regions, tone curves, clip percentiles.
// ---------------------------------------------------------------------------------------------------------
TEST(Region, IsReadInExtendedPrecision) {
    EXPECT_EQ(ParseRegion("-0.5,0,3.2"), (TRegion{-0.5L, 0.0L, 3.2L}));
    EXPECT_EQ(ParseRegion(" -0.75 , 0.1 , 2.5e-3 "), (TRegion{-0.75L, 0.1L, 2.5e-3L}));
    EXPECT_EQ(ParseRegion("+1,-2,3"), (TRegion{1.0L, -2.0L, 3.0L}));
    // 0.1 in extended precision, not the double nearest to it.
    EXPECT_NE(ParseRegion("0,0.1,1").CentreIm, static_cast<long double>(0.1));
}

// The text of a region reads back to the same extended-precision values, bit for bit: the default region,
// whose width 1 / 0.3 no double and no 17-digit decimal carries, values one unit in the last place apart,
// the extremes of the exponent, and a negative zero.
TEST(Region, WrittenTextReadsBackExactly) {
    const TRegion Regions[] = {
        DefaultRegion(),
        {std::nextafter(-0.75L, 0.0L), std::nextafter(0.1L, 1.0L), std::nextafter(10.0L / 3, 0.0L)},
        {-1.7490701135178541037L, 1e-4000L, 1e-30L},
        {-0.0L, std::numeric_limits<long double>::max(), std::numeric_limits<long double>::min()},
    };
    for (const TRegion& Region : Regions) {
        const std::string Text = FormatRegion(Region);
        SCOPED_TRACE(Text);
        const TRegion Back = ParseRegion(Text);
        EXPECT_EQ(std::memcmp(&Back.CentreRe, &Region.CentreRe, 10), 0);
        EXPECT_EQ(std::memcmp(&Back.CentreIm, &Region.CentreIm, 10), 0);
        EXPECT_EQ(std::memcmp(&Back.Width, &Region.Width, 10), 0);
    }
    EXPECT_EQ(FormatRegion({-0.5L, 0.0L, 3.2L}), "-0.5,0,3.2") << "no more digits than needed";
}

class RegionBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(RegionBad, IsRefused) {
    ExpectRefused(ParseRegion, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Regions, RegionBad,
                         ::testing::Values(BadCase{"TwoNumbers", "1,2", "is not a region"},
                                           BadCase{"FourNumbers", "1,2,3,4", "is not a region"},
                                           BadCase{"EmptyPart", "1,,3", "is not a region"},
                                           BadCase{"Words", "a,b,c", "is not a region"},
                                           BadCase{"ZeroWidth", "0,0,0", "width must be above 0"},
                                           BadCase{"NegativeWidth", "0,0,-1", "width must be above 0"},
                                           BadCase{"InfiniteWidth", "0,0,inf", "is not a region"},
                                           BadCase{"NaNCentre", "nan,0,1", "is not a region"},
                                           BadCase{"OutOfRange", "1e5000,0,1", "is not a region"}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

TEST(ToneCurveOption, NamesReadBack) {
    EXPECT_EQ(ParseToneCurve("linear"), TToneCurve{TToneCurveKind::Linear});
    EXPECT_EQ(ParseToneCurve("sqrt"), TToneCurve{TToneCurveKind::Sqrt});
    EXPECT_EQ(ParseToneCurve("log"), TToneCurve{TToneCurveKind::Log});
    EXPECT_EQ(ParseToneCurve("gamma=2.2"), (TToneCurve{TToneCurveKind::Gamma, 2.2}));
    for (const char* Name : {"linear", "sqrt", "log", "gamma=0.45"})
        EXPECT_EQ(ToneCurveName(ParseToneCurve(Name)), Name);
}

class ToneCurveBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(ToneCurveBad, IsRefused) {
    ExpectRefused(ParseToneCurve, GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    Curves, ToneCurveBad,
    ::testing::Values(BadCase{"Empty", "", "is not a tone curve"},
                      BadCase{"Capital", "Linear", "is not a tone curve"},
                      BadCase{"Unknown", "cubic", "is not a tone curve"},
                      BadCase{"GammaWithoutValue", "gamma", "is not a tone curve"},
                      BadCase{"GammaEmpty", "gamma=", "gamma must be a number above 0"},
                      BadCase{"GammaZero", "gamma=0", "gamma must be a number above 0"},
                      BadCase{"GammaNegative", "gamma=-1", "gamma must be a number above 0"},
                      BadCase{"GammaInfinite", "gamma=inf", "gamma must be a number above 0"}),
    [](const auto& Info) { return CaseName(Info.param.Name); });

TEST(ClipPercentileOption, ReadsWithOrWithoutPercentSign) {
    EXPECT_EQ(ParseClipPercentile("99.9"), 99.9);
    EXPECT_EQ(ParseClipPercentile("100"), 100.0);
    EXPECT_EQ(ParseClipPercentile("0.001"), 0.001);
    EXPECT_EQ(ParseClipPercentile("50%"), 50.0);
}

class ClipPercentileBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(ClipPercentileBad, IsRefused) {
    ExpectRefused(ParseClipPercentile, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Percentiles, ClipPercentileBad,
                         ::testing::Values(BadCase{"Empty", "", "is not a percentile"},
                                           BadCase{"Zero", "0", "above 0 and at most 100"},
                                           BadCase{"AboveHundred", "100.1", "above 0 and at most 100"},
                                           BadCase{"Negative", "-1", "above 0 and at most 100"},
                                           BadCase{"Word", "most", "is not a percentile"},
                                           BadCase{"NaN", "nan", "is not a percentile"}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

TEST(BlackPercentileOption, ReadsFromZeroToBelowHundred) {
    EXPECT_EQ(ParseBlackPercentile("0"), 0.0);
    EXPECT_EQ(ParseBlackPercentile("50"), 50.0);
    EXPECT_EQ(ParseBlackPercentile("99.99%"), 99.99);
}

class BlackPercentileBad : public ::testing::TestWithParam<BadCase> {};
TEST_P(BlackPercentileBad, IsRefused) {
    ExpectRefused(ParseBlackPercentile, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Percentiles, BlackPercentileBad,
                         ::testing::Values(BadCase{"Empty", "", "is not a percentile"},
                                           BadCase{"Hundred", "100", "at least 0 and below 100"},
                                           BadCase{"Negative", "-0.5", "at least 0 and below 100"},
                                           BadCase{"NaN", "nan", "is not a percentile"}),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// The progress line.
// ---------------------------------------------------------------------------------------------------------
TProgress MidRun() {
    TProgress P;
    P.Fraction = 0.42;
    P.CandidatesPerSecond = 12.3e6;
    P.Elapsed = std::chrono::seconds(754);
    P.Remaining = std::chrono::seconds(1022);
    return P;
}

TEST(ProgressLine, FillsTheWidthWithTheBar) {
    // The text around the bar takes 38 columns, leaving 22 for it, 9 of them (42%, rounded down) filled.
    EXPECT_EQ(FormatProgressLine(MidRun(), 60),
              " 42% [#########.............] 12.3M cand/s  12:34  ETA 17:02");
}

TEST(ProgressLine, DropsPartsThatDoNotFit) {
    EXPECT_EQ(FormatProgressLine(MidRun(), 42), " 42% [#...] 12.3M cand/s  12:34  ETA 17:02");
    EXPECT_EQ(FormatProgressLine(MidRun(), 41), " 42% 12.3M cand/s  12:34  ETA 17:02");
    EXPECT_EQ(FormatProgressLine(MidRun(), 30), " 42% 12.3M cand/s  12:34");
    EXPECT_EQ(FormatProgressLine(MidRun(), 20), " 42% 12.3M cand/s");
    EXPECT_EQ(FormatProgressLine(MidRun(), 10), " 42% 12.3M");
    for (std::size_t Width = 0; Width <= 100; ++Width) {
        const std::string Line = FormatProgressLine(MidRun(), Width);
        EXPECT_LE(Line.size(), Width);
        if (Width >= 42) {
            EXPECT_EQ(Line.size(), Width);
        }
    }
}

TEST(ProgressLine, HundredPercentOnlyWhenDoneAndUnknownEta) {
    TProgress P = MidRun();
    P.Fraction = 0.9999;
    P.Remaining.reset();
    EXPECT_EQ(FormatProgressLine(P, 50), " 99% [###########.] 12.3M cand/s  12:34  ETA --:--");
    P.Fraction = 1;
    EXPECT_EQ(FormatProgressLine(P, 50), "100% [############] 12.3M cand/s  12:34  ETA --:--");
}

TEST(ProgressLine, Quantities) {
    EXPECT_EQ(FormatQuantity(0), "0");
    EXPECT_EQ(FormatQuantity(950), "950");
    EXPECT_EQ(FormatQuantity(999.4), "999");
    EXPECT_EQ(FormatQuantity(999.6), "1.0k");
    EXPECT_EQ(FormatQuantity(12345), "12.3k");
    EXPECT_EQ(FormatQuantity(999960), "1.0M");
    EXPECT_EQ(FormatQuantity(4.6e6), "4.6M");
    EXPECT_EQ(FormatQuantity(1.2e9), "1.2G");
    EXPECT_EQ(FormatQuantity(3e12), "3.0T");
}

TEST(ProgressLine, Durations) {
    EXPECT_EQ(FormatDuration(std::chrono::seconds(5)), "0:05");
    EXPECT_EQ(FormatDuration(std::chrono::seconds(754)), "12:34");
    EXPECT_EQ(FormatDuration(std::chrono::seconds(3723)), "1:02:03");
    EXPECT_EQ(FormatDuration(std::chrono::seconds(97200)), "27:00:00");
}

// A picture's text gives its framing back: as this version writes it (the region exact), as earlier ones did
// ("region centre RE+IMi width W", 17 digits), and refused when it names none.
TEST(PictureFraming, ComesBackFromThePicturesText) {
    const TRegion Zoom{-0.745L, -0.11L, 1.0L / 30};
    const std::string Written = "solvane-render: " + FramingText({360, 240}, TOrientation::Landscape, Zoom) +
                                ", limit 5000, seed 1, 10 batches of 100000 candidates, double precision, "
                                "importance sampling; tone: curve sqrt";
    EXPECT_EQ(FramingOfDescription(Written),
              (TPictureFraming{{360, 240}, TOrientation::Landscape, Zoom, TPrecision::Double}));
    const TPictureFraming Old = FramingOfDescription(
        "solvane-render: 1920x1080 portrait, region centre -0.5-0.25i width 3.3333333333333333, limit 5000, "
        "seed 20261215, 6000 batches of 100000 candidates, extended precision; tone: curve sqrt");
    EXPECT_EQ(Old, (TPictureFraming{{1920, 1080},
                                    TOrientation::Portrait,
                                    {-0.5L, -0.25L, 3.3333333333333333L},
                                    TPrecision::Extended}));
    for (const char* Text :
         {"", "a picture", "solvane-render: 64x48 sideways, region -0.5,0,3, limit 9, double precision",
          "solvane-render: 64x48 portrait, region -0.5,0, limit 9, double precision",
          "solvane-render: 64x48 portrait, region -0.5,0,3, limit 9",
          "solvane-render: 0x48 portrait, region -0.5,0,3, limit 9, double precision"}) {
        SCOPED_TRACE(Text);
        EXPECT_THROW(FramingOfDescription(Text), EValueError);
    }
}

} // namespace
} // namespace solvane
