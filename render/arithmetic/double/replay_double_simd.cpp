// The vectorised double-precision replay of escaped orbits (ReplayOrbitsDouble). Highway compiles this file
// once for every instruction set it targets (foreach_target.h includes it again for each); the part under
// HWY_ONCE, the dispatch, is compiled once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/arithmetic/double/replay_double_simd.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "render/arithmetic/double/orbit_double.h"
#include "render/arithmetic/double/replay_double.h"
#include "render/arithmetic/simd_compress-inl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
using TDU = hn::RebindToUnsigned<TD>;
using simd_compress::TCompressor;

// ---------------------------------------------------------------------------------------------------------
// The replay in stretches.
//
// Most escaped orbits are short: at the limit 5000 more than half of them list one or two points, and the end
// of each orbit is a branch a one-orbit replay mispredicts. Here the orbits of a chunk, stored in columns,
// are replayed in stretches of steps, [0, 1), [1, 2), [2, 4), [4, 8) and so on: in each, groups of lanes run
// the stretch's steps side by side (a group stops at the end of its longest orbit), every lane placing its
// point and listing it if the lane's orbit reaches that step and the point lies on the map. After each
// stretch the orbits that go on past it move to the front, with their states. A lane whose orbit ended idles
// until its group's end; the stretches are short where most orbits end.
//
// Every value is the scalar code's: the step is DoubleStep's sequence of IEEE operations, the cell
// coordinates are CellXDouble's and CellYDouble's (the clamp by comparisons, then the nearest integer, ties
// to even, found by adding and subtracting 1.5 * 2^52, exact for the clamped values under the default
// rounding, as std::lrint rounds). The cell index and the entry are formed in double as well: for a point on
// the map they are integers below 2^53, exact, and read out of the mantissa by adding 2^52. Points off the
// map, and lanes past their orbit's end, are dropped from the list, whatever their values.
// ---------------------------------------------------------------------------------------------------------

// Independent orbits advanced together, in vectors: the step is a chain of dependent operations.
constexpr std::size_t GroupVectors = 4;

using TColumns = TReplayColumns;

// How far ahead the orbits are asked for, in orbits (a few cache lines).
constexpr std::size_t PrefetchAhead = 24;

// What every step uses, in vectors.
struct TConstants {
    TV CentreRe, CentreIm, ScaleX, ScaleY, OffsetX, OffsetY;
    TV Clamp, MinusClamp, RoundingShift, Width, Height, Zero;
    TV EntryScale, One, Two, Four, MantissaShift;
    hn::Vec<TDU> MantissaShiftBits;
    bool BlueBit;
};

// One step on one vector of lanes: DoubleStep's operations in its order (its escape test is not needed here).
HWY_INLINE void Step(const TV Cr, const TV Ci, TV& Diff, TV& Twice, TV& NewX, TV& NewY) {
    NewX = hn::Add(Diff, Cr);
    NewY = hn::Add(Twice, Ci);
    const TV XY = hn::Mul(NewX, NewY);
    Twice = hn::Add(XY, XY);
    const TV XX = hn::Mul(NewX, NewX);
    const TV YY = hn::Mul(NewY, NewY);
    Diff = hn::Sub(XX, YY);
}

// NearestCellDouble: the clamp (a NaN fails the first comparison and goes to -Clamp), then the nearest
// integer, ties to even.
HWY_INLINE TV NearestCell(const TConstants& K, TV V) {
    V = hn::IfThenElse(hn::Ge(V, K.MinusClamp), V, K.MinusClamp);
    V = hn::IfThenElse(hn::Le(V, K.Clamp), V, K.Clamp);
    return hn::Sub(hn::Add(V, K.RoundingShift), K.RoundingShift);
}

// Makes room in the list for Entries more.
HWY_INLINE void MakeRoom(const TEntrySink& Sink, std::size_t Entries) {
    if (*Sink.Count > Sink.Capacity - Entries) [[unlikely]]
        Sink.Empty(Sink.Owner);
}

// Runs the steps From .. To-1 of the Vectors vectors of orbits at At, listing their points.
template <std::size_t Vectors>
void RunGroup(TColumns& C, std::size_t At, double From, double To, const TConstants& K,
              const TEntrySink& Sink) {
    const TD D;
    const TDU DU;
    const std::size_t N = hn::Lanes(D);
    TV Cr[Vectors], Ci[Vectors], Diff[Vectors], Twice[Vectors], End[Vectors], Red[Vectors], Green[Vectors],
        Blue[Vectors];
    TV MaxEnd = K.Zero;
    for (std::size_t U = 0; U < Vectors; ++U) {
        const std::size_t I = At + U * N;
        Cr[U] = hn::Load(D, C.Re + I);
        Ci[U] = hn::Load(D, C.Im + I);
        Diff[U] = hn::Load(D, C.Diff + I);
        Twice[U] = hn::Load(D, C.Twice + I);
        End[U] = hn::Load(D, C.End + I);
        Red[U] = hn::Load(D, C.Red + I);
        Green[U] = hn::Load(D, C.Green + I);
        Blue[U] = hn::Load(D, C.Blue + I);
        MaxEnd = hn::Max(MaxEnd, End[U]);
    }
    const double Last = std::min(To, hn::GetLane(hn::MaxOfLanes(D, MaxEnd)));
    for (double S = From; S < Last; ++S) {
        MakeRoom(Sink, Vectors * N);
        const TV Index = hn::Set(D, S);
        for (std::size_t U = 0; U < Vectors; ++U) {
            TV NewX, NewY;
            Step(Cr[U], Ci[U], Diff[U], Twice[U], NewX, NewY);
            const TV X = NearestCell(K, hn::Add(hn::Mul(K.ScaleX, hn::Sub(NewX, K.CentreRe)), K.OffsetX));
            const TV Y = NearestCell(K, hn::Add(hn::Mul(K.ScaleY, hn::Sub(NewY, K.CentreIm)), K.OffsetY));
            const TM OnMap = hn::And(hn::And(hn::Ge(X, K.Zero), hn::Lt(X, K.Width)),
                                     hn::And(hn::Ge(Y, K.Zero), hn::Lt(Y, K.Height)));
            const TM Listed = hn::And(OnMap, hn::Lt(Index, End[U]));
            TV Bits = hn::Add(hn::IfThenElseZero(hn::Lt(Index, Red[U]), K.One),
                              hn::IfThenElseZero(hn::Lt(Index, Green[U]), K.Two));
            if (K.BlueBit) Bits = hn::Add(Bits, hn::IfThenElseZero(hn::Lt(Index, Blue[U]), K.Four));
            const TV Entry = hn::Add(hn::Mul(hn::Add(X, hn::Mul(Y, K.Width)), K.EntryScale), Bits);
            const TCompressor ListedFirst(D, Listed);
            const TV Shifted = ListedFirst(hn::Add(Entry, K.MantissaShift));
            std::size_t& Count = *Sink.Count;
            hn::StoreU(hn::Xor(hn::BitCast(DU, Shifted), K.MantissaShiftBits), DU,
                       reinterpret_cast<std::uint64_t*>(Sink.Entries + Count));
            Count += hn::CountTrue(D, Listed);
        }
    }
    for (std::size_t U = 0; U < Vectors; ++U) {
        hn::Store(Diff[U], D, C.Diff + At + U * N);
        hn::Store(Twice[U], D, C.Twice + At + U * N);
    }
}

// Replays the Size orbits in the columns to their ends, stretch by stretch.
void RunStretches(TColumns& C, std::size_t Size, const TConstants& K, const TEntrySink& Sink) {
    const TD D;
    const std::size_t N = hn::Lanes(D);
    const std::size_t Group = GroupVectors * N;
    for (double From = 0, To = 1; Size > 0; From = To, To *= 2) {
        // Padding up to a whole vector: orbits with nothing to list.
        for (std::size_t I = Size; I % N != 0; ++I)
            C.Re[I] = C.Im[I] = C.Diff[I] = C.Twice[I] = C.End[I] = C.Red[I] = C.Green[I] = C.Blue[I] = 0;
        std::size_t At = 0;
        for (; At + Group <= Size; At += Group)
            RunGroup<GroupVectors>(C, At, From, To, K, Sink);
        for (; At < Size; At += N)
            RunGroup<1>(C, At, From, To, K, Sink);
        // The orbits that go on past the stretch move to the front (never past the ones still to be read).
        std::size_t Kept = 0;
        const TV Bound = hn::Set(D, To);
        for (At = 0; At < Size; At += N) {
            const TV End = hn::Load(D, C.End + At);
            const TM Keep = hn::Gt(End, Bound);
            const TCompressor KeptFirst(D, Keep);
            hn::StoreU(KeptFirst(hn::Load(D, C.Re + At)), D, C.Re + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Im + At)), D, C.Im + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Diff + At)), D, C.Diff + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Twice + At)), D, C.Twice + Kept);
            hn::StoreU(KeptFirst(End), D, C.End + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Red + At)), D, C.Red + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Green + At)), D, C.Green + Kept);
            hn::StoreU(KeptFirst(hn::Load(D, C.Blue + At)), D, C.Blue + Kept);
            Kept += hn::CountTrue(D, Keep);
        }
        Size = Kept;
    }
}

TConstants Constants(const TReplaySetting& Setting) {
    const TD D;
    const TDU DU;
    const TDoubleCellMapping& M = Setting.Mapping;
    constexpr double RoundingShift = 0x1.8p52;
    constexpr double MantissaShift = 0x1p52;
    return {hn::Set(D, M.CentreRe),
            hn::Set(D, M.CentreIm),
            hn::Set(D, M.ScaleX),
            hn::Set(D, M.ScaleY),
            hn::Set(D, M.OffsetX),
            hn::Set(D, M.OffsetY),
            hn::Set(D, static_cast<double>(CellClamp)),
            hn::Set(D, -static_cast<double>(CellClamp)),
            hn::Set(D, RoundingShift),
            hn::Set(D, Setting.Width),
            hn::Set(D, Setting.Height),
            hn::Zero(D),
            hn::Set(D, Setting.BlueBit ? 8.0 : 4.0),
            hn::Set(D, 1.0),
            hn::Set(D, 2.0),
            hn::Set(D, 4.0),
            hn::Set(D, MantissaShift),
            hn::Set(DU, std::uint64_t{0x4330000000000000}),
            Setting.BlueBit};
}

// Takes the orbits into the columns (without a filter) a vector at a time, each with the thresholds' channel
// ends as FilteredEnds gives them for the default filter: green below min(E, limit / 8), red below
// min(green's end, (limit + E) / 128), blue below E, all in doubles, exactly (the values are below 2^32). An
// orbit is read as four 64-bit words: Re, Im, its limit and escape (the escape in the upper half), and its
// steps. Runs the stretches whenever the columns might not hold another vector; returns how many orbits were
// taken (the last few, less than a vector, are left).
std::size_t TakeUnfiltered(const TOrbitCandidate* Orbits, std::size_t Count, const TReplaySetting& Setting,
                           const TConstants& K, const TEntrySink& Sink, TColumns& C, std::size_t& Size) {
    static_assert(sizeof(TOrbitCandidate) == 4 * sizeof(std::uint64_t) &&
                  offsetof(TOrbitCandidate, Escape) == 20);
    const TD D;
    const TDU DU;
    const hn::RebindToSigned<TD> DI;
    const std::size_t N = hn::Lanes(D);
    const auto Limit = static_cast<std::uint32_t>(Setting.MaxIterations);
    const TV GreenLimit = hn::Set(D, static_cast<double>(GreenThreshold(Setting.MaxIterations)));
    const TV LimitValue = hn::Set(D, static_cast<double>(Limit));
    const TV PerRedStep = hn::Set(D, 1.0 / 128);
    const hn::Vec<TDU> NoEscapeWord = hn::Set(DU, static_cast<std::uint32_t>(NoEscape));
    std::size_t I = 0;
    for (; I + N <= Count; I += N) {
        __builtin_prefetch(Orbits + I + PrefetchAhead);
        hn::Vec<TDU> ReWord, ImWord, LimitAndEscape, Steps;
        hn::LoadInterleaved4(DU, reinterpret_cast<const std::uint64_t*>(Orbits + I), ReWord, ImWord,
                             LimitAndEscape, Steps);
        const hn::Vec<TDU> EscapeWord = hn::ShiftRight<32>(LimitAndEscape);
        // An orbit that did not escape is taken as one that escaped at 0: it lists nothing.
        const hn::Vec<TDU> Escape = hn::IfThenZeroElse(hn::Eq(EscapeWord, NoEscapeWord), EscapeWord);
        const TV End = hn::ConvertTo(D, hn::BitCast(DI, Escape));
        const TV Green = hn::Min(End, GreenLimit);
        const TV Red = hn::Min(Green, hn::Floor(hn::Mul(hn::Add(LimitValue, End), PerRedStep)));
        const TM Kept = hn::Gt(End, K.Zero);
        const TCompressor KeptFirst(D, Kept);
        hn::StoreU(KeptFirst(hn::BitCast(D, ReWord)), D, C.Re + Size);
        hn::StoreU(KeptFirst(hn::BitCast(D, ImWord)), D, C.Im + Size);
        hn::StoreU(K.Zero, D, C.Diff + Size);
        hn::StoreU(K.Zero, D, C.Twice + Size);
        hn::StoreU(KeptFirst(End), D, C.End + Size);
        hn::StoreU(KeptFirst(Red), D, C.Red + Size);
        hn::StoreU(KeptFirst(Green), D, C.Green + Size);
        hn::StoreU(KeptFirst(End), D, C.Blue + Size);
        Size += hn::CountTrue(D, Kept);
        if (Size > TColumns::Size - N) {
            RunStretches(C, Size, K, Sink);
            Size = 0;
        }
    }
    return I;
}

} // namespace

void ReplayOrbitsDoubleKernel(const TOrbitCandidate* Orbits, std::size_t Count, const TReplaySetting& Setting,
                              const TEntrySink& Sink, TReplayColumns& C) {
    static_assert(TColumns::Size % (GroupVectors * simd_compress::VectorLanes) == 0);
    const TConstants K = Constants(Setting);
    std::size_t Size = 0;
    std::size_t I = 0;
    if (!Setting.Filter.Filters()) I = TakeUnfiltered(Orbits, Count, Setting, K, Sink, C, Size);
    // Takes the (other) orbits into the columns one by one, each with its channel ends (from the filter
    // when Filtered).
    const auto Take = [&]<bool Filtered>() {
        for (; I < Count; ++I) {
            __builtin_prefetch(Orbits + I + PrefetchAhead);
            const TOrbitCandidate& Orbit = Orbits[I];
            // An orbit that did not escape is taken as one that escaped at 0: it lists nothing, and is not
            // kept.
            const std::int32_t Escape = Orbit.Escape == NoEscape ? 0 : Orbit.Escape;
            const TChannelEnds Ends =
                FilteredEnds(Filtered ? Setting.Filter : TOrbitFilter{}, Setting.MaxIterations, Escape);
            const std::uint32_t End = std::max({Ends.Red, Ends.Green, Ends.Blue});
            C.Re[Size] = Orbit.Re;
            C.Im[Size] = Orbit.Im;
            C.Diff[Size] = C.Twice[Size] = 0;
            C.End[Size] = End;
            C.Red[Size] = Ends.Red;
            C.Green[Size] = Ends.Green;
            C.Blue[Size] = Ends.Blue;
            Size += End != 0;
            if (Size == TColumns::Size) {
                RunStretches(C, Size, K, Sink);
                Size = 0;
            }
        }
    };
    if (Setting.Filter.Filters())
        Take.template operator()<true>();
    else
        Take.template operator()<false>();
    RunStretches(C, Size, K, Sink);
}

} // namespace HWY_NAMESPACE
} // namespace solvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace solvane {

HWY_EXPORT(ReplayOrbitsDoubleKernel);

void ReplayOrbitsDouble(std::span<const TOrbitCandidate> Orbits, const TReplaySetting& Setting,
                        const TEntrySink& Sink, TReplayColumns& Columns) {
    HWY_DYNAMIC_DISPATCH(ReplayOrbitsDoubleKernel)(Orbits.data(), Orbits.size(), Setting, Sink, Columns);
}

// As RunOrbitsDoubleOn: dispatch's table entry for Target, found on a private ChosenTarget.
void ReplayOrbitsDoubleOn(std::int64_t Target, std::span<const TOrbitCandidate> Orbits,
                          const TReplaySetting& Setting, const TEntrySink& Sink, TReplayColumns& Columns) {
    // Looked up once: asking the processor costs more than a chunk's replay.
    static const std::vector<std::int64_t> Targets = OrbitDoubleTargets();
    if (std::find(Targets.begin(), Targets.end(), Target) == Targets.end())
        throw std::invalid_argument("the replay is not available for this instruction set here");
    hwy::ChosenTarget Chosen;
    Chosen.Update(Target);
    HWY_DISPATCH_TABLE(ReplayOrbitsDoubleKernel)
    [Chosen.GetIndex()](Orbits.data(), Orbits.size(), Setting, Sink, Columns);
}

} // namespace solvane
#endif // HWY_ONCE
