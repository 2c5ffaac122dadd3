// solvane-render: the density renderer as a command-line program, for pictures far larger than a window. Runs
// on every core, reproducible from a seed, writes 8- or 16-bit PNG or the window's 32-bit BMP, and keeps its
// 64-bit counts in a file from which a run can be resumed, merged with others, or toned again.
#include "cli/animation_run.h"
#include "cli/commands.h"
#include "cli/counts_file.h"
#include "cli/picture_framing.h"
#include "cli/picture_output.h"
#include "cli/pilot_report.h"
#include "cli/poster_renderer.h"
#include "cli/process_group.h"
#include "cli/progress.h"
#include "cli/run_plan.h"
#include "cli/run_rounds.h"
#include "cli/units.h"
#include "files/atomic_file.h"
#include "render/core/batch_rules.h"
#include "render/counts/count_totals.h"
#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace solvane {
namespace {

// What Processes renders of a MapWidth x MapHeight map on Threads workers each need on one machine, and
// the parts of one process's need for the message: "(each: counts 995.6 MiB, program and 4 threads' lists
// 59.0 MiB, picture 12.0 MiB)".
std::uint64_t RenderMemoryBytes(const TRunMemory& One, int Processes) noexcept {
    return One.Total > UINT64_MAX / std::uint64_t(Processes) ? UINT64_MAX
                                                             : One.Total * std::uint64_t(Processes);
}
std::string RenderMemoryParts(const TRunMemory& One, int Threads, int Processes) {
    return std::string(" (") + (Processes > 1 ? "each: " : "") + "counts " + FormatBytes(One.Counts) +
           ", program and " + std::to_string(Threads) + (Threads == 1 ? " thread's" : " threads'") +
           " lists " + FormatBytes(One.Program) + ", picture " + FormatBytes(One.Picture) + ")";
}

// ---------------------------------------------------------------------------------------------------------
// Ctrl-C and SIGTERM: the first asks the run to stop after the batches in progress and write what it has, and
// says so; the second ends the program at once, removing the temporary file being written, so no partial
// file is left. The counts are written before the picture, so a second Ctrl-C while the picture is being
// written still leaves them whole.
// ---------------------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------------------
// Checks and results.
// ---------------------------------------------------------------------------------------------------------
// Refuses, before any work, a picture or counts file that could not be written.
void RequireWritable(const std::string& Path, const char* What) {
    if (Path.empty()) return;
    if (const int Errno = CreationErrno(Path); Errno != 0)
        throw std::runtime_error(std::string("cannot write the ") + What + " \"" + Path +
                                 "\": " + FileErrorText(Errno));
}

// Says which of the picture's settings came from the counts file Path, when any did.
void SayLookTaken(const std::string& Path, const TPictureLook& Look, const TToneGiven& Given,
                  const std::optional<TPictureLook>& Stored) {
    if (const std::string Taken = LookTakenText(Look, Given, Stored); !Taken.empty())
        std::fprintf(stderr, "solvane-render: the picture's settings kept in \"%s\": %s\n", Path.c_str(),
                     Taken.c_str());
}

// The tone settings of a plan for the counts of Header: its orientation, and the unit of its counts.
// The picture's settings are the header's when it has them (the commands put in those they use).
TToneSettings ToneFor(TToneSettings Tone, const TCountsHeader& Header) {
    if (Header.Look) Tone = WithLook(Tone, *Header.Look);
    Tone.Orientation = Header.Orientation;
    Tone.CountUnit = double(Header.Sampling.CountUnit());
    Tone.Candidates = double(BatchesIn(Header)) * double(Header.BatchSize);
    return Tone;
}

// "solvane-render: 1920x1080 portrait, region -0.5,0,3.3333333333333333333, limit 5000, seed 7, 1000 batches
// of 100000 candidates, extended precision": what made a picture, with the region as --region reads it back
// exactly. A merged file names every run: "2 runs (seed 1, batches 0 to 9; seed 2, batches 0 to 2), 13
// batches of ...". A filtered run ends with its filter: "..., extended precision, min escape 20, red :200".
std::string RunDescription(const TCountsHeader& Header) {
    std::string Runs;
    const std::string Batches =
        std::to_string(BatchesIn(Header)) + " batches of " + std::to_string(Header.BatchSize) + " candidates";
    if (Header.Runs.size() == 1 && Header.Runs[0].First == 0) {
        Runs = "seed " + std::to_string(Header.Runs[0].Seed) + ", " + Batches;
    } else {
        Runs = std::to_string(Header.Runs.size()) + " runs (";
        for (std::size_t I = 0; I < Header.Runs.size(); ++I)
            Runs += (I > 0 ? "; " : "") + RangeText(Header.Runs[I]);
        Runs += "), " + Batches;
    }
    return "solvane-render: " +
           FramingText({Header.PictureWidth, Header.PictureHeight}, Header.Orientation, Header.Region) +
           ", limit " + std::to_string(Header.MaxIterations) + ", " + Runs + ", " +
           PrecisionName(Header.Precision) + " precision" +
           (Header.Orbits == TOrbitSet::Trapped ? ", trapped orbits" : std::string()) +
           (Header.Filter.Filters() ? ", " + OrbitFilterText(Header.Filter) : std::string()) +
           (Header.Sampling.Weighted() ? ", " + SamplingText(Header.Sampling) : std::string());
}

// A batch failed: the counts of the batches before it are saved for --resume; the error is reported after.
void SaveBeforeFailure(const TRenderPlan& Plan, const TPosterRenderer& Renderer) {
    if (Plan.Counts.empty()) return;
    SaveCountsFile(Plan.Counts, CountsHeaderOf(Renderer.Run()), Renderer.Totals());
    if (!Plan.Quiet)
        std::fprintf(
            stderr,
            "solvane-render: saved the counts of the batches done (%llu) to %s; --resume %s continues "
            "the run\n",
            static_cast<unsigned long long>(Renderer.Run().BatchesDone), Plan.Counts.c_str(),
            Plan.Counts.c_str());
}

// The tone Plan's picture of Header's counts is made with. A depth kept with the counts that the picture's
// format lacks (16 bits, for a BMP) gives way to 8 bits; a depth given on the command line was checked
// against the format already.
template <class TPlanOf> TToneSettings PictureToneOf(const TPlanOf& Plan, const TCountsHeader& Header) {
    TToneSettings Tone = ToneFor(Plan.Tone, Header);
    if (!PictureDepthConflict(Plan.Format, Tone.Depth).empty()) Tone.Depth = 8;
    return Tone;
}

// Writes the picture of Header and Totals as Plan asks.
template <class TPlanOf>
void WritePictureOf(const TPlanOf& Plan, const TCountsHeader& Header, const TCountTotals& Totals) {
    WritePicture(Plan.Picture, Plan.Format, Totals, PictureToneOf(Plan, Header),
                 {RunDescription(Header), Plan.Dpi});
}

// Saves a checkpoint of the run: the counts, then the picture if the run writes one, so that a long run can
// be looked at while it goes on. A checkpoint that cannot be written does not end the run: everything
// rendered is still in memory, the message says why, and the next interval tries again (the folder may be
// back, the disk may have room). Returns whether the counts were saved.
bool SaveCheckpoint(const TRenderPlan& Plan, const TPosterRenderer& Renderer) {
    const auto Warn = [&](const char* What, const std::exception& Error) {
        std::fprintf(stderr,
                     "%ssolvane-render: checkpoint%s not saved: %s; rendering goes on, next try in %s\n",
                     isatty(STDERR_FILENO) ? "\n" : "", What, Error.what(),
                     FormatDuration(std::chrono::seconds(std::llround(Plan.CheckpointSeconds))).c_str());
    };
    const TCountsHeader Header = CountsHeaderOf(Renderer.Run());
    bool Saved = false;
    try {
        SaveCountsFile(Plan.Counts, Header, Renderer.Totals());
        Saved = true;
    } catch (const std::exception& Error) {
        Warn("", Error);
    }
    if (!Plan.Picture.empty()) try {
            WritePictureOf(Plan, Header, Renderer.Totals());
        } catch (const std::exception& Error) {
            Warn(" picture", Error);
        }
    return Saved;
}

// ---------------------------------------------------------------------------------------------------------
// Rendering: the run, the checks, the rounds, the files, the report.
// ---------------------------------------------------------------------------------------------------------
// The run a plan renders: the one in the counts file it resumes, read by the root (the other processes may
// run where the files cannot be seen), or a new one from the options, with the root's seed when none is
// given.
TRunModel RunOf(const TRenderPlan& Plan, TProcessGroup& Group) {
    TRunModel Run;
    if (!Plan.Resume.empty()) {
        Group.Agree([&] {
            if (!Group.Root()) return;
            const TCountsHeader Header = ReadCountsHeader(Plan.Resume);
            RequireContinuable(Plan.Resume, Header, BatchSize, Plan.Batches);
            RequireResolvableRegion(Header.Region, Header.PictureWidth, Header.PictureHeight,
                                    Header.Precision);
            Run = RunModelOf(Header);
            Run.Look = LookFor(Plan.Tone, Plan.ToneGiven, Header.Look);
            if (!Plan.Quiet) SayLookTaken(Plan.Resume, *Run.Look, Plan.ToneGiven, Header.Look);
        });
        Group.Broadcast(Run);
        return Run;
    }
    Run.PictureWidth = Plan.Size.Width;
    Run.PictureHeight = Plan.Size.Height;
    Run.Orientation = Plan.Orientation;
    Run.Region = Plan.Region;
    Run.MaxIterations = Plan.Limit;
    Run.Seed = Plan.Seed ? *Plan.Seed : Group.Broadcast(ClockSeed());
    Run.BatchesDone = 0;
    Run.BatchSize = BatchSize;
    Run.Precision = Plan.Precision;
    Run.Filter = Plan.Filter;
    Run.Orbits = Plan.Orbits;
    Run.Sampling = Plan.Sampling;
    Run.Look = LookFor(Plan.Tone, Plan.ToneGiven, std::nullopt);
    return Run;
}

// Everything that can be checked before rendering is checked now, not after hours: the memory on every
// machine, and on the root whether the files can be written.
void CheckBeforeRendering(const TRenderPlan& Plan, const TRunModel& Run, TProcessGroup& Group) {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    Group.Agree([&] {
        const int Processes = Group.OnThisMachine();
        int Threads = Plan.Threads > 0 ? Plan.Threads : Group.DefaultThreads();
        if (Threads < 1) Threads = HardwareThreads(); // what the renderer's workers then are
        const TRunMemory One =
            RunMemory(Map.Width, Map.Height, Threads, Run.Look && Run.Look->Curve.Kind == TToneCurveKind::Eq);
        RequireMemory(RenderMemoryBytes(One, Processes),
                      "a run of a " + std::to_string(Run.PictureWidth) + "x" +
                          std::to_string(Run.PictureHeight) + " picture" +
                          (Processes > 1 ? " in " + std::to_string(Processes) + " processes" : "") +
                          RenderMemoryParts(One, Threads, Processes));
        if (!Group.Root()) return;
        RequireWritable(Plan.Picture, "picture");
        RequireWritable(Plan.Counts, "counts file");
    });
}

// The renderer of Run: the root continues from the counts file it resumes; the others start from zero and
// add theirs to it.
TPosterRenderer& MakeRenderer(std::optional<TPosterRenderer>& Made, const TRenderPlan& Plan,
                              const TRunModel& Run, TProcessGroup& Group, const TPilotProgress& Pilot) {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    Group.Agree([&] {
        TCountsHeader Loaded;
        TCountTotals Totals = !Plan.Resume.empty() && Group.Root() ? ReadCountsFile(Plan.Resume, Loaded)
                                                                   : TCountTotals(Map.Width, Map.Height);
        Made.emplace(Run, std::move(Totals), Plan.Threads > 0 ? Plan.Threads : Group.DefaultThreads(),
                     MostMapPoints, Pilot);
    });
    return *Made;
}

// Writes the counts and the picture on the root. The picture is written even when the counts cannot be; the
// run then fails, saying what the counts file holds (Saved: the batches of the last checkpoint written, or
// of the file resumed).
void WriteResults(const TRenderPlan& Plan, const TPosterRenderer& Renderer,
                  std::optional<std::uint64_t> Saved, TProcessGroup& Group) {
    Group.Agree([&] {
        if (!Group.Root()) return;
        std::string Failure;
        if (!Plan.Counts.empty()) {
            try {
                SaveCountsFile(Plan.Counts, CountsHeaderOf(Renderer.Run()), Renderer.Totals());
                CountsWritten = 1;
            } catch (const std::exception& Error) {
                const std::string Rendered = std::to_string(Renderer.Run().BatchesDone);
                Failure =
                    std::string(Error.what()) + "; " +
                    (Saved ? "it keeps " + std::to_string(*Saved) + " of the run's " + Rendered + " batches"
                           : "none of the run's " + Rendered + " batches were saved");
            }
        }
        if (!Plan.Picture.empty()) {
            try {
                WritePictureOf(Plan, CountsHeaderOf(Renderer.Run()), Renderer.Totals());
            } catch (const std::exception& Error) {
                if (Failure.empty()) throw;
                throw std::runtime_error(Failure + "; and " + Error.what());
            }
            if (!Failure.empty()) Failure += "; the picture was written";
        }
        if (!Failure.empty()) throw std::runtime_error(Failure);
    });
}

// The closing line: what was rendered, how fast, and the files written.
// Seconds include the pilot stage of importance sampling, which PilotSeconds (when not negative) gives.
void ReportRun(const TRenderPlan& Plan, const TRunModel& Run, const TRunResult& Result, bool Stopped,
               double Seconds, double PilotSeconds) {
    std::string Wrote;
    for (const std::string* Path : {&Plan.Picture, &Plan.Counts})
        if (!Path->empty()) Wrote += (Wrote.empty() ? "; wrote " : ", ") + *Path;
    std::fprintf(
        stderr, "solvane-render: %s%llu batches (%s candidates) in %s%s, %s candidates/s, seed %llu%s\n",
        Stopped ? "interrupted after " : "", static_cast<unsigned long long>(Result.Batches),
        FormatQuantity(double(Result.Batches) * BatchSize).c_str(),
        FormatDuration(std::chrono::seconds(std::llround(Seconds))).c_str(),
        PilotSeconds >= 0
            ? (" with the pilot stage's " + FormatDuration(std::chrono::seconds(std::llround(PilotSeconds))))
                  .c_str()
            : "",
        FormatQuantity(Seconds > 0 ? double(Result.Batches) * BatchSize / Seconds : 0).c_str(),
        static_cast<unsigned long long>(Run.Seed), Wrote.c_str());
}

// Shared by the processes of Group when an MPI launcher started several: the root reads and writes the files,
// every process renders its share of the batches.
int Render(const TRenderPlan& Plan, TProcessGroup& Group) {
    const TRunModel Run = RunOf(Plan, Group);
    CheckBeforeRendering(Plan, Run, Group);
    const bool Talk = !Plan.Quiet && Group.Root();
    // Ctrl-C and SIGTERM are heard from the pilot stage on, and --time counts from here: the pilot stage of
    // importance sampling is part of the run's time.
    if (Talk) PrepareStopNotice(Plan, Group.Size() > 1);
    InstallInterruptHandlers();
    TRunProgress Progress(!Talk                   ? TRunProgress::TMode::Quiet
                          : isatty(STDERR_FILENO) ? TRunProgress::TMode::Bar
                          : Group.Size() > 1      ? TRunProgress::TMode::Lines
                                                  : TRunProgress::TMode::Summary,
                          Plan.Batches, Plan.Seconds);
    std::optional<TPosterRenderer> Made;
    std::optional<TPilotReport> Pilot;
    if (Run.Sampling.Weighted()) {
        Pilot.emplace(!Talk, isatty(STDERR_FILENO) != 0, Run.Sampling.Importance.PilotBatches);
        InPilot = 1;
    }
    const auto OnPilot = [&](std::int32_t Done, std::int32_t Planned) {
        Pilot->Update(Done, Planned);
        return !Interrupted() && !(Plan.Seconds > 0 && Progress.Elapsed() >= Plan.Seconds);
    };
    double PilotSeconds = -1;
    try {
        MakeRenderer(Made, Plan, Run, Group, OnPilot);
    } catch (const EPilotStopped&) {
        InPilot = 0;
        if (!Interrupted())
            throw std::runtime_error("the time (--time " +
                                     FormatDuration(std::chrono::seconds(std::llround(Plan.Seconds))) +
                                     ") ran out in the pilot stage, before any batch of the run; nothing "
                                     "written: give the run more time, or the pilot fewer batches (--pilot)");
        Pilot->Stopped();
        return ExitInterrupted;
    } catch (const EProposalMismatch& Error) {
        throw std::runtime_error("cannot resume \"" + Plan.Resume + "\": " + Error.what());
    }
    InPilot = 0;
    TPosterRenderer& Renderer = *Made;
    if (Pilot) {
        Pilot->Finish(Renderer.Run().Sampling.Importance.PilotBatches, Renderer.PilotFound());
        PilotSeconds = Pilot->Seconds();
    }
    if (!Plan.Seed && Plan.Resume.empty() && Talk)
        std::fprintf(stderr, "solvane-render: seed %llu\n", (unsigned long long)Run.Seed);
    // A run goes on until its time is up, but never past what a counts file records, nor past where a count
    // of the file it resumes could pass 2^64 - 1.
    std::uint64_t Reachable = MostBatches - Run.BatchesDone;
    if (!Plan.Resume.empty()) {
        std::uint64_t Room = 0;
        Group.Agree([&] {
            if (Group.Root())
                Room = CountsRoomInBatches(Plan.Resume, CountsHeaderOf(Run), Renderer.Totals(), Plan.Batches);
        });
        Reachable = std::min(Reachable, Group.Broadcast(Room));
    }
    // The batches the counts file holds: those of the last checkpoint written, or of the file resumed.
    std::optional<std::uint64_t> Saved;
    if (Plan.WritesBack) Saved = Run.BatchesDone;
    // What is left of --time after the pilot stage; none left, no batch.
    const double Seconds = Plan.Seconds > 0 ? Plan.Seconds - Progress.Elapsed() : 0;
    const bool TimeLeft = Plan.Seconds <= 0 || Group.Broadcast(Seconds > 0 ? 1 : 0) != 0;
    const TRunResult Result =
        !TimeLeft
            ? TRunResult{}
            : RunInRounds(
                  Group, Renderer,
                  {std::min(Plan.Batches, Reachable), Plan.Seconds > 0 ? Seconds : 0, Plan.CheckpointSeconds},
                  {Interrupted,
                   [&](std::uint64_t Done) { Progress.Update(Done, Done * std::uint64_t(BatchSize)); },
                   [&] {
                       if (SaveCheckpoint(Plan, Renderer)) Saved = Renderer.Run().BatchesDone;
                   },
                   [&] { SaveBeforeFailure(Plan, Renderer); }});
    const bool Stopped = Result.Interrupted || Interrupted();
    Progress.Finish();

    WriteResults(Plan, Renderer, Saved, Group);
    if (Talk) ReportRun(Plan, Renderer.Run(), Result, Stopped, Progress.Elapsed(), PilotSeconds);
    return Stopped ? ExitInterrupted : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Merging and toning: files only.
// ---------------------------------------------------------------------------------------------------------
// Sums counts files of one framing into one. Refused when two of them hold a batch of the same seed, which
// would count its samples twice: the same run, a merged file and one of its inputs, a run and its
// continuation.
int Merge(const TMergePlan& Plan) {
    const std::vector<std::string>& Inputs = Plan.Inputs;
    TCountsHeader Header = ReadCountsHeader(Inputs[0]);
    std::vector<std::vector<TRunRange>> Runs{Header.Runs};
    for (std::size_t I = 1; I < Inputs.size(); ++I) {
        const TCountsHeader Other = ReadCountsHeader(Inputs[I]);
        if (const std::string Mismatch = MergeMismatch(Header, Other); !Mismatch.empty())
            throw std::runtime_error("cannot merge \"" + Inputs[0] + "\" with \"" + Inputs[I] +
                                     "\": " + Mismatch);
        for (std::size_t J = 0; J < I; ++J)
            if (const auto Both = OverlappingRuns(Runs[J], Other.Runs))
                throw std::runtime_error(
                    "cannot merge \"" + Inputs[J] + "\" with \"" + Inputs[I] + "\": both have the seed " +
                    std::to_string(Both->first.Seed) + " and batches in common (\"" + Inputs[J] +
                    "\" holds " + RangeText(Both->first) + ", \"" + Inputs[I] + "\" " +
                    RangeText(Both->second) + "), so they would count the same samples twice");
        Runs.push_back(Other.Runs);
    }
    std::vector<TRunRange> Joined;
    for (const std::vector<TRunRange>& Of : Runs)
        Joined = JoinedRuns(Joined, Of);
    if (Joined.size() > MostRuns)
        throw std::runtime_error("cannot merge: the files hold " + std::to_string(Joined.size()) +
                                 " runs, more than the " + std::to_string(MostRuns) +
                                 " a counts file records");
    Header.Runs = Joined;
    if (BatchesIn(Header) > MostBatches)
        throw std::runtime_error("cannot merge: the files hold more batches together than a counts file "
                                 "records (" +
                                 std::to_string(MostBatches) + ")");
    // The picture's settings of the merged counts: as given, else those the first file keeps.
    const std::optional<TPictureLook> Stored = Header.Look;
    Header.Look = LookFor(Plan.Tone, Plan.ToneGiven, Stored);
    RequireWritable(Plan.Picture, "picture");
    RequireWritable(Plan.Counts, "counts file");
    if (!Plan.Quiet) SayLookTaken(Inputs[0], *Header.Look, Plan.ToneGiven, Stored);
    TCountsHeader First;
    TCountTotals Totals = ReadCountsFile(Inputs[0], First);
    for (std::size_t I = 1; I < Inputs.size(); ++I)
        AddCountsFile(Inputs[I], Header, Totals);
    // The counts first: a second Ctrl-C while the picture is written leaves them whole.
    if (!Plan.Counts.empty()) SaveCountsFile(Plan.Counts, Header, Totals);
    if (!Plan.Picture.empty()) WritePictureOf(Plan, Header, Totals);
    if (!Plan.Quiet) {
        std::string Wrote;
        for (const std::string* Path : {&Plan.Counts, &Plan.Picture})
            if (!Path->empty()) Wrote += (Wrote.empty() ? "; wrote " : ", ") + *Path;
        std::fprintf(stderr, "solvane-render: merged %zu files, %zu runs, %llu batches in all%s\n",
                     Inputs.size(), Header.Runs.size(), static_cast<unsigned long long>(BatchesIn(Header)),
                     Wrote.c_str());
    }
    return 0;
}

// A picture from a counts file, without rendering.
int Tone(const TTonePlan& Plan) {
    TCountsHeader Header = ReadCountsHeader(Plan.Input);
    const TPictureLook Look = LookFor(Plan.Tone, Plan.ToneGiven, Header.Look);
    RequireWritable(Plan.Picture, "picture");
    SayLookTaken(Plan.Input, Look, Plan.ToneGiven, Header.Look);
    const TCountTotals Totals = ReadCountsFile(Plan.Input, Header);
    Header.Look = Look;
    WritePictureOf(Plan, Header, Totals);
    if (!Plan.Quiet)
        std::fprintf(stderr, "solvane-render: wrote %s (%s) from %s\n", Plan.Picture.c_str(),
                     ToneSettingsText(PictureToneOf(Plan, Header)).c_str(), Plan.Input.c_str());
    return 0;
}

// The options that frame a box of a picture, on standard output, one line, to paste into a command.
int Region(const TRegionPlan& Plan) {
    const TPictureFraming Picture = FramingOfDescription(ReadPictureDescription(Plan.Picture));
    const TPictureFraming Framing = FramingOfBox(Picture, Plan.Box, Plan.Width);
    RequireResolvableRegion(Framing.Region, Framing.Size.Width, Framing.Size.Height, Framing.Precision);
    std::printf("%s\n", FramingOptions(Framing).c_str());
    return 0;
}

int Main(int Argc, char** Argv, TProcessGroup& Group) {
    try {
        const TCommandLine Line = ReadCommandLine(Argc, Argv);
        if (!Line.Plan) {
            if (Group.Root()) {
                std::fputs(Line.Out.c_str(), stdout);
                if (!Line.Error.empty())
                    std::fprintf(stderr, "solvane-render: %s\nRun with --help for the options.\n",
                                 Line.Error.c_str());
            }
            return Line.Status;
        }
        // Merging and toning only read and write files: the root does them.
        if (const auto* Plan = std::get_if<TMergePlan>(&*Line.Plan))
            return Group.OnRoot([&] { return Merge(*Plan); });
        if (const auto* Plan = std::get_if<TTonePlan>(&*Line.Plan))
            return Group.OnRoot([&] { return Tone(*Plan); });
        if (const auto* Plan = std::get_if<TRegionPlan>(&*Line.Plan))
            return Group.OnRoot([&] { return Region(*Plan); });
        if (const auto* Plan = std::get_if<TAnimatePlan>(&*Line.Plan)) return Animate(*Plan, Group);
        return Render(std::get<TRenderPlan>(*Line.Plan), Group);
    } catch (const std::exception& E) {
        Group.Fail(E.what(), ExitFailed);
        return ExitFailed;
    }
}

} // namespace

int RenderCommand(const TRenderPlan& Plan, TProcessGroup& Group) {
    return Render(Plan, Group);
}
int ToneCommand(const TTonePlan& Plan) {
    return Tone(Plan);
}
TToneSettings ToneForCounts(const TToneSettings& Tone, const TCountsHeader& Header) {
    return ToneFor(Tone, Header);
}
void CatchStops() {
    InstallInterruptHandlers();
}
bool StopAsked() noexcept {
    return Interrupted();
}

} // namespace solvane

int main(int Argc, char** Argv) {
    try {
        // Every process of an MPI job ends with the root's status, so that the launcher reports that one.
        solvane::TProcessGroup Group(Argc, Argv);
        return Group.RootStatus(solvane::Main(Argc, Argv, Group));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "solvane-render: %s\n", E.what());
        return 1;
    }
}
