#include "render/draws/candidate_drawing.h"
#include "render/draws/candidate_words.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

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

namespace solvane {

void TGeneratorWords::Draw(std::uint64_t Position, std::size_t Count, std::uint32_t N, std::uint32_t* Words,
                           double* Coordinates, std::uint32_t* Entries) const {
    DrawCandidateWords(StateJump(FIncrement, Position).Apply(FStart), FIncrement, Count, N, Words,
                       Coordinates, Entries);
}

void TSplitDraws::TBuffer::Fill(const TWordStream& Stream, std::uint64_t First, std::size_t Positions,
                                std::uint32_t N) {
    Begin = First;
    Count = Positions;
    Stream.Draw(First, Positions, N, Words.data(), Coordinates.data(), Entries.data());
}

namespace {

// Positions the words beyond the parts are drawn in at a time.
constexpr std::size_t TailPositions = 4096;

void Reserve(TSplitDraws::TBuffer& Buffer, std::size_t Positions) {
    Buffer.Words.resize(Positions + CandidateWordsGrain);
    Buffer.Coordinates.resize(Positions + CandidateWordsGrain);
    Buffer.Entries.resize(Positions);
}

// The word at position Q: from Buffer where it holds it, drawn on its own otherwise (a limit drawn again
// past the buffer's end, which is rare).
std::uint32_t WordAt(const TSplitDraws::TBuffer& Buffer, const TWordStream& Stream, std::uint32_t N,
                     std::uint64_t Q) noexcept {
    if (Q >= Buffer.Begin && Q - Buffer.Begin < Buffer.Count + CandidateWordsGrain)
        return Buffer.Words[std::size_t(Q - Buffer.Begin)];
    std::uint32_t Words[2 * CandidateWordsGrain];
    double Coordinates[2 * CandidateWordsGrain];
    std::uint32_t Entries[CandidateWordsGrain];
    Stream.Draw(Q, CandidateWordsGrain, N, Words, Coordinates, Entries);
    return Words[0];
}

struct TStep {
    std::uint64_t Next; // the position after the candidate's words
    bool Survived;
};

// The candidate starting at position P of Buffer (P - Begin < Count), as TLaneDraws::DrawSurvivors takes it
// in TArithmetic; a survivor is written to Out.
template <class TArithmetic>
TStep StepAt(const TSplitDraws::TBuffer& Buffer, const TWordStream& Stream, std::uint32_t N, std::uint64_t P,
             TSurvivor& Out) noexcept {
    const std::size_t I = std::size_t(P - Buffer.Begin);
    const double Re = Buffer.Coordinates[I];
    const double Im = Buffer.Coordinates[I + 1];
    std::uint32_t Limit = Buffer.Entries[I];
    std::uint64_t Next = P + 3;
    if (Limit == CandidateAttention) [[unlikely]] {
        const std::uint32_t* Words = Buffer.Words.data();
        if (InBoxWords(Words[I], Words[I + 1])) {
            const TComplex64 C{Re, Im};
            if (TArithmetic::RejectedInBox(C)) return {P + 2, false};
        }
        std::uint64_t Product = std::uint64_t{Words[I + 2]} * N;
        if (static_cast<std::uint32_t>(Product) < N) {
            const std::uint32_t Threshold = (0u - N) % N;
            while (static_cast<std::uint32_t>(Product) < Threshold)
                Product = std::uint64_t{WordAt(Buffer, Stream, N, Next++)} * N;
        }
        Limit = static_cast<std::uint32_t>(Product >> 32u);
    }
    Out = {Re, Im, static_cast<std::int32_t>(Limit)};
    return {Next, true};
}

} // namespace

void TSplitDraws::Begin(const TWordStream& Stream, std::int32_t MaxIterations, TPrecision Precision,
                        std::int32_t Candidates, int Parts, std::size_t PartPositions,
                        std::size_t BlockPositions) {
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    if (Parts < 1 || Candidates < 0)
        throw std::invalid_argument("a split drawing needs a part and candidates");
    if (PartPositions == 0) {
        const std::size_t Positions = 3 * std::size_t(Candidates);
        const std::size_t Each = (Positions + std::size_t(Parts) - 1) / std::size_t(Parts);
        PartPositions = std::max<std::size_t>((Each + CandidateWordsGrain - 1) / CandidateWordsGrain *
                                                  CandidateWordsGrain,
                                              CandidateWordsGrain);
    }
    if (PartPositions % CandidateWordsGrain != 0 || BlockPositions % CandidateWordsGrain != 0 ||
        BlockPositions == 0)
        throw std::invalid_argument("parts and blocks come in multiples of the grain");
    FBlockPositions = BlockPositions;
    FStream = &Stream;
    FLimit = static_cast<std::uint32_t>(MaxIterations);
    FPrecision = Precision;
    FCandidates = std::size_t(Candidates);
    FParts.resize(std::size_t(Parts));
    for (std::size_t K = 0; K < FParts.size(); ++K) {
        TPart& Part = FParts[K];
        Part.Begin = K * PartPositions;
        Part.Count = PartPositions;
        Reserve(Part.Head, std::min(PartPositions, BlockPositions));
        Reserve(Part.Block, BlockPositions);
        // A candidate takes two positions at least, a survivor three; the walk writes a survivor before
        // it knows whether to keep it.
        Part.Starts.resize(PartPositions / 2 + 1);
        Part.SurvivorsBefore.resize(PartPositions / 2 + 2);
        Part.Kept.resize(PartPositions / 3 + 2);
        Part.Prefix.resize(PartPositions / 3 + 2);
    }
    Reserve(FTailBuffer, TailPositions);
    FTail.reserve(FCandidates);
    FSurvivors = 0;
    FEnd = 0;
}

void TSplitDraws::Walk(int Index) noexcept {
    TPart& Part = FParts[std::size_t(Index)];
    Part.Head.Fill(*FStream, Part.Begin, std::min(Part.Count, FBlockPositions), FLimit);
    const std::uint64_t End = Part.Begin + Part.Count;
    WithArithmetic(FPrecision, [&](auto A) {
        using TArithmetic = decltype(A);
        std::uint32_t* Starts = Part.Starts.data();
        std::uint32_t* Before = Part.SurvivorsBefore.data();
        TSurvivor* Kept = Part.Kept.data();
        std::uint64_t P = Part.Begin;
        std::size_t Candidates = 0;
        std::uint32_t Survivors = 0;
        // The head, then block after block from where the walk stands.
        const TBuffer* Stretch = &Part.Head;
        for (;;) {
            const TBuffer& Buffer = *Stretch;
            const std::uint64_t StretchEnd = std::min(End, Buffer.Begin + Buffer.Count);
            while (P < StretchEnd) {
                Starts[Candidates] = static_cast<std::uint32_t>(P - Part.Begin);
                Before[Candidates] = Survivors;
                ++Candidates;
                const TStep Step = StepAt<TArithmetic>(Buffer, *FStream, FLimit, P, Kept[Survivors]);
                Survivors += Step.Survived;
                P = Step.Next;
            }
            if (P >= End) break;
            Part.Block.Fill(*FStream, P, FBlockPositions, FLimit);
            Stretch = &Part.Block;
        }
        Before[Candidates] = Survivors;
        Part.Walked = Candidates;
        Part.Exit = P;
    });
}

template <class TArithmetic>
TSplitDraws::TCounted TSplitDraws::EnterPart(TPart& Part, std::uint64_t Entry, std::size_t Most) noexcept {
    const std::uint64_t End = Part.Begin + Part.Count;
    const TBuffer* Buffer = &Part.Head;
    const std::uint32_t* Starts = Part.Starts.data();
    const std::uint32_t* Before = Part.SurvivorsBefore.data();
    Part.PrefixCount = 0;
    Part.OwnFirst = Part.OwnEnd = 0;
    std::size_t Candidates = 0, I = 0;
    std::uint64_t P = Entry;
    while (Candidates < Most && P < End) {
        const auto Offset = static_cast<std::uint32_t>(P - Part.Begin);
        while (I < Part.Walked && Starts[I] < Offset)
            ++I;
        if (I < Part.Walked && Starts[I] == Offset) {
            // The part's own walk from here on.
            const std::size_t Taken = std::min(Part.Walked - I, Most - Candidates);
            Part.OwnFirst = Before[I];
            Part.OwnEnd = Before[I + Taken];
            return {Candidates + Taken,
                    I + Taken == Part.Walked ? Part.Exit : Part.Begin + Starts[I + Taken]};
        }
        // Past the head (the walks met later than they mostly do): the part's block, free once every part
        // is walked.
        if (P - Buffer->Begin >= Buffer->Count) {
            Part.Block.Fill(*FStream, P, FBlockPositions, FLimit);
            Buffer = &Part.Block;
        }
        const TStep Step = StepAt<TArithmetic>(*Buffer, *FStream, FLimit, P, Part.Prefix[Part.PrefixCount]);
        ++Candidates;
        Part.PrefixCount += Step.Survived;
        P = Step.Next;
    }
    return {Candidates, P};
}

void TSplitDraws::Link() noexcept {
    WithArithmetic(FPrecision, [&](auto A) { LinkIn<decltype(A)>(); });
}

template <class TArithmetic> void TSplitDraws::LinkIn() noexcept {
    std::uint64_t P = 0;
    std::size_t Candidates = 0, Survivors = 0;
    for (TPart& Part : FParts) {
        Part.SurvivorOffset = Survivors;
        Part.PrefixCount = Part.OwnFirst = Part.OwnEnd = 0;
        if (Candidates == FCandidates) continue;
        // A limit drawn again can carry the walk past a whole part; then it enters none of it.
        const TCounted Counted = EnterPart<TArithmetic>(Part, P, FCandidates - Candidates);
        Candidates += Counted.Candidates;
        Survivors += Part.PrefixCount + (Part.OwnEnd - Part.OwnFirst);
        P = Counted.End;
    }
    // Whatever the parts did not hold.
    FTail.clear();
    TBuffer& Buffer = FTailBuffer;
    Buffer.Count = 0;
    TSurvivor Survivor;
    for (; Candidates < FCandidates; ++Candidates) {
        if (P < Buffer.Begin || P - Buffer.Begin >= Buffer.Count)
            Buffer.Fill(*FStream, P, TailPositions, FLimit);
        const TStep Step = StepAt<TArithmetic>(Buffer, *FStream, FLimit, P, Survivor);
        if (Step.Survived) FTail.push_back(Survivor);
        P = Step.Next;
    }
    FSurvivors = Survivors + FTail.size();
    FEnd = P;
}

void TSplitDraws::Write(int Index, TSurvivor* Out) const noexcept {
    const TPart& Part = FParts[std::size_t(Index)];
    TSurvivor* Next = std::copy_n(Part.Prefix.data(), Part.PrefixCount, Out + Part.SurvivorOffset);
    std::copy(Part.Kept.data() + Part.OwnFirst, Part.Kept.data() + Part.OwnEnd, Next);
    if (std::size_t(Index) + 1 == FParts.size())
        std::copy(FTail.begin(), FTail.end(), Out + (FSurvivors - FTail.size()));
}

} // namespace solvane
