#pragma once

#include "cli/options/units.h"

#include <chrono>
#include <cstdint>

namespace solvane {

// The progress of a run on standard error: a bar redrawn at most ten times a second (on a terminal), nothing
// until the end (elsewhere: the caller prints a summary line), a line every LineSeconds and nothing else
// until the end (for the log of a long run shared among MPI processes, whose standard error is never a
// terminal), or nothing at all.
class TRunProgress {
public:
    enum class TMode { Quiet, Bar, Summary, Lines };
    static constexpr int LineSeconds = 30;

    // A run of TargetBatches batches, or one of TargetSeconds seconds when TargetSeconds > 0.
    TRunProgress(TMode Mode, std::uint64_t TargetBatches, double TargetSeconds);

    // After Batches more batches of Candidates candidates in all (one batch alone; a round of batches when
    // several processes share the run).
    void Update(std::uint64_t Batches, std::uint64_t Candidates);
    // Draws the bar a last time and ends its line.
    void Finish();

    // Seconds since the run started.
    double Elapsed() const;

private:
    TProgress Now(bool Last) const;
    void Draw(bool Last);

    TMode FMode;
    std::uint64_t FTargetBatches;
    double FTargetSeconds;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLastDraw;
    std::uint64_t FBatches = 0;
    std::uint64_t FCandidates = 0;
    bool FDrawn = false;
};

} // namespace solvane
