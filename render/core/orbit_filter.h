#pragma once

// Which escaping orbits a render counts, and in which channels.

#include "render/core/batch_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace solvane {

// The channels of the count map, in the order of a TOrbitFilter's ranges.
enum class TCountChannel : int { Red = 0, Green = 1, Blue = 2 };

// A range of escape steps, both ends included.
struct TEscapeRange {
    std::int32_t Low = 0;
    std::int32_t High = std::numeric_limits<std::int32_t>::max();

    constexpr bool Contains(std::int32_t Escape) const noexcept { return Low <= Escape && Escape <= High; }
    friend bool operator==(const TEscapeRange&, const TEscapeRange&) = default;
};

// Which orbits count: an orbit that escapes at step E (it has E points to count) counts only if
// E >= MinEscape, and a channel given a range counts every point of the orbits whose E lies in it, instead of
// its usual rule (blue every point, green and red by the thresholds). The default filter counts as the window
// does. Plain data.
struct TOrbitFilter {
    std::int32_t MinEscape = 0;
    std::optional<TEscapeRange> Ranges[3]; // by TCountChannel

    const std::optional<TEscapeRange>& Range(TCountChannel Channel) const noexcept {
        return Ranges[static_cast<int>(Channel)];
    }
    std::optional<TEscapeRange>& Range(TCountChannel Channel) noexcept {
        return Ranges[static_cast<int>(Channel)];
    }
    // False for the default filter, which leaves every count as it is.
    bool Filters() const noexcept { return MinEscape > 0 || Ranges[0] || Ranges[1] || Ranges[2]; }
    friend bool operator==(const TOrbitFilter&, const TOrbitFilter&) = default;
};

// How many of the first points of an orbit that escaped at E >= 1 each channel counts (every channel counts
// a leading run of the orbit's points). This is the rule every batch counts by: the references, the plotter
// and the weighted batches call these two functions; the vectorised replay computes the usual ends in its
// lanes and is checked against the plotter.
struct TChannelEnds {
    std::uint32_t Red = 0;
    std::uint32_t Green = 0;
    std::uint32_t Blue = 0;
};

// The usual rule (the default filter's): blue every point, green those below the green threshold, red
// those below both thresholds.
constexpr TChannelEnds UsualEnds(std::int32_t MaxIterations, std::int32_t Escape) noexcept {
    const auto End = static_cast<std::uint32_t>(Escape);
    const std::uint32_t GreenEnd = std::min(End, GreenThreshold(MaxIterations));
    const std::uint32_t RedEnd = std::min(GreenEnd, RedThreshold(MaxIterations, Escape));
    return {RedEnd, GreenEnd, End};
}

// Under Filter: nothing for an orbit that escaped before its least escape, every point in a channel whose
// range holds the escape, none in a channel whose range does not, the usual ends elsewhere.
constexpr TChannelEnds FilteredEnds(const TOrbitFilter& Filter, std::int32_t MaxIterations,
                                    std::int32_t Escape) noexcept {
    if (Escape < Filter.MinEscape) return {};
    const auto End = static_cast<std::uint32_t>(Escape);
    const TChannelEnds Usual = UsualEnds(MaxIterations, Escape);
    const auto Of = [&](TCountChannel Channel, std::uint32_t UsualEnd) {
        const std::optional<TEscapeRange>& Range = Filter.Range(Channel);
        return !Range ? UsualEnd : Range->Contains(Escape) ? End : 0u;
    };
    return {Of(TCountChannel::Red, Usual.Red), Of(TCountChannel::Green, Usual.Green),
            Of(TCountChannel::Blue, Usual.Blue)};
}

// The channel bits of point I of an orbit that escaped at E: blue for all, green below the green threshold,
// red below both thresholds.
constexpr std::size_t ChannelBits(std::int32_t MaxIterations, std::uint32_t I, std::int32_t Escape) noexcept {
    const TChannelEnds Ends = UsualEnds(MaxIterations, Escape);
    return std::size_t{I < Ends.Green} << 1u | std::size_t{I < Ends.Red};
}

} // namespace solvane
