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

// Runs z <- z^2 + C from z = 0 and stores every iterate, rounded to double, into Sequence (which must hold
// at least max(Count, 1) entries). The state stays in extended precision (ExtendedStep, the step of every
// extended-precision orbit); only the stored copies are rounded. The step runs Count times, at least once.
// Returns true when |z|^2 > Bailout at some step i, with Iterations = i (Sequence[0..i] written, the last
// being the escaping iterate); Iterations is left alone on false.
bool IterateSequence(const TComplex64& C, TComplex64* Sequence, std::int32_t Count, std::int32_t& Iterations,
                     double Bailout);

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
