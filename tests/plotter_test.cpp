// The plotter that groups points into lists by band of the map before counting them (the pooled batch's count
// on several workers) against the plain one that counts them as they come: the same counters, for orbits
// spread over the map, for a batch whose points all fall on one cell, and for one whose points all fall off
// the map, in both precisions and with bands of every width.
#include "count_map_diff.h"
#include "render/batch.h"
#include "render/orbit_candidate.h"
#include "render/orbit_extended.h"
#include "render/plotter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr std::int32_t Limit = 300;
constexpr std::int32_t W = 64, H = 48;

// The escaped orbits of a batch's worth of candidates, drawn and decided as a batch draws and decides them.
std::vector<TOrbitCandidate> EscapedOrbits() {
    TRandom32 Random(99);
    std::vector<TOrbitCandidate> Orbits;
    for (std::int32_t I = 0; I < BatchSize; ++I) {
        const double Re = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
        const double Im = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
        if (InPeriod2DiscOrCardioid({Re, Im})) continue;
        Orbits.push_back({Re, Im, std::int32_t(Random.NextBelow(Limit)), NoEscape, 0});
    }
    RunOrbits(Orbits);
    std::erase_if(Orbits, [](const TOrbitCandidate& C) { return C.Escape == NoEscape; });
    return Orbits;
}

// Replays every orbit into Plotter, in double or extended precision.
template <class TPlotterType>
void PlotAll(TPlotterType& Plotter, const std::vector<TOrbitCandidate>& Orbits, bool Double,
             const TCellMapping& Mapping) {
    const TDoubleCellMapping DoubleMapping = DoubleCellMapping(Mapping);
    for (const TOrbitCandidate& Orbit : Orbits)
        if (Double)
            Plotter.PlotOrbitDouble(Orbit.Re, Orbit.Im, Orbit.Escape, DoubleMapping);
        else
            Plotter.PlotOrbit(Orbit.Re, Orbit.Im, Orbit.Escape);
    Plotter.Flush();
}

struct GroupCase {
    const char* Name;
    TCellMapping Mapping;
    enum { Spread, OneCell, OffTheMap } Where;
};

void PrintTo(const GroupCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class GroupingPlotter : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupingPlotter, CountsWhatThePlainPlotterCounts) {
    const GroupCase& Case = GetParam();
    const std::vector<TOrbitCandidate> Orbits = EscapedOrbits();
    std::uint64_t Points = 0;
    std::int32_t Longest = 0;
    for (const TOrbitCandidate& Orbit : Orbits) {
        Points += std::uint64_t(Orbit.Escape);
        Longest = std::max(Longest, Orbit.Escape);
    }
    ASSERT_GT(Longest, 100) << "long orbits as well as short ones";
    for (const bool Double : {false, true}) {
        SCOPED_TRACE(Double ? "double" : "extended");
        TRGBCardinalMap Plain;
        Plain.SetSize(W, H);
        Plain.Clear(0);
        TPlotter<false> PlainPlotter(Plain, Case.Mapping, Limit);
        PlotAll(PlainPlotter, Orbits, Double, Case.Mapping);

        std::uint64_t Blue = 0, Filled = 0;
        for (std::size_t I = 0; I < std::size_t(W) * H; ++I) {
            Blue += Plain.Bits()[I].B;
            Filled += Plain.Bits()[I].B != 0;
        }
        // Each case places the points where it says: the plain plotter is the reference here.
        if (Case.Where == GroupCase::Spread) {
            EXPECT_GT(Filled, std::uint64_t(W) * H / 2);
        }
        if (Case.Where == GroupCase::OneCell) {
            EXPECT_EQ(Filled, 1u);
            EXPECT_EQ(Blue, Points);
        }
        if (Case.Where == GroupCase::OffTheMap) {
            EXPECT_EQ(Blue, 0u);
        }

        // Bands of one cell, of a few rows, and one band for the whole map.
        for (const unsigned BandShift : {0u, 7u, 12u}) {
            SCOPED_TRACE(testing::Message() << "bands of " << (1u << BandShift) << " cells");
            TRGBCardinalMap Grouped;
            Grouped.SetSize(W, H);
            Grouped.Clear(0);
            std::vector<std::vector<std::size_t>> Lists(((std::size_t(W) * H - 1) >> BandShift) + 1);
            TPlotter<false> Grouping(Grouped, Case.Mapping, Limit);
            Grouping.SendTo(Lists.data(), BandShift);
            PlotAll(Grouping, Orbits, Double, Case.Mapping);
            TRGBCardinalMap Untouched;
            Untouched.SetSize(W, H);
            Untouched.Clear(0);
            EXPECT_EQ(test::CountDifferences(Untouched, Grouped), 0)
                << "the points go to the lists, not the map";
            std::uint64_t Listed = 0;
            for (std::size_t Band = 0; Band < Lists.size(); ++Band) {
                for (const std::size_t Entry : Lists[Band])
                    EXPECT_EQ(Entry >> (TPlotter<false>::EntryShift + BandShift), Band);
                Listed += Lists[Band].size();
                TPlotter<false>::CountEntries(Grouped.Bits(), Lists[Band].data(), Lists[Band].size());
            }
            EXPECT_EQ(Listed, Blue) << "every point on the map listed once, none off it";
            Grouped.Clear(0);
            for (const std::vector<std::size_t>& List : Lists)
                TPlotter<false>::CountEntries(Grouped.Bits(), List.data(), List.size());
            EXPECT_EQ(test::CountDifferences(Plain, Grouped), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plotter, GroupingPlotter,
    ::testing::Values(
        // The whole figure, as a poster frames it, with the corners of the square of candidates off the map.
        GroupCase{"Spread", {48 / 3.3L, 0.5L, 24.0L, 48 / 3.3L, 0.0L, 32.0L}, GroupCase::Spread},
        // No scale: every point lands on cell (10, 20).
        GroupCase{"AllOnOneCell", {0, 0, 10.0L, 0, 0, 20.0L}, GroupCase::OneCell},
        // Shifted far to the left of the map and beyond its bottom.
        GroupCase{"AllOffTheMap", {48 / 3.3L, 0.5L, -200.0L, 48 / 3.3L, 0.0L, 500.0L}, GroupCase::OffTheMap}),
    [](const ::testing::TestParamInfo<GroupCase>& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace solvane
