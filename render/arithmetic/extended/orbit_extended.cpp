#include "render/arithmetic/extended/orbit_extended.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace solvane {

bool IterateSequence(const TComplex64& C, TComplex64* Sequence, std::int32_t Count, std::int32_t& Iterations,
                     double Bailout) {
    // Copies of c, which the stores into Sequence cannot change (C itself might lie in it), so that they stay
    // in registers.
    const double Cr = C.Re;
    const double Ci = C.Im;
    TExtendedState State;
    std::int32_t Remaining = Count;
    for (std::int32_t I = 0;; ++I) {
        long double NewX, NewY;
        const bool Escapes = ExtendedStep(State, Cr, Ci, NewX, NewY, Bailout);
        Sequence[I].Re = static_cast<double>(NewX);
        Sequence[I].Im = static_cast<double>(NewY);
        if (Escapes) {
            Iterations = I;
            return true;
        }
        if (--Remaining <= 0) return false;
    }
}

namespace {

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

std::int32_t NextCheckpoint(std::int32_t Index, std::int32_t Limit) noexcept {
    return Index + std::min(Limit - Index, std::max(MinWindow, Index / 8));
}

std::uint64_t FilterWord(const TExtendedState& State) noexcept {
    return std::bit_cast<std::uint64_t>(static_cast<double>(State.Diff));
}

// A NaN's bit pattern: the filter word of a finite state never equals it.
constexpr std::uint64_t NoCheckpointWord = 0x7FF8000000000001u;

// Names c's coordinate as changed in memory, so that the compiler reads it again at its next use instead of
// keeping it on the x87 stack. The step then adds the double straight from memory (exact, as the reference's
// conversion to extended precision), which leaves the eight stack registers to the orbit states, and no
// 80-bit copy is ever written and read back (a store the processor cannot forward to the load).
void RereadFromMemory(double& Coordinate) noexcept {
    asm("" : "+m"(Coordinate));
}

// One orbit being run through the orbit pass.
class TOrbitLane {
public:
    void Start(TOrbitCandidate& Candidate) noexcept {
        FCandidate = &Candidate;
        FState = TExtendedState{};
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
        if (ExtendedStep(FState, FCandidate->Re, FCandidate->Im, NewX, NewY)) [[unlikely]]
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

    TExtendedState FState;
    TExtendedState FSaved;
    std::uint64_t FSavedWord = NoCheckpointWord;
    std::int32_t FIndex = 0; // index of the next point
    std::int32_t FLimit = 1; // steps to run at most
    std::int32_t FEvent = 1; // index at which the next checkpoint or the limit comes
    TOrbitCandidate* FCandidate = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The orbit pass: two orbits advance in one loop. Each x87 step is a chain of dependent multiplies and adds;
// two independent chains keep the floating-point units busy while either waits. When an orbit ends, the next
// candidate takes its lane; the last orbit runs alone. The pass starts on a cache line of its own, so that
// where its loop falls in the lines does not change with whatever the linker places before it (a few percent
// of its speed between one placement and another).
// ---------------------------------------------------------------------------------------------------------
[[gnu::aligned(64)]] void RunOrbits(std::span<TOrbitCandidate> Candidates) noexcept {
    std::size_t Next = 0;
    auto Refill = [&](TOrbitLane& Lane) {
        if (Next == Candidates.size()) return false;
        Lane.Start(Candidates[Next++]);
        return true;
    };

    TOrbitLane A, B;
    bool HasA = Refill(A);
    bool HasB = Refill(B);
    while (HasA && HasB) {
        const bool EndA = A.Advance();
        const bool EndB = B.Advance();
        if (EndA) [[unlikely]]
            HasA = Refill(A);
        if (EndB) [[unlikely]]
            HasB = Refill(B);
    }
    if (HasA)
        while (!A.Advance()) {
        }
    if (HasB)
        while (!B.Advance()) {
        }
}

} // namespace solvane
