#include "cli/run/interrupts.h"

#include "cli/formats/file_saving.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace solvane {
namespace {

volatile std::sig_atomic_t Interrupts = 0;

// What the first Ctrl-C prints: made before the handlers are installed, written by them with one write(2).
// Empty for a quiet run and on the processes other than the root, so that an MPI job says it once.
char StopNotice[256] = {};
std::size_t StopNoticeLength = 0;
// While the pilot stage runs, the first Ctrl-C ends it, and so the run: nothing has been rendered to write.
constexpr char PilotStopNotice[] = "solvane-render: stopping the pilot stage; Ctrl-C again ends at once\n";
volatile std::sig_atomic_t InPilot = 0;

// What the second Ctrl-C prints: which files on disk are the old ones, before the run's counts are written
// (0) and after (1). Made with the stop notice; written with one write(2).
char AbandonNotice[2][1024] = {};
std::size_t AbandonNoticeLength[2] = {};
volatile std::sig_atomic_t CountsWritten = 0;

extern "C" void OnInterrupt(int) {
    Interrupts = Interrupts + 1;
    if (Interrupts >= 2) {
        RemovePendingTemporaryFile(); // async-signal-safe: one unlink
        const int Stage = CountsWritten ? 1 : 0;
        if (AbandonNoticeLength[Stage] > 0) {
            [[maybe_unused]] const ssize_t Written =
                write(STDERR_FILENO, AbandonNotice[Stage], AbandonNoticeLength[Stage]);
        }
        _exit(ExitInterrupted);
    }
    if (StopNoticeLength > 0) {
        const int Saved = errno;
        [[maybe_unused]] const ssize_t Written =
            InPilot ? write(STDERR_FILENO, PilotStopNotice, sizeof PilotStopNotice - 1)
                    : write(STDERR_FILENO, StopNotice, StopNoticeLength);
        errno = Saved;
    }
}

} // namespace

// The notice of the first Ctrl-C for a run writing Plan's files: "finishing the batch in progress, then
// writing the counts, then the picture; Ctrl-C again abandons what is not yet written". On a terminal it
// starts on a line of its own, below the progress bar.
void PrepareStopNotice(const TRenderPlan& Plan, bool Shared) {
    const std::string Files = !Plan.Counts.empty() && !Plan.Picture.empty() ? "the counts, then the picture"
                              : !Plan.Counts.empty()                        ? "the counts"
                                                                            : "the picture";
    const std::string Notice = std::string(isatty(STDERR_FILENO) ? "\n" : "") +
                               "solvane-render: stopping: finishing the " + (Shared ? "round" : "batch") +
                               " in progress, then writing " + Files +
                               "; Ctrl-C again abandons what is not yet written\n";
    StopNoticeLength = std::min(Notice.size(), sizeof StopNotice);
    std::memcpy(StopNotice, Notice.data(), StopNoticeLength);

    // The second Ctrl-C: what is on disk. Before the counts are written, both files are as they were (the
    // last checkpoint, the file resumed, an older file of that name, or none); after, only the picture is.
    const std::string Before = " as it was before this run's end (the last checkpoint, the file resumed, an "
                               "older file of that name, or none)";
    const std::string Counts = "the counts file \"" + Plan.Counts + "\"";
    const std::string Picture = "the picture \"" + Plan.Picture + "\"";
    const std::string Old[2] = {!Plan.Counts.empty() && !Plan.Picture.empty()
                                    ? Counts + " and " + Picture + " are each"
                                : !Plan.Counts.empty() ? Counts + " is"
                                                       : Picture + " is",
                                Counts + " holds this run's counts; " + Picture + " is"};
    for (int Stage = 0; Stage < 2; ++Stage) {
        if (Stage == 1 && (Plan.Counts.empty() || Plan.Picture.empty())) continue;
        const std::string Text =
            "\nsolvane-render: stopped at once: nothing more is written; " + Old[Stage] + Before + "\n";
        AbandonNoticeLength[Stage] = std::min(Text.size(), sizeof AbandonNotice[Stage]);
        std::memcpy(AbandonNotice[Stage], Text.data(), AbandonNoticeLength[Stage]);
    }
}

void InstallInterruptHandlers() {
    struct sigaction Action = {};
    Action.sa_handler = OnInterrupt;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
}

bool Interrupted() noexcept {
    return Interrupts > 0;
}

void SetInPilot(bool Pilot) noexcept {
    InPilot = Pilot ? 1 : 0;
}

void MarkCountsWritten() noexcept {
    CountsWritten = 1;
}

} // namespace solvane
