#pragma once

#include <cstdint>

namespace solvane {

// A 32-bit pixel: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7. In little-endian memory the bytes
// are blue, green, red, alpha.
using TColor32 = std::uint32_t;

constexpr TColor32 Color32(std::uint32_t R, std::uint32_t G, std::uint32_t B,
                           std::uint32_t A = 255) noexcept {
    return ((A & 0xFFu) << 24u) | ((R & 0xFFu) << 16u) | ((G & 0xFFu) << 8u) | (B & 0xFFu);
}

constexpr std::uint32_t AlphaComponent(TColor32 C) noexcept {
    return C >> 24u;
}
constexpr std::uint32_t RedComponent(TColor32 C) noexcept {
    return (C >> 16u) & 0xFFu;
}
constexpr std::uint32_t GreenComponent(TColor32 C) noexcept {
    return (C >> 8u) & 0xFFu;
}
constexpr std::uint32_t BlueComponent(TColor32 C) noexcept {
    return C & 0xFFu;
}

} // namespace solvane
