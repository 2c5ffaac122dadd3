// The plotter that groups points into lists by band of the map before counting them (the pooled batch's count
// on several workers) against the plain one that counts them as they come: the same counters, for orbits
// spread over the map, for a batch whose points all fall on one cell, and for one whose points all fall off
// the map, in both precisions and with bands of every width.
#include "count_map_diff.h"
#include "filter_of.h"
#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/double/replay_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/batch/plotter.h"
#include "render/batch/reference.h"
#include "render/core/orbit_candidate.h"
#include "render/core/orbit_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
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
            std::vector<std::vector<TBandLists::TEntry>> Lists(((std::size_t(W) * H - 1) >> BandShift) + 1);
            TPlotter<false> Grouping(Grouped, Case.Mapping, Limit);
            TBandLists Bands(Lists.data(), Lists.size(), BandShift, TPlotter<false>::EntryShift);
            Grouping.SendTo(Bands);
            PlotAll(Grouping, Orbits, Double, Case.Mapping);
            TRGBCardinalMap Untouched;
            Untouched.SetSize(W, H);
            Untouched.Clear(0);
            EXPECT_EQ(test::CountDifferences(Untouched, Grouped), 0)
                << "the points go to the lists, not the map";
            std::uint64_t Listed = 0;
            // A band's points are counted from its first cell.
            for (std::size_t Band = 0; Band < Lists.size(); ++Band) {
                for (const TBandLists::TEntry Entry : Lists[Band])
                    EXPECT_LT(Entry >> TPlotter<false>::EntryShift, std::size_t{1} << BandShift);
                Listed += Lists[Band].size();
                TPlotter<false>::CountEntries(Grouped.Bits() + (Band << BandShift), Lists[Band].data(),
                                              Lists[Band].size());
            }
            EXPECT_EQ(Listed, Blue) << "every point on the map listed once, none off it";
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

// ---------------------------------------------------------------------------------------------------------
// The vectorised double replay against the one-orbit replay.
// ---------------------------------------------------------------------------------------------------------

constexpr std::int32_t LongLimit = 5000;

// Escaped orbits of every length from 1 to thousands, in an order that mixes them: real ones from a batch's
// worth of candidates at the limit 5000, and made ones that run as long as asked (c = 0 stays at 0, c = -1
// cycles through 0 and -1), with orbits that did not escape among them. c = 3 + 3i runs off to infinity and
// NaN after a few steps: the rest of its points lie off every map. Only the first point of c = -0.5 + 0.25i
// has Re = -0.5.
std::vector<TOrbitCandidate> MixedOrbits() {
    TRandom32 Random(7);
    std::vector<TOrbitCandidate> Orbits;
    for (std::int32_t I = 0; I < BatchSize / 2; ++I) {
        const double Re = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
        const double Im = (static_cast<double>(Random.Next32()) * 6 - 0x3p32) * 0x1p-32;
        if (InPeriod2DiscOrCardioid({Re, Im})) continue;
        Orbits.push_back({Re, Im, std::int32_t(Random.NextBelow(LongLimit)), NoEscape, 0});
    }
    RunOrbitsDoubleReference(Orbits);
    std::vector<TOrbitCandidate> Mixed;
    std::size_t Next = 0;
    for (const std::int32_t Length :
         {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100, 300, 1000, 2049, 4999}) {
        Mixed.push_back({0, 0, LongLimit, Length, 0});
        Mixed.push_back({-1, 0, LongLimit, Length + 1, 0});
        Mixed.push_back({3, 3, LongLimit, Length, 0});
        Mixed.push_back({0.1, 0.1, LongLimit, NoEscape, 0});
        Mixed.push_back({-0.5, 0.25, LongLimit, Length, 0});
        for (std::size_t K = 0; K < 40 && Next < Orbits.size(); ++K)
            Mixed.push_back(Orbits[Next++]);
    }
    Mixed.insert(Mixed.end(), Orbits.begin() + std::ptrdiff_t(Next), Orbits.end());
    return Mixed;
}

// The orbits handed over in chunks of these sizes in turn: one orbit, fewer than a vector's lanes, a few
// vectors, more than the replay takes at once.
constexpr std::size_t ChunkSizes[] = {1, 3, 2, 37, 5, 2048, 300};

template <bool Filtered> struct TReplayRun {
    TRGBCardinalMap Map;

    TReplayRun(const std::vector<TOrbitCandidate>& Orbits, const TCellMapping& Mapping,
               const TOrbitFilter& Filter, std::optional<std::int64_t> Target) {
        Map.SetSize(W, H);
        Map.Clear(0);
        // The thresholds of the limit 300 (green below 37 points, red below 2 to 41) mark the points of
        // orbits of every length differently.
        TPlotter<false, Filtered> Plotter(Map, Mapping, Limit, Filter);
        const TDoubleCellMapping DoubleMapping = DoubleCellMapping(Mapping);
        std::size_t First = 0;
        for (std::size_t K = 0; First < Orbits.size(); ++K) {
            const std::size_t Size = std::min(ChunkSizes[K % std::size(ChunkSizes)], Orbits.size() - First);
            const std::span<const TOrbitCandidate> Chunk(Orbits.data() + First, Size);
            First += Size;
            if (!Target) {
                // The one-orbit replay, the reference.
                for (const TOrbitCandidate& Orbit : Chunk)
                    if (Orbit.Escape != NoEscape)
                        Plotter.PlotOrbitDouble(Orbit.Re, Orbit.Im, Orbit.Escape, DoubleMapping);
            } else if (*Target == 0) {
                Plotter.PlotOrbitsDouble(Chunk, DoubleMapping);
            } else {
                ReplayOrbitsDoubleOn(*Target, Chunk, Plotter.ReplaySetting(DoubleMapping),
                                     Plotter.EntrySink(), Plotter.Columns());
                Plotter.KeepRoom();
            }
            // Points listed one by one between the chunks, as a batch lists its early points.
            Plotter.PlotPoint({0.25, -0.5, 3});
        }
        Plotter.Flush();
    }
};

struct ReplayCase {
    const char* Name;
    TCellMapping Mapping;
    std::optional<TOrbitFilter> Filter; // none: the unfiltered plotter
    bool Colourful = true;              // many cells count differently in each channel
};

void PrintTo(const ReplayCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class VectorisedReplay : public ::testing::TestWithParam<ReplayCase> {};

// Bit for bit the maps of the one-orbit replay, on every instruction set the processor has and through the
// dispatch. The counts in every channel differ between the cells, so a point in the wrong cell or with a
// wrong channel bit shows.
TEST_P(VectorisedReplay, CountsWhatTheOneOrbitReplayCounts) {
    const ReplayCase& Case = GetParam();
    const std::vector<TOrbitCandidate> Orbits = MixedOrbits();
    const auto Check = [&]<bool Filtered>(const TOrbitFilter& Filter) {
        const TReplayRun<Filtered> Reference(Orbits, Case.Mapping, Filter, std::nullopt);
        // Each case places and marks the points as it says: the one-orbit replay is the reference here.
        std::uint64_t Blue = 0, Mixed = 0;
        for (std::size_t I = 0; I < std::size_t(W) * H; ++I) {
            const TRGBCardinal& Cell = Reference.Map.Bits()[I];
            Blue += Cell.B;
            Mixed += Cell.R != 0 && Cell.R != Cell.G && Cell.G != Cell.B;
        }
        EXPECT_GT(Blue, 0u);
        if (Case.Colourful) {
            EXPECT_GT(Mixed, 100u) << "cells where every channel counts differently";
        }
        std::vector<std::int64_t> Targets = OrbitDoubleTargets();
        Targets.push_back(0); // the dispatch
        for (const std::int64_t Target : Targets) {
            SCOPED_TRACE(Target == 0 ? "dispatch" : OrbitDoubleTargetName(Target));
            const TReplayRun<Filtered> Fast(Orbits, Case.Mapping, Filter, Target);
            EXPECT_EQ(test::CountDifferences(Reference.Map, Fast.Map), 0);
        }
    };
    if (Case.Filter)
        Check.template operator()<true>(*Case.Filter);
    else
        Check.template operator()<false>({});
}

constexpr std::int32_t NoEnd = std::numeric_limits<std::int32_t>::max();
// The whole figure on the map, the corners of the square of candidates off it.
constexpr TCellMapping Whole{48 / 3.3L, 0.5L, 24.0L, 48 / 3.3L, 0.0L, 32.0L};

INSTANTIATE_TEST_SUITE_P(
    Plotter, VectorisedReplay,
    ::testing::Values(
        ReplayCase{"Unfiltered", Whole, std::nullopt},
        // Half the figure off the map, to the left and below.
        ReplayCase{"HalfOffTheMap", {48 / 1.6L, 0.5L, 0.0L, 48 / 1.6L, 0.0L, 56.0L}, std::nullopt},
        // A framing that NearestCellDouble clamps: every point with Re != -0.5 lies beyond 2^40 cells off the
        // map, and must stay off it.
        ReplayCase{"Clamped", {0x1p45L, 0.5L, 24.0L, 48 / 3.3L, 0.0L, 32.0L}, std::nullopt, false},
        ReplayCase{"FilterByRanges", Whole,
                   FilterOf(3, TEscapeRange{2, 70}, TEscapeRange{10, NoEnd}, TEscapeRange{1, 3000})},
        ReplayCase{"FilterBlueOnlyLong", Whole, FilterOf(0, {}, {}, TEscapeRange{1000, NoEnd})},
        ReplayCase{"FilterNoRanges", Whole, FilterOf(17, {}, {}, {})}),
    [](const ::testing::TestParamInfo<ReplayCase>& Info) { return std::string(Info.param.Name); });

// A band's points hold its cells in 32 bits with their channel bits: a wider band is refused, not
// listed with its cells cut off.
TEST(BandLists, RefusesBandsWiderThanTheirPointsCanAddress) {
    for (const unsigned EntryShift : {TPlotter<false>::EntryShift, TPlotter<false, true>::EntryShift}) {
        std::vector<TBandLists::TEntry> List;
        const unsigned Most = TBandLists::MostShift(EntryShift);
        EXPECT_NO_THROW(TBandLists(&List, 1, Most, EntryShift));
        EXPECT_THROW(TBandLists(&List, 1, Most + 1, EntryShift), std::invalid_argument);
    }
}

} // namespace
} // namespace solvane
