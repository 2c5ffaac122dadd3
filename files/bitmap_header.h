#pragma once

#include <array>
#include <cstdint>

namespace solvane {

// Size of the file header plus the info header that precede the pixels.
inline constexpr int BitmapHeaderSize = 54;

// The 54 bytes in front of the pixels of a Width x Height 32-bit bitmap stored top row first: the file header
// ("BM", file size, pixel offset 54) and the 40-byte info header (width, -height to mark the top-down row
// order, 1 plane, 32 bits per pixel, no compression, pixel byte count), all little-endian. The sizes are
// 32-bit fields and are computed in 32-bit arithmetic.
std::array<std::uint8_t, BitmapHeaderSize> BitmapFileHeader(std::int32_t Width, std::int32_t Height) noexcept;

} // namespace solvane
