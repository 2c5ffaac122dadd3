#pragma once

#include <cstdint>

namespace solvane {

// Where orbit points land on a count map of Width x Height cells (Width along the real axis, Height along the
// imaginary axis): the cell of a point (Re, Im) is
//   X = the nearest integer (ties to even) to ScaleX * (Re + ShiftRe) + OffsetX,
//   Y = the nearest integer (ties to even) to ScaleY * (Im + ShiftIm) + OffsetY,
// each evaluated left to right in extended precision; points whose cell lies outside the map are not counted.
struct TCellMapping {
    long double ScaleX = 0, ShiftRe = 0, OffsetX = 0;
    long double ScaleY = 0, ShiftIm = 0, OffsetY = 0;
};

// The window's fixed framing of a W x H map: W * 0.3 * (Re + 0.5) + W * 0.5 and H * 0.3 * Im + H * 0.5, the
// products of size and constant taken first (as the reference batch's CellX and CellY do). Adding a ShiftIm
// of 0 changes at most the sign of a zero, which the product and the offset then lose, so the cells are
// CellX's and CellY's exactly.
inline TCellMapping WindowCellMapping(std::int32_t W, std::int32_t H) noexcept {
    const long double LW = W;
    const long double LH = H;
    constexpr long double Scale03 = 0.3L; // the nearest extended-precision value to 0.3
    return {LW * Scale03, 0.5L, LW * 0.5L, LH * Scale03, 0.0L, LH * 0.5L};
}

} // namespace solvane
