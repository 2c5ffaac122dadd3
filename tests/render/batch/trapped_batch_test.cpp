// The anti picture's batches: the counts of trapped orbits, counted through their cycles, against the
// reference that iterates every trapped orbit to its limit.
#include "render/batch/trapped_batch.h"

#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace solvane {
namespace {

// A square map of Cells cells across framing the region of that centre and width, as the poster renderer
// frames a square picture.
TCellMapping SquareFraming(long double CentreRe, long double CentreIm, long double Width,
                           std::int32_t Cells) {
    const long double PerUnit = Cells / Width;
    return {PerUnit, -CentreRe, Cells * 0.5L, PerUnit, -CentreIm, Cells * 0.5L};
}

struct TrappedCase {
    const char* Name;
    TPrecision Precision;
    std::int32_t Limit;
    long double CentreRe, CentreIm, Width; // the region
    int Workers;
    int Batches;
};

constexpr auto Extended = TPrecision::Extended;
constexpr auto Double = TPrecision::Double;

const TrappedCase TrappedCases[] = {
    // Limit 1: every limit drawn is 0, so no orbit has a point to count.
    {"ExtendedLimit1", Extended, 1, -0.5L, 0, 3.4L, 1, 1},
    {"DoubleLimit2", Double, 2, -0.5L, 0, 3.4L, 2, 1},
    {"ExtendedLimit300WholeFigure", Extended, 300, -0.5L, 0, 3.4L, 1, 2},
    {"DoubleLimit300WholeFigureThreeWorkers", Double, 300, -0.5L, 0, 3.4L, 3, 2},
    {"ExtendedLimit5000ThreeWorkersFiveBatches", Extended, 5000, -0.5L, 0, 3.4L, 3, 5},
    {"DoubleLimit5000OneWorker", Double, 5000, -0.5L, 0, 3.4L, 1, 2},
    // Inside the cardioid and the period-2 disc, where the escaping batches reject every candidate.
    {"ExtendedLimit2000Cardioid", Extended, 2000, -0.2L, 0.3L, 0.6L, 2, 1},
    {"DoubleLimit2000Period2Disc", Double, 2000, -1.0L, 0.1L, 0.4L, 3, 1},
};

class TrappedBatches : public ::testing::TestWithParam<TrappedCase> {};

// The same counts, cell by cell, as the reference gives batch after batch, in both precisions and on any
// number of workers; where the orbits cycle, in far fewer steps than running them to their limits.
TEST_P(TrappedBatches, CountWhatIteratingEveryTrappedOrbitToItsLimitCounts) {
    const TrappedCase& Case = GetParam();
    constexpr std::int32_t Cells = 40;
    const TBatchFraming Framing{Case.Limit,
                                Case.Precision,
                                SquareFraming(Case.CentreRe, Case.CentreIm, Case.Width, Cells),
                                {},
                                TOrbitSet::Trapped};
    constexpr std::uint64_t Seed = 29;
    TCountTotals Reference(Cells, Cells), Counted(Cells, Cells);
    TBatchStats ReferenceStats;
    std::vector<TRandom32> Randoms;
    for (int B = 0; B < Case.Batches; ++B) {
        TRandom32 Random = BatchRandom(Seed, std::uint64_t(B));
        const TBatchStats Stats = ComputeTrappedBatchReference(Reference, Random, Framing);
        ReferenceStats.Survivors += Stats.Survivors;
        ReferenceStats.Escapes += Stats.Escapes;
        ReferenceStats.OrbitSteps += Stats.OrbitSteps;
        Randoms.push_back(BatchRandom(Seed, std::uint64_t(B)));
    }
    TWorkerPool Pool(Case.Workers);
    const TBatchStats Stats = RenderTrappedBatches(Pool, Randoms, Framing, Counted);

    std::uint64_t Blue = 0;
    for (std::int32_t Y = 0; Y < Cells; ++Y)
        for (std::int32_t X = 0; X < Cells; ++X) {
            const TRGBTotal& Want = Reference.Cell(X, Y);
            const TRGBTotal& Got = Counted.Cell(X, Y);
            ASSERT_TRUE(Got.R == Want.R && Got.G == Want.G && Got.B == Want.B)
                << "cell " << X << "," << Y << ": " << Got.R << " " << Got.G << " " << Got.B << " against "
                << Want.R << " " << Want.G << " " << Want.B;
            Blue += Want.B;
        }
    EXPECT_EQ(Stats.Survivors, std::int64_t(Case.Batches) * BatchSize) << "no candidate is rejected";
    EXPECT_EQ(Stats.Escapes, ReferenceStats.Escapes);
    if (Case.Limit == 1) {
        EXPECT_EQ(Blue, 0u);
        return;
    }
    EXPECT_GT(Blue, std::uint64_t(Case.Batches) * 1000) << "the framing shows trapped orbits";
    if (Case.Limit >= 5000) {
        EXPECT_LT(Stats.OrbitSteps, ReferenceStats.OrbitSteps / 2)
            << "the cycles' repeats are counted at once, not run";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrappedBatches, ::testing::ValuesIn(TrappedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Trapped orbits are counted by the usual channel rule alone: a filter is refused, not ignored.
TEST(TrappedBatches, RefuseAFilter) {
    TBatchFraming Framing{300, Extended, SquareFraming(-0.5L, 0, 3.4L, 8), {}, TOrbitSet::Trapped};
    Framing.Filter.MinEscape = 20;
    TWorkerPool Pool(1);
    TCountTotals Totals(8, 8);
    std::vector<TRandom32> Randoms{BatchRandom(1, 0)};
    EXPECT_THROW(RenderTrappedBatches(Pool, Randoms, Framing, Totals), std::invalid_argument);
}

} // namespace
} // namespace solvane
