#include "render/counts/count_totals.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

namespace solvane {
namespace {

// A 3 x 2 map whose counters all differ (channel, cell and layout mix-ups show), plus a notification count.
struct FoldFixture {
    TRGBCardinalMap Map;
    int Changes = 0;

    FoldFixture() {
        Map.SetSize(3, 2);
        Map.OnChange = [this](TCustomMap&) { ++Changes; };
    }
    void Fill(std::uint32_t Base) {
        for (std::uint32_t Y = 0; Y < 2; ++Y)
            for (std::uint32_t X = 0; X < 3; ++X)
                Map.SetValue(
                    X, Y,
                    {Base + 10 * (X + 3 * Y), Base + 10 * (X + 3 * Y) + 1, Base + 10 * (X + 3 * Y) + 2});
    }
};

TEST(CountTotals, StartsAtZeroWithTheMapLayout) {
    TCountTotals Totals(3, 2);
    EXPECT_EQ(Totals.Width(), 3);
    EXPECT_EQ(Totals.Height(), 2);
    EXPECT_EQ(Totals.Cells(), 6u);
    for (std::size_t I = 0; I < 6; ++I)
        EXPECT_EQ(Totals.Bits()[I], (TRGBTotal{0, 0, 0}));
    EXPECT_EQ(&Totals.Cell(2, 1), Totals.Bits() + 5);
}

// Folding adds each counter into its own cell and channel and clears the map; folding the same large counts
// again and again carries the totals past 2^32, which the 32-bit map alone would wrap.
TEST(CountTotals, FoldAddsCellByCellAndClearsTheMap) {
    FoldFixture F;
    TCountTotals Totals(3, 2);
    for (int Round = 0; Round < 3; ++Round) {
        F.Fill(0xFFFFFF00u);
        F.Changes = 0;
        Totals.Fold(F.Map);
        EXPECT_EQ(F.Changes, 1);
        for (std::uint32_t Y = 0; Y < 2; ++Y)
            for (std::uint32_t X = 0; X < 3; ++X)
                EXPECT_EQ(F.Map.GetValue(X, Y).R | F.Map.GetValue(X, Y).G | F.Map.GetValue(X, Y).B, 0u);
    }
    for (std::int32_t Y = 0; Y < 2; ++Y)
        for (std::int32_t X = 0; X < 3; ++X) {
            const std::uint64_t Base = 3 * (std::uint64_t{0xFFFFFF00u} + 10 * std::uint64_t(X + 3 * Y));
            EXPECT_EQ(Totals.Cell(X, Y), (TRGBTotal{Base, Base + 3, Base + 6})) << X << "," << Y;
        }
}

// Folding on a pool of workers, each a stretch of the cells (more workers than cells too), gives the totals
// of the fold on one thread, clears every counter and notifies once; so does the refusal of another size.
TEST(CountTotals, FoldOnWorkersIsTheFoldOnOneThread) {
    for (const int Workers : {1, 2, 3, 8}) {
        for (const auto& [W, H] : {std::pair{37, 23}, std::pair{2, 2}}) {
            TRGBCardinalMap Map, Expected;
            Map.SetSize(W, H);
            Expected.SetSize(W, H);
            int Changes = 0;
            Map.OnChange = [&Changes](TCustomMap&) { ++Changes; };
            TCountTotals Totals(W, H), Reference(W, H);
            TWorkerPool Pool(Workers);
            for (std::uint32_t Round = 0; Round < 2; ++Round) {
                std::uint32_t Value = 0x9E3779B9u * (Round + 1);
                for (std::int32_t Y = 0; Y < H; ++Y)
                    for (std::int32_t X = 0; X < W; ++X) {
                        const TRGBCardinal Cell{Value, Value * 3, Value * 7};
                        Value = Value * 1664525u + 1013904223u;
                        Map.SetValue(X, Y, Cell);
                        Expected.SetValue(X, Y, Cell);
                    }
                Changes = 0;
                Totals.Fold(Map, Pool);
                Reference.Fold(Expected);
                EXPECT_EQ(Changes, 1) << Workers;
            }
            for (std::int32_t Y = 0; Y < H; ++Y)
                for (std::int32_t X = 0; X < W; ++X) {
                    ASSERT_EQ(Totals.Cell(X, Y), Reference.Cell(X, Y)) << Workers << ": " << X << "," << Y;
                    const TRGBCardinal Left = Map.GetValue(X, Y);
                    ASSERT_EQ(Left.R | Left.G | Left.B, 0u) << Workers << ": " << X << "," << Y;
                }
            TRGBCardinalMap Other;
            Other.SetSize(W + 1, H);
            EXPECT_THROW(Totals.Fold(Other, Pool), std::invalid_argument);
        }
    }
}

TEST(CountTotals, FoldRefusesAMapOfAnotherSizeAndChangesNothing) {
    FoldFixture F;
    F.Fill(5);
    TCountTotals Totals(2, 3);
    EXPECT_THROW(Totals.Fold(F.Map), std::invalid_argument);
    EXPECT_EQ(F.Map.GetValue(2, 1).B, 57u);
    EXPECT_EQ(F.Changes, 0);
    EXPECT_EQ(Totals.Cell(1, 2), (TRGBTotal{0, 0, 0}));
}

TEST(CountTotals, AddMergesCellwiseAndRefusesOtherSizes) {
    TCountTotals A(2, 2), B(2, 2);
    A.Cell(1, 0) = {1, 2, 3};
    A.Cell(0, 1) = {0xFFFFFFFFFFull, 0, 7};
    B.Cell(1, 0) = {10, 20, 30};
    B.Cell(1, 1) = {5, 6, 1ull << 40};
    A.Add(B);
    EXPECT_EQ(A.Cell(0, 0), (TRGBTotal{0, 0, 0}));
    EXPECT_EQ(A.Cell(1, 0), (TRGBTotal{11, 22, 33}));
    EXPECT_EQ(A.Cell(0, 1), (TRGBTotal{0xFFFFFFFFFFull, 0, 7}));
    EXPECT_EQ(A.Cell(1, 1), (TRGBTotal{5, 6, 1ull << 40}));
    EXPECT_EQ(B.Cell(1, 0), (TRGBTotal{10, 20, 30}));

    TCountTotals C(4, 1);
    EXPECT_THROW(A.Add(C), std::invalid_argument);
    EXPECT_EQ(A.Cell(1, 0), (TRGBTotal{11, 22, 33}));
    A.Clear();
    EXPECT_EQ(A.Cell(1, 1), (TRGBTotal{0, 0, 0}));
}

TEST(CountTotals, BytesNeededAndOverflow) {
    EXPECT_EQ(CountTotalsBytes(0, 5), 0u);
    EXPECT_EQ(CountTotalsBytes(-3, 5), 0u);
    EXPECT_EQ(CountTotalsBytes(4320, 7680), 796262400u);
    EXPECT_EQ(CountTotalsBytes(INT_MAX, 1), 24ull * INT_MAX);
    // (2^31 - 1)^2 * 24 is about 1.1e20, beyond 64 bits.
    EXPECT_EQ(CountTotalsBytes(INT_MAX, INT_MAX), UINT64_MAX);
}

struct TooLargeCase {
    const char* Name;
    std::int32_t W, H;
    const char* Figure; // what the message must show
};

class CountTotalsTooLarge : public ::testing::TestWithParam<TooLargeCase> {};

// Sizes beyond memory are refused with the figure needed, before anything is allocated.
TEST_P(CountTotalsTooLarge, IsRefusedWithTheBytesNeeded) {
    const TooLargeCase& Case = GetParam();
    try {
        TCountTotals Totals(Case.W, Case.H);
        FAIL() << "no error for " << Case.W << " x " << Case.H;
    } catch (const EMemoryError& Error) {
        EXPECT_NE(std::string(Error.what()).find(Case.Figure), std::string::npos) << Error.what();
        EXPECT_EQ(Error.BytesNeeded(), CountTotalsBytes(Case.W, Case.H));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CountTotalsTooLarge,
                         ::testing::Values(TooLargeCase{"FortyEightPebibytes", INT_MAX, 1 << 20,
                                                        "54043195503280128 bytes (48.0 PiB)"},
                                           TooLargeCase{"Overflow", INT_MAX, INT_MAX,
                                                        "more than 2^64 bytes"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CountTotals, NegativeSizeIsRefused) {
    EXPECT_THROW(TCountTotals(-1, 4), std::invalid_argument);
}

TEST(FormatBytes, PicksTheUnit) {
    EXPECT_EQ(FormatBytes(0), "0 bytes");
    EXPECT_EQ(FormatBytes(1023), "1023 bytes");
    EXPECT_EQ(FormatBytes(1024), "1.0 KiB");
    EXPECT_EQ(FormatBytes(796262400), "759.4 MiB");
    EXPECT_EQ(FormatBytes(UINT64_MAX), "16.0 EiB");
}

} // namespace
} // namespace solvane
