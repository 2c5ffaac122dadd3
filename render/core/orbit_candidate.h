#pragma once

#include <cstddef>
#include <cstdint>

namespace solvane {

// A survivor of the rejection tests on its way through an orbit pass (extended or double): c, its drawn
// limit, and what the pass found.
struct TOrbitCandidate {
    double Re;
    double Im;
    std::int32_t Limit;  // the drawn limit; the orbit runs max(Limit, 1) steps unless it escapes
    std::int32_t Escape; // output: the escaping index E, or NoEscape
    std::int32_t Steps;  // output: the steps actually run (fewer than the reference's when a cycle is found)
};
inline constexpr std::int32_t NoEscape = -1;

// A point of an orbit that escaped at step 1 or 2, noted while drawing: the point rounded to double, the
// channels it counts in besides blue (bit 0 red, bit 1 green), and bit 2 set when the orbit escaped at
// step 2.
struct TEarlyPoint {
    double Re;
    double Im;
    std::size_t Channels;
};
inline constexpr std::size_t EscapedAtStep2 = 4;

} // namespace solvane
