#include "cli/commands/render.h"

#include "cli/commands/command_files.h"
#include "cli/formats/counts_file.h"
#include "cli/formats/run_picture.h"
#include "cli/options/units.h"
#include "cli/run/checkpoints.h"
#include "cli/run/interrupts.h"
#include "cli/run/pilot_report.h"
#include "cli/run/poster_renderer.h"
#include "cli/run/progress.h"
#include "cli/run/run_memory.h"
#include "cli/run/run_rounds.h"
#include "render/core/batch_rules.h"
#include "render/counts/count_totals.h"
#include "render/draws/random.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace solvane {
namespace {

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
    Group.Agree([&] {
        RequireRunMemory(Run, Plan.Threads, Group);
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
                MarkCountsWritten();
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

} // namespace

int RenderCommand(const TRenderPlan& Plan, TProcessGroup& Group) {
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
        SetInPilot(true);
    }
    const auto OnPilot = [&](std::int32_t Done, std::int32_t Planned) {
        Pilot->Update(Done, Planned);
        return !Interrupted() && !(Plan.Seconds > 0 && Progress.Elapsed() >= Plan.Seconds);
    };
    double PilotSeconds = -1;
    try {
        MakeRenderer(Made, Plan, Run, Group, OnPilot);
    } catch (const EPilotStopped&) {
        SetInPilot(false);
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
    SetInPilot(false);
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

} // namespace solvane
