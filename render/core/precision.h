#pragma once

namespace solvane {

// The arithmetic of the orbits, the rejection tests and the cell coordinates: x87 extended precision (the
// window's, fixed down to the rounding), or IEEE double with explicit multiplies and adds (vectorised; the
// same counts on every processor and instruction set, but not the extended ones).
enum class TPrecision { Extended, Double };

} // namespace solvane
