#include "orbit.h"

#include <algorithm>

namespace solvane {

bool IterateSequence(const TComplex64& C, TComplex64* Sequence, std::int32_t Count, std::int32_t& Iterations,
                     double Bailout) {
    const long double Cr = C.Re;
    const long double Ci = C.Im;
    const long double Limit = Bailout;
    long double X = 0, Y = 0, XX = 0, YY = 0;
    std::int32_t I = 0;
    std::int32_t Remaining = Count;
    for (;;) {
        const long double XY = X * Y;
        const long double NewX = (XX - YY) + Cr;
        const long double NewY = (XY + XY) + Ci;
        Sequence[I].Re = static_cast<double>(NewX);
        Sequence[I].Im = static_cast<double>(NewY);
        XX = NewX * NewX;
        YY = NewY * NewY;
        if (YY + XX > Limit) {
            Iterations = I;
            return true;
        }
        ++I;
        if (--Remaining <= 0) return false;
        X = NewX;
        Y = NewY;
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
