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

// ---------------------------------------------------------------------------------------------------------
// The same draws on several threads at once.
//
// Every word of the stream sits at a fixed position, and a candidate starting at position p needs only the
// words from p on: it ends at p + 2 (rejected), p + 3 (a survivor whose limit took one word) or later (a
// limit drawn again). Which positions start a candidate is the serial part, and it splits: the positions are
// cut into parts, and each part is walked from its own first position on its own thread (its words computed
// by jump-ahead). The walk into a part from the part before enters at one of its first few positions; a walk
// entering anywhere soon lands on a position the part's own walk started a candidate at (the walks step by
// 2 and 3, so two of them meet within a few dozen candidates), and from there on both are the same walk.
// So one thread links the parts in order cheaply: for each part it follows the entering walk only until it
// meets the part's own, and takes the part's counts from there. Then every part writes its survivors, side
// by side, each at its place in the stream's order. Candidates beyond the parts (only when redrawn limits
// use up the words the parts were sized for) are drawn by the linking thread.
// ---------------------------------------------------------------------------------------------------------

// A stream of words that can be read from any position: the words, coordinates and entries of
// DrawCandidateWords from Position on.
class TWordStream {
public:
    virtual ~TWordStream() = default;
    // Words[0, Count + CandidateWordsGrain) and Coordinates likewise from Position on, Entries[0, Count)
    // for limits below N, as DrawCandidateWords computes them. Count is a multiple of CandidateWordsGrain.
    virtual void Draw(std::uint64_t Position, std::size_t Count, std::uint32_t N, std::uint32_t* Words,
                      double* Coordinates, std::uint32_t* Entries) const = 0;
};

// The words of a generator from the state it has now, by jump-ahead.
class TGeneratorWords final : public TWordStream {
public:
    explicit TGeneratorWords(const TRandom32& Random) noexcept
        : FStart(Random.State()), FIncrement(Random.Increment()) {}
    void Draw(std::uint64_t Position, std::size_t Count, std::uint32_t N, std::uint32_t* Words,
              double* Coordinates, std::uint32_t* Entries) const override;

private:
    std::uint64_t FStart;
    std::uint64_t FIncrement;
};

// The draws of DrawSurvivors for Candidates candidates from a word stream, cut into parts walked on
// several threads. Kept between batches, so that its memory is allocated once.
//
// Use: Begin (allocates; may throw), then Walk(Part) for every part (side by side, any threads), then Link
// on one thread, then Write(Part) for every part (side by side): Out then holds exactly the survivors
// DrawSurvivors would draw, in its order, and End() is the position after the last word drawn. Walk, Link
// and Write neither allocate nor throw.
class TSplitDraws {
public:
    // Parts parts of PartPositions positions each (a multiple of CandidateWordsGrain; 0: an even split of
    // the positions Candidates candidates take at most without a limit drawn again). A part's words are
    // drawn a block of BlockPositions positions at a time (a multiple of the grain) as its walk goes, so
    // that they stay in the cache while they are walked: the words of a whole part drawn at once (16 bytes a
    // position) did not, and with every worker walking at once the walk waited on memory.
    static constexpr std::size_t DefaultBlockPositions = 4096;
    void Begin(const TWordStream& Stream, std::int32_t MaxIterations, TPrecision Precision,
               std::int32_t Candidates, int Parts, std::size_t PartPositions = 0,
               std::size_t BlockPositions = DefaultBlockPositions);
    int Parts() const noexcept { return int(FParts.size()); }
    void Walk(int Part) noexcept;
    void Link() noexcept;
    // After Link: the number of survivors, and the position after the last word drawn.
    std::size_t Survivors() const noexcept { return FSurvivors; }
    std::uint64_t End() const noexcept { return FEnd; }
    // After Link: where the survivors Write(Part) writes begin among all (Survivors() past the last part).
    std::size_t FirstSurvivor(int Part) const noexcept {
        return std::size_t(Part) < FParts.size() ? FParts[std::size_t(Part)].SurvivorOffset : FSurvivors;
    }
    // Writes the part's survivors into Out (room for Survivors()); the last part also those drawn beyond.
    void Write(int Part, TSurvivor* Out) const noexcept;

    // The words of positions [Begin, Begin + Count) (entries) and a grain further (words, coordinates).
    struct TBuffer {
        std::uint64_t Begin = 0;
        std::size_t Count = 0;
        std::vector<std::uint32_t> Words;
        std::vector<double> Coordinates;
        std::vector<std::uint32_t> Entries;
        void Fill(const TWordStream& Stream, std::uint64_t First, std::size_t Positions, std::uint32_t N);
    };

private:
    struct TPart {
        // The part's positions, [Begin, Begin + Count).
        std::uint64_t Begin = 0;
        std::size_t Count = 0;
        // The words of the part's first positions, kept for Link, and the stretch the walk stands in
        // further on.
        TBuffer Head;
        TBuffer Block;
        // The part's own walk from its first position: where its candidates start (offsets into the part),
        // the survivors before each of them (and in all, one entry further), its survivors, and where it
        // leaves the part. Sized for the most candidates a part can hold.
        std::vector<std::uint32_t> Starts;
        std::vector<std::uint32_t> SurvivorsBefore;
        std::vector<TSurvivor> Kept;
        std::size_t Walked = 0; // candidates in Starts
        std::uint64_t Exit = 0;
        // From Link: the survivors of the stream's walk in this part before it meets the part's own walk,
        // then those of the part's own, Kept[OwnFirst, OwnEnd); and where the first goes in the stream.
        std::vector<TSurvivor> Prefix;
        std::size_t PrefixCount = 0;
        std::size_t OwnFirst = 0, OwnEnd = 0;
        std::size_t SurvivorOffset = 0;
    };
    // Follows the stream's walk into Part from Entry for at most Most candidates (Link): fills the part's
    // prefix and its share of its own walk; returns the candidates and the end position.
    struct TCounted {
        std::size_t Candidates;
        std::uint64_t End;
    };
    template <class TArithmetic>
    TCounted EnterPart(TPart& Part, std::uint64_t Entry, std::size_t Most) noexcept;
    // Link in TArithmetic.
    template <class TArithmetic> void LinkIn() noexcept;

    const TWordStream* FStream = nullptr;
    std::uint32_t FLimit = 1;
    TPrecision FPrecision = TPrecision::Extended;
    std::size_t FCandidates = 0;
    std::vector<TPart> FParts;
    std::size_t FBlockPositions = DefaultBlockPositions;
    TBuffer FTailBuffer;          // the words beyond the parts, drawn by Link
    std::vector<TSurvivor> FTail; // and the survivors among them (room reserved for every candidate)
    std::size_t FSurvivors = 0;
    std::uint64_t FEnd = 0;
};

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
