#include "render/draws/candidate_drawing.h"
#include "render/draws/candidate_words.h"

namespace solvane {

namespace {
// Positions drawn ahead for Candidates candidates: three words each (r1, r2 and a limit); only a limit drawn
// again runs past them, and then the walk draws a new stretch from where it stands.
std::size_t StretchFor(std::int32_t Candidates) noexcept {
    return (3 * std::size_t(Candidates) + CandidateWordsGrain - 1) / CandidateWordsGrain *
           CandidateWordsGrain;
}
} // namespace

void TLaneDraws::Fill(std::size_t Count) {
    FBase += FNext;
    FNext = 0;
    if (FEntries.size() < Count) {
        FWords.resize(Count + CandidateWordsGrain);
        FCoordinates.resize(Count + CandidateWordsGrain);
        FEntries.resize(Count);
    }
    FCount = Count;
    DrawCandidateWords(StateJump(FIncrement, FBase).Apply(FStart), FIncrement, Count, FLimit, FWords.data(),
                       FCoordinates.data(), FEntries.data());
}

TLaneDraws::TRedrawn TLaneDraws::DrawAgainBelow(std::uint32_t N, std::uint64_t Product, std::size_t Next) {
    const std::uint32_t Threshold = (0u - N) % N;
    while (static_cast<std::uint32_t>(Product) < Threshold) {
        if (Next >= FCount + CandidateWordsGrain) {
            FNext = Next;
            Fill(FCount);
            Next = 0;
        }
        Product = std::uint64_t{FWords[Next++]} * N;
    }
    return {Product, Next};
}

template <class TArithmetic>
std::size_t TLaneDraws::DrawSurvivors(std::int32_t MaxIterations, std::int32_t Candidates,
                                      TSurvivor* Survivors) {
    const std::size_t Stretch = StretchFor(Candidates);
    const auto N = static_cast<std::uint32_t>(MaxIterations);
    FLimit = N;
    Fill(Stretch);
    const std::uint32_t* Words = FWords.data();
    const double* Coordinates = FCoordinates.data();
    const std::uint32_t* Entries = FEntries.data();
    std::size_t P = 0, Count = 0;
    for (std::int32_t I = 0; I < Candidates; ++I) {
        if (P >= FCount) [[unlikely]] {
            FNext = P;
            Fill(Stretch);
            Words = FWords.data();
            Coordinates = FCoordinates.data();
            Entries = FEntries.data();
            P = 0;
        }
        const double Re = Coordinates[P];
        const double Im = Coordinates[P + 1];
        std::uint32_t Limit = Entries[P];
        if (Limit == CandidateAttention) [[unlikely]] {
            // Inside the box, or a limit drawn again: the reference's steps on the words themselves.
            if (InBoxWords(Words[P], Words[P + 1])) {
                // The complex number is built here only, so that the common path keeps its values in
                // registers.
                const TComplex64 C{Re, Im};
                if (TArithmetic::RejectedInBox(C)) {
                    P += 2;
                    continue;
                }
            }
            std::uint64_t Product = std::uint64_t{Words[P + 2]} * N;
            P += 3;
            if (static_cast<std::uint32_t>(Product) < N) {
                const TRedrawn Redrawn = DrawAgainBelow(N, Product, P);
                Product = Redrawn.Product;
                P = Redrawn.Next;
                Words = FWords.data();
                Coordinates = FCoordinates.data();
                Entries = FEntries.data();
            }
            Limit = static_cast<std::uint32_t>(Product >> 32u);
        } else {
            P += 3;
        }
        TSurvivor& Out = Survivors[Count++];
        Out.Re = Re;
        Out.Im = Im;
        Out.Limit = static_cast<std::int32_t>(Limit);
    }
    FNext = P;
    return Count;
}

template std::size_t TLaneDraws::DrawSurvivors<TExtendedArithmetic>(std::int32_t, std::int32_t, TSurvivor*);
template std::size_t TLaneDraws::DrawSurvivors<TDoubleArithmetic>(std::int32_t, std::int32_t, TSurvivor*);

} // namespace solvane
