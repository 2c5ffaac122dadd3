#pragma once

// A stretch of a generator's words computed ahead in SIMD lanes, each with its candidate coordinate and the
// outcome of the rejection tests for a candidate starting there. Internal to the renderer library.

#include "precision.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// A batch draws r1 and r2 for every candidate and a limit (one word, rarely more) for each survivor of the
// rejection tests, so where a candidate's words start depends on the outcome of every earlier test: the
// walk through the stream is serial. What is not serial is everything the walk looks at. The words
// themselves: lane j of a group of L lanes holds the state at position j, and every lane jumps L steps at
// once (an affine map, like the step itself). The coordinate u * 6 / 2^32 - 3 of every word. And the
// rejection tests for a candidate that would start at each position p, with Re from word p and Im from word
// p + 1: computed for every position, although only about a third of them start a candidate, because in
// lanes they cost less than the walk would spend deciding the real ones.
//
// Every double operation here is an explicit IEEE multiply, add or subtract (no fused multiply-add), and the
// integer ones are exact: every instruction set computes the same words, coordinates and outcomes.
// ---------------------------------------------------------------------------------------------------------

// The outcome for a candidate starting at a position, in bits 32 and up of its entry (the word is in bits
// 0 to 31).
inline constexpr unsigned CandidateClassShift = 32;
// Outside the disc and the cardioid: a survivor, which draws a limit.
inline constexpr std::uint64_t CandidateSurvives = 0;
// Inside one of them: rejected.
inline constexpr std::uint64_t CandidateRejected = 1;
// Within RejectionMargin of a boundary in double: only the extended-precision tests decide it.
inline constexpr std::uint64_t CandidateUndecided = 2;

// Positions come in multiples of this (of every target's group of lanes).
inline constexpr std::size_t CandidateWordsGrain = 64;

// How far from a boundary the double-precision values of the extended tests' expressions must be for the
// double result to be the extended one.
//
// Inside the box of SurelyOutsideDiscAndCardioid (-1.26 <= Re <= 0.385, |Im| <= 0.66; outside it every
// candidate survives in either arithmetic) every value the tests compute is small: S = Im^2 <= 0.44,
// (Re + 1)^2 <= 1.92, (Re - 0.25)^2 <= 2.29, Q <= 2.73, |Q + Re - 0.25| <= 4.3, |Q (Q + Re - 0.25)| <= 11.8.
// With u = 2^-53, each double operation is off by at most u times its result, and the errors carried into
// the next operation grow with the factors above: the double disc sum (Re + 1)^2 + S is within 6u of its
// exact value, 0.25 S within 0.11u, and the product Q (Q + Re - 0.25) within 80u, 12u more for adding the
// margin to it. The extended tests round only S and Q to double (0.44u and 2.73u) and the rest to 2^-64:
// their sides are within 1u and 25u of the exact values. So the double and extended values of either
// test's difference differ by less than 130u < 2^-45, and a double difference beyond 2^-40 has the sign of
// the extended one, with a factor of 30 to spare. The band of candidates nearer than that is about 2^-40
// wide along the boundaries: about one candidate in 10^11 asks the extended tests.
inline constexpr double RejectionMargin = 0x1p-40;

// Fills Words[0, W) and Coordinates[0, W) with the next W >= Positions + 4 words of a generator in state
// State with increment Increment (the words TRandom32::Next32 returns, in order), and returns W; both arrays
// need room for Positions + CandidateWordsGrain entries. Positions must be a multiple of CandidateWordsGrain.
// Coordinates[p] is (Words[p] * 6 - 3 * 2^32) * 2^-32 (exact), and each Words[p] with p < Positions carries
// the outcome of the rejection tests for the candidate (Coordinates[p], Coordinates[p + 1]): the double
// tests of the reference in double precision (never undecided), those of InPeriod2DiscOrCardioid in
// extended precision (undecided near the boundaries).
std::size_t DrawCandidateWords(std::uint64_t State, std::uint64_t Increment, std::size_t Positions,
                               TPrecision Tests, std::uint64_t* Words, double* Coordinates);

// The rejection tests alone: ORs the outcome for the candidate (Coordinates[p], Coordinates[p + 1]) into
// Words[p] for every p < Positions (a multiple of CandidateWordsGrain; Coordinates holds Positions + 1
// values).
void ClassifyCandidates(const double* Coordinates, std::size_t Positions, TPrecision Tests,
                        std::uint64_t* Words);

// The instruction sets these kernels are compiled for that the processor runs (Highway's targets), and
// both kernels as dispatch would run them on Target (std::invalid_argument for one not in the list): for the
// tests, which check that every instruction set computes the same.
std::vector<std::int64_t> CandidateWordsTargets();
std::size_t DrawCandidateWordsOn(std::int64_t Target, std::uint64_t State, std::uint64_t Increment,
                                 std::size_t Positions, TPrecision Tests, std::uint64_t* Words,
                                 double* Coordinates);
void ClassifyCandidatesOn(std::int64_t Target, const double* Coordinates, std::size_t Positions,
                          TPrecision Tests, std::uint64_t* Words);

} // namespace solvane
