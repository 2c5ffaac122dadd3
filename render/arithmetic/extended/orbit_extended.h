#pragma once

// The orbit in x87 extended precision: its step, written once for every part of the renderer that runs an
// extended orbit (the reference's IterateSequence, the first steps of the drawing, the orbit pass and the
// plotter's replay), and the orbit pass with exact cycle detection.

#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"

#include <span>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// The step.
//
// The textbook iteration carries X, Y, XX = X * X and YY = Y * Y from one step to the next, but the next step
// only uses XX - YY and X * Y. The step carries exactly those two values, computed with the same operations
// in the same order:
//   NewX = (XX - YY) + Cr,  NewY = (XY + XY) + Ci,  escape when NewY^2 + NewX^2 > Bailout.
// At z = 0 both carried values are +0, which is what the first step computes from zeros. Two carried values
// per orbit instead of four leave room on the eight-register x87 stack for two orbits at once.
// ---------------------------------------------------------------------------------------------------------
struct TExtendedState {
    long double Diff = 0;  // XX - YY of the current point
    long double Twice = 0; // XY + XY of the current point
};

// Runs one step from State: NewX, NewY receive the new point; returns true when it escapes. The order of the
// operations keeps few values alive at once (XY + XY is formed first, XX and YY are used up by the escape
// test and the new XX - YY), so that two orbits fit on the x87 stack without spilling; independent operations
// in a different order give the same values. c's coordinates are doubles, converted exactly by the adds.
inline bool ExtendedStep(TExtendedState& State, const double& Cr, const double& Ci, long double& NewX,
                         long double& NewY, long double Bailout = OrbitBailout) noexcept {
    NewX = State.Diff + Cr;
    NewY = State.Twice + Ci;
    const long double XY = NewX * NewY;
    State.Twice = XY + XY;
    const long double XX = NewX * NewX;
    const long double YY = NewY * NewY;
    const bool Escapes = YY + XX > Bailout;
    State.Diff = XX - YY;
    return Escapes;
}

// Runs z <- z^2 + C from z = 0 and stores every iterate, rounded to double, into Sequence (which must hold
// at least max(Count, 1) entries). The state stays in extended precision (ExtendedStep, the step of every
// extended-precision orbit); only the stored copies are rounded. The step runs Count times, at least once.
// Returns true when |z|^2 > Bailout at some step i, with Iterations = i (Sequence[0..i] written, the last
// being the escaping iterate); Iterations is left alone on false.
bool IterateSequence(const TComplex64& C, TComplex64* Sequence, std::int32_t Count, std::int32_t& Iterations,
                     double Bailout);

// The orbit pass: decides for every candidate whether its orbit escapes within its limit and where, exactly
// as IterateSequence does, but stops an orbit as soon as its extended-precision state repeats. Fills Escape
// and Steps of every candidate.
void RunOrbits(std::span<TOrbitCandidate> Candidates) noexcept;

} // namespace solvane
