#pragma once

// Drawing the candidates of a batch in the reference's order and settling their first steps, for the pooled
// batches. Internal to the renderer library.

#include "render/arithmetic/arithmetic.h"
#include "render/arithmetic/extended/rejection.h"
#include "render/core/batch_rules.h"
#include "render/core/orbit_candidate.h"
#include "render/core/orbit_filter.h"
#include "render/draws/candidate_words.h"
#include "render/draws/random.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace solvane {

// ---------------------------------------------------------------------------------------------------------
// Drawing.
//
// Most survivors escape within their first three steps (at the limit 300, about 30%, 45% and 11% at steps 0,
// 1 and 2). Right after the draws of a chunk of candidates, a second loop runs those three steps for every
// survivor, without branches on their outcome (a mispredicted branch per survivor would cost more than the
// steps), and sorts the survivor:
//   - an escape at step 0 plots nothing;
//   - an escape at step 1 or 2 notes the points to plot (c itself, and for step 2 point 1 as well);
//   - an orbit stopped by a limit of 0, 1 or 2 ran its one or two steps;
//   - every other survivor goes to the orbit pass, which starts it again from z = 0.
// ---------------------------------------------------------------------------------------------------------

// Returns V unchanged, but the optimizer can no longer see where it came from.
inline std::uint32_t Opaque(std::uint32_t V) noexcept {
    asm("" : "+r"(V));
    return V;
}

// A quick test in front of the rejection tests: true only where InPeriod2DiscOrCardioid is surely false (a
// box around the disc and the cardioid, with a margin far above its rounding errors).
//
// The main cardioid lies within -0.75 <= Re <= 0.375, |Im| <= 0.65 (its widest point, 3 sqrt(3) / 8 = 0.6495,
// and its rightmost, 0.375, are at the angle pi / 3), the period-2 disc within -1.25 <= Re <= -0.75,
// |Im| <= 0.25. Outside the box below, at least 0.01 away from both, the reference's tests are false with a
// wide margin: the disc's sum of squares exceeds 0.0676 > 0.0625, and the cardioid's right-hand side exceeds
// 0.25 * S by at least 0.001 (0.007 at |Im| = 0.66, growing with S and with the distance along Re), far above
// the few rounding errors of its double and extended arithmetic. The tests' own exactness is untouched: every
// candidate inside the box still gets them.
inline bool SurelyOutsideDiscAndCardioid(const TComplex64& C) noexcept {
    // Three quarters of the candidates are decided by the first comparison, the rest by the third, in no
    // predictable order: all three are combined without branches.
    const std::uint32_t Right = Opaque(C.Re > 0.385);
    const std::uint32_t Left = Opaque(C.Re < -1.26);
    const std::uint32_t Away = Opaque(std::fabs(C.Im) > 0.66);
    return (Right | Left | Away) != 0;
}

// A candidate coordinate r * 6 - 3 from a draw r, through the interface: the reference's expression.
class TInterfaceDraws {
public:
    explicit TInterfaceDraws(TRandomSource& Random) noexcept : FRandom(Random) {}
    double NextCoordinate() { return static_cast<double>(FRandom.NextFloat() * 6 - 3); }
    std::uint32_t NextBelow(std::uint32_t N) { return FRandom.NextBelow(N); }

private:
    TRandomSource& FRandom;
};

// The same draws from the process generator, inlined and without x87 arithmetic. Its NextFloat is u * 2^-32
// for a 32-bit word u, and the reference's (u * 2^-32) * 6 - 3 in extended precision is exact at every step:
// 6u < 2^35 and 6u - 3 * 2^32 are integers of at most 35 bits, scaled by a power of two. The double it rounds
// to is therefore that exact value, and the double arithmetic below computes it exactly as well (the same
// integers fit in 53 bits).
class TGeneratorDraws {
public:
    // Draws from a copy of the generator, kept in registers, and hands the state back at the end.
    explicit TGeneratorDraws(TRandom32& Random) noexcept : FGenerator(Random), FRandom(Random) {}
    TGeneratorDraws(const TGeneratorDraws&) = delete;
    TGeneratorDraws& operator=(const TGeneratorDraws&) = delete;
    ~TGeneratorDraws() { FGenerator = FRandom; }
    double NextCoordinate() noexcept {
        return (static_cast<double>(FRandom.Next32()) * 6 - 0x3p32) * 0x1p-32;
    }
    // TRandom32 is final and held by value here, so this call is direct and inlines.
    std::uint32_t NextBelow(std::uint32_t N) noexcept { return FRandom.NextBelow(N); }

private:
    TRandom32& FGenerator;
    TRandom32 FRandom;
};

// A survivor of the rejection tests and its limit.
struct TSurvivor {
    double Re;
    double Im;
    std::int32_t Limit;
};

// !SurelyOutsideDiscAndCardioid for the candidate of words R1 and R2: two unsigned range checks. About three
// quarters of the candidates fail the first and a third of the rest the second, in no predictable order:
// both are combined without branches.
inline bool InBoxWords(std::uint32_t R1, std::uint32_t R2) noexcept {
    const std::uint32_t ReInside = Opaque(R1 - BoxReFirst < BoxReEnd - BoxReFirst);
    const std::uint32_t ImInside = Opaque(R2 - BoxImFirst < BoxImEnd - BoxImFirst);
    return (ReInside & ImInside) != 0;
}

// The same draws from the process generator again, with the words, their coordinates and each position's
// limit computed ahead in SIMD lanes (candidate_words.h), so that the walk that stays serial mostly picks
// them up: a candidate outside the box whose limit takes one word is three loads and three stores. The few
// inside the box get the rejection tests (double first), and the fewer still whose limit is drawn again get
// NextBelow's further words. The generator is left untouched while drawing and advanced past the words
// used at the end.
class TLaneDraws {
public:
    explicit TLaneDraws(TRandom32& Random) noexcept
        : FGenerator(Random), FStart(Random.State()), FIncrement(Random.Increment()) {}
    TLaneDraws(const TLaneDraws&) = delete;
    TLaneDraws& operator=(const TLaneDraws&) = delete;
    ~TLaneDraws() { FGenerator.Advance(FBase + FNext); }

    // DrawSurvivors for this source: the same survivors and limits, from the same words.
    template <class TArithmetic>
    std::size_t DrawSurvivors(std::int32_t MaxIterations, std::int32_t Candidates, TSurvivor* Survivors);

private:
    // Moves the start of the stretch to the walk's position FNext and draws Count words from there.
    void Fill(std::size_t Count);

    // The rest of NextBelow for a first Product whose low word is below N: words are drawn again, from
    // position Next on, while the low word stays below 2^32 mod N. May draw a new stretch.
    struct TRedrawn {
        std::uint64_t Product;
        std::size_t Next; // the position after the last word drawn
    };
    TRedrawn DrawAgainBelow(std::uint32_t N, std::uint64_t Product, std::size_t Next);

    TRandom32& FGenerator;
    std::uint64_t FStart;     // the generator's state when the batch began
    std::uint64_t FIncrement; // and its increment
    std::uint64_t FBase = 0;  // words drawn before the current stretch
    std::size_t FNext = 0;    // words of the current stretch used so far
    std::size_t FCount = 0;   // positions in the current stretch (its words run a grain further)
    std::uint32_t FLimit = 1; // the limits are drawn below this
    std::vector<std::uint32_t> FWords;
    std::vector<double> FCoordinates;
    std::vector<std::uint32_t> FEntries;
};

// Draws Candidates candidates in the reference's order (r1, r2 per candidate, a limit for each survivor of
// the rejection tests) and keeps the survivors. Only integer and double arithmetic: the generator's chain of
// states is the critical path here, and the x87 work of the next loop does not hold it up.
//
// The rejection tests are those of TArithmetic (arithmetic.h); the box in front of them has a margin far
// above the rounding errors of either arithmetic.
//
// From a TLaneDraws, the same survivors and limits come from words drawn ahead in lanes, and the generator
// ends in the same state.
template <class TDraws, class TArithmetic = TExtendedArithmetic>
std::size_t DrawSurvivors(TDraws& Random, std::int32_t MaxIterations, std::int32_t Candidates,
                          TSurvivor* Survivors) {
    if constexpr (std::is_same_v<TDraws, TLaneDraws>) {
        return Random.template DrawSurvivors<TArithmetic>(MaxIterations, Candidates, Survivors);
    } else {
        std::size_t Count = 0;
        for (std::int32_t N = 0; N < Candidates; ++N) {
            TComplex64 C;
            C.Re = Random.NextCoordinate();
            C.Im = Random.NextCoordinate();
            if (!SurelyOutsideDiscAndCardioid(C) && TArithmetic::Rejected(C)) continue;
            const auto Limit =
                static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
            Survivors[Count++] = {C.Re, C.Im, Limit};
        }
        return Count;
    }
}

// How many open candidates and early points a sort has written.
struct TDrawCounts {
    std::size_t Open = 0;
    std::size_t EarlyPoints = 0;
};

// Runs the first three steps of each survivor and sorts it: finished (escaped or stopped by its limit within
// those steps, with the points to plot appended to EarlyPoints) or open (appended to Open, for the orbit
// pass); Counts grows by the number of entries written. Each list needs room for one entry more than it
// receives: the loop writes an entry before it knows whether to keep it.
inline void SortSurvivors(std::span<const TSurvivor> Survivors, std::int32_t MaxIterations,
                          TOrbitCandidate* OpenOut, TEarlyPoint* EarlyPoints, TDrawCounts& Counts,
                          TBatchStats& Stats) {
    const std::size_t Point0Of1 = ChannelBits(MaxIterations, 0, 1);
    const std::size_t Point0Of2 = ChannelBits(MaxIterations, 0, 2) | EscapedAtStep2;
    const std::size_t Point1Of2 = ChannelBits(MaxIterations, 1, 2) | EscapedAtStep2;
    std::int64_t Escapes = 0, Steps = 0;
    std::size_t Open = 0, Early = 0;
    for (const TSurvivor& C : Survivors) {
        // Steps 0, 1 and 2, all computed; a step counts only where the reference runs it. The outcomes are
        // combined as 0/1 integers, hidden from the optimizer so that it does not turn them back into
        // branches.
        TExtendedState State;
        long double X0, Y0, X1, Y1, X2, Y2;
        const std::uint32_t Escape0 = Opaque(ExtendedStep(State, C.Re, C.Im, X0, Y0));
        const std::uint32_t Escape1 = Opaque(ExtendedStep(State, C.Re, C.Im, X1, Y1));
        const std::uint32_t Escape2 = Opaque(ExtendedStep(State, C.Re, C.Im, X2, Y2));
        const std::uint32_t Ran1 = (Escape0 ^ 1u) & std::uint32_t{C.Limit >= 2};
        const std::uint32_t EscapedAt1 = Ran1 & Escape1;
        const std::uint32_t Ran2 = Ran1 & (Escape1 ^ 1u) & std::uint32_t{C.Limit >= 3};
        const std::uint32_t EscapedAt2 = Ran2 & Escape2;
        const std::uint32_t IsOpen = Ran2 & (Escape2 ^ 1u);

        // Point 0 is c itself ((XX - YY) + Cr with XX = YY = +0 is Cr; only a coordinate of -0 would become
        // +0, and both land in the same cell).
        const std::size_t Point0Channels = EscapedAt1 * Point0Of1 + EscapedAt2 * Point0Of2;
        EarlyPoints[Early] = {C.Re, C.Im, Point0Channels};
        Early += EscapedAt1 | EscapedAt2;
        EarlyPoints[Early] = {static_cast<double>(X1), static_cast<double>(Y1), Point1Of2};
        Early += EscapedAt2;
        OpenOut[Open] = {C.Re, C.Im, C.Limit, NoEscape, 0};
        Open += IsOpen;

        // Open orbits add their steps after the orbit pass; the others ran one to three.
        Escapes += Escape0 + EscapedAt1 + EscapedAt2;
        Steps += (IsOpen ^ 1u) * (1u + Ran1 + Ran2);
    }
    Counts.Open += Open;
    Counts.EarlyPoints += Early;
    Stats.Survivors += static_cast<std::int64_t>(Survivors.size());
    Stats.Escapes += Escapes;
    Stats.OrbitSteps += Steps;
}

} // namespace solvane
