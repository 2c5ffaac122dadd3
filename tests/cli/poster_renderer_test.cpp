// The poster renderer's refusals: memory it cannot have is reported as such, with what it was for.
#include "cli/poster_renderer.h"

#include "allocation_failure.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
} // namespace solvane
