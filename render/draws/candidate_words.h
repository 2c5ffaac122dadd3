#pragma once

// A stretch of a generator's words computed ahead in SIMD lanes, with the candidate coordinate of each and
// what a candidate starting there would need. Internal to the renderer library.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// A batch draws r1 and r2 for every candidate and a limit (one word, rarely more) for each survivor of the
// rejection tests, so where a candidate's words start depends on the outcome of every earlier test: the
// walk through the stream is serial. The words themselves are not: lane j of a group of L lanes holds the
// state of position j, and every lane jumps L steps at once (L steps of the congruential step are again one
// multiply and one add). Nor are their coordinates, u * 6 / 2^32 - 3 for a word u, nor, for a candidate that
// would start at position p, its box test and the limit NextBelow would draw from word p + 2: all of these
// are computed in lanes for every position (about three times the positions that start a candidate), and
// the walk only picks them up.
//
// The coordinates are computed with explicit IEEE multiplies and subtracts (exact here, see
// TGeneratorDraws) and the words with exact integer operations: every instruction set computes the same.
// ---------------------------------------------------------------------------------------------------------

// The box of SurelyOutsideDiscAndCardioid on the words themselves. A word's coordinate
// (u * 6 - 3 * 2^32) * 2^-32 is exact and grows with u, so each side of the box is one threshold on u: the
// first word whose coordinate lies beyond the bound.
constexpr double WordCoordinate(std::uint32_t U) noexcept {
    return (static_cast<double>(U) * 6 - 0x3p32) * 0x1p-32;
}
constexpr std::uint32_t FirstWordAbove(double Bound) noexcept {
    auto U = static_cast<std::uint32_t>((Bound + 3) / 6 * 0x1p32);
    while (U > 0 && WordCoordinate(U - 1) > Bound)
        --U;
    while (!(WordCoordinate(U) > Bound))
        ++U;
    return U;
}
constexpr std::uint32_t FirstWordNotBelow(double Bound) noexcept {
    auto U = static_cast<std::uint32_t>((Bound + 3) / 6 * 0x1p32);
    while (U > 0 && !(WordCoordinate(U - 1) < Bound))
        --U;
    while (WordCoordinate(U) < Bound)
        ++U;
    return U;
}
// Re < -1.26 for words below ReFirst, Re > 0.385 from ReEnd on; |Im| > 0.66 below ImFirst and from ImEnd.
inline constexpr std::uint32_t BoxReFirst = FirstWordNotBelow(-1.26);
inline constexpr std::uint32_t BoxReEnd = FirstWordAbove(0.385);
inline constexpr std::uint32_t BoxImFirst = FirstWordNotBelow(-0.66);
inline constexpr std::uint32_t BoxImEnd = FirstWordAbove(0.66);

// Stretches come in multiples of this many words (of every target's group of lanes).
inline constexpr std::size_t CandidateWordsGrain = 64;

// What the walk needs at position p for a candidate starting there (r1 = Words[p], r2 = Words[p + 1]) and the
// limit below N it would draw from Words[p + 2]: the limit, (Words[p + 2] * N) >> 32, when the candidate lies
// outside the box and that first word gives the limit (the low word of the product is at least N);
// CandidateAttention otherwise (the walk then looks at the words itself). Limits stay below 2^31.
inline constexpr std::uint32_t CandidateAttention = 0x80000000u;

// Fills Words[0, Count + CandidateWordsGrain) with the next words of a generator in state State with
// increment Increment (the words TRandom32::Next32 would return, in order), Coordinates likewise with
// (Words[p] * 6 - 3 * 2^32) * 2^-32 each, and Entries[0, Count) with the entry above for limits below N
// (1 <= N < 2^31). Count must be a multiple of CandidateWordsGrain (std::invalid_argument otherwise).
void DrawCandidateWords(std::uint64_t State, std::uint64_t Increment, std::size_t Count, std::uint32_t N,
                        std::uint32_t* Words, double* Coordinates, std::uint32_t* Entries);

// The instruction sets the kernel is compiled for that the processor runs (Highway's targets), and the
// kernel as dispatch would run it on Target (std::invalid_argument for one not in the list): for the
// tests, which check that every instruction set computes the same.
std::vector<std::int64_t> CandidateWordsTargets();
void DrawCandidateWordsOn(std::int64_t Target, std::uint64_t State, std::uint64_t Increment,
                          std::size_t Count, std::uint32_t N, std::uint32_t* Words, double* Coordinates,
                          std::uint32_t* Entries);

} // namespace solvane
