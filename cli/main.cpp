// solvane-render: the density renderer as a command-line program, for pictures far larger than a window. Runs
// on every core, reproducible from a seed, writes 8- or 16-bit PNG or the window's 32-bit BMP, and keeps its
// 64-bit counts in a file from which a run can be resumed, merged with others, or toned again.
#include "cli/counts_file.h"
#include "cli/picture_output.h"
#include "cli/poster_renderer.h"
#include "cli/process_group.h"
#include "cli/progress.h"
#include "cli/run_rounds.h"
#include "cli/units.h"
#include "files/atomic_file.h"
#include "render/batch.h"
#include "render/count_totals.h"
#include "render/random.h"
#include "render/worker_pool.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

// Candidates of a run when neither --samples nor --time is given: a thousand batches.
constexpr std::uint64_t DefaultSamples = 1000 * std::uint64_t(BatchSize);

// Whole batches for Samples candidates, rounded up.
std::uint64_t BatchesFor(std::uint64_t Samples) noexcept {
    return (Samples + std::uint64_t(BatchSize) - 1) / std::uint64_t(BatchSize);
}

// The memory Processes renders of a MapWidth x MapHeight map hold: each the 64-bit totals and the 32-bit map.
std::uint64_t RenderMemoryBytes(std::int32_t MapWidth, std::int32_t MapHeight, int Processes) noexcept {
    const std::uint64_t Totals = CountTotalsBytes(MapWidth, MapHeight);
    const std::uint64_t One = Totals == UINT64_MAX ? Totals : Totals + Totals / 2;
    return One > UINT64_MAX / std::uint64_t(Processes) ? UINT64_MAX : One * std::uint64_t(Processes);
}

// A wrong command line: reported with a hint to --help, exit status 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------------------
// Ctrl-C and SIGTERM: the first asks the run to stop after the batches in progress and write what it has; the
// second ends the program at once, removing the temporary file being written, so no partial file is left.
// ---------------------------------------------------------------------------------------------------------
volatile std::sig_atomic_t Interrupts = 0;

extern "C" void OnInterrupt(int) {
    Interrupts = Interrupts + 1;
    if (Interrupts >= 2) {
        RemovePendingTemporaryFile(); // async-signal-safe: one unlink
        _exit(ExitInterrupted);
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
// Options.
// ---------------------------------------------------------------------------------------------------------
struct TToneOptions {
    std::string Curve = "linear";
    std::string Clip;
    int Depth = 8;
};

struct TRenderOptions {
    std::string Output;
    std::string Size = "1920x1080";
    std::int64_t Limit = 5000;
    std::string Samples;
    std::string Time;
    std::optional<std::uint64_t> Seed;
    int Threads = 0;
    bool Landscape = false;
    std::string Region;
    std::string Precision = "extended";
    std::string Counts;
    std::string Checkpoint;
    std::string Resume;
    bool Quiet = false;
    TToneOptions Tone;
};

void AddToneOptions(CLI::App& App, TToneOptions& Tone) {
    App.add_option(
           "--curve", Tone.Curve,
           "Tone curve: linear (the window's min-max stretch), sqrt, log, or gamma=G (G > 0; larger G "
           "lifts faint filaments more)")
        ->capture_default_str()
        ->type_name("CURVE");
    App.add_option(
           "--clip", Tone.Clip,
           "Saturate each channel above this percentile of its non-zero counts (0 < P <= 100), so a few "
           "hot cells do not darken the rest")
        ->type_name("P");
    App.add_option("--depth", Tone.Depth, "Bits per channel of a PNG picture: 8 or 16")
        ->check(CLI::IsMember({8, 16}))
        ->capture_default_str();
}

TToneSettings ToneSettingsOf(const TToneOptions& Options, TOrientation Orientation) {
    TToneSettings Settings;
    Settings.Curve = ParseToneCurve(Options.Curve);
    if (!Options.Clip.empty()) Settings.ClipPercentile = ParseClipPercentile(Options.Clip);
    Settings.Depth = Options.Depth;
    Settings.Orientation = Orientation;
    return Settings;
}

// The picture format for an output name given on the command line; an unknown extension is a usage error.
TPictureFormat FormatOption(const std::string& Path) {
    try {
        return PictureFormatOf(Path);
    } catch (const std::invalid_argument& E) {
        throw EUsage(E.what());
    }
}

// Refuses, before any work, a picture or counts file that could not be written.
void RequireWritable(const std::string& Path, const char* What) {
    if (Path.empty()) return;
    if (const int Errno = CreationErrno(Path); Errno != 0)
        throw std::runtime_error(std::string("cannot write the ") + What + " \"" + Path +
                                 "\": " + FileErrorText(Errno));
}

// ---------------------------------------------------------------------------------------------------------
// Writing results.
// ---------------------------------------------------------------------------------------------------------
void SaveCounts(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals) {
    TAtomicFile File(Path);
    TPendingTemporaryFile Pending(File.TemporaryPath());
    WriteCountsFile(File.TemporaryPath(), Header, Totals);
    File.Commit();
}

std::string RunDescription(const TCountsHeader& Header) {
    char Text[512];
    std::snprintf(Text, sizeof Text,
                  "solvane-render: %dx%d %s, region centre %.17Lg%+.17Lgi width %.17Lg, limit %d, seed %llu, "
                  "%llu batches of %d candidates, %s precision",
                  Header.PictureWidth, Header.PictureHeight, OrientationName(Header.Orientation),
                  Header.Region.CentreRe, Header.Region.CentreIm, Header.Region.Width, Header.MaxIterations,
                  static_cast<unsigned long long>(Header.Seed),
                  static_cast<unsigned long long>(Header.BatchesDone), Header.BatchSize,
                  PrecisionName(Header.Precision));
    return Text;
}

// ---------------------------------------------------------------------------------------------------------
// The commands.
// ---------------------------------------------------------------------------------------------------------
// Shared by the processes of Group when an MPI launcher started several: the root reads and writes the files,
// every process renders its share of the batches.
int Render(const TRenderOptions& Options, TProcessGroup& Group) {
    const bool Resuming = !Options.Resume.empty();
    const std::string CountsPath = !Options.Counts.empty() ? Options.Counts : Options.Resume;
    if (Options.Output.empty() && CountsPath.empty())
        throw EUsage(
            "nothing to write: give a picture with -o FILE, a counts file with --counts FILE, or both");
    if (!Options.Checkpoint.empty() && CountsPath.empty())
        throw EUsage("--checkpoint needs a counts file (--counts FILE)");
    if (!Options.Samples.empty() && !Options.Time.empty()) throw EUsage("give --samples or --time, not both");
    if (Options.Threads < 0) throw EUsage("--threads must be at least 1");
    const TPictureFormat Format = Options.Output.empty() ? TPictureFormat::Png : FormatOption(Options.Output);
    if (Format == TPictureFormat::Bmp && Options.Tone.Depth != 8)
        throw EUsage("a BMP picture has 8 bits per channel; use a .png name for --depth 16");

    // What to render: a new run from the options, or the run in the counts file.
    TCountsHeader Header;
    bool SeedChosen = false;
    if (Resuming) {
        // Only the root reads and writes files: the others may run where the files cannot be seen.
        Group.Agree([&] {
            if (Group.Root()) Header = ReadCountsHeader(Options.Resume);
        });
        Group.Broadcast(Header);
    } else {
        const TPictureSize Size = ParsePictureSize(Options.Size);
        if (Options.Limit < 1 || Options.Limit > 0x7FFFFFFF)
            throw EUsage("--limit must be a whole number from 1 to 2147483647");
        Header.PictureWidth = Size.Width;
        Header.PictureHeight = Size.Height;
        Header.Orientation = Options.Landscape ? TOrientation::Landscape : TOrientation::Portrait;
        Header.Region = Options.Region.empty() ? DefaultRegion() : ParseRegion(Options.Region);
        Header.MaxIterations = static_cast<std::int32_t>(Options.Limit);
        SeedChosen = !Options.Seed;
        Header.Seed = Options.Seed ? *Options.Seed : Group.Broadcast(ClockSeed());
        Header.BatchesDone = 0;
        Header.BatchSize = BatchSize;
        Header.Precision = Options.Precision == "double" ? TPrecision::Double : TPrecision::Extended;
    }
    RequireResolvableRegion(Header);
    const TToneSettings Tone = ToneSettingsOf(Options.Tone, Header.Orientation);
    const std::uint64_t Batches =
        Options.Time.empty()
            ? BatchesFor(Options.Samples.empty() ? DefaultSamples : ParseSampleCount(Options.Samples))
            : UINT64_MAX;
    const double Seconds = Options.Time.empty() ? 0 : double(ParseDuration(Options.Time).count());
    const double CheckpointSeconds =
        Options.Checkpoint.empty() ? 0 : double(ParseDuration(Options.Checkpoint).count());

    // Everything that can be checked before rendering is checked now, not after hours.
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    Group.Agree([&] {
        const int Processes = Group.OnThisMachine();
        RequireMemory(RenderMemoryBytes(Map.Width, Map.Height, Processes),
                      "the counts of a " + std::to_string(Header.PictureWidth) + "x" +
                          std::to_string(Header.PictureHeight) + " picture" +
                          (Processes > 1 ? " in " + std::to_string(Processes) + " processes" : ""));
        if (!Group.Root()) return;
        RequireWritable(Options.Output, "picture");
        RequireWritable(CountsPath, "counts file");
    });

    std::optional<TPosterRenderer> Made;
    Group.Agree([&] {
        // The root continues from the counts file; the others start from zero and add theirs to it.
        TCountsHeader Loaded;
        TCountTotals Totals = Resuming && Group.Root() ? ReadCountsFile(Options.Resume, Loaded)
                                                       : TCountTotals(Map.Width, Map.Height);
        Made.emplace(Header, std::move(Totals),
                     Options.Threads > 0 ? Options.Threads : Group.DefaultThreads());
    });
    TPosterRenderer& Renderer = *Made;
    if (SeedChosen && !Options.Quiet && Group.Root())
        std::fprintf(stderr, "solvane-render: seed %llu\n", (unsigned long long)Header.Seed);

    InstallInterruptHandlers();
    TRunProgress Progress(Options.Quiet || !Group.Root() ? TRunProgress::TMode::Quiet
                          : isatty(STDERR_FILENO)        ? TRunProgress::TMode::Bar
                          : Group.Size() > 1             ? TRunProgress::TMode::Lines
                                                         : TRunProgress::TMode::Summary,
                          Batches, Seconds);
    const TRunResult Result = RunInRounds(
        Group, Renderer, {Batches, Seconds, CheckpointSeconds},
        {Interrupted, [&](std::uint64_t Done) { Progress.Update(Done, Done * std::uint64_t(BatchSize)); },
         [&] { SaveCounts(CountsPath, Renderer.Header(), Renderer.Totals()); },
         [&] {
             // A batch failed: the batches before it are kept for --resume; the error is reported after.
             if (CountsPath.empty()) return;
             SaveCounts(CountsPath, Renderer.Header(), Renderer.Totals());
             if (!Options.Quiet)
                 std::fprintf(
                     stderr,
                     "solvane-render: saved the counts of the batches done (%llu) to %s; --resume %s "
                     "continues the run\n",
                     static_cast<unsigned long long>(Renderer.Header().BatchesDone), CountsPath.c_str(),
                     CountsPath.c_str());
         }});
    const std::uint64_t Run = Result.Batches;
    const bool Stopped = Result.Interrupted || Interrupted();
    Progress.Finish();

    Group.Agree([&] {
        if (!Group.Root()) return;
        if (!CountsPath.empty()) SaveCounts(CountsPath, Renderer.Header(), Renderer.Totals());
        if (!Options.Output.empty())
            WritePicture(Options.Output, Format, Renderer.Totals(), Tone, RunDescription(Renderer.Header()));
    });
    if (!Options.Quiet && Group.Root()) {
        const double Seconds = Progress.Elapsed();
        std::string Wrote;
        for (const std::string* Path : {&Options.Output, &CountsPath})
            if (!Path->empty()) Wrote += (Wrote.empty() ? "; wrote " : ", ") + *Path;
        std::fprintf(stderr,
                     "solvane-render: %s%llu batches (%s candidates) in %s, %s candidates/s, seed %llu%s\n",
                     Stopped ? "interrupted after " : "", static_cast<unsigned long long>(Run),
                     FormatQuantity(double(Run) * BatchSize).c_str(),
                     FormatDuration(std::chrono::seconds(std::llround(Seconds))).c_str(),
                     FormatQuantity(Seconds > 0 ? double(Run) * BatchSize / Seconds : 0).c_str(),
                     static_cast<unsigned long long>(Renderer.Header().Seed), Wrote.c_str());
    }
    return Stopped ? ExitInterrupted : 0;
}

// Sums counts files of one framing into one.
int Merge(const std::vector<std::string>& Inputs, const std::string& CountsPath, const std::string& Output,
          const TToneOptions& ToneOptions, bool Quiet) {
    if (Inputs.size() < 2) throw EUsage("merge needs at least two counts files");
    if (CountsPath.empty() && Output.empty())
        throw EUsage("nothing to write: give the merged counts file with --counts FILE, a picture with -o "
                     "FILE, or both");
    const TPictureFormat Format = Output.empty() ? TPictureFormat::Png : FormatOption(Output);
    TCountsHeader Header = ReadCountsHeader(Inputs[0]);
    for (std::size_t I = 1; I < Inputs.size(); ++I) {
        const TCountsHeader Other = ReadCountsHeader(Inputs[I]);
        if (const std::string Mismatch = MergeMismatch(Header, Other); !Mismatch.empty())
            throw std::runtime_error("cannot merge \"" + Inputs[I] + "\" with \"" + Inputs[0] +
                                     "\": " + Mismatch);
        for (std::size_t J = 0; J < I; ++J)
            if (ReadCountsHeader(Inputs[J]).Seed == Other.Seed)
                throw std::runtime_error("cannot merge \"" + Inputs[I] + "\" with \"" + Inputs[J] +
                                         "\": both runs have the seed " + std::to_string(Other.Seed) +
                                         ", so their batches are the same samples");
    }
    const TToneSettings Tone = ToneSettingsOf(ToneOptions, Header.Orientation);
    RequireWritable(Output, "picture");
    RequireWritable(CountsPath, "counts file");
    TCountTotals Totals = ReadCountsFile(Inputs[0], Header);
    for (std::size_t I = 1; I < Inputs.size(); ++I)
        Header.BatchesDone += AddCountsFile(Inputs[I], Header, Totals).BatchesDone;
    if (!CountsPath.empty()) SaveCounts(CountsPath, Header, Totals);
    if (!Output.empty()) WritePicture(Output, Format, Totals, Tone, RunDescription(Header));
    if (!Quiet)
        std::fprintf(stderr, "solvane-render: merged %zu runs, %llu batches in all\n", Inputs.size(),
                     static_cast<unsigned long long>(Header.BatchesDone));
    return 0;
}

// A picture from a counts file, without rendering.
int Tone(const std::string& Input, const std::string& Output, const TToneOptions& ToneOptions) {
    if (Output.empty()) throw EUsage("tone needs a picture to write (-o FILE)");
    const TPictureFormat Format = FormatOption(Output);
    TCountsHeader Header = ReadCountsHeader(Input);
    const TToneSettings Tone = ToneSettingsOf(ToneOptions, Header.Orientation);
    RequireWritable(Output, "picture");
    const TCountTotals Totals = ReadCountsFile(Input, Header);
    WritePicture(Output, Format, Totals, Tone, RunDescription(Header));
    return 0;
}

int Main(int Argc, char** Argv, TProcessGroup& Group) {
    CLI::App App{
        "Renders the escape-orbit density picture of z <- z^2 + c at any size, on every core, "
        "reproducibly from a seed.\n\nBy default the picture is framed as in the Solvane window: the "
        "real axis runs down the picture, the imaginary axis across; the whole figure fits the shorter "
        "side, with square cells.",
        "solvane-render"};
    App.set_help_flag("-h,--help", "Print this help and exit");
    App.require_subcommand(0, 1);
    // As with most programs, an option given twice takes its last value.
    App.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    App.fallthrough(false);

    TRenderOptions Options;
    App.add_option("-o,--output", Options.Output, "The picture to write: FILE.png (8 or 16 bits) or FILE.bmp")
        ->type_name("FILE");
    App.add_option("--size", Options.Size, "Picture size in pixels, WIDTHxHEIGHT")
        ->capture_default_str()
        ->type_name("WxH");
    App.add_option("--limit", Options.Limit, "Iteration limit (any whole number >= 1)")
        ->capture_default_str()
        ->type_name("N");
    App.add_option("--samples", Options.Samples,
                   "Candidates to draw, e.g. 2e9, 500M, 1.5G (rounded up to whole batches of " +
                       std::to_string(BatchSize) + "; default 100M)")
        ->type_name("N");
    App.add_option("--time", Options.Time, "Render for this long instead, e.g. 90s, 30m, 2h, 1h30m")
        ->type_name("DURATION");
    App.add_option("--seed", Options.Seed, "Seed of the run (default: chosen from the clock and printed)")
        ->type_name("N");
    App.add_option("--threads", Options.Threads, "Threads to render on (default: all hardware threads)")
        ->type_name("N");
    App.add_flag("--landscape", Options.Landscape,
                 "Put the real axis across the picture (increasing to the right, imaginary axis up)");
    App.add_option("--region", Options.Region,
                   "The part of the plane to show: centre and the width across the shorter side "
                   "(default -0.5,0,3.3333333333333333)")
        ->type_name("RE,IM,WIDTH");
    App.add_option(
           "--precision", Options.Precision,
           "Arithmetic of the orbits: extended (x87, the window's picture exactly) or double (IEEE "
           "double, vectorised: several times faster, the same picture on every machine, a few orbits "
           "near the boundary end differently)")
        ->check(CLI::IsMember({"extended", "double"}))
        ->capture_default_str()
        ->type_name("PRECISION");
    App.add_option("--counts", Options.Counts,
                   "Write the 64-bit counts to this FITS file, to resume, merge or tone again later")
        ->type_name("FILE");
    App.add_option("--checkpoint", Options.Checkpoint, "Also write the counts file at this interval, e.g. 5m")
        ->type_name("DURATION");
    App.add_option("--resume", Options.Resume,
                   "Continue the run in this counts file (it is written back unless --counts names another)")
        ->type_name("FILE")
        ->excludes(App.get_option("--size"))
        ->excludes(App.get_option("--limit"))
        ->excludes(App.get_option("--seed"))
        ->excludes(App.get_option("--region"))
        ->excludes(App.get_option("--landscape"))
        ->excludes(App.get_option("--precision"));
    App.add_flag("-q,--quiet", Options.Quiet, "Print nothing but errors");
    AddToneOptions(App, Options.Tone);

    std::vector<std::string> MergeInputs;
    std::string MergeCounts, MergeOutput;
    TToneOptions MergeTone;
    bool MergeQuiet = false;
    CLI::App* MergeCommand =
        App.add_subcommand("merge", "Sum the counts of runs of the same framing and limit");
    MergeCommand->add_option("files", MergeInputs, "Counts files to merge")->required()->type_name("FILE");
    MergeCommand->add_option("--counts", MergeCounts, "The merged counts file to write")->type_name("FILE");
    MergeCommand->add_option("-o,--output", MergeOutput, "A picture of the merged counts")->type_name("FILE");
    MergeCommand->add_flag("-q,--quiet", MergeQuiet, "Print nothing but errors");
    AddToneOptions(*MergeCommand, MergeTone);

    std::string ToneInput, ToneOutput;
    TToneOptions ToneToneOptions;
    CLI::App* ToneCommand =
        App.add_subcommand("tone", "Make a picture from a counts file, without rendering");
    ToneCommand->add_option("counts", ToneInput, "The counts file")->required()->type_name("FILE");
    ToneCommand->add_option("-o,--output", ToneOutput, "The picture to write")->required()->type_name("FILE");
    AddToneOptions(*ToneCommand, ToneToneOptions);

    try {
        App.parse(Argc, Argv);
    } catch (const CLI::Success& E) {
        return Group.Root() ? App.exit(E) : 0;
    } catch (const CLI::ParseError& E) {
        if (Group.Root())
            std::fprintf(stderr, "solvane-render: %s\nRun with --help for the options.\n", E.what());
        return ExitUsage;
    }

    try {
        // Merging and toning only read and write files: the root does them.
        if (MergeCommand->parsed())
            return Group.OnRoot(
                [&] { return Merge(MergeInputs, MergeCounts, MergeOutput, MergeTone, MergeQuiet); });
        if (ToneCommand->parsed())
            return Group.OnRoot([&] { return Tone(ToneInput, ToneOutput, ToneToneOptions); });
        return Render(Options, Group);
    } catch (const EUsage& E) {
        if (Group.Root())
            std::fprintf(stderr, "solvane-render: %s\nRun with --help for the options.\n", E.what());
        return ExitUsage;
    } catch (const EValueError& E) {
        if (Group.Root())
            std::fprintf(stderr, "solvane-render: %s\nRun with --help for the options.\n", E.what());
        return ExitUsage;
    } catch (const std::exception& E) {
        Group.Fail(E.what(), ExitFailed);
        return ExitFailed;
    }
}

} // namespace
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
