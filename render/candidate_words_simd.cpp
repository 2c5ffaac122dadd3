// The candidate words of a stretch of the stream, in SIMD lanes (candidate_words.h). Highway compiles this
// file once for every instruction set it targets (foreach_target.h includes it again for each); the part
// under HWY_ONCE, the dispatch, is compiled once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/candidate_words_simd.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "render/candidate_words.h"
#include "render/random.h"

#include <algorithm>
#include <stdexcept>

HWY_BEFORE_NAMESPACE();
namespace solvane {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using TDU = hn::ScalableTag<std::uint64_t>;
using TVU = hn::Vec<TDU>;
using TDF = hn::Repartition<double, TDU>;
using TVF = hn::Vec<TDF>;

// Generators advanced side by side: the 64-bit multiply is a chain of several dependent instructions, and
// independent vectors keep the units busy meanwhile.
constexpr std::size_t GroupVectors = 4;
constexpr std::size_t MaxLanes = HWY_MAX_BYTES / sizeof(std::uint64_t);

// Multiplication by a constant M modulo 2^64. Before AVX-512 no instruction set multiplies 64-bit lanes:
// A * M is built from 32 x 32 -> 64-bit products, the low halves' product plus the two cross products
// shifted up (the high halves' product falls off the top). A one-lane vector multiplies as a scalar.
class TMultiplier {
public:
    explicit TMultiplier(std::uint64_t M) : FM(M) {}
#if HWY_TARGET == HWY_SCALAR
    TVU operator()(TVU A) const {
        return hn::Set(TDU(), hn::GetLane(A) * FM);
    }

private:
    std::uint64_t FM;
#else
    TVU operator()(TVU A) const {
        const TVU32 ALow = hn::BitCast(TDU32(), A);
        const TVU32 AHigh = hn::BitCast(TDU32(), hn::ShiftRight<32>(A));
        const TVU Cross = hn::Add(hn::MulEven(AHigh, FLow), hn::MulEven(ALow, FHigh));
        return hn::Add(hn::MulEven(ALow, FLow), hn::ShiftLeft<32>(Cross));
    }

private:
    using TDU32 = hn::Repartition<std::uint32_t, TDU>;
    using TVU32 = hn::Vec<TDU32>;
    std::uint64_t FM;
    TVU32 FLow = hn::BitCast(TDU32(), hn::Set(TDU(), FM & 0xffffffffULL));
    TVU32 FHigh = hn::BitCast(TDU32(), hn::Set(TDU(), FM >> 32u));
#endif
};

// TRandom32::Output lane by lane: the 32-bit rotation is a 64-bit shift of the word written twice.
HWY_INLINE TVU Output(TDU D, TVU State) {
    const TVU Low32 = hn::Set(D, 0xffffffffULL);
    const TVU Shifted = hn::And(hn::ShiftRight<27>(hn::Xor(hn::ShiftRight<18>(State), State)), Low32);
    const TVU Rotation = hn::ShiftRight<59>(State);
    return hn::And(hn::Or(Shifted, hn::ShiftLeft<32>(Shifted)) >> Rotation, Low32);
}

void ClassifyKernel(const double* Coordinates, std::size_t Positions, TPrecision Tests,
                    std::uint64_t* Words) {
    const TDU DU;
    const TDF DF;
    const std::size_t N = hn::Lanes(DU);
    const TVF One = hn::Set(DF, 1.0), Quarter = hn::Set(DF, 0.25), Sixteenth = hn::Set(DF, 0.0625);
    const TVU Rejected = hn::Set(DU, CandidateRejected << CandidateClassShift);
    const TVU Undecided = hn::Set(DU, CandidateUndecided << CandidateClassShift);
    const TVF Margin = hn::Set(DF, RejectionMargin);
    const TVF DiscIn = hn::Set(DF, 0.0625 - RejectionMargin), DiscOut = hn::Set(DF, 0.0625 + RejectionMargin);
    const TVF BoxRight = hn::Set(DF, 0.385), BoxLeft = hn::Set(DF, -1.26), BoxAway = hn::Set(DF, 0.66);
    for (std::size_t P = 0; P < Positions; P += N) {
        const TVF Re = hn::LoadU(DF, Coordinates + P);
        const TVF Im = hn::LoadU(DF, Coordinates + P + 1);
        // The expressions of InPeriod2DiscOrCardioidDouble, operation by operation.
        const TVF S = hn::Mul(Im, Im);
        const TVF Re1 = hn::Add(Re, One);
        const TVF DiscSum = hn::Add(hn::Mul(Re1, Re1), S);
        const TVF ReQ = hn::Sub(Re, Quarter);
        const TVF Q = hn::Add(hn::Mul(ReQ, ReQ), S);
        const TVF Left = hn::Mul(Quarter, S);
        const TVF Right = hn::Mul(Q, hn::Sub(hn::Add(Q, Re), Quarter));
        TVU Class;
        if (Tests == TPrecision::Double) {
            const auto In = hn::Or(hn::Lt(DiscSum, Sixteenth), hn::Gt(Left, Right));
            Class = hn::IfThenElseZero(hn::RebindMask(DU, In), Rejected);
        } else {
            const auto InBox = hn::Not(
                hn::Or(hn::Or(hn::Gt(Re, BoxRight), hn::Lt(Re, BoxLeft)), hn::Gt(hn::Abs(Im), BoxAway)));
            const auto SurelyIn = hn::Or(hn::Lt(DiscSum, DiscIn), hn::Gt(Left, hn::Add(Right, Margin)));
            const auto SurelyOut = hn::And(hn::Ge(DiscSum, DiscOut), hn::Lt(Left, hn::Sub(Right, Margin)));
            const auto In = hn::And(InBox, SurelyIn);
            const auto Open = hn::And(InBox, hn::Not(hn::Or(SurelyIn, SurelyOut)));
            Class = hn::Or(hn::IfThenElseZero(hn::RebindMask(DU, In), Rejected),
                           hn::IfThenElseZero(hn::RebindMask(DU, Open), Undecided));
        }
        hn::StoreU(hn::Or(hn::LoadU(DU, Words + P), Class), DU, Words + P);
    }
}

std::size_t DrawKernel(std::uint64_t State, std::uint64_t Increment, std::size_t Positions, TPrecision Tests,
                       std::uint64_t* Words, double* Coordinates) {
    const TDU DU;
    const TDF DF;
    const std::size_t N = hn::Lanes(DU);
    const std::size_t Stride = GroupVectors * N;
    // The states of the first Stride positions, one step apart; every lane then jumps Stride steps.
    HWY_ALIGN std::uint64_t Start[GroupVectors * MaxLanes];
    for (std::size_t I = 0; I < Stride; ++I) {
        Start[I] = State;
        State = State * TRandom32::Multiplier + Increment;
    }
    TVU Lanes[GroupVectors];
    for (std::size_t G = 0; G < GroupVectors; ++G)
        Lanes[G] = hn::Load(DU, Start + G * N);
    const TStateJump Jump = StateJump(Increment, Stride);
    const TMultiplier Multiply(Jump.Multiplier);
    const TVU Plus = hn::Set(DU, Jump.Plus);
    // u as a double: the bits of 2^52 + u, less 2^52 (both exact for u < 2^32).
    const TVU Exponent52 = hn::Set(DU, 0x4330000000000000ULL);
    const TVF Two52 = hn::Set(DF, 0x1p52), Six = hn::Set(DF, 6.0), Offset = hn::Set(DF, 0x3p32),
              Scale = hn::Set(DF, 0x1p-32);
    // Positions is a multiple of the grain, and so of Stride: Stride more words cover every position's Im
    // and a survivor's limit.
    const std::size_t Count = Positions + Stride;
    for (std::size_t P = 0; P < Count; P += Stride) {
        for (std::size_t G = 0; G < GroupVectors; ++G) {
            const TVU Word = Output(DU, Lanes[G]);
            hn::StoreU(Word, DU, Words + P + G * N);
            const TVF U = hn::Sub(hn::BitCast(DF, hn::Or(Word, Exponent52)), Two52);
            hn::StoreU(hn::Mul(hn::Sub(hn::Mul(U, Six), Offset), Scale), DF, Coordinates + P + G * N);
            Lanes[G] = hn::Add(Multiply(Lanes[G]), Plus);
        }
    }
    ClassifyKernel(Coordinates, Positions, Tests, Words);
    return Count;
}

} // namespace

std::size_t DrawCandidateWordsKernel(std::uint64_t State, std::uint64_t Increment, std::size_t Positions,
                                     TPrecision Tests, std::uint64_t* Words, double* Coordinates) {
    static_assert(CandidateWordsGrain % (GroupVectors * MaxLanes) == 0);
    static_assert(GroupVectors >= 4, "a survivor's limit word lies 2 past the last position");
    return DrawKernel(State, Increment, Positions, Tests, Words, Coordinates);
}

void ClassifyCandidatesKernel(const double* Coordinates, std::size_t Positions, TPrecision Tests,
                              std::uint64_t* Words) {
    ClassifyKernel(Coordinates, Positions, Tests, Words);
}

} // namespace HWY_NAMESPACE
} // namespace solvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace solvane {

HWY_EXPORT(DrawCandidateWordsKernel);
HWY_EXPORT(ClassifyCandidatesKernel);

namespace {
void CheckArguments(std::size_t Positions) {
    if (Positions % CandidateWordsGrain != 0)
        throw std::invalid_argument("candidate words come in multiples of the grain");
}

// The dispatch table's index for Target, by Highway's own rule on a private ChosenTarget (the global choice
// is left alone).
std::size_t TargetIndex(std::int64_t Target) {
    const std::vector<std::int64_t> Targets = CandidateWordsTargets();
    if (std::find(Targets.begin(), Targets.end(), Target) == Targets.end())
        throw std::invalid_argument("the candidate words are not available for this instruction set here");
    hwy::ChosenTarget Chosen;
    Chosen.Update(Target);
    return Chosen.GetIndex();
}
} // namespace

std::size_t DrawCandidateWords(std::uint64_t State, std::uint64_t Increment, std::size_t Positions,
                               TPrecision Tests, std::uint64_t* Words, double* Coordinates) {
    CheckArguments(Positions);
    return HWY_DYNAMIC_DISPATCH(DrawCandidateWordsKernel)(State, Increment, Positions, Tests, Words,
                                                          Coordinates);
}

void ClassifyCandidates(const double* Coordinates, std::size_t Positions, TPrecision Tests,
                        std::uint64_t* Words) {
    CheckArguments(Positions);
    HWY_DYNAMIC_DISPATCH(ClassifyCandidatesKernel)(Coordinates, Positions, Tests, Words);
}

std::vector<std::int64_t> CandidateWordsTargets() {
    return hwy::SupportedAndGeneratedTargets();
}

std::size_t DrawCandidateWordsOn(std::int64_t Target, std::uint64_t State, std::uint64_t Increment,
                                 std::size_t Positions, TPrecision Tests, std::uint64_t* Words,
                                 double* Coordinates) {
    CheckArguments(Positions);
    return HWY_DISPATCH_TABLE(DrawCandidateWordsKernel)[TargetIndex(Target)](State, Increment, Positions,
                                                                             Tests, Words, Coordinates);
}

void ClassifyCandidatesOn(std::int64_t Target, const double* Coordinates, std::size_t Positions,
                          TPrecision Tests, std::uint64_t* Words) {
    CheckArguments(Positions);
    HWY_DISPATCH_TABLE(ClassifyCandidatesKernel)[TargetIndex(Target)](Coordinates, Positions, Tests, Words);
}

} // namespace solvane
#endif // HWY_ONCE
