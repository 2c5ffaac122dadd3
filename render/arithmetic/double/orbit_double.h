#pragma once

#include "render/core/orbit.h"
#include "render/core/orbit_candidate.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// The orbit and the rejection tests in IEEE double precision (the cell coordinates in double are in
// cell_mapping.h).
//
// Every operation is one IEEE double multiply, add or subtract, in the order written here; nothing is fused
// or reassociated. The results are therefore the same on every processor and every instruction set, scalar
// or vector. The step carries Diff = XX - YY and Twice = XY + XY of the current point (both +0 at z = 0):
//   NewX = Diff + Cr;  NewY = Twice + Ci;  XY = NewX * NewY;  Twice = XY + XY;
//   XX = NewX * NewX;  YY = NewY * NewY;  escapes when YY + XX > 8;  Diff = XX - YY.
// Step i (from 0) produces orbit point i = (NewX, NewY).
// ---------------------------------------------------------------------------------------------------------

// The carried state of an orbit: XX - YY and XY + XY of the current point.
struct TDoubleState {
    double Diff = 0;
    double Twice = 0;
};

// One step from State: (NewX, NewY) receives the new point; returns true when it escapes. Every scalar double
// orbit runs through this step: the reference pass, IterateSequenceDouble, the replays of the plotter and of
// the vectorised pass (whose vectors run the same operations, lane by lane).
inline bool DoubleStep(TDoubleState& State, double Cr, double Ci, double& NewX, double& NewY) noexcept {
    NewX = State.Diff + Cr;
    NewY = State.Twice + Ci;
    const double XY = NewX * NewY;
    State.Twice = XY + XY;
    const double XX = NewX * NewX;
    const double YY = NewY * NewY;
    const bool Escapes = YY + XX > OrbitBailout;
    State.Diff = XX - YY;
    return Escapes;
}

// Exact cycle detection in the orbit pass. The step is a fixed function of the state (Diff, Twice): once the
// state after a step equals (==) the state at a checkpoint, the orbit repeats the stretch between them and
// never escapes. (== treats +0 and -0 as equal; a zero's sign never reaches a square, so the escape tests
// that follow are the same either way.) The first checkpoint is the state after DoubleFirstCheckpoint steps;
// each next one lies a window further, the window growing with the index so that a cycle that begins late
// is still found after a small fraction of the steps run. Windows are multiples of DoubleCheckpointGrain,
// which lets the vectorised pass move checkpoints only every DoubleCheckpointGrain steps.
inline constexpr std::int32_t DoubleFirstCheckpoint = 64;
inline constexpr std::int32_t DoubleCheckpointGrain = 8;

// The index of the checkpoint after the one at Index: Index + max(64, Index / 8 rounded down to a multiple
// of 8).
constexpr std::int64_t NextDoubleCheckpoint(std::int64_t Index) noexcept {
    return Index + std::max<std::int64_t>(DoubleFirstCheckpoint,
                                          Index / (8 * DoubleCheckpointGrain) * DoubleCheckpointGrain);
}

// The orbit pass in double precision, written straightforwardly, one candidate after the other: for each
// candidate, runs max(Limit, 1) steps from z = 0 unless the orbit escapes (Escape = the index of the escaping
// step, Steps = Escape + 1) or its state repeats a checkpoint (Escape = NoEscape, Steps = the steps run);
// at the limit, Escape = NoEscape and Steps = max(Limit, 1).
void RunOrbitsDoubleReference(std::span<TOrbitCandidate> Candidates) noexcept;

// The same results as RunOrbitsDoubleReference, vectorised: orbits run side by side in the lanes of the
// widest instruction set the processor has (chosen once, at the first call), and a lane whose orbit ends
// takes the next candidate. Uses scratch memory of its own per thread.
void RunOrbitsDouble(std::span<TOrbitCandidate> Candidates);

// The instruction sets RunOrbitsDouble can use on this processor, best first, as Highway target bits; the
// last is always the portable scalar one.
std::vector<std::int64_t> OrbitDoubleTargets();
// A short name of a target ("AVX3", "AVX2", "SSE4", "SCALAR", ...).
const char* OrbitDoubleTargetName(std::int64_t Target);
// RunOrbitsDouble on a chosen instruction set (one of OrbitDoubleTargets(); std::invalid_argument
// otherwise), for tests and benchmarks.
void RunOrbitsDoubleOn(std::int64_t Target, std::span<TOrbitCandidate> Candidates);

// Iterates the orbit of C as the orbit pass does, without cycle detection, and stores every point: the
// double-precision counterpart of IterateSequence, with the same contract (Sequence holds at least
// max(Count, 1) points; true when point i escapes, with Iterations = i and Sequence[0 .. i] written).
bool IterateSequenceDouble(const TComplex64& C, TComplex64* Sequence, std::int32_t Count,
                           std::int32_t& Iterations) noexcept;

// Writes the points 0 .. Escape-1 of the orbit of C (the ones that are plotted for an orbit that escaped at
// Escape) into Points, which holds at least Escape points.
void ReplayOrbitDouble(const TComplex64& C, std::int32_t Escape, TComplex64* Points) noexcept;

// The rejection tests in double precision: true when C lies in the period-2 disc,
// (Re + 1)^2 + Im^2 < 1/16, or in the main cardioid, 0.25 S > Q (Q + Re - 0.25) with S = Im^2 and
// Q = (Re - 0.25)^2 + S; the formulas of InPeriod2DiscOrCardioid, each operation in double.
bool InPeriod2DiscOrCardioidDouble(const TComplex64& C) noexcept;

} // namespace solvane
