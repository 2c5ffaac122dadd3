#pragma once

// Orbit filters for the tests, written as a least escape and optional ranges.

#include "render/core/orbit_filter.h"

#include <cstdint>
#include <optional>

namespace solvane {

// A filter from a least escape and optional ranges for red, green and blue.
inline TOrbitFilter FilterOf(std::int32_t MinEscape, std::optional<TEscapeRange> Red,
                             std::optional<TEscapeRange> Green = {}, std::optional<TEscapeRange> Blue = {}) {
    TOrbitFilter Filter;
    Filter.MinEscape = MinEscape;
    Filter.Range(TCountChannel::Red) = Red;
    Filter.Range(TCountChannel::Green) = Green;
    Filter.Range(TCountChannel::Blue) = Blue;
    return Filter;
}

} // namespace solvane
