#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/reference.h"
#include "render/window/iteration_limits.h"
#include "scripted_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>

namespace solvane {
namespace {

using test::TScriptedRandom;

// Renderer state for one batch: a cleared map and an orbit buffer sized for the limit.
struct BatchFixture {
    TRGBCardinalMap Map;
    TOrbitBuffer Sequence;
    std::int32_t MaxIterations;

    BatchFixture(std::int32_t W, std::int32_t H, std::int32_t M) : Sequence(M), MaxIterations(M) {
        Map.SetSize(W, H);
        Map.Clear(0);
    }
    void Run(TRandomSource& Random) { ComputeBatchReference(Map, Sequence, MaxIterations, Random); }

    TRGBCardinal Totals() const {
        TRGBCardinal Sum{0, 0, 0};
        const std::size_t Cells = std::size_t(Map.Width()) * std::size_t(Map.Height());
        for (std::size_t I = 0; I < Cells; ++I) {
            Sum.R += Map.Bits()[I].R;
            Sum.G += Map.Bits()[I].G;
            Sum.B += Map.Bits()[I].B;
        }
        return Sum;
    }
};

struct RejectionCase {
    const char* Name;
    double Re, Im;
    bool Rejected;
};

void PrintTo(const RejectionCase& Case, std::ostream* Out) {
    *Out << Case.Name << " (" << Case.Re << ", " << Case.Im << ")";
}

class Rejection : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(Rejection, DiscAndCardioidTests) {
    const RejectionCase& Case = GetParam();
    EXPECT_EQ(InPeriod2DiscOrCardioid({Case.Re, Case.Im}), Case.Rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Rejection,
    ::testing::Values(RejectionCase{"InsideDisc", -1, 0.2, true},                // 0.04 < 0.0625
                      RejectionCase{"InsideCardioid", 0.1, 0.1, true},           // 0.0025 > -0.0038
                      RejectionCase{"DiscBoundaryNotRejected", -1.25, 0, false}, // 0.0625 is not below 0.0625
                      RejectionCase{"CardioidNeckNotRejected", -0.75, 0, false}, // 0 is not above 0
                      RejectionCase{"CardioidCuspNotRejected", 0.25, 0, false},
                      RejectionCase{"OutsideBoth", 1, 0, false}, RejectionCase{"FarLeft", -2.5, 0, false}),
    [](const ::testing::TestParamInfo<RejectionCase>& Info) { return std::string(Info.param.Name); });

TEST(Batch, RejectedCandidatesDrawNoLimitAndCountNothing) {
    BatchFixture F(200, 200, 5000);
    TScriptedRandom Random;
    Random.AddCandidate(-1, 0.2L);
    Random.AddCandidate(0.1L, 0.1L);
    F.Run(Random);
    EXPECT_TRUE(Random.LimitBounds.empty());
    EXPECT_EQ(Random.FloatDraws(), 2 * BatchSize);
    const TRGBCardinal T = F.Totals();
    EXPECT_EQ(T.R + T.G + T.B, 0u);
}

// c = 1 + 0i has the orbit 1, 2, 5. Only a limit of 3 or more lets 5 escape (E = 2); then the first point
// lands in cell (190, 100) in all three channels and the second (X = 250) falls off a 200 x 200 map.
TEST(Batch, OneCountsInOneCellOnlyWhenItEscapes) {
    for (std::int32_t M : OfferedLimits) {
        for (std::uint32_t L : {0u, 1u, 2u, 3u, std::uint32_t(M) - 1}) {
            SCOPED_TRACE(testing::Message() << "M=" << M << " L=" << L);
            BatchFixture F(200, 200, M);
            TScriptedRandom Random;
            Random.AddCandidate(1, 0);
            Random.AddLimit(L);
            F.Run(Random);
            EXPECT_EQ(Random.LimitBounds, std::vector<std::uint32_t>{std::uint32_t(M)});
            const TRGBCardinal T = F.Totals();
            const TRGBCardinal Cell = F.Map.GetValue(190, 100);
            if (L >= 3) {
                EXPECT_EQ(Cell.R, 1u);
                EXPECT_EQ(Cell.G, 1u);
                EXPECT_EQ(Cell.B, 1u);
                EXPECT_EQ(T.R + T.G + T.B, 3u);
            } else {
                EXPECT_EQ(T.R + T.G + T.B, 0u);
            }
        }
    }
}

TEST(Batch, MinusTwoPointFiveFallsOffTheTop) {
    BatchFixture F(200, 200, 5000);
    TScriptedRandom Random;
    Random.AddCandidate(-2.5L, 0);
    Random.AddLimit(5);
    F.Run(Random);
    EXPECT_EQ(Random.LimitBounds.size(), 1u);
    const TRGBCardinal T = F.Totals();
    EXPECT_EQ(T.R + T.G + T.B, 0u);
}

TEST(Batch, EmptyMapStillDrawsAndIteratesEveryCandidate) {
    for (auto [W, H] : {std::pair{0, 7}, std::pair{7, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << W << " x " << H);
        BatchFixture F(W, H, 300);
        TScriptedRandom Random;
        Random.AddCandidate(1, 0);
        Random.AddLimit(3);
        F.Run(Random);
        EXPECT_EQ(Random.LimitBounds.size(), 1u);
        EXPECT_EQ(Random.FloatDraws(), 2 * BatchSize);

        // A whole batch of real draws must not touch the (absent) storage either.
        TRandom32 Real(1);
        F.Run(Real);
        EXPECT_TRUE(F.Map.Empty());
    }
}

TEST(Batch, RefusesAnOrbitBufferSmallerThanTheLimit) {
    BatchFixture F(10, 10, 300);
    F.MaxIterations = 301;
    TScriptedRandom Random;
    EXPECT_THROW(F.Run(Random), std::invalid_argument);
    EXPECT_EQ(Random.FloatDraws(), 0);
}

TEST(Batch, ChannelThresholdsPerLimit) {
    struct Row {
        std::int32_t M;
        std::uint32_t Green, RedLow, RedHigh;
    };
    for (const Row& R :
         {Row{300, 37, 2, 4}, Row{700, 87, 5, 10}, Row{2000, 250, 15, 31}, Row{5000, 625, 39, 78},
          Row{10000, 1250, 78, 156}, Row{999999, 124999, 7812, 15624}}) {
        EXPECT_EQ(GreenThreshold(R.M), R.Green) << R.M;
        EXPECT_EQ(RedThreshold(R.M, 1), R.RedLow) << R.M;
        EXPECT_EQ(RedThreshold(R.M, R.M - 2), R.RedHigh) << R.M;
    }
}

// c just right of the cardioid's cusp creeps along the real axis for about a hundred steps before it
// escapes, so its early orbit points all land on the map: the channel sums show which orbit indices each
// channel counted.
TEST(Batch, ChannelsCountOrbitIndicesBelowTheirThresholds) {
    const TComplex64 C{0.2505, 0};
    for (std::int32_t M : OfferedLimits) {
        SCOPED_TRACE(testing::Message() << "M=" << M);
        BatchFixture F(200, 200, M);
        std::int32_t E = 0;
        ASSERT_TRUE(IterateSequence(C, F.Sequence.Data(), M - 1, E, OrbitBailout));
        ASSERT_GT(E, 100);
        // Number of orbit points in front of index K that land on the map.
        auto OnMapBefore = [&](std::uint32_t K) {
            std::uint32_t N = 0;
            for (std::int32_t I = 0; I < E && std::uint32_t(I) < K; ++I) {
                const std::int32_t X = CellX(200, F.Sequence.Data()[I].Re);
                const std::int32_t Y = CellY(200, F.Sequence.Data()[I].Im);
                N += X >= 0 && X < 200 && Y >= 0 && Y < 200;
            }
            return N;
        };
        const std::uint32_t Blue = OnMapBefore(std::uint32_t(E));
        const std::uint32_t Green = OnMapBefore(GreenThreshold(M));
        const std::uint32_t Red = OnMapBefore(RedThreshold(M, E));
        ASSERT_GT(Blue, 90u);

        TScriptedRandom Random;
        Random.AddCandidate(C.Re, 0);
        Random.AddLimit(std::uint32_t(M) - 1);
        F.Run(Random);
        const TRGBCardinal T = F.Totals();
        EXPECT_EQ(T.B, Blue);
        EXPECT_EQ(T.G, Green);
        EXPECT_EQ(T.R, Red);
        if (M == 300) {
            EXPECT_EQ(T.G, 37u);
            EXPECT_LT(T.R, 5u);
        }
    }
}

} // namespace
} // namespace solvane
