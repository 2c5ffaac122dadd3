#include "allocation_failure.h"
#include "count_map_diff.h"
#include "filter_of.h"
#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/batch_pooled.h"
#include "render/batch/reference.h"
#include "render/core/orbit_filter.h"
#include "render/window/iteration_limits.h"
#include "scripted_random.h"
#include "twin_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace solvane {
namespace {

constexpr std::array<int, 4> WorkerCounts{1, 2, 3, 8};

using test::ExpectSameStats;
using test::TClearedMap;
using test::TScriptedRandom;
using test::TTwinMaps;

// One batch through the pool into Map in the window's framing, as the window's session runs it.
template <class TRandom>
TBatchStats WindowBatch(TBatchPool& Pool, TRGBCardinalMap& Map, std::int32_t Limit, TRandom& Random) {
    const TBatchStats Stats = Pool.Decide(Limit, Random);
    Pool.Plot(Map, WindowCellMapping(Map.Width(), Map.Height()));
    return Stats;
}

struct PooledCase {
    std::int32_t Limit;
    std::int32_t W, H;
};

void PrintTo(const PooledCase& Case, std::ostream* Out) {
    *Out << "limit " << Case.Limit << ", map " << Case.W << " x " << Case.H;
}

class PooledBatchMatchesReference : public ::testing::TestWithParam<PooledCase> {};

// Several batches from one seed: with any number of workers, more workers than cores included, the pooled
// batch gives the reference's counters and statistics and leaves the generator where the reference leaves it.
TEST_P(PooledBatchMatchesReference, WithEveryWorkerCount) {
    const auto [Limit, W, H] = GetParam();
    const int Batches = Limit == 999999 ? 2 : 3;
    const std::uint64_t Seed = 777 + std::uint64_t(Limit) * 3 + std::uint64_t(W);

    TClearedMap ReferenceMap(W, H);
    TRGBCardinalMap& Reference = ReferenceMap.Map;
    TOrbitBuffer ReferenceSequence(Limit);
    TRandom32 ReferenceRandom(Seed);
    std::vector<TBatchStats> ReferenceStats;
    for (int Batch = 0; Batch < Batches; ++Batch)
        ReferenceStats.push_back(ComputeBatchReference(Reference, ReferenceSequence, Limit, ReferenceRandom));
    const std::uint32_t ReferenceNext = ReferenceRandom.Next32();

    for (int Workers : WorkerCounts) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers);
        TClearedMap PooledMap(W, H);
        TRGBCardinalMap& Pooled = PooledMap.Map;
        TRandom32 Random(Seed);
        for (int Batch = 0; Batch < Batches; ++Batch) {
            SCOPED_TRACE(testing::Message() << "batch " << Batch);
            ExpectSameStats(ReferenceStats[std::size_t(Batch)], WindowBatch(Pool, Pooled, Limit, Random));
        }
        EXPECT_EQ(Random.Next32(), ReferenceNext) << "the pooled batch drew differently";
        EXPECT_EQ(test::CountDifferences(Reference, Pooled), 0);
    }
}

// The batch drawn by every worker at once (two workers and more), in both precisions: with 4 and 15 workers
// and with more workers than the batch has chunks (most of them then find nothing left to do), a batch gives
// the reference's counters and statistics and leaves the generator where the reference leaves it.
TEST(PooledBatch, SplitDrawingMatchesTheReferenceForManyWorkers) {
    constexpr std::int32_t W = 199, H = 201;
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double})
        for (const std::int32_t Limit : {300, 5000}) {
            const std::uint64_t Seed = 4242 + std::uint64_t(Limit);
            TClearedMap ReferenceMap(W, H);
            TOrbitBuffer Sequence(Limit);
            TRandom32 ReferenceRandom(Seed);
            const TBatchStats ReferenceStats =
                Precision == TPrecision::Double
                    ? ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Limit, ReferenceRandom,
                                                  WindowCellMapping(W, H))
                    : ComputeBatchReference(ReferenceMap.Map, Sequence, Limit, ReferenceRandom);
            const std::uint32_t ReferenceNext = ReferenceRandom.Next32();
            for (const int Workers : {4, 15, 130}) {
                SCOPED_TRACE(testing::Message() << "limit " << Limit << ", " << Workers << " workers, "
                                                << (Precision == TPrecision::Double ? "double" : "extended"));
                TBatchPool Pool(Workers);
                TClearedMap PooledMap(W, H);
                TRandom32 Random(Seed);
                ExpectSameStats(ReferenceStats, Pool.Decide(Limit, Random, Precision));
                Pool.Plot(PooledMap.Map, WindowCellMapping(W, H));
                EXPECT_EQ(Random.Next32(), ReferenceNext) << "the pooled batch drew differently";
                EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, PooledMap.Map), 0);
            }
        }
}

std::vector<PooledCase> PooledCases() {
    std::vector<PooledCase> Cases;
    for (std::int32_t Limit : OfferedLimits)
        for (auto [W, H] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{1, 1}, std::pair{199, 201},
                            std::pair{200, 200}, std::pair{1000, 1000}})
            Cases.push_back({Limit, W, H});
    return Cases;
}

INSTANTIATE_TEST_SUITE_P(Batch, PooledBatchMatchesReference, ::testing::ValuesIn(PooledCases()),
                         [](const ::testing::TestParamInfo<PooledCase>& Info) {
                             return "Limit" + std::to_string(Info.param.Limit) + "_" +
                                    std::to_string(Info.param.W) + "x" + std::to_string(Info.param.H);
                         });

// A random source that is not the generator class itself, seen only through the interface; it can be told to
// fail after a number of draws.
class TInterfaceRandom final : public TRandomSource {
public:
    explicit TInterfaceRandom(std::uint64_t Seed, std::int64_t FailAfter = -1)
        : FInner(Seed), FFailAfter(FailAfter) {}
    long double NextFloat() override {
        Draw();
        return FInner.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        Draw();
        return FInner.NextBelow(N);
    }
    std::int64_t Draws = 0;

private:
    void Draw() {
        if (FFailAfter >= 0 && Draws >= FFailAfter) throw std::runtime_error("no more random numbers");
        ++Draws;
    }
    TRandom32 FInner;
    std::int64_t FFailAfter;
};

TEST(PooledBatch, GenericRandomSourceDrawsLikeTheReference) {
    for (int Workers : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TClearedMap ReferenceMap(120, 90), PooledMap(120, 90);
        TRGBCardinalMap& Reference = ReferenceMap.Map;
        TRGBCardinalMap& Pooled = PooledMap.Map;
        TOrbitBuffer ReferenceSequence(2000);
        TInterfaceRandom ReferenceRandom(31), Random(31);
        TBatchPool Pool(Workers);
        for (int Batch = 0; Batch < 2; ++Batch)
            ExpectSameStats(ComputeBatchReference(Reference, ReferenceSequence, 2000, ReferenceRandom),
                            WindowBatch(Pool, Pooled, 2000, Random));
        EXPECT_EQ(Random.Draws, ReferenceRandom.Draws);
        EXPECT_EQ(test::CountDifferences(Reference, Pooled), 0);
    }
}

// A source that fails in the middle of a batch: the error comes out of the batch, the map is untouched, and
// the pool runs the next batch normally.
TEST(PooledBatch, FailingRandomSourceLeavesTheMapUntouched) {
    for (int Workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers);
        TClearedMap MapMap(64, 48);
        TRGBCardinalMap& Map = MapMap.Map;
        TInterfaceRandom Failing(5, 150000);
        EXPECT_THROW(WindowBatch(Pool, Map, 5000, Failing), std::runtime_error);
        EXPECT_EQ(test::CountDifferences(TClearedMap(64, 48).Map, Map), 0);
        EXPECT_EQ(Pool.PointsToPlot(), 0u);

        TClearedMap ReferenceMap(64, 48);
        TRGBCardinalMap& Reference = ReferenceMap.Map;
        TOrbitBuffer ReferenceSequence(5000);
        TRandom32 ReferenceRandom(6), Random(6);
        ExpectSameStats(ComputeBatchReference(Reference, ReferenceSequence, 5000, ReferenceRandom),
                        WindowBatch(Pool, Map, 5000, Random));
        EXPECT_EQ(test::CountDifferences(Reference, Map), 0);
    }
}

// Memory running out while the points are sorted into the lists of the banded count: the std::bad_alloc comes
// out of Plot (from the workers, not through std::terminate), the map is untouched, nothing is left to plot,
// and the pool then counts the next batch as the reference does.
TEST(PooledBatch, ListsThatCannotGrowLeaveTheMapUntouched) {
    for (int Workers : {2, 3}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers); // new, so its lists have to grow
        TClearedMap MapMap(199, 201);
        TRGBCardinalMap& Map = MapMap.Map;
        TRandom32 Random(41);
        Pool.Decide(300, Random);
        // Lists of 2048 points and more cannot be had; the batch's points fill far more.
        ASSERT_GT(Pool.PointsToPlot(), 2048u * 9);
        const int RefusedBefore = test::TFailLargeAllocations::Refused();
        {
            test::TFailLargeAllocations Failing(2048 * sizeof(std::size_t));
            EXPECT_THROW(Pool.Plot(Map, WindowCellMapping(199, 201)), std::bad_alloc);
        }
        EXPECT_GT(test::TFailLargeAllocations::Refused(), RefusedBefore);
        EXPECT_EQ(test::CountDifferences(TClearedMap(199, 201).Map, Map), 0);
        EXPECT_EQ(Pool.PointsToPlot(), 0u);

        TClearedMap ReferenceMap(199, 201);
        TOrbitBuffer Sequence(300);
        TRandom32 ReferenceRandom(42), NextRandom(42);
        ExpectSameStats(ComputeBatchReference(ReferenceMap.Map, Sequence, 300, ReferenceRandom),
                        WindowBatch(Pool, Map, 300, NextRandom));
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map), 0);
    }
}

// A batch with more points than the pool's banded-point limit is counted straight into the map with atomic
// adds, without the band lists. With the limit set to 0 every batch takes that path; it allocates nothing (so
// it counts where no list could grow, which the banded count cannot: the test above), and the counters are
// the reference's, bit for bit, in either precision and with any number of workers.
TEST(PooledBatch, AtomicCountAboveTheBandedPointLimitMatchesTheReference) {
    constexpr std::int32_t Limit = 5000;
    const TCellMapping Mapping = WindowCellMapping(199, 201);
    for (TPrecision Precision : {TPrecision::Extended, TPrecision::Double})
        for (int Workers : {2, 3, 8}) {
            const bool InDouble = Precision == TPrecision::Double;
            SCOPED_TRACE(testing::Message() << Workers << " workers, " << (InDouble ? "double" : "extended"));
            TClearedMap ReferenceMap(199, 201), Map(199, 201);
            TOrbitBuffer Sequence(Limit);
            TRandom32 ReferenceRandom(61), Random(61);
            TBatchPool Pool(Workers, 0);
            for (int Batch = 0; Batch < 2; ++Batch) {
                ExpectSameStats(
                    InDouble ? ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Limit, ReferenceRandom,
                                                           Mapping)
                             : ComputeBatchReference(ReferenceMap.Map, Sequence, Limit, ReferenceRandom),
                    Pool.Decide(Limit, Random, Precision));
                ASSERT_GT(Pool.PointsToPlot(), 2048u * 9);
                test::TFailLargeAllocations NoLists(2048 * sizeof(std::size_t));
                Pool.Plot(Map.Map, Mapping);
            }
            EXPECT_EQ(Random.Next32(), ReferenceRandom.Next32()) << "the pooled batch drew differently";
            EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
        }
}

// The limit is the most points the band lists take: a batch of exactly that many is counted through them, one
// of one point more with atomic adds. Both count as the reference.
TEST(PooledBatch, BandedPointLimitIsTheMostPointsCountedThroughTheLists) {
    TClearedMap ReferenceMap(199, 201);
    TOrbitBuffer Sequence(300);
    TRandom32 ReferenceRandom(73);
    ComputeBatchReference(ReferenceMap.Map, Sequence, 300, ReferenceRandom);
    std::uint64_t Points = 0;
    {
        TBatchPool Probe(2);
        TRandom32 Random(73);
        Probe.Decide(300, Random);
        Points = Probe.PointsToPlot();
    }
    ASSERT_GT(Points, 2048u * 9);
    for (auto [BandedPointLimit, ThroughLists] : {std::pair{Points, true}, std::pair{Points - 1, false}}) {
        SCOPED_TRACE(testing::Message() << "limit " << BandedPointLimit << " for " << Points << " points");
        TBatchPool Pool(2, BandedPointLimit); // new, so its lists would have to grow
        TRandom32 Random(73);
        Pool.Decide(300, Random);
        TClearedMap Map(199, 201);
        {
            test::TFailLargeAllocations NoLists(2048 * sizeof(std::size_t));
            if (ThroughLists)
                EXPECT_THROW(Pool.Plot(Map.Map, WindowCellMapping(199, 201)), std::bad_alloc);
            else
                EXPECT_NO_THROW(Pool.Plot(Map.Map, WindowCellMapping(199, 201)));
        }
        if (ThroughLists) {
            // Again, with memory for the lists.
            TRandom32 Again(73);
            Pool.Decide(300, Again);
            Pool.Plot(Map.Map, WindowCellMapping(199, 201));
        }
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
    }
}

// Deciding and counting a batch in one go (each chunk sorted into the band lists by the worker that decided
// it): the reference's counters and statistics, the generator left where the reference leaves it and nothing
// left to plot, in both precisions, with the split drawing's worker counts (and more workers than chunks),
// with every chunk listed, with some listed and the rest counted with atomic adds, and with none listed.
TEST(PooledBatch, DecideAndPlotCountsAsTheReference) {
    constexpr std::int32_t W = 199, H = 201;
    const TCellMapping Mapping = WindowCellMapping(W, H);
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double})
        for (const std::int32_t Limit : {1, 300, 5000}) {
            const bool InDouble = Precision == TPrecision::Double;
            const std::uint64_t Seed = 515 + std::uint64_t(Limit);
            TClearedMap ReferenceMap(W, H);
            TOrbitBuffer Sequence(Limit);
            TRandom32 ReferenceRandom(Seed);
            const TBatchStats ReferenceStats =
                InDouble
                    ? ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Limit, ReferenceRandom, Mapping)
                    : ComputeBatchReference(ReferenceMap.Map, Sequence, Limit, ReferenceRandom);
            const std::uint32_t ReferenceNext = ReferenceRandom.Next32();
            std::uint64_t Points = 0;
            {
                TBatchPool Probe(4);
                TRandom32 Random(Seed);
                Probe.Decide(Limit, Random, Precision);
                Points = Probe.PointsToPlot();
            }
            for (const int Workers : {2, 3, 15, 130})
                for (const std::uint64_t BandedPointLimit :
                     {TBatchPool::DefaultBandedPointLimit, Points / 2, std::uint64_t{0}}) {
                    SCOPED_TRACE(testing::Message()
                                 << "limit " << Limit << ", " << Workers << " workers, "
                                 << (InDouble ? "double" : "extended") << ", banded point limit "
                                 << BandedPointLimit << " for " << Points << " points");
                    TBatchPool Pool(Workers, BandedPointLimit);
                    TClearedMap Map(W, H);
                    TRandom32 Random(Seed);
                    ExpectSameStats(ReferenceStats,
                                    Pool.DecideAndPlot(Limit, Random, Map.Map, Mapping, Precision));
                    EXPECT_EQ(Pool.PointsToPlot(), 0u);
                    EXPECT_EQ(Random.Next32(), ReferenceNext) << "the batch drew differently";
                    EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
                }
        }
}

// Memory running out while a chunk's points are sorted into the band lists, in the middle of deciding the
// batch: the std::bad_alloc comes out of DecideAndPlot, the map is untouched, nothing is left to plot, and
// the pool then decides and counts the next batch as the reference does.
TEST(PooledBatch, DecideAndPlotWithListsThatCannotGrowLeavesTheMapUntouched) {
    constexpr std::int32_t W = 199, H = 201;
    const TCellMapping Mapping = WindowCellMapping(W, H);
    for (const int Workers : {2, 8}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers);
        TClearedMap Map(W, H);
        // A batch at the limit 1 first, so that everything but the lists (grown for its few points) is had.
        TRandom32 First(40);
        Pool.DecideAndPlot(1, First, Map.Map, Mapping);
        TClearedMap Before(W, H);
        std::copy_n(Map.Map.Bits(), std::size_t(W) * H, Before.Map.Bits());
        const int RefusedBefore = test::TFailLargeAllocations::Refused();
        {
            test::TFailLargeAllocations Failing(4096); // a band list of 1024 points (4 bytes each)
            TRandom32 Random(41);
            EXPECT_THROW(Pool.DecideAndPlot(5000, Random, Map.Map, Mapping), std::bad_alloc);
        }
        EXPECT_GT(test::TFailLargeAllocations::Refused(), RefusedBefore);
        EXPECT_EQ(test::CountDifferences(Before.Map, Map.Map), 0);
        EXPECT_EQ(Pool.PointsToPlot(), 0u);

        TClearedMap ReferenceMap(W, H), Next(W, H);
        TOrbitBuffer Sequence(300);
        TRandom32 ReferenceRandom(42), NextRandom(42);
        ExpectSameStats(ComputeBatchReference(ReferenceMap.Map, Sequence, 300, ReferenceRandom),
                        Pool.DecideAndPlot(300, NextRandom, Next.Map, Mapping));
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Next.Map), 0);
    }
}

// The double orbit pass takes its scratch memory on each thread the first time it runs there. On new threads
// (a new pool, driven from a new thread) that cannot be had: the std::bad_alloc of whichever worker met it
// comes out of Decide, nothing is left to plot, and once memory is back the pool decides the next batch as
// the double reference does.
TEST(PooledBatch, DoubleScratchThatCannotBeHadFailsTheBatchOnly) {
    std::thread([] {
        TBatchPool Pool(3);
        TClearedMap Map(64, 48);
        TRandom32 Failing(5);
        {
            test::TFailLargeAllocations NoScratch(16 << 10);
            EXPECT_THROW(Pool.Decide(300, Failing, TPrecision::Double), std::bad_alloc);
        }
        EXPECT_EQ(Pool.PointsToPlot(), 0u);
        Pool.Plot(Map.Map, WindowCellMapping(64, 48));
        EXPECT_EQ(test::CountDifferences(TClearedMap(64, 48).Map, Map.Map), 0);

        TClearedMap ReferenceMap(64, 48);
        TOrbitBuffer Sequence(300);
        TRandom32 ReferenceRandom(6), Random(6);
        ExpectSameStats(ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, 300, ReferenceRandom,
                                                    WindowCellMapping(64, 48)),
                        Pool.Decide(300, Random, TPrecision::Double));
        Pool.Plot(Map.Map, WindowCellMapping(64, 48));
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
    }).join();
}

TEST(PooledBatch, RefusesWhatTheReferenceRefusesBeforeDrawing) {
    TBatchPool Pool(2);
    TClearedMap MapMap(10, 10);
    TRGBCardinalMap& Map = MapMap.Map;
    for (std::int32_t Limit : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        for (TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
            TInterfaceRandom Random(1);
            EXPECT_THROW(Pool.Decide(Limit, Random, Precision), std::invalid_argument) << Limit;
            EXPECT_EQ(Random.Draws, 0);
            TRandom32 Generator(5), Untouched(5);
            EXPECT_THROW(Pool.Decide(Limit, Generator, Precision), std::invalid_argument) << Limit;
            EXPECT_EQ(Generator.Next32(), Untouched.Next32()) << Limit;
        }
        EXPECT_EQ(Pool.PointsToPlot(), 0u);
    }
    EXPECT_EQ(test::CountDifferences(TClearedMap(10, 10).Map, Map), 0);
}

// Framings other than the window's, as the poster renderer uses them, through the two halves of the batch:
// the counters of the reference batch with the same framing, and PointsToPlot as the number of increments of
// blue counters when the map covers every orbit point.
TEST(PooledBatch, DecideAndPlotWithAnyFraming) {
    struct TFraming {
        const char* Name;
        std::int32_t W, H;
        TCellMapping Mapping;
    };
    const std::vector<TFraming> Framings{
        // A square-celled part of the plane around -0.75 + 0.1i, 0.5 wide.
        {"zoomed", 160, 90, {90 / 0.5L, 0.75L, 80.0L, 90 / 0.5L, -0.1L, 45.0L}},
        // Every orbit point before an escape has |Re|, |Im| <= sqrt(8) < 3: a 6 x 6 square holds them all.
        {"everything", 61, 61, {10.0L, 3.0L, 0.0L, 10.0L, 3.0L, 0.0L}},
    };
    for (const TFraming& Framing : Framings) {
        SCOPED_TRACE(Framing.Name);
        for (int Workers : {1, 3}) {
            SCOPED_TRACE(testing::Message() << Workers << " workers");
            TClearedMap ReferenceMap(Framing.W, Framing.H), PooledMap(Framing.W, Framing.H);
            TRGBCardinalMap& Reference = ReferenceMap.Map;
            TRGBCardinalMap& Pooled = PooledMap.Map;
            TOrbitBuffer Sequence(5000);
            TRandom32 ReferenceRandom(99), Random(99);
            TBatchPool Pool(Workers);
            std::uint64_t Points = 0;
            for (int Batch = 0; Batch < 2; ++Batch) {
                ExpectSameStats(
                    ComputeBatchReference(Reference, Sequence, 5000, ReferenceRandom, Framing.Mapping),
                    Pool.Decide(5000, Random));
                Points += Pool.PointsToPlot();
                Pool.Plot(Pooled, Framing.Mapping);
                EXPECT_EQ(Pool.PointsToPlot(), 0u) << "a plotted batch has nothing left to plot";
            }
            EXPECT_EQ(test::CountDifferences(Reference, Pooled), 0);
            if (std::string(Framing.Name) == "everything") {
                std::uint64_t Blue = 0;
                for (std::size_t I = 0; I < std::size_t(Framing.W) * std::size_t(Framing.H); ++I)
                    Blue += Pooled.Bits()[I].B;
                EXPECT_EQ(Blue, Points);
                EXPECT_GT(Points, 0u);
            }
        }
    }
}

struct DoubleCase {
    std::int32_t Limit;
    std::int32_t W, H;
};

class PooledDoubleBatchMatchesReference : public ::testing::TestWithParam<DoubleCase> {};

// In double precision the pooled batch (the vectorised orbit pass, every worker count) gives the counters and
// statistics of the straightforward double batch, in the window's framing and in a zoomed one.
TEST_P(PooledDoubleBatchMatchesReference, WithEveryWorkerCount) {
    const auto [Limit, W, H] = GetParam();
    const TCellMapping Framings[] = {WindowCellMapping(W, H),
                                     {H / 0.5L, 0.75L, W * 0.5L, H / 0.5L, -0.1L, H * 0.5L}};
    for (const TCellMapping& Mapping : Framings) {
        TClearedMap ReferenceMap(W, H);
        TRGBCardinalMap& Reference = ReferenceMap.Map;
        TOrbitBuffer Sequence(Limit);
        TRandom32 ReferenceRandom(515 + std::uint64_t(Limit));
        std::vector<TBatchStats> ReferenceStats;
        for (int Batch = 0; Batch < 2; ++Batch)
            ReferenceStats.push_back(
                ComputeBatchReferenceDouble(Reference, Sequence, Limit, ReferenceRandom, Mapping));
        for (int Workers : WorkerCounts) {
            SCOPED_TRACE(testing::Message() << Workers << " workers");
            TBatchPool Pool(Workers);
            TClearedMap PooledMap(W, H);
            TRandom32 Random(515 + std::uint64_t(Limit));
            for (int Batch = 0; Batch < 2; ++Batch) {
                ExpectSameStats(ReferenceStats[std::size_t(Batch)],
                                Pool.Decide(Limit, Random, TPrecision::Double));
                Pool.Plot(PooledMap.Map, Mapping);
            }
            EXPECT_EQ(test::CountDifferences(Reference, PooledMap.Map), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, PooledDoubleBatchMatchesReference,
                         ::testing::Values(DoubleCase{300, 199, 201}, DoubleCase{5000, 64, 48},
                                           DoubleCase{5000, 400, 300}, DoubleCase{999999, 120, 90}),
                         [](const ::testing::TestParamInfo<DoubleCase>& Info) {
                             return "Limit" + std::to_string(Info.param.Limit) + "_" +
                                    std::to_string(Info.param.W) + "x" + std::to_string(Info.param.H);
                         });

// ---------------------------------------------------------------------------------------------------------
// Orbit filters.
// ---------------------------------------------------------------------------------------------------------

struct FilterCase {
    const char* Name;
    TOrbitFilter Filter;
};

void PrintTo(const FilterCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

bool SameCounts(const TRGBCardinalMap& A, const TRGBCardinalMap& B) {
    const std::size_t Cells = std::size_t(A.Width()) * std::size_t(A.Height());
    for (std::size_t I = 0; I < Cells; ++I)
        if (A.Bits()[I].R != B.Bits()[I].R || A.Bits()[I].G != B.Bits()[I].G ||
            A.Bits()[I].B != B.Bits()[I].B)
            return false;
    return true;
}

class PooledFilteredBatchMatchesReference : public ::testing::TestWithParam<FilterCase> {};

constexpr std::int32_t NoEnd = std::numeric_limits<std::int32_t>::max();

// With a filter, the pooled batch (one worker, the band lists, the atomic count; both precisions) counts
// exactly what the reference batch counts with the filter applied orbit by orbit. The early points (orbits
// escaping at step 1 or 2) are filtered too: several rows separate those two steps.
TEST_P(PooledFilteredBatchMatchesReference, InBothPrecisions) {
    const TOrbitFilter& Filter = GetParam().Filter;
    constexpr std::int32_t Limit = 5000;
    const std::int32_t W = 90, H = 70;
    const TCellMapping Mapping{70 / 3.2L, 0.6L, 45.0L, 70 / 3.2L, 0.0L, 35.0L};
    for (TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
        SCOPED_TRACE(Precision == TPrecision::Double ? "double" : "extended");
        TClearedMap ReferenceMap(W, H), UnfilteredMap(W, H);
        TOrbitBuffer Sequence(Limit);
        TRandom32 ReferenceRandom(2024), UnfilteredRandom(2024);
        const auto Reference =
            Precision == TPrecision::Double
                ? ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Limit, ReferenceRandom, Mapping,
                                              Filter)
                : ComputeBatchReference(ReferenceMap.Map, Sequence, Limit, ReferenceRandom, Mapping, Filter);
        Precision == TPrecision::Double
            ? ComputeBatchReferenceDouble(UnfilteredMap.Map, Sequence, Limit, UnfilteredRandom, Mapping)
            : ComputeBatchReference(UnfilteredMap.Map, Sequence, Limit, UnfilteredRandom, Mapping);
        const bool AsUnfiltered = SameCounts(UnfilteredMap.Map, ReferenceMap.Map);
        for (const auto& [Workers, BandedLimit] :
             {std::pair{1, TBatchPool::DefaultBandedPointLimit},
              std::pair{3, TBatchPool::DefaultBandedPointLimit}, std::pair{2, std::uint64_t{1000}}}) {
            SCOPED_TRACE(testing::Message() << Workers << " workers, banded limit " << BandedLimit);
            TBatchPool Pool(Workers, BandedLimit);
            TClearedMap PooledMap(W, H);
            TRandom32 Random(2024);
            ExpectSameStats(Reference, Pool.Decide(Limit, Random, Precision));
            Pool.Plot(PooledMap.Map, Mapping, Filter);
            EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, PooledMap.Map), 0);
        }
        // Each row knows whether its filter changes anything in this batch.
        const std::string Name = GetParam().Name;
        EXPECT_EQ(AsUnfiltered, Name == "KeepsAll");
        EXPECT_EQ(SameCounts(TClearedMap(W, H).Map, ReferenceMap.Map), Name == "DropsAll");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, PooledFilteredBatchMatchesReference,
    ::testing::Values(
        FilterCase{"KeepsAll", FilterOf(1, {})}, FilterCase{"DropsAll", FilterOf(NoEnd, {})},
        FilterCase{"DropsStep1", FilterOf(2, {})}, FilterCase{"DropsSteps1And2", FilterOf(3, {})},
        FilterCase{"LongOrbits", FilterOf(40, {})},
        FilterCase{"RedRange", FilterOf(0, TEscapeRange{20, 200})},
        FilterCase{"EarlyRanges", FilterOf(0, TEscapeRange{1, 1}, TEscapeRange{0, 2}, TEscapeRange{2, 2})},
        FilterCase{"BlueOpenAbove", FilterOf(0, {}, {}, TEscapeRange{1000, NoEnd})},
        FilterCase{"Everything",
                   FilterOf(10, TEscapeRange{0, 50}, TEscapeRange{100, NoEnd}, TEscapeRange{3, 4000})}),
    [](const ::testing::TestParamInfo<FilterCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Points far off the map.
// ---------------------------------------------------------------------------------------------------------

// A framing of a 4 x 3 map and the two points of the orbit of c = 1 (1 and 2 on the real axis; it escapes at
// its third point): each row places one of them far off the map, beyond what a 32-bit or even a 64-bit
// integer holds, or at NaN, and the other one, if any, in cell (2, 1).
struct FarPointCase {
    const char* Name;
    TCellMapping Mapping;
    bool OneOnTheMap;
};

void PrintTo(const FarPointCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class FarPointsAreNotCounted : public ::testing::TestWithParam<FarPointCase> {};

// Every path, extended and double, single and pooled, counts only the point on the map.
TEST_P(FarPointsAreNotCounted, InAnyPath) {
    const TCellMapping& Mapping = GetParam().Mapping;
    constexpr std::int32_t Limit = 100;
    const auto Script = [](test::TScriptedRandom& Random) {
        Random.AddCandidate(1, 0);
        Random.AddLimit(50);
    };
    // The point on the map counts in blue and green (index below Limit / 8), not in red.
    TClearedMap Expected(4, 3);
    if (GetParam().OneOnTheMap) {
        Expected.Map.GetValPtr(2, 1)->B = 1;
        Expected.Map.GetValPtr(2, 1)->G = 1;
    }

    TOrbitBuffer Sequence(Limit);
    {
        SCOPED_TRACE("extended reference");
        TClearedMap Map(4, 3);
        test::TScriptedRandom Random;
        Script(Random);
        ComputeBatchReference(Map.Map, Sequence, Limit, Random, Mapping);
        EXPECT_EQ(test::CountDifferences(Expected.Map, Map.Map), 0);
    }
    {
        SCOPED_TRACE("double reference");
        TClearedMap Map(4, 3);
        test::TScriptedRandom Random;
        Script(Random);
        ComputeBatchReferenceDouble(Map.Map, Sequence, Limit, Random, Mapping);
        EXPECT_EQ(test::CountDifferences(Expected.Map, Map.Map), 0);
    }
    // One worker alone, several through the band lists, several with atomic adds.
    for (auto [Workers, BandedPointLimit] :
         {std::pair{1, TBatchPool::DefaultBandedPointLimit},
          std::pair{3, TBatchPool::DefaultBandedPointLimit}, std::pair{3, std::uint64_t{0}}})
        for (TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
            SCOPED_TRACE(testing::Message()
                         << Workers << " workers, banded point limit " << BandedPointLimit << ", "
                         << (Precision == TPrecision::Double ? "double" : "extended"));
            TBatchPool Pool(Workers, BandedPointLimit);
            TClearedMap Map(4, 3);
            test::TScriptedRandom Random;
            Script(Random);
            Pool.Decide(Limit, Random, Precision);
            Pool.Plot(Map.Map, Mapping);
            EXPECT_EQ(test::CountDifferences(Expected.Map, Map.Map), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, FarPointsAreNotCounted,
    ::testing::Values(
        // x: 1 -> 2, 2 -> 2^32 + 2, which a 32-bit coordinate would wrap onto cell 2.
        FarPointCase{"PastThirtyTwoBits", {0x1p32L, -1, 2, 1, 0, 1}, true},
        // x: 2 -> 2^63 + 2, which no 64-bit integer holds.
        FarPointCase{"AtTwoToTheSixtyThree", {0x1p63L, -1, 2, 1, 0, 1}, true},
        // x: 2 -> 2, 1 -> -10^300.
        FarPointCase{"FarBelow", {1e300L, -2, 2, 1, 0, 1}, true},
        // x: 2 -> 2, 1 -> +10^300.
        FarPointCase{"FarAbove", {-1e300L, -2, 2, 1, 0, 1}, true},
        // y: infinity * 0 is NaN for both.
        FarPointCase{"NotANumber", {1, -1, 2, std::numeric_limits<long double>::infinity(), 0, 1}, false}),
    [](const ::testing::TestParamInfo<FarPointCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// The double batch's rejection tests.
// ---------------------------------------------------------------------------------------------------------

// Points of the draws' lattice ((6u - 3 * 2^32) / 2^32 for 32-bit u) on which InPeriod2DiscOrCardioid and
// InPeriod2DiscOrCardioidDouble disagree, found by scanning the lattice's columns across the boundaries of
// the period-2 disc and the main cardioid.
struct DisagreementCase {
    const char* Name;
    double Re, Im;
};

void PrintTo(const DisagreementCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class PooledDoubleBatchRejects : public ::testing::TestWithParam<DisagreementCase> {};

// A batch of the disputed candidate and one that escapes after a few points: the pooled double batch rejects
// or keeps the disputed one as the double reference does, so it draws the same limits and counts the same.
TEST_P(PooledDoubleBatchRejects, AsTheDoubleReference) {
    const TComplex64 C{GetParam().Re, GetParam().Im};
    ASSERT_NE(InPeriod2DiscOrCardioid(C), InPeriod2DiscOrCardioidDouble(C)) << "not a disputed point";
    const bool Kept = !InPeriod2DiscOrCardioidDouble(C);
    constexpr std::int32_t Limit = 100;
    const auto Script = [&](test::TScriptedRandom& Random) {
        Random.AddCandidate(C.Re, C.Im);
        if (Kept) Random.AddLimit(7);
        Random.AddCandidate(0.4, 0.3);
        Random.AddLimit(60);
    };
    const TCellMapping Mapping = WindowCellMapping(64, 48);
    TClearedMap ReferenceMap(64, 48);
    TOrbitBuffer Sequence(Limit);
    test::TScriptedRandom ReferenceRandom;
    Script(ReferenceRandom);
    const TBatchStats ReferenceStats =
        ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Limit, ReferenceRandom, Mapping);
    ASSERT_EQ(ReferenceStats.Survivors, Kept ? 2 : 1);
    ASSERT_EQ(ReferenceStats.Escapes, 1) << "the second candidate escapes, the disputed one does not";

    for (int Workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers);
        TClearedMap Map(64, 48);
        test::TScriptedRandom Random;
        Script(Random);
        ExpectSameStats(ReferenceStats, Pool.Decide(Limit, Random, TPrecision::Double));
        Pool.Plot(Map.Map, Mapping);
        EXPECT_EQ(Random.LimitBounds.size(), ReferenceRandom.LimitBounds.size());
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, PooledDoubleBatchRejects,
                         ::testing::Values(
                             // Rejected in extended precision, kept in double.
                             DisagreementCase{"DiscLeft", -1.1817396017722785, 0.17167037352919579},
                             DisagreementCase{"DiscRight", -0.91600498231127858, 0.23546727374196053},
                             DisagreementCase{"DiscRightBelow", -0.91600498231127858, -0.23546727374196053},
                             DisagreementCase{"CardioidNeck", -0.73231783462688327, 0.15248570311814547},
                             DisagreementCase{"CardioidNeck2", -0.72219902509823442, 0.1904365704394877},
                             DisagreementCase{"CardioidFlank", -0.68937562918290496, 0.27751983935013413},
                             DisagreementCase{"CardioidFlank2", -0.66701180068776011, 0.32171252695843577},
                             // Kept in extended precision, rejected in double.
                             DisagreementCase{"CardioidShoulder", -0.54048784403130412, 0.48338056029751897}),
                         [](const ::testing::TestParamInfo<DisagreementCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---------------------------------------------------------------------------------------------------------
// Several batches at once, one to a worker.
// ---------------------------------------------------------------------------------------------------------

struct EachCase {
    const char* Name;
    int Workers;
    int Batches; // streams handed to DecideEach
    TPrecision Precision;
    std::int32_t Limit;
    std::uint64_t BandedLimit = TBatchPool::DefaultBandedPointLimit;
    bool Filtered = false;
};

void PrintTo(const EachCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class BatchesDecidedOneToAWorker : public ::testing::TestWithParam<EachCase> {};

// Batch I decided by worker I from its own stream gives what the reference batch gives from that stream: the
// statistics of all of them together, each batch's points to plot, the generators left where the reference
// leaves them, and the counters, whether the batches are counted together or one at a time in any order (the
// poster renderer folds between them), and whether or not they were sorted into the band lists of the map as
// they were decided (then a plot of them all counts the lists, a plot of one drops them). The framing leaves
// part of the orbits off the map.
TEST_P(BatchesDecidedOneToAWorker, MatchTheReferenceBatchByBatch) {
    const EachCase& Case = GetParam();
    const std::int32_t W = 90, H = 70;
    const TCellMapping Mapping{70 / 3.2L, 0.6L, 45.0L, 70 / 3.2L, 0.0L, 35.0L};
    const TOrbitFilter Filter = Case.Filtered ? FilterOf(3, TEscapeRange{2, 40}) : TOrbitFilter{};
    const auto Batches = std::size_t(Case.Batches);

    TClearedMap ReferenceMap(W, H);
    TOrbitBuffer Sequence(Case.Limit);
    TBatchStats ReferenceStats;
    std::vector<std::uint64_t> ReferencePoints;
    std::vector<std::uint32_t> ReferenceNext;
    for (std::size_t I = 0; I < Batches; ++I) {
        // The points a batch plots: its blue counters' growth on a map that holds every orbit point.
        TClearedMap Whole(2000, 2000);
        TRandom32 Random(500 + I), Again(500 + I);
        const TCellMapping Holding{300, 0, 1000, 300, 0, 1000};
        if (Case.Precision == TPrecision::Double) {
            ComputeBatchReferenceDouble(Whole.Map, Sequence, Case.Limit, Again, Holding);
        } else {
            ComputeBatchReference(Whole.Map, Sequence, Case.Limit, Again, Holding);
        }
        std::uint64_t Points = 0;
        for (std::size_t C = 0; C < 2000u * 2000u; ++C)
            Points += Whole.Map.Bits()[C].B;
        ReferencePoints.push_back(Points);
        const TBatchStats Stats =
            Case.Precision == TPrecision::Double
                ? ComputeBatchReferenceDouble(ReferenceMap.Map, Sequence, Case.Limit, Random, Mapping, Filter)
                : ComputeBatchReference(ReferenceMap.Map, Sequence, Case.Limit, Random, Mapping, Filter);
        ReferenceStats.Survivors += Stats.Survivors;
        ReferenceStats.OrbitSteps += Stats.OrbitSteps;
        ReferenceStats.Escapes += Stats.Escapes;
        ReferenceNext.push_back(Random.Next32());
    }

    TBatchPool Pool(Case.Workers, Case.BandedLimit);
    const TBatchFraming Framing{Case.Limit, Case.Precision, Mapping, Filter};
    for (const bool Listed : {false, true})
        for (const bool Together : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << (Together ? "counted together" : "counted one at a time, last first")
                         << (Listed ? ", listed as decided" : ""));
            std::vector<TRandom32> Randoms;
            for (std::size_t I = 0; I < Batches; ++I)
                Randoms.emplace_back(500 + I);
            TClearedMap Map(W, H);
            ExpectSameStats(ReferenceStats, Listed ? Pool.DecideEach(Randoms, Framing, Map.Map)
                                                   : Pool.DecideEach(Case.Limit, Randoms, Case.Precision));
            if (Listed) {
                EXPECT_EQ(test::CountDifferences(TClearedMap(W, H).Map, Map.Map), 0)
                    << "deciding counts nothing";
            }
            ASSERT_EQ(Pool.Batches(), Batches);
            std::uint64_t Points = 0;
            for (std::size_t I = 0; I < Batches; ++I) {
                // Cycle detection ends some orbits early, but an orbit plotted runs to its escape either way.
                EXPECT_EQ(Pool.PointsToPlot(I), ReferencePoints[I]) << "batch " << I;
                Points += Pool.PointsToPlot(I);
                EXPECT_EQ(Randoms[I].Next32(), ReferenceNext[I]) << "batch " << I << " drew differently";
            }
            EXPECT_EQ(Pool.PointsToPlot(), Points);
            if (Together) {
                Pool.Plot(Map.Map, Mapping, Filter);
            } else {
                for (std::size_t I = Batches; I-- > 0;) {
                    Pool.Plot(Map.Map, Mapping, Filter, I, 1);
                    EXPECT_EQ(Pool.PointsToPlot(I), 0u);
                }
            }
            EXPECT_EQ(Pool.PointsToPlot(), 0u);
            EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
            // Once: plotting again counts nothing.
            Pool.Plot(Map.Map, Mapping, Filter);
            EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Map.Map), 0);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchesDecidedOneToAWorker,
    ::testing::Values(EachCase{"OneWorker", 1, 1, TPrecision::Extended, 5000},
                      EachCase{"TwoWorkers", 2, 2, TPrecision::Extended, 5000},
                      EachCase{"TwoWorkersDouble", 2, 2, TPrecision::Double, 5000},
                      EachCase{"FewerBatchesThanWorkers", 3, 2, TPrecision::Double, 300},
                      EachCase{"EightWorkers", 8, 8, TPrecision::Extended, 300},
                      EachCase{"AtomicCount", 3, 3, TPrecision::Extended, 5000, 0},
                      // Some chunks sorted as they are decided, the rest past the limit.
                      EachCase{"PastTheBandedLimit", 4, 4, TPrecision::Extended, 5000, 50000},
                      EachCase{"EightWorkersDouble", 8, 6, TPrecision::Double, 5000},
                      EachCase{"TopLimitFiltered", 2, 1, TPrecision::Double, 999999,
                               TBatchPool::DefaultBandedPointLimit, true}),
    [](const ::testing::TestParamInfo<EachCase>& Info) { return std::string(Info.param.Name); });

// Memory running out while the batches are sorted into the band lists as they are decided: the std::bad_alloc
// comes out of DecideEach after every worker has stopped (none waits for a batch that is never decided), the
// map is untouched, nothing is left to plot, and the pool then decides and counts the next batches as the
// reference does.
TEST(PooledBatch, DecideEachWithListsThatCannotGrowLeavesTheMapUntouched) {
    constexpr std::int32_t W = 199, H = 201;
    const TCellMapping Mapping = WindowCellMapping(W, H);
    for (const int Workers : {2, 5}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TBatchPool Pool(Workers);
        TClearedMap Map(W, H);
        // Batches at the limit 1 first, so that everything but the lists (grown for their few points) is had.
        std::vector<TRandom32> First;
        for (int I = 0; I < Workers; ++I)
            First.emplace_back(60 + I);
        const TBatchFraming AtOne{1, TPrecision::Extended, Mapping, {}};
        Pool.DecideEach(First, AtOne, Map.Map);
        Pool.Plot(Map.Map, AtOne);
        TClearedMap Before(W, H);
        std::copy_n(Map.Map.Bits(), std::size_t(W) * H, Before.Map.Bits());
        const TBatchFraming Framing{5000, TPrecision::Extended, Mapping, {}};
        std::vector<TRandom32> Randoms;
        for (int I = 0; I < Workers; ++I)
            Randoms.emplace_back(70 + I);
        const int RefusedBefore = test::TFailLargeAllocations::Refused();
        {
            // Band lists of 8192 points (4 bytes each) and more; what the batches' drawing takes is less.
            test::TFailLargeAllocations Failing(32 << 10);
            EXPECT_THROW(Pool.DecideEach(Randoms, Framing, Map.Map), std::bad_alloc);
        }
        EXPECT_GT(test::TFailLargeAllocations::Refused(), RefusedBefore);
        EXPECT_EQ(Pool.PointsToPlot(), 0u);
        Pool.Plot(Map.Map, Framing);
        EXPECT_EQ(test::CountDifferences(Before.Map, Map.Map), 0);

        TClearedMap ReferenceMap(W, H), Next(W, H);
        TOrbitBuffer Sequence(5000);
        std::vector<TRandom32> Again;
        for (int I = 0; I < Workers; ++I) {
            TRandom32 ReferenceRandom(80 + I);
            ComputeBatchReference(ReferenceMap.Map, Sequence, 5000, ReferenceRandom);
            Again.emplace_back(80 + I);
        }
        Pool.DecideEach(Again, Framing, Next.Map);
        Pool.Plot(Next.Map, Framing);
        EXPECT_EQ(test::CountDifferences(ReferenceMap.Map, Next.Map), 0);
    }
}

// More streams than workers, or a limit below 1, are refused before anything is drawn.
TEST(PooledBatch, DecideEachRefusesWhatItCannotDecide) {
    TBatchPool Pool(2);
    std::vector<TRandom32> Randoms{TRandom32(1), TRandom32(2), TRandom32(3)};
    EXPECT_THROW(Pool.DecideEach(300, Randoms), std::invalid_argument);
    EXPECT_THROW(Pool.DecideEach(0, std::span(Randoms).first(2)), std::invalid_argument);
    TRandom32 Untouched(1);
    EXPECT_EQ(Randoms[0].Next32(), Untouched.Next32());
    EXPECT_EQ(Pool.PointsToPlot(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// A pool of one worker, the batch on the calling thread alone (the window's thread and the tools run it so).
// ---------------------------------------------------------------------------------------------------------
// The generator behind the interface only, so that the pool takes its generic drawing path; it counts
// the draws.
class TCountingRandom final : public TRandomSource {
public:
    explicit TCountingRandom(std::uint64_t Seed) : FInner(Seed) {}
    long double NextFloat() override {
        ++Floats;
        return FInner.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        ++Limits;
        return FInner.NextBelow(N);
    }
    std::int64_t Floats = 0;
    std::int64_t Limits = 0;

private:
    TRandom32 FInner;
};

// One batch on a pool of one worker into Map in the window's framing.
template <class TRandom> TBatchStats AloneBatch(TRGBCardinalMap& Map, std::int32_t M, TRandom& Random) {
    TBatchPool Pool(1);
    return WindowBatch(Pool, Map, M, Random);
}

// A source that is not the generator class itself goes through the interface; the draws and the counters
// must still be the reference's.
TEST(PoolOfOneWorker, GenericRandomSourceDrawsLikeTheReference) {
    for (std::int32_t M : {300, 5000}) {
        SCOPED_TRACE(testing::Message() << "M=" << M);
        TTwinMaps Maps(150, 130, M);
        TCountingRandom ReferenceRandom(99), FastRandom(99);
        ExpectSameStats(ComputeBatchReference(Maps.Reference, Maps.ReferenceSequence, M, ReferenceRandom),
                        AloneBatch(Maps.Actual, M, FastRandom));
        EXPECT_EQ(FastRandom.Floats, 2 * BatchSize);
        EXPECT_EQ(FastRandom.Limits, ReferenceRandom.Limits);
        EXPECT_EQ(Maps.CountDifferences(), 0);
    }
}

TEST(PoolOfOneWorker, RefusesWhatTheReferenceRefusesBeforeDrawing) {
    TRGBCardinalMap Map;
    Map.SetSize(10, 10);
    for (std::int32_t M : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        TScriptedRandom Random;
        EXPECT_THROW(AloneBatch(Map, M, Random), std::invalid_argument) << M;
        EXPECT_EQ(Random.FloatDraws(), 0);
        TRandom32 Generator(5), Untouched(5);
        EXPECT_THROW(AloneBatch(Map, M, Generator), std::invalid_argument) << M;
        EXPECT_EQ(Generator.Next32(), Untouched.Next32()) << M;
    }
}

// The whole batch is drawn before anything is plotted: when the source fails part way, the map keeps its
// counters even though an escaping orbit (c = 1) was drawn before the failure.
TEST(PoolOfOneWorker, ThrowingSourceLeavesTheMapUntouched) {
    TRGBCardinalMap Map;
    Map.SetSize(200, 200);
    Map.Clear(7);
    TScriptedRandom Random;
    Random.AddCandidate(1, 0);
    Random.AddLimit(100);
    Random.AddCandidate(2, 0); // survives the rejection tests, but no limit is scripted for it
    EXPECT_THROW(AloneBatch(Map, 300, Random), std::logic_error);
    for (std::size_t I = 0; I < 200 * 200; ++I)
        ASSERT_EQ(Map.Bits()[I].R + Map.Bits()[I].G + Map.Bits()[I].B, 21u) << I;
}

// ---------------------------------------------------------------------------------------------------------
// The cycle detector. Each point's orbit is run by the reference (IterateSequence, to its full limit) and by
// the orbit pass, alone and mixed with the others in one pass. Periodic orbits must be stopped long before
// their limit with no escape; orbits that escape late or creep must run exactly as long as the reference's.
// ---------------------------------------------------------------------------------------------------------
struct CycleCase {
    const char* Name;
    double Re, Im;
    bool Periodic;          // the orbit must be found periodic early
    std::int32_t MinEscape; // for escaping orbits: escapes no earlier than this
};

const CycleCase CycleCases[] = {
    {"Zero", 0, 0, true, 0},
    {"MinusOne", -1, 0, true, 0},                      // 0, -1, 0, -1, ...
    {"MinusTwo", -2, 0, true, 0},                      // -2, 2, 2, 2, ...
    {"PeriodThreeBulb", -0.12, 0.75, true, 0},         // inside the period-3 bulb
    {"CardioidInterior", -0.3, 0.3, true, 0},          // attracting fixed point, reached to the last bit
    {"LateEscapeAtTheCusp", 0.250001, 0, false, 3000}, // creeps past the cusp for about 3100 steps
    {"LateEscapeAtTheNeck", -0.75, 0.002, false, 1000},
};

TEST(CycleDetector, PeriodicOrbitsStopEarlyAndEscapesAreExact) {
    for (std::int32_t Limit : {2, 65, 300, 5000, 999999}) {
        std::vector<TOrbitCandidate> Mixed;
        for (const CycleCase& Case : CycleCases)
            Mixed.push_back({Case.Re, Case.Im, Limit, 12345, 0});
        RunOrbits(Mixed);

        TOrbitBuffer Sequence(Limit);
        for (std::size_t K = 0; K < std::size(CycleCases); ++K) {
            const CycleCase& Case = CycleCases[K];
            SCOPED_TRACE(testing::Message() << Case.Name << " limit " << Limit);
            std::int32_t E = -1;
            const bool Escaped = IterateSequence({Case.Re, Case.Im}, Sequence.Data(), Limit, E, OrbitBailout);

            std::vector<TOrbitCandidate> Alone{{Case.Re, Case.Im, Limit, 12345, 0}};
            RunOrbits(Alone);
            for (const TOrbitCandidate& Result : {Alone[0], Mixed[K]}) {
                EXPECT_EQ(Result.Escape, Escaped ? E : NoEscape);
                EXPECT_GE(Result.Steps, 1);
                EXPECT_LE(Result.Steps, Limit);
                if (Escaped) {
                    EXPECT_EQ(Result.Steps, E + 1);
                }
            }
            if (Case.Periodic) {
                EXPECT_FALSE(Escaped);
                EXPECT_LT(Alone[0].Steps, 200) << "a periodic orbit ran on";
            } else if (Limit == 999999) {
                EXPECT_TRUE(Escaped);
                EXPECT_GE(E, Case.MinEscape);
            }
        }
    }
}

// The same points scripted through the reference and a pool of one worker: the rejection tests drop 0, -1 and
// the cardioid's interior point (no limit drawn), the other four are drawn, run and plotted alike.
TEST(CycleDetector, ScriptedPointsGiveTheReferenceBatch) {
    for (std::int32_t M : OfferedLimits) {
        SCOPED_TRACE(testing::Message() << "M=" << M);
        TTwinMaps Maps(200, 200, M);
        TScriptedRandom ReferenceRandom, FastRandom;
        for (TScriptedRandom* Random : {&ReferenceRandom, &FastRandom})
            for (const CycleCase& Case : CycleCases) {
                Random->AddCandidate(Case.Re, Case.Im);
                Random->AddLimit(std::uint32_t(M) - 1);
            }
        const TBatchStats Reference =
            ComputeBatchReference(Maps.Reference, Maps.ReferenceSequence, M, ReferenceRandom);
        const TBatchStats Fast = AloneBatch(Maps.Actual, M, FastRandom);
        ExpectSameStats(Reference, Fast);
        EXPECT_EQ(Fast.Survivors, 4);
        EXPECT_EQ(FastRandom.LimitBounds, ReferenceRandom.LimitBounds);
        EXPECT_EQ(FastRandom.FloatDraws(), 2 * BatchSize);
        EXPECT_EQ(Maps.CountDifferences(), 0);
    }
}

} // namespace
} // namespace solvane
