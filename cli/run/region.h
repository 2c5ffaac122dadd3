#pragma once

namespace solvane {

// The part of the complex plane a poster frames: its centre and its width, the extent that maps onto the
// picture's shorter side. Kept in extended precision, the precision of the cell coordinates.
struct TRegion {
    long double CentreRe = 0;
    long double CentreIm = 0;
    long double Width = 0;

    friend bool operator==(const TRegion&, const TRegion&) = default;
};

} // namespace solvane
