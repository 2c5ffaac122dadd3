#pragma once

// The rejection tests of the extended arithmetic: the reference form, and the same decisions made in double
// first for the candidates of the drawing's box.

#include "render/core/orbit.h"

namespace solvane {

// The rejection tests on a candidate (true: c lies in the period-2 disc or the main cardioid and never
// escapes). s = Im^2 and q are stored as doubles; the comparisons are made in extended precision.
bool InPeriod2DiscOrCardioid(const TComplex64& C) noexcept;

// ---------------------------------------------------------------------------------------------------------
// The rejection tests in double first.
//
// Inside the box of SurelyOutsideDiscAndCardioid (draws/candidate_drawing.h) (-1.26 <= Re <= 0.385, |Im| <=
// 0.66) every value the tests compute is small: S = Im^2 <= 0.44, (Re + 1)^2 <= 1.92, (Re - 0.25)^2 <= 2.29,
// Q <= 2.73, |Q + Re - 0.25| <= 4.3, |Q (Q + Re - 0.25)| <= 11.8. With u = 2^-53, each double operation is
// off by at most u times its result, and the errors carried into the next operation grow with the factors
// above: for any doubles Re and Im in the box the double disc sum (Re + 1)^2 + S is within 9u of its exact
// value, 0.25 S within 0.11u, and the product Q (Q + Re - 0.25) within 105u, 12u more for adding the margin
// to it. The extended tests round only S and Q to double (0.44u and 2.73u) and the rest to 2^-64: their sides
// are within 1u and 25u of the exact values. So the double and extended values of either test's difference
// differ by less than 150u < 2^-45, and a double difference beyond RejectionMargin = 2^-40 has the sign of
// the extended one, with a factor of 50 to spare. Candidates nearer than that to a boundary (a band about
// 2^-40 wide: about one in 10^11) go to the extended tests themselves.
// ---------------------------------------------------------------------------------------------------------
inline constexpr double RejectionMargin = 0x1p-40;

// InPeriod2DiscOrCardioid(C), exactly, for C inside the box: decided in double where the double values lie
// beyond RejectionMargin from the boundaries, by the extended tests otherwise.
inline bool InPeriod2DiscOrCardioidDoubleFirst(const TComplex64& C) noexcept {
    const double S = C.Im * C.Im;
    const double Re1 = C.Re + 1;
    const double DiscSum = Re1 * Re1 + S;
    if (DiscSum < 0.0625 - RejectionMargin) return true;
    const double ReQ = C.Re - 0.25;
    const double Q = ReQ * ReQ + S;
    const double Left = 0.25 * S;
    const double Right = Q * ((Q + C.Re) - 0.25);
    if (Left > Right + RejectionMargin) return true;
    if (DiscSum >= 0.0625 + RejectionMargin && Left < Right - RejectionMargin) return false;
    return InPeriod2DiscOrCardioid(C);
}

} // namespace solvane
