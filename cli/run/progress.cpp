#include "cli/run/progress.h"

#include "cli/options/units.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace solvane {

TRunProgress::TRunProgress(TMode Mode, std::uint64_t TargetBatches, double TargetSeconds)
    : FMode(Mode), FTargetBatches(TargetBatches), FTargetSeconds(TargetSeconds),
      FStart(std::chrono::steady_clock::now()), FLastDraw(FStart) {}

double TRunProgress::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
}

void TRunProgress::Update(std::uint64_t Batches, std::uint64_t Candidates) {
    FBatches += Batches;
    FCandidates += Candidates;
    if (FMode != TMode::Bar && FMode != TMode::Lines) return;
    const auto Time = std::chrono::steady_clock::now();
    if (FMode == TMode::Lines) {
        if (Time - FLastDraw < std::chrono::seconds(LineSeconds)) return;
        FLastDraw = Time;
        std::fprintf(stderr, "solvane-render: %s\n", FormatProgressLine(Now(false), 64).c_str());
        return;
    }
    if (FDrawn && Time - FLastDraw < std::chrono::milliseconds(100)) return;
    FLastDraw = Time;
    Draw(false);
}

void TRunProgress::Finish() {
    if (FMode != TMode::Bar) return;
    Draw(true);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

TProgress TRunProgress::Now(bool Last) const {
    const double Seconds = Elapsed();
    TProgress Progress;
    if (FTargetSeconds > 0 && !Last)
        Progress.Fraction = std::min(Seconds / FTargetSeconds, 1.0);
    else
        Progress.Fraction =
            FTargetBatches == 0 ? 1.0 : std::min(double(FBatches) / double(FTargetBatches), 1.0);
    if (Last) Progress.Fraction = std::max(Progress.Fraction, FTargetSeconds > 0 ? 1.0 : Progress.Fraction);
    Progress.CandidatesPerSecond = Seconds > 0 ? double(FCandidates) / Seconds : 0;
    Progress.Elapsed = std::chrono::seconds(std::llround(Seconds));
    if (Progress.Fraction > 0)
        Progress.Remaining =
            std::chrono::seconds(std::llround(Seconds * (1 - Progress.Fraction) / Progress.Fraction));
    return Progress;
}

void TRunProgress::Draw(bool Last) {
    const TProgress Progress = Now(Last);
    winsize Size = {};
    const std::size_t Width =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 1 ? Size.ws_col - 1 : 79;
    std::fprintf(stderr, "\r%s", FormatProgressLine(Progress, Width).c_str());
    std::fflush(stderr);
    FDrawn = true;
}

} // namespace solvane
