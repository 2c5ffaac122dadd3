// A stretch of a generator's words and their coordinates, in SIMD lanes (candidate_words.h). Highway compiles
// this file once for every instruction set it targets (foreach_target.h includes it again for each); the part
// under HWY_ONCE, the dispatch, is compiled once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/draws/candidate_words_simd.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "render/draws/candidate_words.h"
#include "render/draws/random.h"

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
#elif HWY_TARGET <= HWY_AVX3
    // AVX-512 (DQ, which every AVX-512 target of Highway has) multiplies 64-bit lanes itself.
    TVU operator()(TVU A) const {
        return TVU{_mm512_mullo_epi64(A.raw, FVector.raw)};
    }

private:
    std::uint64_t FM;
    TVU FVector = hn::Set(TDU(), FM);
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

void DrawKernel(std::uint64_t State, std::uint64_t Increment, std::size_t Count, std::uint32_t Limit,
                std::uint32_t* Words, double* Coordinates, std::uint32_t* Entries) {
    const TDU DU;
    const hn::Rebind<std::uint32_t, TDU> D32;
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
    const std::size_t Drawn = Count + CandidateWordsGrain;
    for (std::size_t P = 0; P < Drawn; P += Stride)
        for (std::size_t G = 0; G < GroupVectors; ++G) {
            const TVU Word = Output(DU, Lanes[G]);
            hn::StoreU(hn::TruncateTo(D32, Word), D32, Words + P + G * N);
            const TVF U = hn::Sub(hn::BitCast(DF, hn::Or(Word, Exponent52)), Two52);
            hn::StoreU(hn::Mul(hn::Sub(hn::Mul(U, Six), Offset), Scale), DF, Coordinates + P + G * N);
            Lanes[G] = hn::Add(Multiply(Lanes[G]), Plus);
        }

    // The entries: the box on the words (unsigned range checks, as InBoxWords) and NextBelow's first draw.
    const TVU ReFirst = hn::Set(DU, BoxReFirst), ReSpan = hn::Set(DU, BoxReEnd - BoxReFirst);
    const TVU ImFirst = hn::Set(DU, BoxImFirst), ImSpan = hn::Set(DU, BoxImEnd - BoxImFirst);
    const TVU Low32 = hn::Set(DU, 0xffffffffULL), Below = hn::Set(DU, Limit);
    const TVU Attention = hn::Set(DU, CandidateAttention);
    const TMultiplier ByLimit(Limit);
    for (std::size_t P = 0; P < Count; P += N) {
        const TVU R1 = hn::PromoteTo(DU, hn::LoadU(D32, Words + P));
        const TVU R2 = hn::PromoteTo(DU, hn::LoadU(D32, Words + P + 1));
        const TVU R3 = hn::PromoteTo(DU, hn::LoadU(D32, Words + P + 2));
        const auto InBox =
            hn::And(hn::Lt(hn::Sub(R1, ReFirst), ReSpan), hn::Lt(hn::Sub(R2, ImFirst), ImSpan));
        // R3 * Limit < 2^63: the 64-bit product is exact.
        const TVU Product = ByLimit(R3);
        const auto DrawsAgain = hn::Lt(hn::And(Product, Low32), Below);
        const TVU Entry = hn::IfThenElse(hn::Or(InBox, DrawsAgain), Attention, hn::ShiftRight<32>(Product));
        hn::StoreU(hn::TruncateTo(D32, Entry), D32, Entries + P);
    }
}

} // namespace

void DrawCandidateWordsKernel(std::uint64_t State, std::uint64_t Increment, std::size_t Count,
                              std::uint32_t N, std::uint32_t* Words, double* Coordinates,
                              std::uint32_t* Entries) {
    static_assert(CandidateWordsGrain % (GroupVectors * MaxLanes) == 0);
    DrawKernel(State, Increment, Count, N, Words, Coordinates, Entries);
}

} // namespace HWY_NAMESPACE
} // namespace solvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace solvane {

HWY_EXPORT(DrawCandidateWordsKernel);

namespace {
void CheckArguments(std::size_t Count, std::uint32_t N) {
    if (Count % CandidateWordsGrain != 0)
        throw std::invalid_argument("candidate words come in multiples of the grain");
    if (N < 1 || N >= CandidateAttention) throw std::invalid_argument("limits are drawn below 1 to 2^31 - 1");
}
} // namespace

void DrawCandidateWords(std::uint64_t State, std::uint64_t Increment, std::size_t Count, std::uint32_t N,
                        std::uint32_t* Words, double* Coordinates, std::uint32_t* Entries) {
    CheckArguments(Count, N);
    HWY_DYNAMIC_DISPATCH(DrawCandidateWordsKernel)(State, Increment, Count, N, Words, Coordinates, Entries);
}

std::vector<std::int64_t> CandidateWordsTargets() {
    return hwy::SupportedAndGeneratedTargets();
}

// Highway's dispatch table entry for Target, by its own index rule on a private ChosenTarget (the global
// choice is left alone, so other threads dispatching meanwhile are not affected).
void DrawCandidateWordsOn(std::int64_t Target, std::uint64_t State, std::uint64_t Increment,
                          std::size_t Count, std::uint32_t N, std::uint32_t* Words, double* Coordinates,
                          std::uint32_t* Entries) {
    CheckArguments(Count, N);
    const std::vector<std::int64_t> Targets = CandidateWordsTargets();
    if (std::find(Targets.begin(), Targets.end(), Target) == Targets.end())
        throw std::invalid_argument("the candidate words are not available for this instruction set here");
    hwy::ChosenTarget Chosen;
    Chosen.Update(Target);
    const auto Kernel = HWY_DISPATCH_TABLE(DrawCandidateWordsKernel)[Chosen.GetIndex()];
    Kernel(State, Increment, Count, N, Words, Coordinates, Entries);
}

} // namespace solvane
#endif // HWY_ONCE
