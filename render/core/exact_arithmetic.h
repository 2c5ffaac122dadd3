#pragma once

// What the renderer's exact results rest on, checked when it is compiled rather than only promised.
//
// The picture is fixed down to the rounding: orbits, rejection tests and cell coordinates are computed in the
// run's arithmetic (x87 extended precision, or IEEE double with explicit multiplies and adds) and every
// rounding happens where the code writes it. -ffast-math would let the compiler
// reorder, contract and drop those roundings (and the build sets -ffp-contract=off on the renderer for the
// same reason), so a build with it is refused.

#include <limits>

#ifdef __FAST_MATH__
#error "the density renderer must not be built with -ffast-math: its pictures depend on every rounding"
#endif

namespace solvane {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the renderer's arithmetic needs x87 extended precision (64-bit mantissa) for long double");

} // namespace solvane
