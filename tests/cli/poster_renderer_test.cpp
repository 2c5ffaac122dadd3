// The poster renderer: the 32-bit map folded into the totals before it could wrap, and memory it cannot have
// reported as such, with what it was for.
#include "cli/poster_renderer.h"

#include "allocation_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A small run whose region holds every candidate and orbit point (candidates are drawn from [-3, 3)^2, orbit
// points before an escape lie within 2 of 0), so that every point a batch may plot lands on the map.
TRunModel SmallRun() {
    TRunModel Run;
    Run.PictureWidth = 48;
    Run.PictureHeight = 32;
    Run.Region = {0, 0, 6.5L};
    Run.MaxIterations = 200;
    Run.Seed = 11;
    Run.BatchSize = BatchSize;
    return Run;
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

} // namespace
} // namespace solvane
