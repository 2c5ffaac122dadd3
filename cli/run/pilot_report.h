#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace solvane {

// What solvane-render says of the pilot stage of importance sampling on standard error: a line when it
// starts, its progress redrawn on that line on a terminal (at most ten times a second), and when it ends how
// many batches it ran and for how long, and whether it had to be grown or found nothing at all. Quiet:
// nothing.
class TPilotReport {
public:
    TPilotReport(bool Quiet, bool Terminal, std::int32_t Batches);

    // After Done of Planned batches (Planned grows when the pilot is grown).
    void Update(std::int32_t Done, std::int32_t Planned);
    // The pilot stage ended after Batches batches; Found: some candidate reached the region.
    void Finish(std::int32_t Batches, bool Found);
    // It was stopped (Ctrl-C, SIGTERM) before it ended.
    void Stopped();

    double Seconds() const;

private:
    void Line(const std::string& Text, bool Final);

    bool FQuiet, FTerminal;
    std::int32_t FAsked;
    std::chrono::steady_clock::time_point FStart, FLastDraw;
};

} // namespace solvane
