// The vectorised double-precision orbit pass (RunOrbitsDouble). Highway compiles this file once for every
// instruction set it targets (foreach_target.h includes it again for each); the part under HWY_ONCE, the
// dispatch, is compiled once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/arithmetic/double/orbit_double_simd.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/simd_compress-inl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace solvane {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using TD = hn::ScalableTag<double>;
using TV = hn::Vec<TD>;
using TM = hn::Mask<TD>;

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------------
// The pass in two parts.
//
// Most orbits end within a few dozen steps, and before the first checkpoint (64 steps) there is nothing to
// compare for cycles. The opening runs every candidate through those steps in rounds over a chunk of
// candidates stored in columns: each round runs a stretch of steps for groups of lanes side by side, notes
// where each lane escaped, and then moves the orbits still open to the front. A lane that ends early idles
// until the end of its group's stretch; the stretches are short where most orbits end.
//
// The orbits still open after 64 steps (a few percent, but most of the steps) go to the long run: a fixed
// set of lanes, each holding one orbit, runs in beats of DoubleCheckpointGrain steps. Every step tests each
// lane for an escape and for a possible cycle (XX - YY equal to the checkpoint's), but only marks it; at the
// end of a beat, the few marked lanes are replayed one by one from the beat's start, exactly as the
// reference runs them, lanes that passed their limit unmarked end at it, and a lane whose orbit ended takes
// the next open orbit. Checkpoints fall on the ends of beats, where they move for all lanes at once.
//
// Each step is the sequence of IEEE operations of the reference, so every lane computes the reference's
// values; steps a lane runs after its orbit ended are discarded.
// ---------------------------------------------------------------------------------------------------------

// Independent orbits advanced together: the step is a chain of dependent operations, and several vectors
// in flight keep the arithmetic units busy while each waits for its previous result.
constexpr std::size_t GroupVectors = 4;

// One step on one vector of lanes; returns the lanes that escape. DoubleStep's operations in its order, each
// lane computing what DoubleStep computes for it (on the portable scalar target a vector is one lane).
HWY_INLINE TM Step(TD D, const TV Cr, const TV Ci, TV& Diff, TV& Twice) {
    const TV NewX = hn::Add(Diff, Cr);
    const TV NewY = hn::Add(Twice, Ci);
    const TV XY = hn::Mul(NewX, NewY);
    Twice = hn::Add(XY, XY);
    const TV XX = hn::Mul(NewX, NewX);
    const TV YY = hn::Mul(NewY, NewY);
    const TM Escapes = hn::Gt(hn::Add(YY, XX), hn::Set(D, OrbitBailout));
    Diff = hn::Sub(XX, YY);
    return Escapes;
}

// ---------------------------------------------------------------------------------------------------------
// The opening.
// ---------------------------------------------------------------------------------------------------------

// Moving the lanes of a mask to the front of a vector (in order), applied to every column.
using simd_compress::TCompressor;
using simd_compress::VectorLanes;

constexpr std::size_t RoundUp(std::size_t Value, std::size_t Multiple) {
    return (Value + Multiple - 1) / Multiple * Multiple;
}

// Candidates taken into the opening at a time (a multiple of every group's lane count).
constexpr std::size_t ChunkSize = 1024;

// The stretches of the opening's rounds: steps 0..7, 8..15, 16..31 and 32..63.
constexpr double RoundEnds[] = {8, 16, 32, DoubleFirstCheckpoint};

// The candidates in the opening, in columns.
struct TOpening {
    alignas(64) double Re[ChunkSize];
    alignas(64) double Im[ChunkSize];
    alignas(64) double Diff[ChunkSize];
    alignas(64) double Twice[ChunkSize];
    alignas(64) double Limit[ChunkSize]; // max(Limit, 1)
    alignas(64) double Id[ChunkSize];    // the candidate's position in the caller's list
    // After a round, the orbits that ended: candidate positions and results.
    alignas(64) double EndedId[ChunkSize];
    alignas(64) double EndedEscape[ChunkSize];
    alignas(64) double EndedSteps[ChunkSize];
};

// An orbit still open after the opening: its state after 64 steps.
struct TOpenOrbit {
    double Re, Im, Diff, Twice, Limit, Id;
};

// Runs steps From .. To-1 of the first Size entries, group by group (a group stops early when all its lanes
// escaped, and does not run past its largest limit). Then gives the candidates whose orbits ended their
// results, and moves the open ones (neither escaped nor at their limit) to the front, in order. Returns how
// many are open.
std::size_t RunRound(TOpening& O, std::size_t Size, double From, double To, TOrbitCandidate* Candidates) {
    const TD D;
    const std::size_t N = hn::Lanes(D);
    const std::size_t Group = GroupVectors * N;
    const TV One = hn::Set(D, 1.0);
    const TV Start = hn::Set(D, From);
    const TV End = hn::Set(D, To);
    const TV NoEscapeValue = hn::Set(D, NoEscape);
    std::size_t Open = 0, EndedCount = 0;
    for (std::size_t First = 0; First < Size; First += Group) {
        TV Cr[GroupVectors], Ci[GroupVectors], Diff[GroupVectors], Twice[GroupVectors], Count[GroupVectors];
        TM Alive[GroupVectors];
        TV MaxLimit = hn::Zero(D);
        for (std::size_t U = 0; U < GroupVectors; ++U) {
            const std::size_t At = First + U * N;
            Cr[U] = hn::Load(D, O.Re + At);
            Ci[U] = hn::Load(D, O.Im + At);
            Diff[U] = From == 0 ? hn::Zero(D) : hn::Load(D, O.Diff + At);
            Twice[U] = From == 0 ? hn::Zero(D) : hn::Load(D, O.Twice + At);
            Count[U] = hn::Zero(D);
            Alive[U] = hn::Not(hn::FirstN(D, 0));
            MaxLimit = hn::Max(MaxLimit, hn::Load(D, O.Limit + At));
        }
        const double Steps = std::min(To, hn::GetLane(hn::MaxOfLanes(D, MaxLimit))) - From;
        for (std::int32_t S = 0; S < Steps; ++S) {
            TM AnyAlive = hn::FirstN(D, 0);
            for (std::size_t U = 0; U < GroupVectors; ++U) {
                Alive[U] = hn::AndNot(Step(D, Cr[U], Ci[U], Diff[U], Twice[U]), Alive[U]);
                // Count[U] ends as the number of steps before the first escape.
                Count[U] = hn::IfThenElse(Alive[U], hn::Add(Count[U], One), Count[U]);
                AnyAlive = hn::Or(AnyAlive, Alive[U]);
            }
            if (hn::AllFalse(D, AnyAlive)) break;
        }

        for (std::size_t U = 0; U < GroupVectors; ++U) {
            const std::size_t At = First + U * N;
            const TV Limit = hn::Load(D, O.Limit + At);
            const TV Id = hn::Load(D, O.Id + At);
            const TV EscapeAt = hn::Add(Start, Count[U]);
            const TM Escaped = hn::AndNot(Alive[U], hn::Lt(EscapeAt, Limit));
            const TM Kept = hn::AndNot(Escaped, hn::Gt(Limit, End));

            // The results of the orbits that ended are listed, and given to their candidates below.
            const TM Ended = hn::Not(Kept);
            const TCompressor EndedFirst(D, Ended);
            hn::StoreU(EndedFirst(Id), D, O.EndedId + EndedCount);
            hn::StoreU(EndedFirst(hn::IfThenElse(Escaped, EscapeAt, NoEscapeValue)), D,
                       O.EndedEscape + EndedCount);
            hn::StoreU(EndedFirst(hn::IfThenElse(Escaped, hn::Add(EscapeAt, One), Limit)), D,
                       O.EndedSteps + EndedCount);
            EndedCount += hn::CountTrue(D, Ended);

            // The open entries move down (never past the ones still to be read: the whole group is loaded).
            const TCompressor KeptFirst(D, Kept);
            hn::StoreU(KeptFirst(Cr[U]), D, O.Re + Open);
            hn::StoreU(KeptFirst(Ci[U]), D, O.Im + Open);
            hn::StoreU(KeptFirst(Diff[U]), D, O.Diff + Open);
            hn::StoreU(KeptFirst(Twice[U]), D, O.Twice + Open);
            hn::StoreU(KeptFirst(Limit), D, O.Limit + Open);
            hn::StoreU(KeptFirst(Id), D, O.Id + Open);
            Open += hn::CountTrue(D, Kept);
        }
    }
    // Padding entries end at once (their limit is 0) but belong to no candidate; they come last.
    EndedCount -= RoundUp(Size, Group) - Size;
    for (std::size_t I = 0; I < EndedCount; ++I) {
        TOrbitCandidate& Candidate = Candidates[static_cast<std::size_t>(O.EndedId[I])];
        Candidate.Escape = static_cast<std::int32_t>(O.EndedEscape[I]);
        Candidate.Steps = static_cast<std::int32_t>(O.EndedSteps[I]);
    }
    return Open;
}

// Fills the entries from Size up to the next whole group with orbits that never escape (c = 0) and have no
// limit, so that whole groups can be loaded; their results are never read.
void PadToGroup(TOpening& O, std::size_t Size) {
    const TD D;
    const std::size_t Group = GroupVectors * hn::Lanes(D);
    for (std::size_t I = Size; I % Group != 0; ++I) {
        O.Re[I] = O.Im[I] = O.Diff[I] = O.Twice[I] = 0;
        O.Limit[I] = 0;
        O.Id[I] = 0;
    }
}

// Runs the opening for Count candidates from First and appends the orbits still open to Open.
void RunOpening(TOpening& O, TOrbitCandidate* Candidates, std::size_t First, std::size_t Count,
                std::vector<TOpenOrbit>& Open) {
    for (std::size_t I = 0; I < Count; ++I) {
        const TOrbitCandidate& Candidate = Candidates[First + I];
        O.Re[I] = Candidate.Re;
        O.Im[I] = Candidate.Im;
        O.Limit[I] = std::max(Candidate.Limit, 1);
        O.Id[I] = static_cast<double>(First + I);
    }
    std::size_t Size = Count;
    double From = 0;
    for (const double To : RoundEnds) {
        if (Size == 0) return;
        PadToGroup(O, Size);
        Size = RunRound(O, Size, From, To, Candidates);
        From = To;
    }
    for (std::size_t I = 0; I < Size; ++I)
        Open.push_back({O.Re[I], O.Im[I], O.Diff[I], O.Twice[I], O.Limit[I], O.Id[I]});
}

// ---------------------------------------------------------------------------------------------------------
// The long run.
// ---------------------------------------------------------------------------------------------------------

// Room for the lanes of the widest group.
constexpr std::size_t MaxLanes = 64;

// The orbits in the lanes, in columns. An idle lane runs c = 0 from 0 with no checkpoint and no limit: it
// never escapes, never matches and never ends.
struct TLanes {
    alignas(64) double Cr[MaxLanes];
    alignas(64) double Ci[MaxLanes];
    alignas(64) double Diff[MaxLanes];
    alignas(64) double Twice[MaxLanes];
    alignas(64) double SavedDiff[MaxLanes];
    alignas(64) double SavedTwice[MaxLanes];
    alignas(64) double Index[MaxLanes];      // the steps run
    alignas(64) double Checkpoint[MaxLanes]; // the index of the next checkpoint
    alignas(64) double Limit[MaxLanes];
    std::size_t Id[MaxLanes];
    bool Busy[MaxLanes];

    void Start(std::size_t Lane, const TOpenOrbit& Orbit) noexcept {
        Cr[Lane] = Orbit.Re;
        Ci[Lane] = Orbit.Im;
        Diff[Lane] = SavedDiff[Lane] = Orbit.Diff;
        Twice[Lane] = SavedTwice[Lane] = Orbit.Twice;
        Index[Lane] = DoubleFirstCheckpoint;
        Checkpoint[Lane] = static_cast<double>(NextDoubleCheckpoint(DoubleFirstCheckpoint));
        Limit[Lane] = Orbit.Limit;
        Id[Lane] = static_cast<std::size_t>(Orbit.Id);
        Busy[Lane] = true;
    }

    void Idle(std::size_t Lane) noexcept {
        Cr[Lane] = Ci[Lane] = Diff[Lane] = Twice[Lane] = 0;
        SavedDiff[Lane] = SavedTwice[Lane] = NaN;
        Index[Lane] = 0;
        Checkpoint[Lane] = Limit[Lane] = Infinity;
        Id[Lane] = 0;
        Busy[Lane] = false;
    }

    void Move(std::size_t From, std::size_t To) noexcept {
        Cr[To] = Cr[From];
        Ci[To] = Ci[From];
        Diff[To] = Diff[From];
        Twice[To] = Twice[From];
        SavedDiff[To] = SavedDiff[From];
        SavedTwice[To] = SavedTwice[From];
        Index[To] = Index[From];
        Checkpoint[To] = Checkpoint[From];
        Limit[To] = Limit[From];
        Id[To] = Id[From];
        Busy[To] = Busy[From];
    }
};

// Replays the beat of a marked lane from its start, as the reference runs it; returns true when the orbit
// ended (its candidate then holds the result).
bool ReplayBeat(const TLanes& L, std::size_t Lane, TOrbitCandidate* Candidates) {
    const double Cr = L.Cr[Lane];
    const double Ci = L.Ci[Lane];
    TDoubleState State{L.Diff[Lane], L.Twice[Lane]};
    const auto Start = static_cast<std::int32_t>(L.Index[Lane]);
    const auto Limit = static_cast<std::int32_t>(L.Limit[Lane]);
    TOrbitCandidate& Candidate = Candidates[L.Id[Lane]];
    for (std::int32_t Index = Start; Index < Start + DoubleCheckpointGrain;) {
        double NewX, NewY;
        if (DoubleStep(State, Cr, Ci, NewX, NewY)) {
            Candidate.Escape = Index;
            Candidate.Steps = Index + 1;
            return true;
        }
        ++Index;
        if ((State.Diff == L.SavedDiff[Lane] && State.Twice == L.SavedTwice[Lane]) || Index == Limit) {
            Candidate.Escape = NoEscape;
            Candidate.Steps = Index;
            return true;
        }
    }
    return false;
}

// Runs beats on the first Vectors vectors of lanes until the open orbits are all taken and at most Keep
// lanes are busy. Next is the next open orbit to take; Busy counts the busy lanes.
template <std::size_t Vectors>
void RunBeats(TLanes& L, const std::vector<TOpenOrbit>& Open, std::size_t& Next, std::size_t& Busy,
              std::size_t Keep, TOrbitCandidate* Candidates) {
    const TD D;
    const std::size_t N = hn::Lanes(D);
    const TV Grain = hn::Set(D, DoubleCheckpointGrain);
    const TV MinWindow = hn::Set(D, DoubleFirstCheckpoint);
    const TV PerWindowGrain = hn::Set(D, 1.0 / (8 * DoubleCheckpointGrain));
    while (Next < Open.size() || Busy > Keep) {
        TV Cr[Vectors], Ci[Vectors], Diff[Vectors], Twice[Vectors], SavedDiff[Vectors];
        TM Marked[Vectors];
        for (std::size_t U = 0; U < Vectors; ++U) {
            const std::size_t At = U * N;
            Cr[U] = hn::Load(D, L.Cr + At);
            Ci[U] = hn::Load(D, L.Ci + At);
            Diff[U] = hn::Load(D, L.Diff + At);
            Twice[U] = hn::Load(D, L.Twice + At);
            SavedDiff[U] = hn::Load(D, L.SavedDiff + At);
            Marked[U] = hn::FirstN(D, 0);
        }
        // A beat as straight-line code: the processor then overlaps the end of one step's chains with the
        // next without a loop branch between them (about 8% faster here on long orbits).
#pragma GCC unroll 8
        for (std::int32_t S = 0; S < DoubleCheckpointGrain; ++S) {
            for (std::size_t U = 0; U < Vectors; ++U) {
                const TM Escapes = Step(D, Cr[U], Ci[U], Diff[U], Twice[U]);
                Marked[U] = hn::Or(Marked[U], hn::Or(Escapes, hn::Eq(Diff[U], SavedDiff[U])));
            }
        }

        // Lanes whose orbit may have ended: marked, or at their limit.
        TV IndexEnd[Vectors];
        TM AtLimit[Vectors];
        TM Attention = hn::FirstN(D, 0);
        for (std::size_t U = 0; U < Vectors; ++U) {
            IndexEnd[U] = hn::Add(hn::Load(D, L.Index + U * N), Grain);
            AtLimit[U] = hn::Ge(IndexEnd[U], hn::Load(D, L.Limit + U * N));
            Attention = hn::Or(Attention, hn::Or(Marked[U], AtLimit[U]));
        }
        // A marked lane is replayed (from the lanes as they were at the beat's start); a lane that only
        // reached its limit ran into it without escaping or repeating.
        std::size_t Ended[MaxLanes];
        std::size_t EndedCount = 0;
        if (!hn::AllFalse(D, Attention)) [[unlikely]] {
            for (std::size_t U = 0; U < Vectors; ++U) {
                std::uint8_t MarkedBits[8] = {}, AtLimitBits[8] = {};
                hn::StoreMaskBits(D, Marked[U], MarkedBits);
                hn::StoreMaskBits(D, AtLimit[U], AtLimitBits);
                for (std::size_t K = 0; K < N; ++K) {
                    const std::size_t Lane = U * N + K;
                    if ((MarkedBits[0] >> K & 1) != 0) {
                        if (ReplayBeat(L, Lane, Candidates)) Ended[EndedCount++] = Lane;
                    } else if ((AtLimitBits[0] >> K & 1) != 0) {
                        TOrbitCandidate& Candidate = Candidates[L.Id[Lane]];
                        Candidate.Escape = NoEscape;
                        Candidate.Steps = static_cast<std::int32_t>(L.Limit[Lane]);
                        Ended[EndedCount++] = Lane;
                    }
                }
            }
        }

        // The state after the beat, and the checkpoints of the lanes that reached one.
        for (std::size_t U = 0; U < Vectors; ++U) {
            const std::size_t At = U * N;
            hn::Store(Diff[U], D, L.Diff + At);
            hn::Store(Twice[U], D, L.Twice + At);
            hn::Store(IndexEnd[U], D, L.Index + At);
            const TV Checkpoint = hn::Load(D, L.Checkpoint + At);
            const TM Reached = hn::Eq(IndexEnd[U], Checkpoint);
            hn::Store(hn::IfThenElse(Reached, Diff[U], SavedDiff[U]), D, L.SavedDiff + At);
            hn::Store(hn::IfThenElse(Reached, Twice[U], hn::Load(D, L.SavedTwice + At)), D,
                      L.SavedTwice + At);
            // The next checkpoint: Index + max(64, Index / 8 rounded down to a multiple of 8), all exact.
            const TV Window =
                hn::Max(MinWindow, hn::Mul(hn::Floor(hn::Mul(IndexEnd[U], PerWindowGrain)), Grain));
            hn::Store(hn::IfThenElse(Reached, hn::Add(IndexEnd[U], Window), Checkpoint), D,
                      L.Checkpoint + At);
        }

        for (std::size_t K = 0; K < EndedCount; ++K) {
            const std::size_t Lane = Ended[K];
            if (Next < Open.size()) {
                L.Start(Lane, Open[Next++]);
            } else {
                L.Idle(Lane);
                --Busy;
            }
        }
    }
}

// Moves the busy lanes to the front.
void Compact(TLanes& L, std::size_t Lanes) {
    std::size_t To = 0;
    for (std::size_t From = 0; From < Lanes; ++From) {
        if (!L.Busy[From]) continue;
        if (From != To) {
            L.Move(From, To);
            L.Idle(From);
        }
        ++To;
    }
}

void RunLong(TLanes& L, const std::vector<TOpenOrbit>& Open, TOrbitCandidate* Candidates) {
    const TD D;
    const std::size_t N = hn::Lanes(D);
    const std::size_t Lanes = GroupVectors * N;
    std::size_t Next = 0, Busy = 0;
    for (std::size_t Lane = 0; Lane < Lanes; ++Lane) {
        if (Next < Open.size()) {
            L.Start(Lane, Open[Next++]);
            ++Busy;
        } else {
            L.Idle(Lane);
        }
    }
    // When the open orbits run out, the lanes still busy move together into fewer vectors.
    RunBeats<GroupVectors>(L, Open, Next, Busy, GroupVectors / 2 * N, Candidates);
    Compact(L, Lanes);
    RunBeats<GroupVectors / 2>(L, Open, Next, Busy, N, Candidates);
    Compact(L, Lanes);
    RunBeats<1>(L, Open, Next, Busy, 0, Candidates);
}

// Orders the open orbits by their limits, largest first (roughly: by 64 ranges of limits, in their order
// within a range), so that the orbits that run last, in fewer lanes, are short ones.
void SortByLimit(const std::vector<TOpenOrbit>& Open, std::vector<TOpenOrbit>& Sorted) {
    constexpr std::size_t Ranges = 64;
    double MaxLimit = 0;
    for (const TOpenOrbit& Orbit : Open)
        MaxLimit = std::max(MaxLimit, Orbit.Limit);
    const double Scale = Ranges / (MaxLimit + 1);
    const auto RangeOf = [Scale](const TOpenOrbit& Orbit) {
        return Ranges - 1 - static_cast<std::size_t>(Orbit.Limit * Scale);
    };
    std::size_t Starts[Ranges + 1] = {};
    for (const TOpenOrbit& Orbit : Open)
        ++Starts[RangeOf(Orbit) + 1];
    for (std::size_t R = 0; R < Ranges; ++R)
        Starts[R + 1] += Starts[R];
    Sorted.resize(Open.size());
    for (const TOpenOrbit& Orbit : Open)
        Sorted[Starts[RangeOf(Orbit)]++] = Orbit;
}

// Scratch kept between calls, one per thread (allocated at the first call on the thread, so that threads that
// never run the pass do not carry it).
struct TScratch {
    TOpening Opening;
    TLanes Lanes;
    std::vector<TOpenOrbit> Open, Sorted;
};

} // namespace

void RunOrbitsDoubleKernel(TOrbitCandidate* Candidates, std::size_t Count) {
    static_assert(MaxLanes >= GroupVectors * VectorLanes);
    static_assert(ChunkSize % (GroupVectors * VectorLanes) == 0);
    thread_local std::unique_ptr<TScratch> Buffers;
    if (!Buffers) Buffers = std::make_unique<TScratch>();
    TScratch& Scratch = *Buffers;
    Scratch.Open.clear();
    for (std::size_t First = 0; First < Count; First += ChunkSize)
        RunOpening(Scratch.Opening, Candidates, First, std::min(ChunkSize, Count - First), Scratch.Open);
    // Longest limits first, so that the last orbits to run alone are short ones.
    SortByLimit(Scratch.Open, Scratch.Sorted);
    RunLong(Scratch.Lanes, Scratch.Sorted, Candidates);
}

} // namespace HWY_NAMESPACE
} // namespace solvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace solvane {

HWY_EXPORT(RunOrbitsDoubleKernel);

void RunOrbitsDouble(std::span<TOrbitCandidate> Candidates) {
    HWY_DYNAMIC_DISPATCH(RunOrbitsDoubleKernel)(Candidates.data(), Candidates.size());
}

// Highway's own list: the targets this file was compiled for that the processor runs, best first. Dispatch
// picks from the same list, so a target is never chosen that the tests cannot name.
std::vector<std::int64_t> OrbitDoubleTargets() {
    return hwy::SupportedAndGeneratedTargets();
}

const char* OrbitDoubleTargetName(std::int64_t Target) {
    return hwy::TargetName(Target);
}

// The kernel dispatch would choose if Target were the best the processor had: Highway's dispatch table entry,
// found by its own index rule on a private ChosenTarget (the global choice is left alone, so other threads
// dispatching meanwhile are not affected).
void RunOrbitsDoubleOn(std::int64_t Target, std::span<TOrbitCandidate> Candidates) {
    const std::vector<std::int64_t> Targets = OrbitDoubleTargets();
    if (std::find(Targets.begin(), Targets.end(), Target) == Targets.end())
        throw std::invalid_argument("the orbit pass is not available for this instruction set here");
    hwy::ChosenTarget Chosen;
    Chosen.Update(Target);
    HWY_DISPATCH_TABLE(RunOrbitsDoubleKernel)[Chosen.GetIndex()](Candidates.data(), Candidates.size());
}

} // namespace solvane
#endif // HWY_ONCE
