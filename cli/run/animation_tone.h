#pragma once

// Tone that does not flicker: the black and top levels of each frame of an animation from a smoothed measure
// over its neighbours, instead of from its own percentiles alone.

#include "render/tone/tone_curve.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace solvane {

// What one rendered frame's own tone would be: per channel, the black and top counts its clip and black
// percentiles give (TToneMapper's ranges), with the candidates and the count unit they come from.
struct TFrameMeasure {
    std::array<std::uint64_t, 3> Black = {0, 0, 0};
    std::array<std::uint64_t, 3> Top = {0, 0, 0};
    double Candidates = 0;
    double Unit = 1;

    friend bool operator==(const TFrameMeasure&, const TFrameMeasure&) = default;
};

// The levels of frame Frame from the measures of the frames within Window of it (Frames[Frame - Window] ..
// Frames[Frame + Window], the window cut at the ends of the sequence; each must be there). Each level is a
// count per uniformly drawn candidate, x = count / (candidates x unit), so frames of any length compare;
// frame i's level in a channel is the weighted geometric mean of x over the window,
//     x_i exp( sum_j w_j (ln x_j - ln x_i) / sum_j w_j ),  w_j = Window + 1 - |i - j|,
// over the frames j whose x_j is above 0 (a channel with no counts there has no level), and 0 when there are
// none. The triangular weights spread a sudden change over 2 Window + 1 frames, half of it reached on the
// frame where it happens; a sequence whose frames are alike gets each frame's own levels, exactly.
TToneLevels SmoothedLevels(const std::vector<std::optional<TFrameMeasure>>& Frames, std::size_t Frame,
                           int Window);

} // namespace solvane
