#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace solvane {

// An iteration limit the program offers, with the caption of its menu item ("&" marks the keyboard
// accelerator; the largest limit has none).
struct TIterationLimit {
    std::int32_t Limit;
    const char* Caption;
};

// The limits the program offers, in menu order. The window's menu is built from this list, and so are the
// tests, benchmarks and previews that go through every limit.
inline constexpr std::array<TIterationLimit, 6> IterationLimits{{
    {300, "&300"},
    {700, "&700"},
    {2000, "&2000"},
    {5000, "&5000"},
    {10000, "&10000"},
    {999999, "999999"},
}};

// The limits alone, in the same order.
inline constexpr std::array<std::int32_t, IterationLimits.size()> OfferedLimits = [] {
    std::array<std::int32_t, IterationLimits.size()> Limits{};
    for (std::size_t I = 0; I < Limits.size(); ++I)
        Limits[I] = IterationLimits[I].Limit;
    return Limits;
}();

// Whether Limit is one of the offered limits.
constexpr bool IsOfferedLimit(std::int32_t Limit) noexcept {
    for (std::int32_t Offered : OfferedLimits)
        if (Offered == Limit) return true;
    return false;
}

} // namespace solvane
