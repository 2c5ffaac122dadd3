// The poster renderer in-process: the 32-bit map folded into the totals before it could wrap; memory it
// cannot have reported as such, with what it was for; regions too narrow to resolve refused; and, with
// allocations that can be made to fail, a batch that runs out of memory counts nothing, and a run that meets
// one saves the batches before it and reports the error.
#include "cli/run/poster_renderer.h"

#include "allocation_failure.h"
#include "cli/options/names.h"
#include "cli/options/units.h"
#include "cli/run/process_group.h"
#include "cli/run/run_rounds.h"
#include "render/arithmetic/double/orbit_double.h"
#include "render/core/picture_orientation.h"
#include "test_runs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {
namespace {

// The 64-bit totals are in hand, the 32-bit map (12 MB here) cannot be had: the message says that memory ran
// short and for what, rather than a bare std::bad_alloc.
TEST(PosterRenderer, MemoryThatCannotBeHadIsNamed) {
    TRunModel Header;
    Header.PictureWidth = 1000;
    Header.PictureHeight = 1000;
    Header.Region = DefaultRegion();
    Header.MaxIterations = 100;
    Header.BatchSize = 100000;
    TCountTotals Totals(1000, 1000);
    const int RefusedBefore = test::TFailLargeAllocations::Refused();
    try {
        const test::TFailLargeAllocations Fail(std::size_t(4) << 20);
        const TPosterRenderer Renderer(Header, std::move(Totals), 2);
        FAIL() << "the renderer was made without its map";
    } catch (const EMemoryError& Error) {
        const std::string Message = Error.what();
        EXPECT_EQ(Message.rfind("not enough memory for the 32-bit counts of a 1000x1000 picture", 0), 0u)
            << Message;
    }
    EXPECT_GT(test::TFailLargeAllocations::Refused(), RefusedBefore);
}

// In a job limited to 1 GiB, a 5800 x 5000 picture's counts alone (36 bytes a cell, 995.6 MiB) fit, but the
// run does not: the program, its threads' lists and the picture at the end need more than the 28 MiB left.
// The check before rendering counts them and says what it counted; a size that leaves room passes.
TEST(PosterRenderer, MemoryCheckCountsTheProgramThreadsAndPicture) {
    const std::filesystem::path Root =
        std::filesystem::temp_directory_path() / ("solvane-memory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Root / "proc/self");
    std::filesystem::create_directories(Root / "sys/fs/cgroup/job");
    std::ofstream(Root / "proc/self/cgroup") << "0::/job\n";
    std::ofstream(Root / "proc/self/mountinfo") << "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
    std::ofstream(Root / "sys/fs/cgroup/job/memory.max") << (std::uint64_t{1} << 30) << "\n";
    struct TRemove {
        std::filesystem::path Path;
        ~TRemove() { std::filesystem::remove_all(Path); }
    } Remove{Root};
    if (PhysicalMemoryBytes() <= (std::uint64_t{1} << 30))
        GTEST_SKIP() << "the machine itself has 1 GiB or less";

    const TRunMemory One = RunMemory(5000, 5800, 1);
    EXPECT_EQ(One.Counts, 5800u * 5000u * 36u);
    EXPECT_NO_THROW(RequireMemory(One.Counts, "the counts alone", Root)) << "the counts alone fit";
    for (const int Threads : {1, 4}) {
        SCOPED_TRACE(Threads);
        const TRunMemory Need = RunMemory(5000, 5800, Threads);
        EXPECT_EQ(Need.Total, Need.Counts + ProgramMemoryBytes +
                                  std::uint64_t(Threads - 1) * FurtherThreadMemoryBytes + PictureMemoryBytes);
        try {
            RequireMemory(Need.Total, "the run", Root);
            ADD_FAILURE() << "a run that cannot fit was let through";
        } catch (const EMemoryError& Error) {
            EXPECT_EQ(Error.BytesNeeded(), Need.Total);
            EXPECT_NE(std::string(Error.what()).find("may use 1.0 GiB"), std::string::npos) << Error.what();
        }
    }
    EXPECT_NO_THROW(RequireMemory(RunMemory(4600, 5800, 4).Total, "a smaller run", Root));
    EXPECT_EQ(RunMemory(1 << 30, 1 << 30, 1).Total, UINT64_MAX);
}

// A small run whose region holds every candidate and orbit point (candidates are drawn from [-3, 3)^2, orbit
// points before an escape lie within 2 of 0), so that every point a batch may plot lands on the map.
TRunModel SmallRun() {
    return test::SmallRun(48, 32, 200, 11, {0, 0, 6.5L});
}

// The points the map holds: every orbit point counts once in blue.
std::uint64_t MapPoints(const TPosterRenderer& Renderer) {
    std::uint64_t Points = 0;
    for (std::size_t I = 0; I < Renderer.Totals().Cells(); ++I)
        Points += Renderer.Map().Bits()[I].B;
    return Points;
}

std::vector<TRGBTotal> TotalsOf(const TCountTotals& Totals) {
    return {Totals.Bits(), Totals.Bits() + Totals.Cells()};
}

// With the fold bound set low, the map is folded whenever the next batch could take it past the bound: it
// never holds more points than the bound (or than the one batch it then holds), it is folded many times, and
// the totals come out as those of a run that never folded on the way. At the real bound, 2^32 - 1, this is
// what keeps any 32-bit counter from wrapping.
TEST(PosterRenderer, FoldsBeforeTheMapCouldPassItsBound) {
    constexpr std::uint64_t Batches = 12;
    // The run without folds on the way: each batch's points, and the totals.
    TPosterRenderer Whole(SmallRun(), TCountTotals(32, 48), 2);
    std::vector<std::uint64_t> BatchPoints;
    for (std::uint64_t B = 0; B < Batches; ++B) {
        const std::uint64_t Before = MapPoints(Whole);
        Whole.RenderBatch(B);
        BatchPoints.push_back(MapPoints(Whole) - Before);
    }
    Whole.Fold();
    std::uint64_t Blue = 0, Points = 0;
    for (std::size_t I = 0; I < Whole.Totals().Cells(); ++I)
        Blue += Whole.Totals().Bits()[I].B;
    for (const std::uint64_t P : BatchPoints)
        Points += P;
    ASSERT_EQ(Blue, Points) << "the fold brings every point into the totals";
    const std::uint64_t Largest = *std::max_element(BatchPoints.begin(), BatchPoints.end());
    ASSERT_GT(Largest, 0u);

    // Bounds that fold every few batches, and below a single batch: a fold before every batch but the first.
    const struct {
        std::uint64_t Bound;
        int LeastFolds;
    } Cases[] = {{3 * Largest, 1}, {Largest, 1}, {1, int(Batches) - 1}};
    for (const auto& [Bound, LeastFolds] : Cases) {
        SCOPED_TRACE(Bound);
        TPosterRenderer Folded(SmallRun(), TCountTotals(32, 48), 2, Bound);
        int Folds = 0;
        for (std::uint64_t B = 0; B < Batches; ++B) {
            const std::uint64_t Before = MapPoints(Folded);
            Folded.RenderBatch(B);
            const std::uint64_t After = MapPoints(Folded);
            if (After < Before + BatchPoints[B]) ++Folds;
            EXPECT_LE(After, std::max(Bound, BatchPoints[B])) << "batch " << B;
        }
        EXPECT_GE(Folds, LeastFolds);
        Folded.Fold();
        EXPECT_EQ(MapPoints(Folded), 0u);
        EXPECT_TRUE(TotalsOf(Folded.Totals()) == TotalsOf(Whole.Totals()));
    }
}

TEST(PosterRenderer, RefusesAFoldBoundBeyond32Bits) {
    for (const std::uint64_t Bound : {std::uint64_t{0}, MostMapPoints + 1}) {
        SCOPED_TRACE(Bound);
        EXPECT_THROW(TPosterRenderer(SmallRun(), TCountTotals(32, 48), 1, Bound), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------------------------------------
// A small run with enough points per batch that the lists of a two-thread count need thousands of entries.
TRunModel ListRun() {
    return test::SmallRun(64, 48, 300, 7);
}

TCountTotals EmptyTotals(const TRunModel& Header) {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    return TCountTotals(Map.Width, Map.Height);
}

// The totals of batches 0 .. Batches-1 of the run, rendered without any failure.
TCountTotals TotalsOf(const TRunModel& Header, std::uint64_t Batches) {
    TPosterRenderer Renderer(Header, EmptyTotals(Header), 2);
    for (std::uint64_t Batch = 0; Batch < Batches; ++Batch)
        Renderer.RenderBatch(Batch);
    Renderer.Fold();
    TCountTotals Totals = EmptyTotals(Header);
    Totals.Add(Renderer.Totals());
    return Totals;
}

bool SameTotals(const TCountTotals& A, const TCountTotals& B) {
    return A.Width() == B.Width() && A.Height() == B.Height() &&
           std::equal(A.Bits(), A.Bits() + A.Cells(), B.Bits());
}

// ---------------------------------------------------------------------------------------------------------
// Several batches at once.
// ---------------------------------------------------------------------------------------------------------

// The totals of Batches batches of Header from First in steps of Stride, rendered one at a time on one
// thread.
TCountTotals OneByOne(const TRunModel& Header, std::uint64_t First, std::uint64_t Batches,
                      std::uint64_t Stride) {
    TPosterRenderer Renderer(Header, EmptyTotals(Header), 1);
    for (std::uint64_t I = 0; I < Batches; ++I)
        Renderer.RenderBatch(First + I * Stride);
    Renderer.Fold();
    TCountTotals Totals = EmptyTotals(Header);
    Totals.Add(Renderer.Totals());
    return Totals;
}

// Batches rendered several at once, one to a worker, count exactly what the same batches rendered one at a
// time count, in both precisions and with any number of threads: more threads than batches, a number of
// batches that is no multiple of the threads, batch numbers in steps (those of one process of a shared run).
TEST(PosterRenderer, BatchesAtOnceCountAsBatchesOneByOne) {
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
        TRunModel Header = ListRun();
        Header.Precision = Precision;
        for (const auto& [First, Count, Stride] : {std::array<std::uint64_t, 3>{0, 7, 1}, {5, 4, 3}}) {
            const TCountTotals Expected = OneByOne(Header, First, Count, Stride);
            for (const int Threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message()
                             << PrecisionName(Precision) << ", batches from " << First << " in steps of "
                             << Stride << ", " << Threads << " threads");
                TPosterRenderer Renderer(Header, EmptyTotals(Header), Threads);
                const TBatchStats Stats = Renderer.RenderBatches(First, Count, Stride);
                EXPECT_EQ(Renderer.BatchesCounted(), Count);
                EXPECT_GT(Stats.Survivors, 0);
                Renderer.Fold();
                EXPECT_TRUE(SameTotals(Renderer.Totals(), Expected));
            }
        }
    }
}

// An importance-sampled run of a zoomed region (a short pilot): batches rendered several at once, one to a
// worker, count exactly what the same batches rendered one at a time count, in both precisions.
TRunModel ImportanceRun(TPrecision Precision) {
    TRunModel Header = test::SmallRun(32, 32, 300, 7, {-0.745L, 0.11L, 0.3L});
    Header.Precision = Precision;
    Header.Sampling.Mode = TSamplingMode::Importance;
    Header.Sampling.Importance.PilotBatches = 4;
    return Header;
}

TEST(PosterRenderer, ImportanceBatchesAtOnceCountAsBatchesOneByOne) {
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
        const TRunModel Header = ImportanceRun(Precision);
        const TCountTotals Expected = OneByOne(Header, 5, 5, 3);
        for (const int Threads : {2, 3}) {
            SCOPED_TRACE(testing::Message() << PrecisionName(Precision) << ", " << Threads << " threads");
            TPosterRenderer Renderer(Header, EmptyTotals(Header), Threads);
            Renderer.RenderBatches(5, 5, 3);
            EXPECT_EQ(Renderer.BatchesCounted(), 5u);
            EXPECT_TRUE(SameTotals(Renderer.Totals(), Expected));
        }
    }
}

// Batches 0 and 1 rendered at once on two of three workers; then batches 2, 3 and 4 at once, but the third
// worker cannot have its buffers for its batch: the error comes out, none of the three is counted (not even
// the two that were decided), BatchesCounted says so, and the same batches rendered again once the memory is
// back end as batches rendered one by one.
TEST(PosterRenderer, ImportanceBatchesAtOnceCountNoneWhenOneRunsOutOfMemory) {
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
        SCOPED_TRACE(PrecisionName(Precision));
        const TRunModel Header = ImportanceRun(Precision);
        TPosterRenderer Renderer(Header, EmptyTotals(Header), 3);
        Renderer.RenderBatches(0, 2);
        const int RefusedBefore = test::TFailLargeAllocations::Refused();
        try {
            // Far below a worker's buffers for the survivors of a batch.
            const test::TFailLargeAllocations Failing(std::size_t(64) << 10);
            Renderer.RenderBatches(2, 3);
            ADD_FAILURE() << "the batches were counted without the memory";
        } catch (const EMemoryError& Error) {
            EXPECT_EQ(std::string(Error.what()).rfind("not enough memory for the orbit points of batch 2", 0),
                      0u)
                << Error.what();
        }
        EXPECT_GT(test::TFailLargeAllocations::Refused(), RefusedBefore);
        EXPECT_EQ(Renderer.BatchesCounted(), 0u);
        EXPECT_TRUE(SameTotals(Renderer.Totals(), OneByOne(Header, 0, 2, 1)));
        Renderer.RenderBatches(2, 3);
        EXPECT_EQ(Renderer.BatchesCounted(), 3u);
        EXPECT_TRUE(SameTotals(Renderer.Totals(), OneByOne(Header, 0, 5, 1)));
    }
}

// With a fold bound below what the batches of a round take together, the map is folded between them: it
// never holds more than the bound allows (the round's largest batch, when one alone passes it), and the
// totals stay those of the batches one by one.
TEST(PosterRenderer, BatchesAtOnceFoldBetweenThemWhenTheyMust) {
    const TRunModel Header = SmallRun();
    std::vector<std::uint64_t> BatchPoints;
    {
        TPosterRenderer Probe(Header, TCountTotals(32, 48), 1);
        for (std::uint64_t B = 0; B < 6; ++B) {
            const std::uint64_t Before = MapPoints(Probe);
            Probe.RenderBatch(B);
            BatchPoints.push_back(MapPoints(Probe) - Before);
        }
    }
    const std::uint64_t Largest = *std::max_element(BatchPoints.begin(), BatchPoints.end());
    for (const std::uint64_t Bound : {Largest, 2 * Largest, 4 * Largest, std::uint64_t{1}}) {
        SCOPED_TRACE(Bound);
        TPosterRenderer Renderer(Header, TCountTotals(32, 48), 3, Bound);
        for (std::uint64_t First = 0; First < 6; First += 3) {
            Renderer.RenderBatches(First, 3);
            EXPECT_LE(MapPoints(Renderer), std::max(Bound, Largest));
        }
        Renderer.Fold();
        EXPECT_TRUE(SameTotals(Renderer.Totals(), OneByOne(Header, 0, 6, 1)));
    }
}

// A run stopped after some batches and resumed on another number of threads ends exactly as a run that
// rendered all of them at once on yet another.
TEST(PosterRenderer, ResumedOnOtherThreadsEndsAsAStraightRun) {
    for (const TPrecision Precision : {TPrecision::Extended, TPrecision::Double}) {
        SCOPED_TRACE(PrecisionName(Precision));
        TRunModel Header = ListRun();
        Header.Precision = Precision;
        TPosterRenderer First(Header, EmptyTotals(Header), 3);
        First.RenderBatches(0, 4);
        First.SetBatchesDone(4);
        First.Fold();
        TCountTotals Saved = EmptyTotals(Header);
        Saved.Add(First.Totals());
        TPosterRenderer Resumed(First.Run(), std::move(Saved), 2);
        Resumed.RenderBatches(4, 5);
        Resumed.Fold();
        TPosterRenderer Straight(Header, EmptyTotals(Header), 8);
        Straight.RenderBatches(0, 9);
        Straight.Fold();
        EXPECT_TRUE(SameTotals(Resumed.Totals(), Straight.Totals()));
        EXPECT_TRUE(SameTotals(Straight.Totals(), OneByOne(Header, 0, 9, 1)));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Regions too narrow to resolve.
// ---------------------------------------------------------------------------------------------------------

// RequireResolvableRegion for the run's region, picture and precision.
void RequireResolvable(const TRunModel& Run) {
    RequireResolvableRegion(Run.Region, Run.PictureWidth, Run.PictureHeight, Run.Precision);
}

// The narrowest width RequireResolvableRegion quotes when it refuses Header's region (which must be refused).
long double QuotedNarrowest(const TRunModel& Header) {
    try {
        RequireResolvable(Header);
    } catch (const EValueError& Error) {
        const std::string Message = Error.what();
        const std::string Lead =
            std::string("the narrowest width there in ") + PrecisionName(Header.Precision) + " precision is ";
        const std::size_t At = Message.find(Lead);
        if (At != std::string::npos) return std::strtold(Message.c_str() + At + Lead.size(), nullptr);
        ADD_FAILURE() << "no narrowest width in: " << Message;
        return 0;
    }
    ADD_FAILURE() << "the region was not refused";
    return 0;
}

struct NarrowCase {
    const char* Name;
    long double CentreRe, CentreIm;
    std::int32_t Width, Height;
    TPrecision Precision;
};

void PrintTo(const NarrowCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class NarrowRegion : public ::testing::TestWithParam<NarrowCase> {};

// How many cells apart the double at each centre coordinate and the next double up land, in the larger of the
// two axes, through the poster's framing in the header's arithmetic.
std::int64_t NeighboursApart(const TRunModel& Header) {
    const TCellMapping Mapping = PosterCellMapping(Header);
    const TDoubleCellMapping Double = DoubleCellMapping(Mapping);
    const auto Re = static_cast<double>(Header.Region.CentreRe);
    const auto Im = static_cast<double>(Header.Region.CentreIm);
    const double NextRe = std::nextafter(Re, HUGE_VAL);
    const double NextIm = std::nextafter(Im, HUGE_VAL);
    if (Header.Precision == TPrecision::Extended)
        return std::max(CellXOf(Mapping, NextRe) - CellXOf(Mapping, Re),
                        CellYOf(Mapping, NextIm) - CellYOf(Mapping, Im));
    return std::max(CellXDouble(Double, NextRe) - CellXDouble(Double, Re),
                    CellYDouble(Double, NextIm) - CellYDouble(Double, Im));
}

// A region far narrower than anything resolvable is refused with the narrowest width there. At that width
// the doubles next to the centre land in the same or neighbouring cells, so no cell is out of reach of
// every point; at a quarter of it they land cells apart, and it is refused.
TEST_P(NarrowRegion, IsRefusedBelowTheWidthItQuotes) {
    const NarrowCase& Case = GetParam();
    TRunModel Header = ListRun();
    Header.PictureWidth = Case.Width;
    Header.PictureHeight = Case.Height;
    Header.Precision = Case.Precision;
    Header.Region = {Case.CentreRe, Case.CentreIm, 1e-4000L};
    const long double Narrowest = QuotedNarrowest(Header);
    ASSERT_GT(Narrowest, 0);

    Header.Region.Width = Narrowest;
    EXPECT_NO_THROW(RequireResolvable(Header));
    EXPECT_LE(NeighboursApart(Header), 1);

    Header.Region.Width = Narrowest / 4;
    EXPECT_THROW(RequireResolvable(Header), EValueError);
    EXPECT_GE(NeighboursApart(Header), 3);
}

INSTANTIATE_TEST_SUITE_P(
    PosterRegion, NarrowRegion,
    ::testing::Values(NarrowCase{"Seahorses", -0.75L, 0.1L, 1920, 1080, TPrecision::Extended},
                      NarrowCase{"SeahorsesInDouble", -0.75L, 0.1L, 1920, 1080, TPrecision::Double},
                      NarrowCase{"FarOut", 1e300L, 0, 64, 48, TPrecision::Extended},
                      NarrowCase{"ImaginaryAxisDecides", 0.1L, -3.0L, 48, 64, TPrecision::Double},
                      // Around 0 the doubles are dense down to the subnormal ones; in double the cells per
                      // unit must also stay finite (beyond, the centre's own cell is NaN).
                      NarrowCase{"AtZero", 0, 0, 1920, 1080, TPrecision::Extended},
                      NarrowCase{"AtZeroInDouble", 0, 0, 1920, 1080, TPrecision::Double}),
    [](const ::testing::TestParamInfo<NarrowCase>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------------------
// Memory running out.
// ---------------------------------------------------------------------------------------------------------

// No list of more than 2048 points can be had: the first batch of a new two-thread renderer needs longer
// ones.
constexpr std::size_t ListLimit = 2048 * sizeof(std::size_t);

TEST(PosterRenderer, BatchThatRunsOutOfMemoryCountsNothing) {
    const TRunModel Header = ListRun();
    TPosterRenderer Renderer(Header, EmptyTotals(Header), 2);
    {
        test::TFailLargeAllocations Failing(ListLimit);
        try {
            Renderer.RenderBatch(0);
            ADD_FAILURE() << "the batch was counted without the memory";
        } catch (const EMemoryError& Error) {
            // Said as memory running short for the batch, not a bare std::bad_alloc.
            EXPECT_EQ(std::string(Error.what()).rfind("not enough memory for the orbit points of batch 0", 0),
                      0u)
                << Error.what();
        }
    }
    // Not a point of the failed batch is left in the map: the renderer goes on as one that never failed.
    Renderer.RenderBatch(0);
    Renderer.RenderBatch(1);
    Renderer.Fold();
    EXPECT_TRUE(SameTotals(Renderer.Totals(), TotalsOf(Header, 2)));
}

class RunInRoundsAlone : public ::testing::Test, protected test::TAloneProcess {
protected:
    const TRunModel Header = ListRun();
};

// Batches 0 and 1 render, nothing at all can be allocated during batch 2: the error comes out of the run, and
// before it the run hands over the header and totals of batches 0 and 1, from which a resumed run ends
// exactly as a run that never failed.
TEST_F(RunInRoundsAlone, SavesTheBatchesBeforeAFailedOne) {
    TPosterRenderer Renderer(Header, EmptyTotals(Header), 2);
    std::optional<test::TFailLargeAllocations> Failing;
    std::uint64_t Done = 0;
    std::optional<TRunModel> SavedHeader;
    TCountTotals Saved = EmptyTotals(Header);
    const TRunHooks Hooks{[] { return false; },
                          [&](std::uint64_t Batches) {
                              Done += Batches;
                              if (Done == 2) Failing.emplace(1);
                          },
                          [] {},
                          [&] {
                              SavedHeader = Renderer.Run();
                              Saved.Add(Renderer.Totals());
                          }};
    // With nothing at all to be had, not even the message saying so can be made: the error may come out as
    // the bare std::bad_alloc.
    try {
        RunInRounds(Group, Renderer, {5, 0, 0}, Hooks);
        ADD_FAILURE() << "the run did not fail";
    } catch (const EMemoryError&) {
    } catch (const std::bad_alloc&) {
    }
    Failing.reset();
    ASSERT_TRUE(SavedHeader) << "nothing was saved";
    EXPECT_EQ(SavedHeader->BatchesDone, 2u);
    EXPECT_TRUE(SameTotals(Saved, TotalsOf(Header, 2)));

    TPosterRenderer Resumed(*SavedHeader, std::move(Saved), 2);
    const TRunResult Result =
        RunInRounds(Group, Resumed, {1, 0, 0}, {[] { return false; }, [](std::uint64_t) {}, [] {}, [] {}});
    EXPECT_EQ(Result.Batches, 1u);
    EXPECT_EQ(Resumed.Run().BatchesDone, 3u);
    EXPECT_TRUE(SameTotals(Resumed.Totals(), TotalsOf(Header, 3)));
}

// When the counts cannot be saved either, the error says both.
TEST_F(RunInRoundsAlone, ReportsAFailedSaveWithTheFailedBatch) {
    TPosterRenderer Renderer(Header, EmptyTotals(Header), 2);
    test::TFailLargeAllocations Failing(ListLimit);
    const TRunHooks Hooks{[] { return false; }, [](std::uint64_t) {}, [] {},
                          [] { throw std::runtime_error("the disk is full"); }};
    try {
        RunInRounds(Group, Renderer, {1, 0, 0}, Hooks);
        ADD_FAILURE() << "the run did not fail";
    } catch (const std::runtime_error& Error) {
        const std::string Message = Error.what();
        EXPECT_NE(Message.find("not enough memory for the orbit points of batch 0"), std::string::npos)
            << Message;
        EXPECT_NE(Message.find("the disk is full"), std::string::npos) << Message;
    }
}

} // namespace
} // namespace solvane
