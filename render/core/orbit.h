#pragma once

#include "render/core/exact_arithmetic.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace solvane {

// A complex number as two 64-bit doubles; orbit points are stored this way.
struct TComplex64 {
    double Re;
    double Im;
};
static_assert(sizeof(TComplex64) == 16);

// The escape threshold of the batches' orbits for |z|^2, in either precision.
inline constexpr double OrbitBailout = 8.0;

// The orbit buffer: a raw block with room for a given number of orbit points. Its contents are scratch.
class TOrbitBuffer {
public:
    explicit TOrbitBuffer(std::int32_t Entries = 0) { Resize(Entries); }

    // Replaces the block by one for Entries points (contents unspecified). On failure (std::bad_alloc) the
    // old block and its size are kept.
    void Resize(std::int32_t Entries);

    TComplex64* Data() noexcept { return FData.get(); }
    std::int32_t Entries() const noexcept { return FEntries; }
    std::size_t SizeInBytes() const noexcept { return std::size_t(FEntries) * sizeof(TComplex64); }

private:
    std::unique_ptr<TComplex64[]> FData;
    std::int32_t FEntries = 0;
};

} // namespace solvane
