#include "render/batch/batch_pooled.h"
#include "render/core/picture_orientation.h"
#include "render/draws/random.h"
#include "render/tone/tone_curve.h"
#include "render/tone/tone_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace solvane {
namespace {

// 128-bit products for exact rank and level arithmetic (a compiler extension, hence the marker).
__extension__ typedef unsigned __int128 TUint128;

using TTotalFill = std::function<TRGBTotal(std::int32_t X, std::int32_t Y, TRandom32& Random)>;

TCountTotals MakeTotals(std::int32_t W, std::int32_t H, const TTotalFill& Fill, std::uint64_t Seed = 1) {
    TCountTotals Totals(W, H);
    TRandom32 Random(Seed);
    for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X)
            Totals.Cell(X, Y) = Fill(X, Y, Random);
    return Totals;
}

std::uint64_t Random64(TRandom32& Random) {
    return (std::uint64_t{Random.Next32()} << 32) | Random.Next32();
}

// A spread like a long run's: many empty cells, most counts small, a tail of large ones.
std::uint64_t HeavyTailed(TRandom32& Random, int Bits) {
    const std::uint32_t Kind = Random.NextBelow(10);
    if (Kind < 3) return 0;
    if (Kind < 7) return Random.NextBelow(5000);
    return Random64(Random) >> (64 - Random.NextBelow(std::uint32_t(Bits)) - 1);
}

// ---------------------------------------------------------------------------------------------------------
// The linear curve on a window-size map is the window's tone mapping, pixel for pixel.
// ---------------------------------------------------------------------------------------------------------
using TMapFill = std::function<void(TRGBCardinalMap& Map)>;

struct WindowCase {
    const char* Name;
    TMapFill Fill;
};

void FillEachCell(TRGBCardinalMap& Map, const std::function<TRGBCardinal(TRandom32&)>& Cell) {
    TRandom32 Random(99);
    for (std::int32_t Y = 0; Y < Map.Height(); ++Y)
        for (std::int32_t X = 0; X < Map.Width(); ++X)
            Map.SetValue(std::uint32_t(X), std::uint32_t(Y), Cell(Random));
}

const WindowCase WindowCases[] = {
    {"RenderedBatches",
     [](TRGBCardinalMap& Map) {
         TRandom32 Random(2026);
         TBatchPool Pool(1);
         for (int I = 0; I < 6; ++I) {
             Pool.Decide(2000, Random);
             Pool.Plot(Map, WindowCellMapping(Map.Width(), Map.Height()));
         }
     }},
    {"CountsNearTwoToThe32",
     [](TRGBCardinalMap& Map) {
         FillEachCell(Map, [](TRandom32& Random) {
             return TRGBCardinal{Random.Next32(), 0xFFFFFFFFu - Random.NextBelow(3),
                                 0x80000000u + Random.NextBelow(7)};
         });
     }},
    {"TiesToEven",
     [](TRGBCardinalMap& Map) {
         FillEachCell(Map, [](TRandom32& Random) {
             return TRGBCardinal{100 + Random.NextBelow(7), 5 + Random.NextBelow(3), Random.NextBelow(7)};
         });
     }},
};

class WindowLinear : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowLinear, GivesTheWindowsPixels) {
    // A 640 x 480 window: the map is its transpose.
    constexpr std::int32_t PictureWidth = 640, PictureHeight = 480;
    TRGBCardinalMap Map;
    Map.SetSize(PictureHeight, PictureWidth);
    Map.Clear(0);
    GetParam().Fill(Map);
    std::vector<TColor32> Window(std::size_t(PictureWidth) * PictureHeight);
    ToneMapReference(Map, Window.data(), PictureWidth, PictureHeight);

    TCountTotals Totals(Map.Width(), Map.Height());
    Totals.Fold(Map);
    const TToneMapper Mapper(Totals, TToneSettings{});
    ASSERT_EQ(Mapper.PictureWidth(), PictureWidth);
    ASSERT_EQ(Mapper.PictureHeight(), PictureHeight);

    std::vector<TColor32> Pixels(Window.size());
    Mapper.WriteBgraRows(0, PictureHeight, Pixels.data());
    EXPECT_EQ(Pixels, Window);

    std::vector<std::uint8_t> Rgb(Mapper.RowBytes() * PictureHeight);
    Mapper.WriteRgbRows(0, PictureHeight, Rgb.data());
    std::vector<std::uint8_t> WindowRgb;
    for (TColor32 P : Window)
        for (std::uint32_t V : {RedComponent(P), GreenComponent(P), BlueComponent(P)})
            WindowRgb.push_back(std::uint8_t(V));
    EXPECT_EQ(Rgb, WindowRgb);
}

INSTANTIATE_TEST_SUITE_P(Fills, WindowLinear, ::testing::ValuesIn(WindowCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// The fast route gives the reference's samples for every curve, depth, orientation and clip.
// ---------------------------------------------------------------------------------------------------------
struct RouteCase {
    const char* Name;
    TToneSettings Settings;
};

TToneSettings Settings(TToneCurveKind Kind, double Gamma, int Depth, TOrientation Orientation, double Clip,
                       double Black = 0) {
    return TToneSettings{TToneCurve{Kind, Gamma}, Depth, Clip, Orientation, Black};
}

// Settings with fixed levels (counts per candidate of a run of Candidates candidates) in place of the
// percentiles.
TToneSettings WithLevels(TToneSettings Settings, std::array<double, 3> Black, std::array<double, 3> Top,
                         double Candidates, double Unit = 1) {
    Settings.Levels = {true, Black, Top};
    Settings.Candidates = Candidates;
    Settings.CountUnit = Unit;
    return Settings;
}

constexpr auto Portrait = TOrientation::Portrait;
constexpr auto Landscape = TOrientation::Landscape;
constexpr auto Linear = TToneCurveKind::Linear;
constexpr auto Sqrt = TToneCurveKind::Sqrt;
constexpr auto Log = TToneCurveKind::Log;
constexpr auto Gamma = TToneCurveKind::Gamma;
constexpr auto Eq = TToneCurveKind::Eq;

const RouteCase RouteCases[] = {
    {"Linear8Portrait", Settings(Linear, 1, 8, Portrait, 100)},
    {"Linear16Landscape", Settings(Linear, 1, 16, Landscape, 100)},
    {"Linear16Clip99", Settings(Linear, 1, 16, Portrait, 99)},
    {"Sqrt8Landscape", Settings(Sqrt, 1, 8, Landscape, 100)},
    {"Sqrt16Portrait", Settings(Sqrt, 1, 16, Portrait, 100)},
    {"Log8Portrait", Settings(Log, 1, 8, Portrait, 100)},
    {"Log16LandscapeClip99_9", Settings(Log, 1, 16, Landscape, 99.9)},
    {"Gamma2_2_16Portrait", Settings(Gamma, 2.2, 16, Portrait, 100)},
    {"Linear8Black50", Settings(Linear, 1, 8, Portrait, 100, 50)},
    {"Sqrt8LandscapeClip99_9Black20", Settings(Sqrt, 1, 8, Landscape, 99.9, 20)},
    {"Gamma3_16Clip99Black10", Settings(Gamma, 3, 16, Portrait, 99, 10)},
    {"Gamma0_5_8LandscapeClip50", Settings(Gamma, 0.5, 8, Landscape, 50)},
    {"Eq8Portrait", Settings(Eq, 1, 8, Portrait, 100)},
    {"Eq16LandscapeClip99_9Black20", Settings(Eq, 1, 16, Landscape, 99.9, 20)},
    // Fixed levels: inside each channel's counts, a top beyond the largest count, a black point above it.
    {"Sqrt8Levels",
     WithLevels(Settings(Sqrt, 1, 8, Portrait, 99.9, 25), {0.5, 1e3, 1e12}, {2.5, 1e5, 5e15}, 1000)},
    {"Log16LevelsTopBeyondMax",
     WithLevels(Settings(Log, 1, 16, Landscape, 100), {0, 0, 0}, {10, 1e7, 1e17}, 1000, 65536)},
    {"Linear8LevelsBlackAboveMax",
     WithLevels(Settings(Linear, 1, 8, Portrait, 100), {1e3, 1, 0}, {2e3, 2, 1}, 1000)},
    {"Eq16LevelsBlackAboveMax",
     WithLevels(Settings(Eq, 1, 16, Landscape, 100), {1e3, 1e-3, 0}, {2e3, 1e12, 1}, 1000)},
};

class ToneRoute : public ::testing::TestWithParam<RouteCase> {};

// Red spans a few thousand (small-count table), green about a billion (beyond the double route of the linear
// curve), blue up to 2^63 (where doubles lose the counts' low bits).
TCountTotals RouteTotals() {
    return MakeTotals(37, 29, [](std::int32_t, std::int32_t, TRandom32& Random) {
        return TRGBTotal{Random.NextBelow(3000), HeavyTailed(Random, 31), HeavyTailed(Random, 63)};
    });
}

TEST_P(ToneRoute, RowsMatchTheReferenceInAnyBands) {
    const TCountTotals Totals = RouteTotals();
    const TToneMapper Mapper(Totals, GetParam().Settings);
    const std::int32_t Height = Mapper.PictureHeight();
    const std::size_t Bytes = Mapper.RowBytes() * std::size_t(Height);
    std::vector<std::uint8_t> Reference(Bytes, 0xA5), Whole(Bytes, 0x5A), Bands(Bytes, 0x5A);
    Mapper.WriteRgbRowsReference(0, Height, Reference.data());
    Mapper.WriteRgbRows(0, Height, Whole.data());
    EXPECT_EQ(Whole, Reference);
    for (std::int32_t Row = 0; Row < Height; Row += 5) {
        const std::int32_t Count = std::min(5, Height - Row);
        Mapper.WriteRgbRows(Row, Count, Bands.data() + Mapper.RowBytes() * std::size_t(Row));
    }
    EXPECT_EQ(Bands, Reference);
}

INSTANTIATE_TEST_SUITE_P(Settings, ToneRoute, ::testing::ValuesIn(RouteCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Fixed levels at the counts a mapper found from its percentiles give that mapper's ranges, whatever the
// candidates and count unit they are given in.
TEST(ToneLevels, ThePercentilesCountsAsLevelsGiveTheSameRanges) {
    const TCountTotals Totals = RouteTotals();
    const TToneSettings Own = Settings(Sqrt, 1, 16, Portrait, 99.9, 25);
    const TToneMapper Percentiles(Totals, Own);
    for (const double Candidates : {1.0, 3e5, 7e11})
        for (const double Unit : {1.0, 65536.0}) {
            std::array<double, 3> Black{}, Top{};
            for (int C = 0; C < 3; ++C) {
                Black[C] = double(Percentiles.Range(C).Black) / (Candidates * Unit);
                Top[C] = double(Percentiles.Range(C).Top) / (Candidates * Unit);
            }
            const TToneMapper Fixed(Totals, WithLevels(Own, Black, Top, Candidates, Unit));
            for (int C = 0; C < 3; ++C) {
                // Blue's counts pass 2^53, where a count per candidate is a double rounded.
                if (Percentiles.Range(C).Top > (std::uint64_t(1) << 53)) continue;
                EXPECT_EQ(Fixed.Range(C).Black, Percentiles.Range(C).Black) << C << " " << Candidates;
                EXPECT_EQ(Fixed.Range(C).Top, Percentiles.Range(C).Top) << C << " " << Candidates;
            }
        }
}

TEST(ToneLevels, CountsRoundToNearestEvenAndSaturate) {
    EXPECT_EQ(LevelCount(0.5, 5, 1), 2u); // 2.5: ties to even
    EXPECT_EQ(LevelCount(0.5, 7, 1), 4u); // 3.5
    EXPECT_EQ(LevelCount(1e-5, 1e5, 65536), 65536u);
    EXPECT_EQ(LevelCount(0, 1e9, 1), 0u);
    EXPECT_EQ(LevelCount(1e300, 1e9, 1), UINT64_MAX);
    const TCountTotals Totals = RouteTotals();
    EXPECT_THROW(
        TToneMapper(Totals, WithLevels(Settings(Sqrt, 1, 8, Portrait, 100), {-1, 0, 0}, {1, 1, 1}, 10)),
        std::invalid_argument);
}

// Around every level start of every curve that has them, where an estimate off by one would show.
TEST(ToneRoutes, FastLevelsMatchAtEveryLevelStart) {
    const TCountTotals Totals = RouteTotals();
    for (const RouteCase& Case : RouteCases) {
        if (Case.Settings.Curve.Kind == Linear) continue;
        const TToneMapper Mapper(Totals, Case.Settings);
        const std::uint32_t FullScale = Case.Settings.Depth == 16 ? 65535 : 255;
        for (int C = 0; C < 3; ++C) {
            const std::uint64_t Min = Mapper.Range(C).Min;
            int Failures = 0;
            for (std::uint32_t V = 1; V <= FullScale && Failures < 3; ++V) {
                const std::uint64_t Start = Mapper.LevelStart(C, V);
                for (std::uint64_t D : {Start - 1, Start, Start + 1}) {
                    if (Mapper.FastLevel(C, Min + D) != Mapper.Level(C, Min + D)) {
                        ++Failures;
                        ADD_FAILURE()
                            << Case.Name << ": channel " << C << ", level " << V << ", difference " << D;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The curves' values.
// ---------------------------------------------------------------------------------------------------------
struct LevelCase {
    const char* Name;
    TToneCurve Curve;
    int Depth;
    std::uint64_t Max; // the channel holds 0 and Max
    std::uint64_t Count;
    std::uint32_t Level;
};

const LevelCase LevelCases[] = {
    // 255 sqrt(D / 255^2) = sqrt(D).
    {"SqrtExact", {Sqrt}, 8, 65025, 100, 10},
    // 255 sqrt(D / (4 * 255^2)) = sqrt(D) / 2: D = 1, 9, 25 fall on 0.5, 1.5, 2.5 and go to the even level.
    {"SqrtTieToZero", {Sqrt}, 8, 260100, 1, 0},
    {"SqrtTieToTwo", {Sqrt}, 8, 260100, 9, 2},
    {"SqrtTieStaysTwo", {Sqrt}, 8, 260100, 25, 2},
    {"SqrtTop", {Sqrt}, 8, 260100, 260100, 255},
    {"Sqrt16", {Sqrt}, 16, 1000000, 1000, 2072},                         // 2072.399
    {"LogOne", {Log}, 8, 255, 1, 32},                                    // 255 log2(2) / 8 = 31.875
    {"LogHundred", {Log}, 8, 255, 100, 212},                             // 212.23
    {"Log16", {Log}, 16, 1000000, 1000, 32772},                          // 32772.24
    {"Gamma2_2Half", {Gamma, 2.2}, 8, 1000, 500, 186},                   // 186.08
    {"Gamma2_2Tenth", {Gamma, 2.2}, 8, 1000, 100, 90},                   // 89.54
    {"Gamma0_5", {Gamma, 0.5}, 8, 1000, 500, 64},                        // 255 / 4 = 63.75
    {"LinearHalfScaleTieToZero", {Linear}, 16, 131070, 1, 0},            // scale 0.5: 0.5
    {"LinearHalfScaleTieToTwo", {Linear}, 16, 131070, 3, 2},             // 1.5
    {"LinearHalfScaleTieStays", {Linear}, 16, 131070, 5, 2},             // 2.5
    {"LinearBeyondDouble", {Linear}, 16, 1ull << 62, 1ull << 61, 32768}, // 32767.5 to even
};

class CurveLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CurveLevel, IsTheRoundedCurve) {
    const LevelCase& Case = GetParam();
    const TCountTotals Totals = MakeTotals(2, 1, [&](std::int32_t X, std::int32_t, TRandom32&) {
        const std::uint64_t V = X == 0 ? 0 : Case.Max;
        return TRGBTotal{V, V, V};
    });
    TToneSettings S;
    S.Curve = Case.Curve;
    S.Depth = Case.Depth;
    const TToneMapper Mapper(Totals, S);
    EXPECT_EQ(Mapper.Level(2, Case.Count), Case.Level);
    EXPECT_EQ(Mapper.FastLevel(2, Case.Count), Case.Level);
    EXPECT_EQ(Mapper.Level(2, 0), 0u);
    EXPECT_EQ(Mapper.Level(2, Case.Max), Case.Depth == 16 ? 65535u : 255u);
}

INSTANTIATE_TEST_SUITE_P(Curves, CurveLevel, ::testing::ValuesIn(LevelCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Each level begins where the curve, computed directly in extended precision, reaches the level's lower half.
TEST(ToneCurve, LevelStartsAreWhereTheCurveCrossesHalfLevels) {
    struct TCase {
        TToneCurve Curve;
        int Depth;
        std::uint64_t Max;
    };
    const TCase Cases[] = {{{Sqrt}, 8, 1000003},    {{Sqrt}, 16, 1ull << 40},      {{Log}, 8, 77777},
                           {{Log}, 16, 1ull << 50}, {{Gamma, 2.2}, 16, 123456789}, {{Gamma, 0.45}, 8, 5000}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(ToneCurveName(Case.Curve) + " " + std::to_string(Case.Depth));
        const TCountTotals Totals = MakeTotals(2, 1, [&](std::int32_t X, std::int32_t, TRandom32&) {
            return TRGBTotal{0, 0, X == 0 ? 0 : Case.Max};
        });
        TToneSettings S;
        S.Curve = Case.Curve;
        S.Depth = Case.Depth;
        const TToneMapper Mapper(Totals, S);
        const long double FS = Case.Depth == 16 ? 65535 : 255;
        const long double R = static_cast<long double>(Case.Max);
        const auto Curve = [&](std::uint64_t D) {
            const long double X = static_cast<long double>(D);
            switch (Case.Curve.Kind) {
            case Sqrt:
                return FS * std::sqrt(X / R);
            case Log:
                return FS * std::log1p(X) / std::log1p(R);
            default:
                return FS * std::pow(X / R, 1 / static_cast<long double>(Case.Curve.Gamma));
            }
        };
        int Failures = 0;
        for (std::uint32_t V = 1; V <= std::uint32_t(FS) && Failures < 3; ++V) {
            const std::uint64_t Start = Mapper.LevelStart(2, V);
            const long double Half = V - 0.5L;
            // Starts that coincide with the previous level's (several levels begin at one count) need only
            // lie at or past the crossing.
            const bool Reached = Curve(Start) >= Half * (1 - 1e-15L);
            const bool NotBefore =
                Start == 0 || Curve(Start - 1) <= Half * (1 + 1e-15L) || Start == Mapper.LevelStart(2, V - 1);
            if (!Reached || !NotBefore) {
                ++Failures;
                ADD_FAILURE() << "level " << V << " starts at " << Start;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The clip percentile.
// ---------------------------------------------------------------------------------------------------------
struct PercentileCase {
    const char* Name;
    TTotalFill Fill;
};

const PercentileCase PercentileCases[] = {
    {"HeavyTailed",
     [](std::int32_t, std::int32_t, TRandom32& Random) {
         return TRGBTotal{HeavyTailed(Random, 20), HeavyTailed(Random, 40), HeavyTailed(Random, 64)};
     }},
    {"FewDistinct",
     [](std::int32_t X, std::int32_t, TRandom32& Random) {
         return TRGBTotal{std::uint64_t(X % 3), 7 + Random.NextBelow(2), X == 5 ? UINT64_MAX : 0};
     }},
    {"AllZero",
     [](std::int32_t, std::int32_t, TRandom32&) {
         return TRGBTotal{0, 0, 0};
     }},
};

// The nearest-rank percentile of the non-zero values, from a sorted copy.
std::uint64_t SortedPercentile(std::vector<std::uint64_t> Values, std::uint64_t PartsPerBillion) {
    Values.erase(std::remove(Values.begin(), Values.end(), 0), Values.end());
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const TUint128 Product = (TUint128)Values.size() * PartsPerBillion;
    std::uint64_t Rank = std::uint64_t((Product + 999999999) / 1000000000);
    Rank = std::max<std::uint64_t>(Rank, 1);
    return Values[Rank - 1];
}

class ClipPercentile : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(ClipPercentile, IsTheNearestRankOfTheNonZeroCounts) {
    const TCountTotals Totals = MakeTotals(41, 23, GetParam().Fill);
    std::vector<std::uint64_t> Channels[3];
    for (std::size_t I = 0; I < Totals.Cells(); ++I) {
        Channels[0].push_back(Totals.Bits()[I].R);
        Channels[1].push_back(Totals.Bits()[I].G);
        Channels[2].push_back(Totals.Bits()[I].B);
    }
    for (auto [Percentile, Parts] :
         {std::pair{1e-7, 1ull}, std::pair{10.0, 100000000ull}, std::pair{50.0, 500000000ull},
          std::pair{99.9, 999000000ull}, std::pair{100.0, 1000000000ull}}) {
        const auto Found = NonZeroPercentiles(Totals, Percentile);
        for (int C = 0; C < 3; ++C)
            EXPECT_EQ(Found[std::size_t(C)], SortedPercentile(Channels[C], Parts))
                << Percentile << "% of " << C;
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, ClipPercentile, ::testing::ValuesIn(PercentileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// 1000 cells of 1 .. 1000: the 99.9th percentile is the 999th count, not (as 99.9 * 1000 / 100 in doubles
// would round up to) the 1000th; the one count above it saturates, the rest keep their levels.
TEST(ClipPercentile, ClipsAtTheExactRankAndSaturatesAboveIt) {
    const TCountTotals Totals = MakeTotals(1000, 1, [](std::int32_t X, std::int32_t, TRandom32&) {
        return TRGBTotal{std::uint64_t(X + 1), std::uint64_t(X + 1), std::uint64_t(X + 1)};
    });
    EXPECT_EQ(NonZeroPercentiles(Totals, 99.9)[0], 999u);
    TToneSettings S;
    S.ClipPercentile = 99.9;
    S.Orientation = TOrientation::Landscape;
    const TToneMapper Mapper(Totals, S);
    EXPECT_EQ(Mapper.Range(0).Top, 999u);
    EXPECT_EQ(Mapper.Range(0).Max, 1000u);
    std::vector<std::uint8_t> Row(Mapper.RowBytes());
    Mapper.WriteRgbRows(0, 1, Row.data());
    EXPECT_EQ(Row[3 * 999], 255); // 1000, above the clip
    EXPECT_EQ(Row[3 * 998], 255); // 999, the clip itself
    // 499 is D = 498 of a range of 998: 498 * 255 / 998 = 127.24.
    EXPECT_EQ(Row[3 * 498], 127);
}

// ---------------------------------------------------------------------------------------------------------
// The black point.
// ---------------------------------------------------------------------------------------------------------

// The curve's value at D of a range R, in full-scale levels before rounding.
long double CurveValue(const TToneCurve& Curve, long double D, long double R, long double FS) {
    switch (Curve.Kind) {
    case TToneCurveKind::Linear:
        return D * static_cast<long double>(static_cast<float>(FS / R));
    case TToneCurveKind::Sqrt:
        return FS * std::sqrt(D / R);
    case TToneCurveKind::Log:
        return FS * std::log1p(D) / std::log1p(R);
    case TToneCurveKind::Eq: // the black point's cases hold one cell at each count above it
        return FS * D / R;
    case TToneCurveKind::Gamma:
        break;
    }
    return FS * std::pow(D / R, 1 / static_cast<long double>(Curve.Gamma));
}

struct BlackCase {
    const char* Name;
    TToneSettings Settings;
    std::uint64_t Black, Top; // of 200 zero cells and 1000 cells of 1 .. 1000
};

const BlackCase BlackCases[] = {
    {"LinearBlack20", Settings(Linear, 1, 8, Landscape, 100, 20), 200, 1000},
    {"EqBlack20", Settings(Eq, 1, 16, Landscape, 100, 20), 200, 1000},
    {"SqrtBlack20Clip99_9", Settings(Sqrt, 1, 8, Landscape, 99.9, 20), 200, 999},
    {"Gamma3Black50Clip90Deep", Settings(Gamma, 3, 16, Landscape, 90, 50), 500, 900},
    {"LogBlack0_1", Settings(Log, 1, 8, Landscape, 100, 0.1), 1, 1000},
    {"SqrtBlack99_8Clip99_9", Settings(Sqrt, 1, 8, Landscape, 99.9, 99.8), 998, 999},
};

class BlackPoint : public ::testing::TestWithParam<BlackCase> {};

// Zero cells do not count for the black point's percentile; counts up to it are black, the curve runs from
// it to the top over the range between them, and counts from the top up are full scale.
TEST_P(BlackPoint, CountsUpToItAreBlackAndTheCurveStartsThere) {
    const BlackCase& Case = GetParam();
    const TCountTotals Totals = MakeTotals(1200, 1, [](std::int32_t X, std::int32_t, TRandom32&) {
        const std::uint64_t V = X < 200 ? 0 : std::uint64_t(X - 199);
        return TRGBTotal{V, V, V};
    });
    const TToneMapper Mapper(Totals, Case.Settings);
    ASSERT_EQ(Mapper.Range(0).Black, Case.Black);
    ASSERT_EQ(Mapper.Range(0).Top, Case.Top);
    EXPECT_EQ(Mapper.Range(0).Min, 0u);
    const long double FS = Case.Settings.Depth == 16 ? 65535 : 255;
    const long double R = static_cast<long double>(Case.Top - Case.Black);
    for (std::uint64_t Count = 0; Count <= 1000; ++Count) {
        const std::uint32_t Level = Mapper.Level(0, Count);
        if (Count <= Case.Black) {
            ASSERT_EQ(Level, 0u) << Count;
        } else if (Count >= Case.Top) {
            ASSERT_EQ(Level, std::uint32_t(FS)) << Count;
        } else {
            const long double Exact =
                CurveValue(Case.Settings.Curve, static_cast<long double>(Count - Case.Black), R, FS);
            ASSERT_LE(std::fabs(static_cast<long double>(Level) - Exact), 0.5L) << Count;
        }
    }
    // The picture's rows take the same levels.
    std::vector<std::uint8_t> Row(Mapper.RowBytes());
    Mapper.WriteRgbRows(0, 1, Row.data());
    for (std::int32_t X = 0; X < 1200; ++X) {
        const std::uint64_t Count = X < 200 ? 0 : std::uint64_t(X - 199);
        const std::size_t At = std::size_t(X) * 3;
        const std::uint32_t Got =
            Case.Settings.Depth == 16 ? reinterpret_cast<const std::uint16_t*>(Row.data())[At] : Row[At];
        ASSERT_EQ(Got, Mapper.Level(0, Count)) << X;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, BlackPoint, ::testing::ValuesIn(BlackCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Few distinct counts: the black point and the clip both fall on 1, and the counts above it are full scale
// rather than the whole channel turning black.
TEST(BlackPoint, OnTheClipsCountLeavesWhatLiesAboveAtFullScale) {
    const TCountTotals Totals = MakeTotals(100, 1, [](std::int32_t X, std::int32_t, TRandom32&) {
        const std::uint64_t V = X < 10 ? 0 : X < 95 ? 1 : 5;
        return TRGBTotal{V, V, V};
    });
    for (TToneCurve Curve : {TToneCurve{Linear}, TToneCurve{Sqrt}, TToneCurve{Log}, TToneCurve{Gamma, 3}}) {
        const TToneMapper Mapper(Totals, TToneSettings{Curve, 8, 90, Landscape, 50});
        EXPECT_EQ(Mapper.Level(0, 0), 0u) << ToneCurveName(Curve);
        EXPECT_EQ(Mapper.Level(0, 1), 0u) << ToneCurveName(Curve);
        EXPECT_EQ(Mapper.Level(0, 5), 255u) << ToneCurveName(Curve);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Orientation, degenerate totals and bad settings.
// ---------------------------------------------------------------------------------------------------------

// A 3 x 2 map with blue = 1 + X + 3Y (range 5, scale 51: level 51 (X + 3Y)).
TEST(ToneCurve, PortraitIsTheTransposeAndLandscapeHasTheImaginaryAxisUp) {
    const TCountTotals Totals = MakeTotals(3, 2, [](std::int32_t X, std::int32_t Y, TRandom32&) {
        return TRGBTotal{0, 0, std::uint64_t(1 + X + 3 * Y)};
    });
    for (TOrientation O : {Portrait, Landscape}) {
        TToneSettings S;
        S.Orientation = O;
        const TToneMapper Mapper(Totals, S);
        const std::int32_t W = Mapper.PictureWidth(), H = Mapper.PictureHeight();
        EXPECT_EQ(W, O == Portrait ? 2 : 3);
        EXPECT_EQ(H, O == Portrait ? 3 : 2);
        std::vector<TColor32> Pixels(std::size_t(W * H));
        Mapper.WriteBgraRows(0, H, Pixels.data());
        for (std::int32_t Row = 0; Row < H; ++Row)
            for (std::int32_t Column = 0; Column < W; ++Column) {
                const std::int32_t X = O == Portrait ? Row : Column;
                const std::int32_t Y = O == Portrait ? Column : 1 - Row;
                EXPECT_EQ(Pixels[std::size_t(Row * W + Column)],
                          Color32(0, 0, std::uint32_t(51 * (X + 3 * Y))))
                    << (O == Portrait ? "portrait " : "landscape ") << Row << "," << Column;
            }
    }
}

// Histogram equalisation against its definition, computed cell by cell the plain way: a cell's level is
// FS * (the cells with 1 <= D' <= D) / (the cells with D' >= 1), rounded to the nearest level, ties to even,
// with D = clamp(count, black, top) - black (the black point and the clip as the mapper found them; with
// neither, the least and largest count). Counts with many repeats (ties of rank), a heavy tail, and a
// channel of counts beyond 2^32.
TEST(ToneCurve, EqualisationIsTheRoundedShareOfCellsAtOrBelow) {
    const TCountTotals Totals = MakeTotals(31, 17, [](std::int32_t, std::int32_t, TRandom32& Random) {
        return TRGBTotal{Random.NextBelow(7), HeavyTailed(Random, 20), HeavyTailed(Random, 50)};
    });
    for (const TToneSettings& S :
         {Settings(Eq, 1, 8, Portrait, 100), Settings(Eq, 1, 16, Landscape, 100),
          Settings(Eq, 1, 8, Landscape, 95, 30), Settings(Eq, 1, 16, Portrait, 99, 10)}) {
        SCOPED_TRACE(std::to_string(S.Depth) + " bits, clip " + std::to_string(S.ClipPercentile) +
                     ", black " + std::to_string(S.BlackPercentile));
        const TToneMapper Mapper(Totals, S);
        const std::uint64_t FullScale = S.Depth == 16 ? 65535 : 255;
        std::vector<std::uint8_t> Rows(Mapper.RowBytes() * std::size_t(Mapper.PictureHeight()));
        Mapper.WriteRgbRows(0, Mapper.PictureHeight(), Rows.data());
        for (int C = 0; C < 3; ++C) {
            std::uint64_t Black = Mapper.Range(C).Black, Top = Mapper.Range(C).Top;
            if (S.ClipPercentile == 100 && S.BlackPercentile == 0) {
                Black = UINT64_MAX;
                Top = 0;
                for (std::size_t I = 0; I < Totals.Cells(); ++I) {
                    const std::uint64_t V = C == 0   ? Totals.Bits()[I].R
                                            : C == 1 ? Totals.Bits()[I].G
                                                     : Totals.Bits()[I].B;
                    Black = std::min(Black, V);
                    Top = std::max(Top, V);
                }
                EXPECT_EQ(Black, Mapper.Range(C).Black);
                EXPECT_EQ(Top, Mapper.Range(C).Top);
            }
            std::vector<std::uint64_t> D(Totals.Cells());
            std::uint64_t Above = 0;
            for (std::size_t I = 0; I < Totals.Cells(); ++I) {
                const std::uint64_t V = C == 0   ? Totals.Bits()[I].R
                                        : C == 1 ? Totals.Bits()[I].G
                                                 : Totals.Bits()[I].B;
                D[I] = std::clamp(V, Black, Top) - Black;
                Above += D[I] >= 1;
            }
            std::uint32_t Highest = 0;
            for (std::int32_t Row = 0; Row < Mapper.PictureHeight(); ++Row)
                for (std::int32_t Column = 0; Column < Mapper.PictureWidth(); ++Column) {
                    const TMapCell At = MapCellOf(Row, Column, Totals.Height(), S.Orientation);
                    const std::size_t I = std::size_t(At.X) + std::size_t(At.Y) * std::size_t(Totals.Width());
                    std::uint64_t AtOrBelow = 0;
                    for (const std::uint64_t Other : D)
                        AtOrBelow += Other >= 1 && Other <= D[I];
                    std::uint64_t Want = 0;
                    if (D[I] >= 1) {
                        const TUint128 Scaled = (TUint128)FullScale * AtOrBelow;
                        Want = std::uint64_t(Scaled / Above);
                        const TUint128 Twice = 2 * (Scaled % Above);
                        if (Twice > Above || (Twice == Above && Want % 2 == 1)) ++Want;
                    }
                    const std::size_t At3 =
                        (std::size_t(Row) * std::size_t(Mapper.PictureWidth()) + std::size_t(Column)) * 3 +
                        std::size_t(C);
                    const std::uint32_t Got =
                        S.Depth == 16 ? reinterpret_cast<const std::uint16_t*>(Rows.data())[At3] : Rows[At3];
                    ASSERT_EQ(Got, Want) << "channel " << C << ", row " << Row << ", column " << Column;
                    Highest = std::max(Highest, Got);
                }
            EXPECT_EQ(Highest, FullScale) << "the top cells reach full scale";
        }
    }
}

TEST(ToneCurve, EqualCountsAreBlackForEveryCurve) {
    const TCountTotals Totals = MakeTotals(4, 3, [](std::int32_t, std::int32_t, TRandom32&) {
        return TRGBTotal{0, 7, UINT64_MAX};
    });
    for (TToneCurve Curve :
         {TToneCurve{Linear}, TToneCurve{Sqrt}, TToneCurve{Log}, TToneCurve{Gamma, 3}, TToneCurve{Eq}}) {
        TToneSettings S;
        S.Curve = Curve;
        S.Depth = 16;
        S.ClipPercentile = 90;
        const TToneMapper Mapper(Totals, S);
        std::vector<std::uint8_t> Rgb(Mapper.RowBytes() * 4, 0xEE);
        Mapper.WriteRgbRows(0, 4, Rgb.data());
        EXPECT_EQ(Rgb, std::vector<std::uint8_t>(Rgb.size(), 0)) << ToneCurveName(Curve);
    }
}

// Weighted counts, in units of 2^-16 of a candidate, tone as the counts they stand for: the same counts times
// 2^16 with that count unit give the same 16-bit picture for every curve, clipped and with a black point (the
// log curve needs the unit; the others, the clip and the black point scale with the counts).
TEST(ToneCurve, CountsInAUnitToneAsTheCountsTheyStandFor) {
    const auto Counts = [](std::int32_t, std::int32_t, TRandom32& Random) {
        return TRGBTotal{HeavyTailed(Random, 12), HeavyTailed(Random, 16), HeavyTailed(Random, 20)};
    };
    const TCountTotals Plain = MakeTotals(40, 30, Counts);
    const TCountTotals Weighted = MakeTotals(40, 30, [&](std::int32_t X, std::int32_t Y, TRandom32& Random) {
        const TRGBTotal T = Counts(X, Y, Random);
        return TRGBTotal{T.R << 16, T.G << 16, T.B << 16};
    });
    for (TToneCurve Curve :
         {TToneCurve{Linear}, TToneCurve{Sqrt}, TToneCurve{Log}, TToneCurve{Gamma, 3}, TToneCurve{Eq}}) {
        SCOPED_TRACE(ToneCurveName(Curve));
        TToneSettings S;
        S.Curve = Curve;
        S.Depth = 16;
        S.ClipPercentile = 99;
        S.BlackPercentile = 20;
        const TToneMapper PlainMapper(Plain, S);
        S.CountUnit = 65536;
        const TToneMapper WeightedMapper(Weighted, S);
        std::vector<std::uint8_t> PlainRows(PlainMapper.RowBytes() * 40), WeightedRows(PlainRows.size());
        PlainMapper.WriteRgbRows(0, 40, PlainRows.data());
        WeightedMapper.WriteRgbRows(0, 40, WeightedRows.data());
        EXPECT_EQ(WeightedRows, PlainRows);
        WeightedMapper.WriteRgbRowsReference(0, 40, WeightedRows.data());
        EXPECT_EQ(WeightedRows, PlainRows);
    }
}

TEST(ToneCurve, EmptyTotalsGiveAnEmptyPicture) {
    const TCountTotals Totals(0, 5);
    const TToneMapper Mapper(Totals, TToneSettings{});
    EXPECT_EQ(Mapper.PictureWidth(), 5);
    EXPECT_EQ(Mapper.PictureHeight(), 0);
    Mapper.WriteRgbRows(0, 0, nullptr);
}

struct BadSettingsCase {
    const char* Name;
    TToneSettings Settings;
};

const BadSettingsCase BadSettingsCases[] = {
    {"Depth12", Settings(Linear, 1, 12, Portrait, 100)},
    {"GammaZero", Settings(Gamma, 0, 8, Portrait, 100)},
    {"GammaNegative", Settings(Gamma, -2, 8, Portrait, 100)},
    {"GammaInfinite", Settings(Gamma, std::numeric_limits<double>::infinity(), 8, Portrait, 100)},
    {"GammaNaN", Settings(Gamma, std::numeric_limits<double>::quiet_NaN(), 8, Portrait, 100)},
    {"ClipZero", Settings(Linear, 1, 8, Portrait, 0)},
    {"ClipAbove100", Settings(Linear, 1, 8, Portrait, 100.5)},
    {"ClipNaN", Settings(Linear, 1, 8, Portrait, std::numeric_limits<double>::quiet_NaN())},
    {"BlackNegative", Settings(Sqrt, 1, 8, Portrait, 100, -1)},
    {"BlackAtTheClip", Settings(Sqrt, 1, 8, Portrait, 99.9, 99.9)},
    {"BlackAboveTheClip", Settings(Sqrt, 1, 8, Portrait, 90, 95)},
    {"BlackNaN", Settings(Sqrt, 1, 8, Portrait, 100, std::numeric_limits<double>::quiet_NaN())},
};

class BadToneSettings : public ::testing::TestWithParam<BadSettingsCase> {};

TEST_P(BadToneSettings, AreRefused) {
    const TCountTotals Totals(2, 2);
    EXPECT_THROW(TToneMapper(Totals, GetParam().Settings), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Settings, BadToneSettings, ::testing::ValuesIn(BadSettingsCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ToneCurve, BgraNeedsEightBits) {
    const TCountTotals Totals(2, 2);
    TToneSettings S;
    S.Depth = 16;
    const TToneMapper Mapper(Totals, S);
    std::vector<TColor32> Pixels(4);
    EXPECT_THROW(Mapper.WriteBgraRows(0, 2, Pixels.data()), std::logic_error);
}

TEST(ToneCurve, Names) {
    EXPECT_EQ(ToneCurveName({Linear}), "linear");
    EXPECT_EQ(ToneCurveName({Sqrt}), "sqrt");
    EXPECT_EQ(ToneCurveName({Log}), "log");
    EXPECT_EQ(ToneCurveName({Gamma, 2.2}), "gamma=2.2");
    EXPECT_EQ(ToneCurveName({Gamma, 0.45}), "gamma=0.45");
}

} // namespace
} // namespace solvane
