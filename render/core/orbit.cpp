#include "render/core/orbit.h"

#include "render/arithmetic/extended/orbit_extended.h"

#include <algorithm>

namespace solvane {

bool IterateSequence(const TComplex64& C, TComplex64* Sequence, std::int32_t Count, std::int32_t& Iterations,
                     double Bailout) {
    // Copies of c, which the stores into Sequence cannot change (C itself might lie in it), so that they stay
    // in registers.
    const double Cr = C.Re;
    const double Ci = C.Im;
    TExtendedState State;
    std::int32_t Remaining = Count;
    for (std::int32_t I = 0;; ++I) {
        long double NewX, NewY;
        const bool Escapes = ExtendedStep(State, Cr, Ci, NewX, NewY, Bailout);
        Sequence[I].Re = static_cast<double>(NewX);
        Sequence[I].Im = static_cast<double>(NewY);
        if (Escapes) {
            Iterations = I;
            return true;
        }
        if (--Remaining <= 0) return false;
    }
}

void TOrbitBuffer::Resize(std::int32_t Entries) {
    Entries = std::max(Entries, 0);
    // The orbit routine always writes at least one entry, so the block is never smaller than one point.
    auto Data = std::make_unique_for_overwrite<TComplex64[]>(std::max<std::size_t>(std::size_t(Entries), 1));
    FData = std::move(Data);
    FEntries = Entries;
}

} // namespace solvane
