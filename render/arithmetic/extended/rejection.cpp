#include "render/arithmetic/extended/rejection.h"

namespace solvane {

bool InPeriod2DiscOrCardioid(const TComplex64& C) noexcept {
    const long double Re = C.Re;
    const auto S = static_cast<double>(static_cast<long double>(C.Im) * C.Im);
    const long double Re1 = Re + 1;
    if (Re1 * Re1 + S < 0.0625L) return true;
    const long double ReQ = Re - 0.25L;
    const auto Q = static_cast<double>(ReQ * ReQ + S);
    return 0.25L * S > Q * ((Q + Re) - 0.25L);
}

} // namespace solvane
