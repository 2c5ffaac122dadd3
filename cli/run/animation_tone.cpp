#include "cli/run/animation_tone.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace solvane {
namespace {

// One level of one frame's measure, per candidate.
double PerCandidate(std::uint64_t Count, const TFrameMeasure& Measure) {
    return double(Count) / (Measure.Candidates * Measure.Unit);
}

double Smoothed(const std::vector<std::optional<TFrameMeasure>>& Frames, std::size_t Frame, int Window,
                const std::array<std::uint64_t, 3> TFrameMeasure::*Levels, int Channel) {
    const std::size_t First = Frame >= std::size_t(Window) ? Frame - std::size_t(Window) : 0;
    const std::size_t Last = std::min(Frames.size() - 1, Frame + std::size_t(Window));
    // The frame's own level is the reference the others are measured from, so that equal levels give it back.
    const TFrameMeasure& Own = *Frames[Frame];
    double Reference = (Own.*Levels)[Channel] > 0 ? PerCandidate((Own.*Levels)[Channel], Own) : 0;
    long double Sum = 0, Weights = 0;
    for (std::size_t J = First; J <= Last; ++J) {
        const TFrameMeasure& Measure = *Frames[J];
        const std::uint64_t Count = (Measure.*Levels)[Channel];
        if (Count == 0) continue;
        const double X = PerCandidate(Count, Measure);
        if (Reference == 0) Reference = X; // the frame has none: the window's first that has
        const long double W = Window + 1 - (J > Frame ? long(J - Frame) : long(Frame - J));
        Sum += W * (std::log(static_cast<long double>(X)) - std::log(static_cast<long double>(Reference)));
        Weights += W;
    }
    if (Weights == 0) return 0;
    return double(static_cast<long double>(Reference) * std::exp(Sum / Weights));
}

} // namespace

TToneLevels SmoothedLevels(const std::vector<std::optional<TFrameMeasure>>& Frames, std::size_t Frame,
                           int Window) {
    if (Window < 0 || Frame >= Frames.size()) throw std::invalid_argument("no such frame or window");
    const std::size_t First = Frame >= std::size_t(Window) ? Frame - std::size_t(Window) : 0;
    const std::size_t Last = std::min(Frames.size() - 1, Frame + std::size_t(Window));
    for (std::size_t J = First; J <= Last; ++J)
        if (!Frames[J]) throw std::invalid_argument("a frame of the window is not measured");
    TToneLevels Levels;
    Levels.Given = true;
    for (int C = 0; C < 3; ++C) {
        Levels.Black[C] = Smoothed(Frames, Frame, Window, &TFrameMeasure::Black, C);
        Levels.Top[C] = Smoothed(Frames, Frame, Window, &TFrameMeasure::Top, C);
    }
    return Levels;
}

} // namespace solvane
