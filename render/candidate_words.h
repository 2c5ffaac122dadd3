#pragma once

// A stretch of a generator's words computed ahead in SIMD lanes, with the candidate coordinate of each.
// Internal to the renderer library.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// A batch draws r1 and r2 for every candidate and a limit (one word, rarely more) for each survivor of the
// rejection tests, so where a candidate's words start depends on the outcome of every earlier test: the
// walk through the stream is serial. The words themselves are not: lane j of a group of L lanes holds the
// state of position j, and every lane jumps L steps at once (L steps of the congruential step are again one
// multiply and one add). Nor are their coordinates, u * 6 / 2^32 - 3 for a word u, which the walk only has
// to pick up.
//
// The coordinates are computed with explicit IEEE multiplies and subtracts (exact here, see
// TGeneratorDraws) and the words with exact integer operations: every instruction set computes the same.
// ---------------------------------------------------------------------------------------------------------

// Stretches come in multiples of this many words (of every target's group of lanes).
inline constexpr std::size_t CandidateWordsGrain = 64;

// Fills Words[0, Count) with the next Count words of a generator in state State with increment Increment
// (the words TRandom32::Next32 would return, in order), and Coordinates[0, Count) with
// (Words[p] * 6 - 3 * 2^32) * 2^-32 each. Count must be a multiple of CandidateWordsGrain
// (std::invalid_argument otherwise).
void DrawCandidateWords(std::uint64_t State, std::uint64_t Increment, std::size_t Count, std::uint32_t* Words,
                        double* Coordinates);

// The instruction sets the kernel is compiled for that the processor runs (Highway's targets), and the
// kernel as dispatch would run it on Target (std::invalid_argument for one not in the list): for the
// tests, which check that every instruction set computes the same.
std::vector<std::int64_t> CandidateWordsTargets();
void DrawCandidateWordsOn(std::int64_t Target, std::uint64_t State, std::uint64_t Increment,
                          std::size_t Count, std::uint32_t* Words, double* Coordinates);

} // namespace solvane
