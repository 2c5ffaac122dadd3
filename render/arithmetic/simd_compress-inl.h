// Moving the lanes of a mask to the front of a double vector, for the vectorised orbit code. Included once
// per instruction set from inside HWY_NAMESPACE (after hwy/highway.h), so it has Highway's per-target include
// guard rather than #pragma once.
#if defined(SOLVANE_RENDER_SIMD_COMPRESS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SOLVANE_RENDER_SIMD_COMPRESS_INL_H_
#undef SOLVANE_RENDER_SIMD_COMPRESS_INL_H_
#else
#define SOLVANE_RENDER_SIMD_COMPRESS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace solvane {
namespace HWY_NAMESPACE {
namespace simd_compress {

namespace hn = hwy::HWY_NAMESPACE;

// By one permutation looked up per mask and applied to every column. (Highway's own Compress copies its
// lookup table onto the stack at every call when built with GCC 12, which costs more than everything else
// around it; this table is built once.)
template <std::size_t N> struct TCompressTable {
    alignas(64) std::int64_t Rows[std::size_t{1} << N][N] = {};

    constexpr TCompressTable() {
        for (std::size_t Mask = 0; Mask < (std::size_t{1} << N); ++Mask) {
            std::size_t To = 0;
            for (std::size_t Lane = 0; Lane < N; ++Lane)
                if ((Mask >> Lane & 1) != 0) Rows[Mask][To++] = static_cast<std::int64_t>(Lane);
            for (std::size_t Lane = 0; Lane < N; ++Lane)
                if ((Mask >> Lane & 1) == 0) Rows[Mask][To++] = static_cast<std::int64_t>(Lane);
        }
    }
};

using TD = hn::ScalableTag<double>;
constexpr std::size_t VectorLanes = hn::MaxLanes(TD());
static_assert(VectorLanes <= 8, "a vector's mask must fit in one byte");
constexpr TCompressTable<VectorLanes> CompressTable;

// The lanes of Mask first, in order, then the others.
class TCompressor {
public:
    TCompressor(TD D, hn::Mask<TD> Mask) {
        std::uint8_t Bits[8] = {};
        hn::StoreMaskBits(D, Mask, Bits);
        FIndices = hn::SetTableIndices(D, CompressTable.Rows[Bits[0]]);
    }
    hn::Vec<TD> operator()(hn::Vec<TD> V) const { return hn::TableLookupLanes(V, FIndices); }

private:
    decltype(hn::SetTableIndices(TD(), static_cast<const std::int64_t*>(nullptr))) FIndices;
};

} // namespace simd_compress
} // namespace HWY_NAMESPACE
} // namespace solvane
HWY_AFTER_NAMESPACE();

#endif // include guard
