// The poster renderer in-process: regions too narrow to resolve are refused.
#include "cli/poster_renderer.h"
#include "cli/units.h"
#include "render/orbit_double.h"
#include "render/picture_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace solvane {
namespace {

// A small run.
TCountsHeader SmallRun() {
    TCountsHeader Header;
    Header.PictureWidth = 64;
    Header.PictureHeight = 48;
    Header.Region = DefaultRegion();
    Header.MaxIterations = 300;
    Header.Seed = 7;
    Header.BatchSize = BatchSize;
    return Header;
}

// ---------------------------------------------------------------------------------------------------------
// Regions too narrow to resolve.
// ---------------------------------------------------------------------------------------------------------

// The narrowest width RequireResolvableRegion quotes when it refuses Header's region (which must be refused).
long double QuotedNarrowest(const TCountsHeader& Header) {
    try {
        RequireResolvableRegion(Header);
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
std::int64_t NeighboursApart(const TCountsHeader& Header) {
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
    TCountsHeader Header = SmallRun();
    Header.PictureWidth = Case.Width;
    Header.PictureHeight = Case.Height;
    Header.Precision = Case.Precision;
    Header.Region = {Case.CentreRe, Case.CentreIm, 1e-4000L};
    const long double Narrowest = QuotedNarrowest(Header);
    ASSERT_GT(Narrowest, 0);

    Header.Region.Width = Narrowest;
    EXPECT_NO_THROW(RequireResolvableRegion(Header));
    EXPECT_LE(NeighboursApart(Header), 1);

    Header.Region.Width = Narrowest / 4;
    EXPECT_THROW(RequireResolvableRegion(Header), EValueError);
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

} // namespace
} // namespace solvane
