#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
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

// The nearest integer (ties to even) to a cell coordinate V computed in extended precision, as a 64-bit
// number to compare with the map's size. Coordinates beyond +-2^40, far off any map, are clamped to it first,
// and NaN goes to -2^40: every value converts exactly, and no point off the map can wrap onto it (a
// conversion of a value at 2^63 or beyond has no integer to give). Within the clamp this is std::lrint
// itself, so every cell on the map is the one the plain conversion gives.
inline constexpr long double CellClamp = 0x1p40L;
inline std::int64_t NearestCell(long double V) noexcept {
    constexpr long double Clamp = CellClamp;
    // Written so that a NaN fails the first comparison.
    V = V >= -Clamp ? V : -Clamp;
    V = V <= Clamp ? V : Clamp;
    return std::lrint(V);
}

// The cell coordinates of a point through Mapping (not range-checked: off the map they are below 0 or at
// least the map's size).
inline std::int64_t CellXOf(const TCellMapping& Mapping, double Re) noexcept {
    return NearestCell(Mapping.ScaleX * (static_cast<long double>(Re) + Mapping.ShiftRe) + Mapping.OffsetX);
}
inline std::int64_t CellYOf(const TCellMapping& Mapping, double Im) noexcept {
    return NearestCell(Mapping.ScaleY * (static_cast<long double>(Im) + Mapping.ShiftIm) + Mapping.OffsetY);
}

// Whether, through Mapping, no point with |Re|, |Im| <= Bound has a cell coordinate that NearestCell clamps:
// std::lrint alone then places such points on the map exactly as NearestCell does (with a margin for the
// rounding of this estimate: a coordinate near the clamp lies far off any map either way).
inline bool StaysWithinClamp(const TCellMapping& Mapping, long double Bound) noexcept {
    constexpr long double Clamp = CellClamp;
    return std::fabs(Mapping.ScaleX) * (Bound + std::fabs(Mapping.ShiftRe)) + std::fabs(Mapping.OffsetX) <
               Clamp &&
           std::fabs(Mapping.ScaleY) * (Bound + std::fabs(Mapping.ShiftIm)) + std::fabs(Mapping.OffsetY) <
               Clamp;
}

// The map cell an orbit point falls on, in a map of W x H cells: the nearest integers (ties to even) to
// W*0.3*(Re+0.5) + W*0.5 and H*0.3*Im + H*0.5, computed in extended precision, through NearestCell. Not
// range-checked: off the map they are below 0 or at least the map's size.
std::int64_t CellX(std::int32_t W, double Re) noexcept;
std::int64_t CellY(std::int32_t H, double Im) noexcept;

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

// ---------------------------------------------------------------------------------------------------------
// The same in IEEE double precision, for the batches computed in double.
// ---------------------------------------------------------------------------------------------------------

// Where orbit points land on a map of cells: cell x is the nearest integer (ties to even) to
// ScaleX * (Re - CentreRe) + OffsetX, cell y likewise from Im, each operation in double.
struct TDoubleCellMapping {
    double CentreRe = 0;
    double CentreIm = 0;
    double ScaleX = 0; // cells per unit along the real axis
    double ScaleY = 0; // cells per unit along the imaginary axis
    double OffsetX = 0;
    double OffsetY = 0;
};

// The window's framing on a map of W x H cells: 0.3 W cells per unit, Re = -0.5 and Im = 0 at the centre
// (W * 0.3 * (Re + 0.5) + W * 0.5 and H * 0.3 * Im + H * 0.5, with the products formed in double).
inline TDoubleCellMapping WindowDoubleCellMapping(std::int32_t W, std::int32_t H) noexcept {
    const double DW = W;
    const double DH = H;
    return {-0.5, 0.0, DW * 0.3, DH * 0.3, DW * 0.5, DH * 0.5};
}

// A framing given in extended precision (Centre = -Shift), rounded to double.
inline TDoubleCellMapping DoubleCellMapping(const TCellMapping& Mapping) noexcept {
    return {double(-Mapping.ShiftRe), double(-Mapping.ShiftIm), double(Mapping.ScaleX),
            double(Mapping.ScaleY),   double(Mapping.OffsetX),  double(Mapping.OffsetY)};
}

// The nearest integer (ties to even) to a cell coordinate V computed in double: coordinates beyond +-2^40 are
// clamped to it first, so that no point far off the map wraps onto it (NaN goes to -2^40, as in NearestCell).
// The clamp is written with comparisons, as NearestCell's, rather than std::fmax and std::fmin: those keep
// their NaN rules as calls into the maths library, and plotting does this for every orbit point. The values
// are the same, NaN included (a NaN fails the first comparison, as fmax(NaN, -Clamp) gives -Clamp).
inline std::int64_t NearestCellDouble(double V) noexcept {
    constexpr double Clamp = CellClamp;
    V = V >= -Clamp ? V : -Clamp;
    V = V <= Clamp ? V : Clamp;
    return std::lrint(V);
}

// The cell coordinates of a point through Mapping, inline since plotting calls them for every orbit point.
// Points off the map give coordinates below 0 or at least the map's size.
inline std::int64_t CellXDouble(const TDoubleCellMapping& Mapping, double Re) noexcept {
    return NearestCellDouble(Mapping.ScaleX * (Re - Mapping.CentreRe) + Mapping.OffsetX);
}
inline std::int64_t CellYDouble(const TDoubleCellMapping& Mapping, double Im) noexcept {
    return NearestCellDouble(Mapping.ScaleY * (Im - Mapping.CentreIm) + Mapping.OffsetY);
}

} // namespace solvane
