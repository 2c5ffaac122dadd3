#pragma once

// The pieces the fast sampling batches are built from, shared by the single-thread batch and the pooled one.
// Internal to the renderer library.

#include "batch.h"
#include "batch_fast.h"
#include "cell_mapping.h"
#include "count_map.h"
#include "orbit_double.h"
#include "random.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace solvane::batch_parts {

// ---------------------------------------------------------------------------------------------------------
// The orbit step.
//
// IterateSequence carries X, Y, XX = X * X and YY = Y * Y from one step to the next, but the next step only
// uses XX - YY and X * Y. This path carries exactly those two values, computed with the same operations in
// the same order, so every point and every escape test is bit for bit the reference's:
//   NewX = (XX - YY) + Cr,  NewY = (XY + XY) + Ci,  escape when NewY^2 + NewX^2 > 8.
// At z = 0 both carried values are +0, which is what the reference's first step computes from its zeros.
// Two carried values per orbit instead of four leave room on the eight-register x87 stack for two orbits
// at once.
// ---------------------------------------------------------------------------------------------------------
struct TOrbitState {
    long double Diff = 0;  // XX - YY of the current point
    long double Twice = 0; // XY + XY of the current point
};

// The bailout in the type the reference compares in.
constexpr long double Bailout = BatchBailout;

// Runs one step from State: NewX, NewY receive the new point; returns true when it escapes. The order of the
// operations keeps few values alive at once (XY + XY is formed first, XX and YY are used up by the escape
// test and the new XX - YY), so that two orbits fit on the x87 stack without spilling; independent operations
// in a different order give the same values.
inline bool OrbitStep(TOrbitState& State, const double& Cr, const double& Ci, long double& NewX,
                      long double& NewY) noexcept {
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

// ---------------------------------------------------------------------------------------------------------
// Exact cycle detection.
//
// The step is a fixed function of the carried state (XX - YY, XY + XY): when the state after a step equals
// the state after an earlier step, the orbit repeats the stretch between them forever, and none of those
// points escaped, so the orbit never escapes. Comparing with == is exact: equal long doubles have equal bits
// except for +0 and -0, and a zero's sign only ever reaches the signs of later zeros, never a square or the
// escape test. States are finite, so NaN cannot occur.
//
// The orbit remembers one checkpoint state and compares every later state with it. The checkpoint moves
// forward at growing distances (an eighth of the steps run so far, at least MinWindow), so a cycle of period
// p that starts after m steps is found within about 1.125 m + p steps once the window is at least p long.
// Loading an 80-bit value from memory at every step would cost as much as the step itself, so the comparison
// goes through a filter first: the state's XX - YY rounded to double, compared as a 64-bit word with the
// checkpoint's. Bit-identical states give equal words; only when the words match are the full states
// compared. (A state equal to the checkpoint only up to the sign of a zero may be passed over; that can only
// delay the detection, never claim a cycle that is not there.)
// ---------------------------------------------------------------------------------------------------------
constexpr std::int32_t MinWindow = 64;

inline std::int32_t NextCheckpoint(std::int32_t Index, std::int32_t Limit) noexcept {
    return Index + std::min(Limit - Index, std::max(MinWindow, Index / 8));
}

inline std::uint64_t FilterWord(const TOrbitState& State) noexcept {
    return std::bit_cast<std::uint64_t>(static_cast<double>(State.Diff));
}

// A NaN's bit pattern: the filter word of a finite state never equals it.
constexpr std::uint64_t NoCheckpointWord = 0x7FF8000000000001u;

// Names c's coordinate as changed in memory, so that the compiler reads it again at its next use instead of
// keeping it on the x87 stack. The step then adds the double straight from memory (exact, as the reference's
// conversion to extended precision), which leaves the eight stack registers to the orbit states, and no
// 80-bit copy is ever written and read back (a store the processor cannot forward to the load).
inline void RereadFromMemory(double& Coordinate) noexcept {
    asm("" : "+m"(Coordinate));
}

// One orbit being run through the orbit pass.
class TOrbitLane {
public:
    void Start(TOrbitCandidate& Candidate) noexcept {
        FCandidate = &Candidate;
        FState = TOrbitState{};
        FIndex = 0;
        FLimit = std::max(Candidate.Limit, 1);
        FSavedWord = NoCheckpointWord;
        FEvent = NextCheckpoint(0, FLimit);
    }

    // Runs one step; returns true when the orbit has ended (the candidate then holds its result).
    bool Advance() noexcept {
        RereadFromMemory(FCandidate->Re);
        RereadFromMemory(FCandidate->Im);
        long double NewX, NewY;
        if (OrbitStep(FState, FCandidate->Re, FCandidate->Im, NewX, NewY)) [[unlikely]]
            return Finish(FIndex, FIndex + 1);
        ++FIndex;
        if (FilterWord(FState) == FSavedWord) [[unlikely]] {
            if (FState.Diff == FSaved.Diff && FState.Twice == FSaved.Twice) return Finish(NoEscape, FIndex);
        }
        if (FIndex == FEvent) [[unlikely]]
            return Checkpoint();
        return false;
    }

private:
    bool Finish(std::int32_t Escape, std::int32_t Steps) noexcept {
        FCandidate->Escape = Escape;
        FCandidate->Steps = Steps;
        return true;
    }

    // At the limit the orbit ends without escaping; otherwise the checkpoint moves to this state.
    bool Checkpoint() noexcept {
        if (FIndex == FLimit) return Finish(NoEscape, FIndex);
        FSaved = FState;
        FSavedWord = FilterWord(FState);
        FEvent = NextCheckpoint(FIndex, FLimit);
        return false;
    }

    TOrbitState FState;
    TOrbitState FSaved;
    std::uint64_t FSavedWord = NoCheckpointWord;
    std::int32_t FIndex = 0; // index of the next point
    std::int32_t FLimit = 1; // steps to run at most
    std::int32_t FEvent = 1; // index at which the next checkpoint or the limit comes
    TOrbitCandidate* FCandidate = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Plotting.
// ---------------------------------------------------------------------------------------------------------

// A point of an orbit that escaped at step 1 or 2, noted while drawing: the point rounded to double and the
// channels it counts in besides blue (bit 0 red, bit 1 green).
struct TEarlyPoint {
    double Re;
    double Im;
    std::size_t Channels;
};

// The channel bits of point I of an orbit that escaped at E: blue for all, green below the green threshold,
// red below both thresholds.
constexpr std::size_t ChannelBits(std::int32_t MaxIterations, std::uint32_t I, std::int32_t Escape) noexcept {
    const std::uint32_t GreenEnd =
        std::min(static_cast<std::uint32_t>(Escape), GreenThreshold(MaxIterations));
    const std::uint32_t RedEnd = std::min(GreenEnd, RedThreshold(MaxIterations, Escape));
    return std::size_t{I < GreenEnd} << 1u | std::size_t{I < RedEnd};
}

// Counts orbit points into the map. A point's cell comes from the mapping (for the window's framing, the
// reference's formulas W * 0.3 * (Re + 0.5) + W * 0.5 and H * 0.3 * Im + H * 0.5 evaluated left to right,
// with the products of map size and constant computed once). Points are rounded to double first, as the
// reference stores them in its orbit buffer.
//
// Where a point lands and which channels it counts in are random from point to point, so nothing branches on
// them: the points on the map are packed into a short list (cell index and channel bits, appended without a
// branch), and the list is counted into the map in a separate loop that only adds. With Shared, several
// plotters count into one map at once: every counter is then increased by an atomic add, so each increment
// reaches the map exactly once whatever the order (the sums are the same modulo 2^32).
//
// The last points are counted by a final Flush, which the owner calls: with SendTo the lists may have to
// grow, and a std::bad_alloc from there must reach the caller, which it could not from a destructor.
template <bool Shared> class TPlotter {
public:
    TPlotter(TRGBCardinalMap& CountMap, const TCellMapping& Mapping, std::int32_t MaxIterations) noexcept
        : FBits(CountMap.Bits()), FW(CountMap.Width()), FH(CountMap.Height()), FMaxIterations(MaxIterations),
          FMapping(Mapping) {}
    TPlotter(const TPlotter&) = delete;
    TPlotter& operator=(const TPlotter&) = delete;

    // Replays the orbit of a candidate that escaped at E >= 1 and counts its points 0 .. E-1: all in blue,
    // those below the green threshold in green, those below both thresholds in red.
    void PlotOrbit(double Re, double Im, std::int32_t Escape) {
        const auto End = static_cast<std::uint32_t>(Escape);
        const std::uint32_t GreenEnd = std::min(End, GreenThreshold(FMaxIterations));
        const std::uint32_t RedEnd = std::min(GreenEnd, RedThreshold(FMaxIterations, Escape));
        TOrbitState State;
        for (std::uint32_t I = 0; I < End; ++I) {
            long double NewX, NewY;
            OrbitStep(State, Re, Im, NewX, NewY);
            std::size_t Index;
            const bool OnMap = CellOf(NewX, NewY, Index);
            FPending[FCount] = Index << 2u | std::size_t{I < GreenEnd} << 1u | std::size_t{I < RedEnd};
            FCount += OnMap;
            if (FCount == PendingSize) [[unlikely]]
                Flush();
        }
    }

    // The same for an orbit decided in IEEE double: replays it with the double step (explicit multiplies and
    // adds, as the double orbit pass) and places its points with the double cell coordinates.
    void PlotOrbitDouble(double Re, double Im, std::int32_t Escape, const TDoubleCellMapping& Mapping) {
        const auto End = static_cast<std::uint32_t>(Escape);
        const std::uint32_t GreenEnd = std::min(End, GreenThreshold(FMaxIterations));
        const std::uint32_t RedEnd = std::min(GreenEnd, RedThreshold(FMaxIterations, Escape));
        double Diff = 0, Twice = 0;
        for (std::uint32_t I = 0; I < End; ++I) {
            const double NewX = Diff + Re;
            const double NewY = Twice + Im;
            const double XY = NewX * NewY;
            Twice = XY + XY;
            Diff = NewX * NewX - NewY * NewY;
            const std::int64_t X = CellXDouble(Mapping, NewX);
            const std::int64_t Y = CellYDouble(Mapping, NewY);
            const bool OnMap = (static_cast<std::uint64_t>(X) < static_cast<std::uint64_t>(FW)) &
                               (static_cast<std::uint64_t>(Y) < static_cast<std::uint64_t>(FH));
            FPending[FCount] = (static_cast<std::size_t>(X) + static_cast<std::size_t>(Y) * std::size_t(FW))
                                   << 2u |
                               std::size_t{I < GreenEnd} << 1u | std::size_t{I < RedEnd};
            FCount += OnMap;
            if (FCount == PendingSize) [[unlikely]]
                Flush();
        }
    }

    // Counts one orbit point already rounded to double, in blue and in the channels named by its bits.
    void PlotPoint(const TEarlyPoint& Point) {
        std::size_t Index;
        const bool OnMap = CellOf(Point.Re, Point.Im, Index);
        FPending[FCount] = Index << 2u | Point.Channels;
        FCount += OnMap;
        if (FCount == PendingSize) [[unlikely]]
            Flush();
    }

    // Sends the points to lists instead of the map: a point of cell index I goes to Buckets[I / BandCells].
    // Several plotters can then fill lists of their own at once, and each band of the map be counted by one
    // thread afterwards (CountEntries), with plain adds.
    void SendTo(std::vector<std::size_t>* Buckets, std::size_t BandCells) noexcept {
        FBuckets = Buckets;
        FBandCells = BandCells;
    }

    // Counts the listed points into the map, or sends them to the lists; only the lists allocate (a
    // std::bad_alloc then leaves some of the points in the lists and the rest listed here).
    void Flush() {
        if (FBuckets) {
            for (std::size_t K = 0; K < FCount; ++K)
                FBuckets[(FPending[K] >> 2u) / FBandCells].push_back(FPending[K]);
            FCount = 0;
            return;
        }
        if constexpr (!Shared) {
            CountEntries(FBits, FPending, FCount);
            FCount = 0;
            return;
        }
        for (std::size_t K = 0; K < FCount; ++K) {
            // A large map does not fit in the cache; asking for the cells a few entries ahead lets their
            // loads overlap.
            if (K + PrefetchDistance < FCount)
                __builtin_prefetch(&FBits[FPending[K + PrefetchDistance] >> 2u], 1);
            const std::size_t Entry = FPending[K];
            TRGBCardinal& Cell = FBits[Entry >> 2u];
            // Red and green are counted only where they change: a locked add costs more than the branch.
            if (Entry & 1u) std::atomic_ref<std::uint32_t>(Cell.R).fetch_add(1, std::memory_order_relaxed);
            if (Entry & 2u) std::atomic_ref<std::uint32_t>(Cell.G).fetch_add(1, std::memory_order_relaxed);
            std::atomic_ref<std::uint32_t>(Cell.B).fetch_add(1, std::memory_order_relaxed);
        }
        FCount = 0;
    }

    // Counts Count listed points (cell index and channel bits) into the cells at Bits, with plain adds.
    static void CountEntries(TRGBCardinal* Bits, const std::size_t* Entries, std::size_t Count) noexcept {
        for (std::size_t K = 0; K < Count; ++K) {
            // A large map does not fit in the cache; asking for the cells a few entries ahead lets their
            // loads overlap.
            if (K + PrefetchDistance < Count)
                __builtin_prefetch(&Bits[Entries[K + PrefetchDistance] >> 2u], 1);
            const std::size_t Entry = Entries[K];
            TRGBCardinal& Cell = Bits[Entry >> 2u];
            Cell.R += static_cast<std::uint32_t>(Entry & 1u);
            Cell.G += static_cast<std::uint32_t>(Entry >> 1u & 1u);
            Cell.B += 1;
        }
    }

private:
    static constexpr std::size_t PendingSize = 4096;
    // Above the coordinates of any point that has not escaped (|z|^2 <= 8), with room for rounding.
    static constexpr long double PlottedPointBound = 4;
    static constexpr std::size_t PrefetchDistance = 16;

    // The cell index of a point, and whether the point lies on the map at all (the index is meaningless
    // then). The coordinates are compared as 64-bit numbers: far points stay far (NearestCell). Plotted
    // points never escaped, so |Re|, |Im| <= sqrt(8) < 3; for the framings that keep such points within the
    // clamp (the window's, and any reasonable poster's) the clamp is left out, which saves about 5% of a
    // batch at low limits.
    bool CellOf(long double X, long double Y, std::size_t& Index) const noexcept {
        const auto Re = static_cast<double>(X);
        const auto Im = static_cast<double>(Y);
        const long double VX =
            FMapping.ScaleX * (static_cast<long double>(Re) + FMapping.ShiftRe) + FMapping.OffsetX;
        const long double VY =
            FMapping.ScaleY * (static_cast<long double>(Im) + FMapping.ShiftIm) + FMapping.OffsetY;
        const std::int64_t CellX = FWithinClamp ? std::lrint(VX) : NearestCell(VX);
        const std::int64_t CellY = FWithinClamp ? std::lrint(VY) : NearestCell(VY);
        Index = static_cast<std::size_t>(CellX) + static_cast<std::size_t>(CellY) * std::size_t(FW);
        // As unsigned numbers, negative coordinates are above any size.
        return (static_cast<std::uint64_t>(CellX) < static_cast<std::uint64_t>(FW)) &
               (static_cast<std::uint64_t>(CellY) < static_cast<std::uint64_t>(FH));
    }

    TRGBCardinal* FBits;
    std::int32_t FW;
    std::int32_t FH;
    std::int32_t FMaxIterations;
    TCellMapping FMapping;
    bool FWithinClamp = StaysWithinClamp(FMapping, PlottedPointBound);
    std::size_t FCount = 0;
    std::vector<std::size_t>* FBuckets = nullptr;
    std::size_t FBandCells = 1;
    std::size_t FPending[PendingSize];
};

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

// Draws Candidates candidates in the reference's order (r1, r2 per candidate, a limit for each survivor of
// the rejection tests) and keeps the survivors. Only integer and double arithmetic: the generator's chain of
// states is the critical path here, and the x87 work of the next loop does not hold it up.
//
// With InDouble the rejection tests are made in IEEE double instead (the box in front of them has a margin
// far above the rounding errors of either arithmetic).
template <class TDraws, bool InDouble = false>
std::size_t DrawSurvivors(TDraws& Random, std::int32_t MaxIterations, std::int32_t Candidates,
                          TSurvivor* Survivors) {
    std::size_t Count = 0;
    for (std::int32_t N = 0; N < Candidates; ++N) {
        TComplex64 C;
        C.Re = Random.NextCoordinate();
        C.Im = Random.NextCoordinate();
        if (!SurelyOutsideDiscAndCardioid(C) &&
            (InDouble ? InPeriod2DiscOrCardioidDouble(C) : InPeriod2DiscOrCardioid(C)))
            continue;
        const auto Limit =
            static_cast<std::int32_t>(Random.NextBelow(static_cast<std::uint32_t>(MaxIterations)));
        Survivors[Count++] = {C.Re, C.Im, Limit};
    }
    return Count;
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
    const std::size_t Point0Of2 = ChannelBits(MaxIterations, 0, 2);
    const std::size_t Point1Of2 = ChannelBits(MaxIterations, 1, 2);
    std::int64_t Escapes = 0, Steps = 0;
    std::size_t Open = 0, Early = 0;
    for (const TSurvivor& C : Survivors) {
        // Steps 0, 1 and 2, all computed; a step counts only where the reference runs it. The outcomes are
        // combined as 0/1 integers, hidden from the optimizer so that it does not turn them back into
        // branches.
        TOrbitState State;
        long double X0, Y0, X1, Y1, X2, Y2;
        const std::uint32_t Escape0 = Opaque(OrbitStep(State, C.Re, C.Im, X0, Y0));
        const std::uint32_t Escape1 = Opaque(OrbitStep(State, C.Re, C.Im, X1, Y1));
        const std::uint32_t Escape2 = Opaque(OrbitStep(State, C.Re, C.Im, X2, Y2));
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

} // namespace solvane::batch_parts
