#pragma once

#include "render/core/exact_arithmetic.h"
#include "render/counts/count_map.h"
#include "render/tone/color32.h"

#include <cstdint>

namespace solvane {

// How one channel is stretched: counts at Min give 0, the largest count 255.
struct TChannelStretch {
    std::uint32_t Min;
    float Scale;
};

// Scale = 255 / range in floating point, rounded to float; a range of 0 or 1 counts as 1.
TChannelStretch MakeChannelStretch(std::uint32_t Min, std::uint32_t Max) noexcept;

// round((Count - Min) * Scale) with the difference taken modulo 2^32, the product in extended precision and
// ties to even.
std::uint32_t StretchCount(std::uint32_t Count, const TChannelStretch& Stretch) noexcept;

// Throws std::invalid_argument unless the picture (PixelWidth x PixelHeight) is the count map's transpose.
void RequireTransposedPicture(const TRGBCardinalMap& CountMap, std::int32_t PixelWidth,
                              std::int32_t PixelHeight);

// Tone-maps the count map into a 32-bit picture, written straightforwardly: each channel is stretched on its
// own from its smallest to its largest count, and map cell (X, Y) becomes the opaque pixel at row X, column Y
// of Pixels (PixelWidth = map height, PixelHeight = map width, rows of PixelWidth pixels). An empty map
// writes nothing. Throws std::invalid_argument, writing nothing, when the picture is not the map's transpose.
void ToneMapReference(const TRGBCardinalMap& CountMap, TColor32* Pixels, std::int32_t PixelWidth,
                      std::int32_t PixelHeight);

} // namespace solvane
