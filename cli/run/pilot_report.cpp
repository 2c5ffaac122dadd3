#include "cli/run/pilot_report.h"

#include "cli/options/units.h"

#include <cmath>
#include <cstdio>

namespace solvane {

TPilotReport::TPilotReport(bool Quiet, bool Terminal, std::int32_t Batches)
    : FQuiet(Quiet), FTerminal(Terminal), FAsked(Batches), FStart(std::chrono::steady_clock::now()),
      FLastDraw(FStart) {
    Line("pilot stage: " + std::to_string(Batches) +
             " batches of uniform candidates, to find where orbits reach the region",
         !Terminal);
}

double TPilotReport::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
}

void TPilotReport::Line(const std::string& Text, bool Final) {
    if (FQuiet) return;
    if (FTerminal)
        std::fprintf(stderr, "\r\033[Ksolvane-render: %s%s", Text.c_str(), Final ? "\n" : "");
    else
        std::fprintf(stderr, "solvane-render: %s\n", Text.c_str());
    std::fflush(stderr);
}

void TPilotReport::Update(std::int32_t Done, std::int32_t Planned) {
    if (!FTerminal) return;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - FLastDraw < std::chrono::milliseconds(100)) return;
    FLastDraw = Now;
    Line("pilot stage: " + std::to_string(Done) + " of " + std::to_string(Planned) + " batches", false);
}

void TPilotReport::Finish(std::int32_t Batches, bool Found) {
    const std::string Took = FormatDuration(std::chrono::seconds(std::llround(Seconds())));
    if (!Found) {
        Line("the pilot stage found no candidate reaching the region in " + std::to_string(Batches) +
                 " batches" +
                 (Batches > FAsked ? " (grown from the " + std::to_string(FAsked) + " asked for)" : "") +
                 ", in " + Took +
                 ": the run samples uniformly (its counts still exact, but no sooner than --sampling "
                 "uniform); "
                 "a larger --pilot, or a wider region, may find some",
             true);
        return;
    }
    Line("pilot stage: " + std::to_string(Batches) + " batches in " + Took +
             (Batches > FAsked ? " (grown from the " + std::to_string(FAsked) +
                                     " asked for, which found no candidate reaching the region)"
                               : ""),
         true);
}

void TPilotReport::Stopped() {
    Line("stopped in the pilot stage, before any batch of the run: nothing written", true);
}

} // namespace solvane
