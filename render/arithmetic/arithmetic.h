#pragma once

// The one place that turns a TPrecision into code.
//
// Each precision is a type with the same static members: its rejection tests, its orbit (the reference's
// iteration into a buffer, the step, the orbit pass) and its cells. Code written once for any arithmetic
// takes the type as a template parameter (or a tag argument, for overloads that differ by arithmetic), and
// WithArithmetic picks the type for a precision chosen at run time, once, at the entry of a batch: the loops
// inside are compiled for one arithmetic each and test nothing about the precision.
//
// A third precision is a third type here and a case in WithArithmetic; the compiler then names every
// overload still missing for it (the plotters' and the pools' per-arithmetic parts).

#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/extended/orbit_extended.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/core/cell_mapping.h"
#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"
#include "render/core/precision.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

namespace solvane {

// x87 extended precision: the window's arithmetic, fixed down to the rounding.
struct TExtendedArithmetic {
    static constexpr TPrecision Precision = TPrecision::Extended;

    // The rejection tests (true: c lies in the period-2 disc or the main cardioid), and the same decisions
    // for a candidate inside the drawing's box, made in double first.
    static bool Rejected(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioid(C); }
    static bool RejectedInBox(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioidDoubleFirst(C); }

    // The reference's orbit into a buffer (IterateSequence at the batches' bailout).
    static bool Iterate(const TComplex64& C, TComplex64* Orbit, std::int32_t Limit, std::int32_t& Escape) {
        return IterateSequence(C, Orbit, Limit, Escape, OrbitBailout);
    }
    // The orbit pass with exact cycle detection.
    static void RunOrbitPass(std::span<TOrbitCandidate> Candidates) { RunOrbits(Candidates); }

    // The step, for replays: a state, the point it gives, and the step itself.
    using TState = TExtendedState;
    using TValue = long double;
    static bool Step(TState& State, double Cr, double Ci, TValue& X, TValue& Y) noexcept {
        return ExtendedStep(State, Cr, Ci, X, Y);
    }

    // The cells of an orbit point (a double) through a framing, in this arithmetic.
    using TCells = TCellMapping;
    static TCells Cells(const TCellMapping& Mapping) noexcept { return Mapping; }
    static std::int64_t CellOfRe(const TCells& Cells, double Re) noexcept { return CellXOf(Cells, Re); }
    static std::int64_t CellOfIm(const TCells& Cells, double Im) noexcept { return CellYOf(Cells, Im); }
    // The most cells per unit a framing may have: any finite scale works in extended precision.
    static constexpr long double MostCellsPerUnit = std::numeric_limits<long double>::infinity();
};

// IEEE double with explicit multiplies and adds: vectorised, the same counts on every processor and
// instruction set, but not the extended ones.
struct TDoubleArithmetic {
    static constexpr TPrecision Precision = TPrecision::Double;

    static bool Rejected(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioidDouble(C); }
    static bool RejectedInBox(const TComplex64& C) noexcept { return InPeriod2DiscOrCardioidDouble(C); }

    static bool Iterate(const TComplex64& C, TComplex64* Orbit, std::int32_t Limit, std::int32_t& Escape) {
        return IterateSequenceDouble(C, Orbit, Limit, Escape);
    }
    static void RunOrbitPass(std::span<TOrbitCandidate> Candidates) { RunOrbitsDouble(Candidates); }

    using TState = TDoubleState;
    using TValue = double;
    static bool Step(TState& State, double Cr, double Ci, TValue& X, TValue& Y) noexcept {
        return DoubleStep(State, Cr, Ci, X, Y);
    }

    using TCells = TDoubleCellMapping;
    static TCells Cells(const TCellMapping& Mapping) noexcept { return DoubleCellMapping(Mapping); }
    static std::int64_t CellOfRe(const TCells& Cells, double Re) noexcept { return CellXDouble(Cells, Re); }
    static std::int64_t CellOfIm(const TCells& Cells, double Im) noexcept { return CellYDouble(Cells, Im); }
    // The cells per unit must be a finite double.
    static constexpr long double MostCellsPerUnit = DBL_MAX;
};

// Calls Function with the arithmetic of Precision (a TExtendedArithmetic or TDoubleArithmetic value) and
// returns what it returns.
template <class TFunction> decltype(auto) WithArithmetic(TPrecision Precision, TFunction&& Function) {
    switch (Precision) {
    case TPrecision::Extended:
        return Function(TExtendedArithmetic{});
    case TPrecision::Double:
        return Function(TDoubleArithmetic{});
    }
    throw std::invalid_argument("unknown precision");
}

// The narrowest width a square-celled framing of Cells cells across that width, centred on (CentreRe,
// CentreIm), can resolve in Precision. Orbit points are doubles in either precision, so neighbouring cells
// stay distinct numbers only while a cell spans at least the spacing of doubles at the centre (at the larger
// of its coordinates' magnitudes); narrower, the points fall on a few cells with empty ones between them. The
// cells per unit must also stay within the arithmetic's MostCellsPerUnit. The poster renderer refuses
// narrower regions.
inline long double NarrowestFramedWidth(long double CentreRe, long double CentreIm, std::int32_t Cells,
                                        TPrecision Precision) noexcept {
    const long double Magnitude = std::max(std::fabs(CentreRe), std::fabs(CentreIm));
    // The exponent of the doubles around Magnitude; the subnormal ones are spaced as the smallest normal
    // ones.
    const int Exponent = std::max(std::ilogb(Magnitude), DBL_MIN_EXP - 1);
    const long double Spacing = std::ldexp(1.0L, Exponent - (DBL_MANT_DIG - 1));
    const long double Narrowest = Cells * Spacing;
    return WithArithmetic(Precision, [&](auto Arithmetic) {
        return std::max(Narrowest, Cells / decltype(Arithmetic)::MostCellsPerUnit);
    });
}

} // namespace solvane
