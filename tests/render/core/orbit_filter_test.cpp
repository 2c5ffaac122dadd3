#include "filter_of.h"
#include "render/core/orbit_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace solvane {
namespace {

// The channel ends every batch counts by, worked out by hand from the rule: blue every point, green those
// below min(E, M >> 3), red those below min(green's usual end, (M + E) >> 7) in 32-bit unsigned arithmetic;
// a filter's least escape drops the orbit, a channel's range counts every point or none.
struct EndsCase {
    const char* Name;
    TOrbitFilter Filter;
    std::int32_t MaxIterations;
    std::int32_t Escape;
    TChannelEnds Expected;
};

void PrintTo(const EndsCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

constexpr std::int32_t Largest = std::numeric_limits<std::int32_t>::max();

const EndsCase EndsCases[] = {
    {"UsualShortOrbit", {}, 1000, 50, {8, 50, 50}},
    {"UsualLongOrbit", {}, 1000, 500, {11, 125, 500}},
    {"UsualAtTheLargestLimit", {}, Largest, Largest, {33554431, 268435455, std::uint32_t(Largest)}},
    {"BelowTheLeastEscape", FilterOf(100, {}), 1000, 99, {0, 0, 0}},
    {"AtTheLeastEscape", FilterOf(100, {}), 1000, 100, {8, 100, 100}},
    {"RedRangeHoldsTheEscape", FilterOf(0, TEscapeRange{40, 60}), 1000, 50, {50, 50, 50}},
    {"RedRangeMissesTheEscape", FilterOf(0, TEscapeRange{40, 60}), 1000, 500, {0, 125, 500}},
    {"GreenRangeEndIncluded", FilterOf(0, {}, TEscapeRange{0, 200}), 1000, 200, {9, 200, 200}},
    {"BlueRangeFromBelow", FilterOf(0, {}, {}, TEscapeRange{600}), 1000, 500, {11, 125, 0}},
};

class ChannelEnds : public ::testing::TestWithParam<EndsCase> {};

TEST_P(ChannelEnds, FollowTheRule) {
    const EndsCase& Case = GetParam();
    const TChannelEnds Ends = FilteredEnds(Case.Filter, Case.MaxIterations, Case.Escape);
    EXPECT_EQ(Ends.Red, Case.Expected.Red);
    EXPECT_EQ(Ends.Green, Case.Expected.Green);
    EXPECT_EQ(Ends.Blue, Case.Expected.Blue);
    if (!Case.Filter.Filters()) {
        const TChannelEnds Usual = UsualEnds(Case.MaxIterations, Case.Escape);
        EXPECT_EQ(Usual.Red, Ends.Red);
        EXPECT_EQ(Usual.Green, Ends.Green);
        EXPECT_EQ(Usual.Blue, Ends.Blue);
    }
}

INSTANTIATE_TEST_SUITE_P(OrbitFilter, ChannelEnds, ::testing::ValuesIn(EndsCases),
                         [](const ::testing::TestParamInfo<EndsCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
} // namespace solvane
