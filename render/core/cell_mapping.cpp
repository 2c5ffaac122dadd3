#include "render/core/cell_mapping.h"

namespace solvane {

namespace {
// The nearest extended-precision value to 0.3 (0.3 itself is not representable).
constexpr long double Scale03 = 0.3L;
} // namespace

std::int64_t CellX(std::int32_t W, double Re) noexcept {
    const long double LW = W;
    return NearestCell(LW * Scale03 * (static_cast<long double>(Re) + 0.5L) + LW * 0.5L);
}

std::int64_t CellY(std::int32_t H, double Im) noexcept {
    const long double LH = H;
    return NearestCell(LH * Scale03 * static_cast<long double>(Im) + LH * 0.5L);
}

} // namespace solvane
