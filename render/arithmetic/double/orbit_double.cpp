#include "render/arithmetic/double/orbit_double.h"

#include <cmath>
#include <limits>

namespace solvane {

void RunOrbitsDoubleReference(std::span<TOrbitCandidate> Candidates) noexcept {
    for (TOrbitCandidate& Candidate : Candidates) {
        const std::int32_t Limit = std::max(Candidate.Limit, 1);
        TDoubleState State;
        // No checkpoint before the first: NaN equals nothing.
        TDoubleState Saved{std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
        std::int64_t Checkpoint = DoubleFirstCheckpoint;
        Candidate.Escape = NoEscape;
        for (std::int32_t Index = 0;;) {
            double NewX, NewY;
            if (DoubleStep(State, Candidate.Re, Candidate.Im, NewX, NewY)) {
                Candidate.Escape = Index;
                Candidate.Steps = Index + 1;
                break;
            }
            ++Index;
            if ((State.Diff == Saved.Diff && State.Twice == Saved.Twice) || Index == Limit) {
                Candidate.Steps = Index;
                break;
            }
            if (Index == Checkpoint) {
                Saved = State;
                Checkpoint = NextDoubleCheckpoint(Index);
            }
        }
    }
}

bool IterateSequenceDouble(const TComplex64& C, TComplex64* Sequence, std::int32_t Count,
                           std::int32_t& Iterations) noexcept {
    TDoubleState State;
    std::int32_t Remaining = Count;
    for (std::int32_t I = 0;; ++I) {
        double NewX, NewY;
        const bool Escapes = DoubleStep(State, C.Re, C.Im, NewX, NewY);
        Sequence[I] = {NewX, NewY};
        if (Escapes) {
            Iterations = I;
            return true;
        }
        if (--Remaining <= 0) return false;
    }
}

void ReplayOrbitDouble(const TComplex64& C, std::int32_t Escape, TComplex64* Points) noexcept {
    TDoubleState State;
    for (std::int32_t I = 0; I < Escape; ++I) {
        double NewX, NewY;
        DoubleStep(State, C.Re, C.Im, NewX, NewY);
        Points[I] = {NewX, NewY};
    }
}

bool InPeriod2DiscOrCardioidDouble(const TComplex64& C) noexcept {
    const double Re = C.Re;
    const double S = C.Im * C.Im;
    const double Re1 = Re + 1;
    if (Re1 * Re1 + S < 0.0625) return true;
    const double ReQ = Re - 0.25;
    const double Q = ReQ * ReQ + S;
    return 0.25 * S > Q * ((Q + Re) - 0.25);
}

} // namespace solvane
