#include "cli/options/run_plan.h"

#include "cli/options/names.h"
#include "cli/options/same_file.h"
#include "cli/options/units.h"
#include "cli/run/poster_renderer.h"
#include "render/system/build_info.h"

#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace solvane {
namespace {

// ---------------------------------------------------------------------------------------------------------
// The options as given.
// ---------------------------------------------------------------------------------------------------------
// Tone options left empty take the poster's look (PosterToneSettings).
struct TToneOptions {
    std::string Curve;
    std::string Clip;
    std::string Black;
    int Depth = 0; // 0: not given
    std::int64_t Dpi = DefaultDpi;
    std::string BlackLevel; // fixed levels, "R,G,B"; "" when not given
    std::string TopLevel;
};

struct TRenderOptions {
    std::string Output;
    std::string Size = "1920x1080";
    std::int64_t Limit = 5000;
    std::string Samples;
    std::string Time;
    std::string Seed;
    int Threads = 0;
    bool Landscape = false;
    std::string Region;
    TPrecision Precision = TPrecision::Extended;
    std::int64_t MinEscape = 0;
    std::vector<std::string> Channels;
    std::string Orbits;       // the set's number once read (NameTransformer); "" when not given
    std::string Sampling;     // the mode's number once read (NameTransformer); "" when not given
    std::string PilotBatches; // "" when not given
    std::string PilotRounds;  // "" when not given
    std::string PilotHalo;    // "" when not given
    std::string Counts;
    std::string Checkpoint;
    std::string Resume;
    bool Quiet = false;
    TToneOptions Tone;
};

struct TMergeOptions {
    std::vector<std::string> Inputs;
    std::string Counts;
    std::string Output;
    bool Quiet = false;
    TToneOptions Tone;
};

struct TRegionOptions {
    std::string Picture;
    std::string Box;
    std::string Width; // "" when not given
};

struct TToneCommandOptions {
    std::string Input;
    std::string Output;
    TToneOptions Tone;
};

// Reads one of the names in Names into an option of their type; another word is refused as CLI11 refuses a
// value outside a set ("fast not in {extended,double}"), and the help shows the names the same way.
template <class T, std::size_t N> CLI::Validator NameTransformer(const TName<T> (&Names)[N]) {
    std::string Set = "{";
    for (const TName<T>& Name : Names)
        Set += std::string(Set.size() > 1 ? "," : "") + Name.Text;
    Set += "}";
    return CLI::Validator(
        [&Names, Set](std::string& Input) -> std::string {
            const std::optional<T> Value = ValueNamed(Names, Input);
            if (!Value) return Input + " not in " + Set;
            Input = std::to_string(static_cast<int>(*Value));
            return "";
        },
        Set);
}

// The help's layout: an option (with its value and notes) in the first columns, its description from
// HelpColumn on, wrapped at HelpWidth characters. The description starts on the option's line when at least
// two blanks are left between them, else on the next line, so no option runs into its description.
inline constexpr std::size_t HelpColumn = 30;
inline constexpr std::size_t HelpWidth = 110;

// Text wrapped at Width characters, lines after the first (and after each line break in Text) indented by
// Indent blanks; First is the length of the first line's start, already written. Words are never split.
std::string Wrapped(const std::string& Text, std::size_t Indent, std::size_t First, std::size_t Width) {
    std::string Out;
    std::size_t Column = First;
    std::istringstream Lines(Text);
    std::string Line;
    bool FirstLine = true;
    while (std::getline(Lines, Line)) {
        if (!FirstLine) {
            Out += "\n" + std::string(Indent, ' ');
            Column = Indent;
        }
        FirstLine = false;
        std::istringstream Words(Line);
        std::string Word;
        bool LineStart = true;
        while (Words >> Word) {
            if (!LineStart && Column + 1 + Word.size() > Width) {
                Out += "\n" + std::string(Indent, ' ');
                Column = Indent;
                LineStart = true;
            }
            if (!LineStart) {
                Out += ' ';
                ++Column;
            }
            Out += Word;
            Column += Word.size();
            LineStart = false;
        }
    }
    return Out;
}

class THelpFormatter : public CLI::Formatter {
public:
    THelpFormatter() { column_width(HelpColumn); }

    std::string make_option(const CLI::Option* Option, bool Positional) const override {
        return Entry(make_option_name(Option, Positional) + make_option_opts(Option),
                     make_option_desc(Option));
    }
    std::string make_subcommand(const CLI::App* Command) const override {
        return Entry(Command->get_display_name(true), Command->get_description());
    }
    std::string make_description(const CLI::App* App) const override {
        const std::string Text = App->get_description();
        return Text.empty() ? "" : Wrapped(Text, 0, 0, HelpWidth) + "\n";
    }
    std::string make_footer(const CLI::App* App) const override {
        const std::string Text = App->get_footer();
        return Text.empty() ? "" : Wrapped(Text, 0, 0, HelpWidth) + "\n";
    }

private:
    static std::string Entry(const std::string& Name, const std::string& Description) {
        std::string Out = "  " + Name;
        if (!Description.empty()) {
            if (Out.size() + 2 > HelpColumn)
                Out += "\n" + std::string(HelpColumn, ' ');
            else
                Out += std::string(HelpColumn - Out.size(), ' ');
            Out += Wrapped(Description, HelpColumn, HelpColumn, HelpWidth);
        }
        return Out + "\n";
    }
};

void AddToneOptions(CLI::App& App, TToneOptions& Tone) {
    const TToneSettings Poster = PosterToneSettings();
    App.add_option("--curve", Tone.Curve,
                   "Tone curve: linear (a min-max stretch; with --clip 100 --black 0 the window's), sqrt, "
                   "log, gamma=G (G > 0; larger G lifts faint filaments more), or eq (histogram "
                   "equalisation: a count's level is full scale times the share of the channel's cells above "
                   "the black point whose counts are at most it, to the nearest level, ties to even; each "
                   "level then holds about as many cells)")
        ->default_str(ToneCurveName(Poster.Curve))
        ->type_name("CURVE");
    App.add_option(
           "--clip", Tone.Clip,
           "Saturate each channel above this percentile of its non-zero counts (0 < P <= 100; 100: none), "
           "so a few hot cells do not darken the rest")
        ->default_str(PercentileText(Poster.ClipPercentile))
        ->type_name("P");
    App.add_option("--black", Tone.Black,
                   "Black point: counts up to this percentile of each channel's non-zero counts are black "
                   "and the curve starts there, so a faint even floor turns black (0 <= P < clip; 0: none). "
                   "The log curve lifts the counts just above it most: with --curve log raise it (40 keeps "
                   "the floor about as dark as sqrt at the default; see docs/measurements.md)")
        ->default_str(PercentileText(Poster.BlackPercentile))
        ->type_name("P");
    App.add_option("--depth", Tone.Depth, "Bits per channel of a PNG or TIFF picture: 8 or 16")
        ->check(CLI::IsMember({8, 16}))
        ->default_str(std::to_string(Poster.Depth));
    App.add_option("--dpi", Tone.Dpi,
                   "Print resolution the picture records, in pixels per inch (PNG, TIFF and EXR; 1 to " +
                       std::to_string(MostDpi) + "): the size print software gives it")
        ->capture_default_str()
        ->type_name("N");
    App.add_option("--black-level", Tone.BlackLevel,
                   "Fixed black levels of the channels instead of --black, each a count per candidate (a "
                   "cell's count divided by the candidates of the run, so the same levels fit a longer run); "
                   "with --top-level. The frames of an animation are toned so")
        ->type_name("R,G,B");
    App.add_option("--top-level", Tone.TopLevel,
                   "Fixed top levels (full scale from there up) instead of --clip, counts per candidate; "
                   "with --black-level")
        ->type_name("R,G,B");
}

// A whole number from Low to High given to Option; a usage error otherwise.
std::int64_t ParseWholeNumber(const std::string& Text, const char* Option, std::int64_t Low,
                              std::int64_t High) {
    std::int64_t Value = 0;
    const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Parsed.ec != std::errc() || Parsed.ptr != Text.data() + Text.size() || Value < Low || Value > High)
        throw EUsage(std::string(Option) + " must be a whole number from " + std::to_string(Low) + " to " +
                     std::to_string(High));
    return Value;
}

// What --help says about narrow regions: orbit points are doubles in either precision, so a region must be
// at least its pixels across times the spacing of doubles at its centre; for example, in each precision.
std::string NarrowestRegionText() {
    const auto Example = [](long double Re, long double Im, std::int32_t Pixels, TPrecision Precision) {
        char Text[32];
        std::snprintf(Text, sizeof Text, "%.2Lg", NarrowestFramedWidth(Re, Im, Pixels, Precision));
        return std::string(Text);
    };
    return "Narrower regions than a picture can resolve are refused: orbit points are doubles in both "
           "precisions, so the width must be at least the pixels across the shorter side times the spacing "
           "of doubles at the centre (2^-52 times the centre's largest coordinate rounded down to a power "
           "of two). For 1080 pixels across at centre -0.75,0.1 that is " +
           Example(-0.75L, 0.1L, 1080, TPrecision::Extended) + " in extended precision and " +
           Example(-0.75L, 0.1L, 1080, TPrecision::Double) + " in double; at centre -1.75,0 " +
           Example(-1.75L, 0, 1080, TPrecision::Extended) + " in either";
}

void AddRenderOptions(CLI::App& App, TRenderOptions& Options) {
    App.add_option("-o,--output", Options.Output, "The picture to write: " + PictureFormatsText())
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
    App.add_option("--threads", Options.Threads,
                   "Threads to render on; 0 (the default): one per hardware thread")
        ->type_name("N");
    App.add_flag("--landscape", Options.Landscape,
                 "Put the real axis across the picture (increasing to the right, imaginary axis up)");
    App.add_option("--region", Options.Region,
                   "The part of the plane to show: the centre RE + IM i, which falls half a pixel from the "
                   "picture's middle along each side (on the centre of pixel (W/2, H/2) when both are even), "
                   "and the width across the shorter side (default " +
                       FormatRegion(DefaultRegion()) + ", the whole figure as the window frames it). " +
                       NarrowestRegionText())
        ->type_name("RE,IM,WIDTH");
    App.add_option(
           "--sampling", Options.Sampling,
           "How candidates are drawn: uniform (over the whole square, as the window does) or importance: "
           "a pilot stage first finds where orbits reach the region, candidates are then drawn mostly "
           "there and every counted point carries the weight that keeps the expected counts exactly those "
           "of uniform sampling (counts in units of 2^-16 candidate). For zooms: from a tenth of the default "
           "width on it reached a given noise sooner than uniform sampling on the regions measured, by how "
           "much depending on the width and the region (docs/measurements.md). The pilot stage is part of "
           "--time; one that finds nothing in the region "
           "is grown, up to 16 times, and then says so. "
           "The same seed gives the same counts on any threads and processes")
        ->transform(NameTransformer(SamplingNames))
        ->default_str(SamplingName(TSamplingMode::Uniform))
        ->type_name("MODE");
    App.add_option("--pilot", Options.PilotBatches,
                   "Batches of uniform candidates the pilot stage of importance sampling draws (its own "
                   "random streams from the seed), 1 to 1048576")
        ->default_str(std::to_string(TImportanceSettings{}.PilotBatches))
        ->type_name("N");
    App.add_option("--pilot-rounds", Options.PilotRounds,
                   "Rounds of the pilot stage of importance sampling, 1 to 8: each round after the first "
                   "draws --pilot / 8 batches from the proposal of the rounds before, spread over blocks of "
                   "a 128-cell grid, and the proposal is made from every round's tallies")
        ->default_str(std::to_string(TImportanceSettings{}.PilotRounds))
        ->type_name("N");
    App.add_option("--pilot-halo", Options.PilotHalo,
                   "Boxes around the picture whose orbit points the pilot stage of importance sampling also "
                   "counts, 0 to 10: box j is 2^j times the picture's size about its centre, and a point "
                   "in it counts 4^-j of a point on the picture. Candidates whose orbits pass near the "
                   "region are where the pilot finds the candidates whose orbits pass through it. Default: " +
                       std::to_string(RegionHaloBoxes) +
                       " for a region 1/30 wide or wider, one more for each "
                       "halving of the width below that, at most " +
                       std::to_string(RegionMostHaloBoxes))
        ->type_name("N");
    App.add_option(
           "--precision", Options.Precision,
           "Arithmetic of the orbits: extended (x87, the window's arithmetic) or double (IEEE double, "
           "vectorised: the same picture on every machine, a few orbits near the boundary ending "
           "differently; its orbit pass is many times faster, but a whole run also draws, rejects and "
           "counts, so whole runs gain less: see docs/measurements.md)")
        ->transform(NameTransformer(PrecisionNames))
        ->default_str(PrecisionName(Options.Precision))
        ->type_name("PRECISION");
    App.add_option(
           "--min-escape", Options.MinEscape,
           "Count only the orbits that escape after at least N steps (an orbit escaping at step N has N "
           "points); 0 counts every orbit, as the window does")
        ->capture_default_str()
        ->type_name("N");
    App.add_option(
           "--channel", Options.Channels,
           "Give a channel (red, green or blue) its own range of escape steps: it counts every point of "
           "the orbits that escape after LO to HI steps (both included), instead of its usual rule "
           "(blue: every point; green and red: an orbit's first points). LO or HI may be left out "
           "(red=:200, blue=1000:). Repeat for more channels; the others keep their rule. --min-escape "
           "still applies to every channel")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME=LO:HI");
    App.add_option(
           "--orbits", Options.Orbits,
           "The orbits whose points are counted: escaping (the density picture), or trapped, those "
           "that do not escape within their limits (the anti picture; no candidate is rejected, and "
           "each channel counts by its usual rule with the limit in place of the escape step). A "
           "trapped orbit's repeats of its cycle are counted at once, exactly. Not with --min-escape, "
           "--channel or --sampling importance")
        ->transform(NameTransformer(OrbitSetNames))
        ->default_str(OrbitSetName(TOrbitSet::Escaping))
        ->type_name("ORBITS");
    App.add_option("--counts", Options.Counts,
                   "Write the 64-bit counts to this FITS file, to resume, merge or tone again later")
        ->type_name("FILE");
    App.add_option("--checkpoint", Options.Checkpoint,
                   "Also write the counts file, and the picture if -o names one, at this interval, e.g. 5m: "
                   "each replaced whole, so a long run can be looked at while it goes on")
        ->type_name("DURATION");
    // A resumed run keeps the framing, limit, seed, arithmetic and filter it was started with.
    App.add_option("--resume", Options.Resume,
                   "Continue the run in this counts file (it is written back unless --counts names another)")
        ->type_name("FILE")
        ->excludes(App.get_option("--size"))
        ->excludes(App.get_option("--limit"))
        ->excludes(App.get_option("--seed"))
        ->excludes(App.get_option("--region"))
        ->excludes(App.get_option("--landscape"))
        ->excludes(App.get_option("--precision"))
        ->excludes(App.get_option("--min-escape"))
        ->excludes(App.get_option("--channel"));
    App.add_flag("-q,--quiet", Options.Quiet, "Print nothing but errors");
    AddToneOptions(App, Options.Tone);
}

// ---------------------------------------------------------------------------------------------------------
// The checks, and the plans they give.
// ---------------------------------------------------------------------------------------------------------
// "R,G,B": three finite counts per candidate, at least 0, for Option.
std::array<double, 3> ParseLevels(const std::string& Text, const char* Option) {
    std::array<double, 3> Levels{};
    const char* At = Text.data();
    const char* End = Text.data() + Text.size();
    for (int C = 0; C < 3; ++C) {
        const auto Parsed = std::from_chars(At, End, Levels[C]);
        const bool Last = C == 2;
        if (Parsed.ec != std::errc() || !(std::isfinite(Levels[C]) && Levels[C] >= 0) ||
            (Last ? Parsed.ptr != End : Parsed.ptr == End || *Parsed.ptr != ','))
            throw EUsage(std::string(Option) +
                         " takes three counts per candidate, each at least 0: R,G,B (\"" + Text +
                         "\" is not)");
        At = Parsed.ptr + 1;
    }
    return Levels;
}

// Tone settings for a run of either orientation (the run's is set once the run is known).
// The settings not given are the poster's look; LookFor combines them with those a counts file keeps.
TToneSettings ToneSettingsOf(const TToneOptions& Options) {
    TToneSettings Settings = PosterToneSettings();
    if (!Options.Curve.empty()) Settings.Curve = ParseToneCurve(Options.Curve);
    if (!Options.Clip.empty()) Settings.ClipPercentile = ParseClipPercentile(Options.Clip);
    if (!Options.Black.empty()) Settings.BlackPercentile = ParseBlackPercentile(Options.Black);
    if (Options.Depth != 0) Settings.Depth = Options.Depth;
    if (Options.BlackLevel.empty() != Options.TopLevel.empty())
        throw EUsage("--black-level and --top-level go together");
    if (!Options.BlackLevel.empty()) {
        Settings.Levels.Given = true;
        Settings.Levels.Black = ParseLevels(Options.BlackLevel, "--black-level");
        Settings.Levels.Top = ParseLevels(Options.TopLevel, "--top-level");
    }
    return Settings;
}

TToneGiven ToneGivenOf(const TToneOptions& Options) {
    return {!Options.Curve.empty(), !Options.Clip.empty(), !Options.Black.empty(), Options.Depth != 0};
}

// The picture format for an output name given on the command line with the tone options; an unknown
// extension, a depth the format lacks and a resolution out of range are usage errors.
TPictureFormat FormatOption(const std::string& Path, const TToneOptions& Tone) {
    if (Tone.Dpi < 1 || Tone.Dpi > MostDpi)
        throw EUsage("--dpi must be a whole number from 1 to " + std::to_string(MostDpi));
    if (Path.empty()) return TPictureFormat::Png;
    try {
        const TPictureFormat Format = PictureFormatOf(Path);
        if (const std::string Conflict = PictureDepthConflict(Format, Tone.Depth == 0 ? 8 : Tone.Depth);
            !Conflict.empty())
            throw EUsage(Conflict);
        return Format;
    } catch (const std::invalid_argument& E) {
        throw EUsage(E.what());
    }
}

// Refuses a command whose written files are the same file as each other or as a file it reads.
void RequireDistinctFiles(const std::vector<TFileRole>& Files) {
    if (const std::string Conflict = SameFileConflict(Files); !Conflict.empty()) throw EUsage(Conflict);
}

TRenderPlan RenderPlanOf(const TRenderOptions& Options) {
    TRenderPlan Plan;
    Plan.Picture = Options.Output;
    Plan.Resume = Options.Resume;
    Plan.Counts = !Options.Counts.empty() ? Options.Counts : Options.Resume;
    Plan.WritesBack = !Options.Resume.empty() && Options.Counts.empty();
    if (Plan.Picture.empty() && Plan.Counts.empty())
        throw EUsage(
            "nothing to write: give a picture with -o FILE, a counts file with --counts FILE, or both");
    if (!Options.Checkpoint.empty() && Plan.Counts.empty())
        throw EUsage("--checkpoint needs a counts file (--counts FILE)");
    if (!Options.Samples.empty() && !Options.Time.empty()) throw EUsage("give --samples or --time, not both");
    if (Options.Threads < 0) throw EUsage("--threads must be 0 (one per hardware thread) or more");
    RequireDistinctFiles({{Plan.Picture, "the picture (-o)", true},
                          {Plan.Counts, "the counts file (--counts)", true, true},
                          {Plan.Resume, "the counts file to resume (--resume)"}});
    Plan.Format = FormatOption(Plan.Picture, Options.Tone);
    Plan.Dpi = std::int32_t(Options.Tone.Dpi);
    Plan.Batches =
        Options.Time.empty()
            ? BatchesForSamples(Options.Samples.empty() ? DefaultSamples : ParseSampleCount(Options.Samples),
                                std::uint64_t(BatchSize))
            : UINT64_MAX;

    if (!Plan.Resume.empty() && !Options.Orbits.empty())
        throw EUsage(
            "--resume continues a run with the orbits of its counts file: --orbits is for a new run");
    if (!Plan.Resume.empty() && (!Options.Sampling.empty() || !Options.PilotBatches.empty() ||
                                 !Options.PilotRounds.empty() || !Options.PilotHalo.empty()))
        throw EUsage("--resume continues a run with the sampling of its counts file: --sampling, --pilot, "
                     "--pilot-rounds and --pilot-halo are for a new run");
    if (Plan.Resume.empty()) {
        Plan.Size = ParsePictureSize(Options.Size);
        if (Options.Limit < 1 || Options.Limit > 0x7FFFFFFF)
            throw EUsage("--limit must be a whole number from 1 to 2147483647");
        Plan.Limit = static_cast<std::int32_t>(Options.Limit);
        Plan.Orientation = Options.Landscape ? TOrientation::Landscape : TOrientation::Portrait;
        Plan.Region = Options.Region.empty() ? DefaultRegion() : ParseRegion(Options.Region);
        if (!Options.Seed.empty()) Plan.Seed = ParseSeed(Options.Seed);
        Plan.Precision = Options.Precision;
        if (Options.MinEscape < 0 || Options.MinEscape > 0x7FFFFFFF)
            throw EUsage("--min-escape must be a whole number from 0 to 2147483647");
        Plan.Filter.MinEscape = static_cast<std::int32_t>(Options.MinEscape);
        for (const std::string& Channel : Options.Channels)
            ParseChannelRange(Channel, Plan.Filter);
        if (!Options.Sampling.empty())
            Plan.Sampling.Mode = static_cast<TSamplingMode>(std::stoi(Options.Sampling));
        if (!Options.Orbits.empty()) Plan.Orbits = static_cast<TOrbitSet>(std::stoi(Options.Orbits));
        if (Plan.Orbits == TOrbitSet::Trapped && Plan.Filter.Filters())
            throw EUsage(
                "--orbits trapped counts every trapped orbit by the usual channel rule: --min-escape "
                "and --channel choose escaping orbits by their escape step, which trapped orbits lack");
        if (Plan.Orbits == TOrbitSet::Trapped && Plan.Sampling.Weighted())
            throw EUsage("--sampling importance draws candidates where escaping orbits reach the picture; "
                         "--orbits trapped samples uniformly");
        if (!Options.PilotBatches.empty()) {
            if (!Plan.Sampling.Weighted()) throw EUsage("--pilot is for --sampling importance");
            const std::int64_t Pilot = ParseWholeNumber(Options.PilotBatches, "--pilot", 1, 1 << 20);
            Plan.Sampling.Importance.PilotBatches = static_cast<std::int32_t>(Pilot);
        }
        if (!Options.PilotRounds.empty()) {
            if (!Plan.Sampling.Weighted()) throw EUsage("--pilot-rounds is for --sampling importance");
            Plan.Sampling.Importance.PilotRounds = static_cast<std::int32_t>(
                ParseWholeNumber(Options.PilotRounds, "--pilot-rounds", 1, MostPilotRounds));
        }
        if (!Options.PilotHalo.empty()) {
            if (!Plan.Sampling.Weighted()) throw EUsage("--pilot-halo is for --sampling importance");
            Plan.Sampling.Importance.PilotHalo = static_cast<std::int32_t>(
                ParseWholeNumber(Options.PilotHalo, "--pilot-halo", 0, MostPilotHalo));
        }
        RequireResolvableRegion(Plan.Region, Plan.Size.Width, Plan.Size.Height, Plan.Precision);
        // A narrow region gets a finer proposal grid; the counts file records it for resume and merge.
        if (Plan.Sampling.Weighted()) Plan.Sampling.Importance.GridBits = RegionGridBits(Plan.Region.Width);
        // So does a narrow region's wider halo, unless the run asks for another.
        if (Plan.Sampling.Weighted() && Options.PilotHalo.empty())
            Plan.Sampling.Importance.PilotHalo = RegionPilotHalo(Plan.Region.Width);
    }
    Plan.Tone = ToneSettingsOf(Options.Tone);
    Plan.ToneGiven = ToneGivenOf(Options.Tone);
    // A new run's settings are known now; a resumed run's once its file is read.
    if (Plan.Resume.empty()) LookFor(Plan.Tone, Plan.ToneGiven, std::nullopt);
    Plan.Seconds = Options.Time.empty() ? 0 : double(ParseDuration(Options.Time).count());
    Plan.CheckpointSeconds =
        Options.Checkpoint.empty() ? 0 : double(ParseDuration(Options.Checkpoint).count());
    Plan.Threads = Options.Threads;
    Plan.Quiet = Options.Quiet;
    return Plan;
}

TMergePlan MergePlanOf(const TMergeOptions& Options) {
    TMergePlan Plan;
    Plan.Inputs = Options.Inputs;
    Plan.Counts = Options.Counts;
    Plan.Picture = Options.Output;
    Plan.Quiet = Options.Quiet;
    if (Plan.Inputs.size() < 2) throw EUsage("merge needs at least two counts files");
    if (Plan.Counts.empty() && Plan.Picture.empty())
        throw EUsage("nothing to write: give the merged counts file with --counts FILE, a picture with -o "
                     "FILE, or both");
    std::vector<TFileRole> Files{{Plan.Picture, "the picture (-o)", true},
                                 {Plan.Counts, "the merged counts file (--counts)", true}};
    for (const std::string& Input : Plan.Inputs)
        Files.push_back({Input, "the counts file to merge"});
    RequireDistinctFiles(Files);
    Plan.Format = FormatOption(Plan.Picture, Options.Tone);
    Plan.Dpi = std::int32_t(Options.Tone.Dpi);
    Plan.Tone = ToneSettingsOf(Options.Tone);
    Plan.ToneGiven = ToneGivenOf(Options.Tone);
    return Plan;
}

TTonePlan TonePlanOf(const TToneCommandOptions& Options) {
    TTonePlan Plan;
    Plan.Input = Options.Input;
    Plan.Picture = Options.Output;
    if (Plan.Picture.empty()) throw EUsage("tone needs a picture to write (-o FILE)");
    RequireDistinctFiles({{Plan.Picture, "the picture (-o)", true}, {Plan.Input, "the counts file"}});
    Plan.Format = FormatOption(Plan.Picture, Options.Tone);
    Plan.Dpi = std::int32_t(Options.Tone.Dpi);
    Plan.Tone = ToneSettingsOf(Options.Tone);
    Plan.ToneGiven = ToneGivenOf(Options.Tone);
    return Plan;
}

TRegionPlan RegionPlanOf(const TRegionOptions& Options) {
    TRegionPlan Plan;
    Plan.Picture = Options.Picture;
    Plan.Box = ParsePixelBox(Options.Box);
    if (!Options.Width.empty())
        Plan.Width = std::int32_t(ParseWholeNumber(Options.Width, "--width", 1, 0x7FFFFFFF));
    return Plan;
}

TCommandLine Ended(int Status, std::string Out, std::string Error) {
    TCommandLine Line;
    Line.Status = Status;
    Line.Out = std::move(Out);
    Line.Error = std::move(Error);
    return Line;
}

} // namespace

TPictureLook LookFor(const TToneSettings& Tone, const TToneGiven& Given,
                     const std::optional<TPictureLook>& Stored) {
    TPictureLook Look{Tone.Curve, Tone.ClipPercentile, Tone.BlackPercentile, Tone.Depth};
    if (Stored) {
        if (!Given.Curve) Look.Curve = Stored->Curve;
        if (!Given.Clip) Look.ClipPercentile = Stored->ClipPercentile;
        if (!Given.Black) Look.BlackPercentile = Stored->BlackPercentile;
        if (!Given.Depth) Look.Depth = Stored->Depth;
    }
    if (!(Look.BlackPercentile < Look.ClipPercentile))
        throw EUsage("the black point (" + (Given.Black ? std::string("--black ") : std::string("black ")) +
                     PercentileText(Look.BlackPercentile) + ") must be below the clip (" +
                     (Given.Clip ? "--clip " : "clip ") + PercentileText(Look.ClipPercentile) + ")");
    return Look;
}

std::string LookTakenText(const TPictureLook& Look, const TToneGiven& Given,
                          const std::optional<TPictureLook>& Stored) {
    if (!Stored) return "";
    std::string Text;
    const auto Add = [&Text](const std::string& Part) { Text += (Text.empty() ? "" : ", ") + Part; };
    if (!Given.Curve) Add("curve " + ToneCurveName(Look.Curve));
    if (!Given.Clip) Add("clip " + PercentileText(Look.ClipPercentile));
    if (!Given.Black) Add("black " + PercentileText(Look.BlackPercentile));
    if (!Given.Depth) Add(std::to_string(Look.Depth) + " bits");
    return Text;
}

TToneSettings WithLook(TToneSettings Tone, const TPictureLook& Look) noexcept {
    Tone.Curve = Look.Curve;
    Tone.ClipPercentile = Look.ClipPercentile;
    Tone.BlackPercentile = Look.BlackPercentile;
    Tone.Depth = Look.Depth;
    return Tone;
}

TCommandLine ReadCommandLine(int Argc, const char* const* Argv) {
    CLI::App App{
        "Renders the escape-orbit density picture of z <- z^2 + c at any size, on every core, "
        "reproducibly from a seed.\n\nBy default the picture is framed as in the Solvane window: the "
        "real axis runs down the picture, the imaginary axis across; the whole figure fits the shorter "
        "side, with square cells.",
        "solvane-render"};
    App.formatter(std::make_shared<THelpFormatter>());
    App.set_help_flag("-h,--help", "Print this help and exit");
    App.set_version_flag("--version", VersionText("solvane-render"),
                         "Print the version, the build and the instruction sets compiled, and exit");
    App.require_subcommand(0, 1);
    // As with most programs, an option given twice takes its last value.
    App.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    App.fallthrough(false);

    TRenderOptions Render;
    AddRenderOptions(App, Render);

    TMergeOptions Merge;
    CLI::App* MergeCommand =
        App.add_subcommand("merge", "Sum the counts of runs of the same framing and limit");
    MergeCommand->add_option("files", Merge.Inputs, "Counts files to merge")->required()->type_name("FILE");
    MergeCommand->add_option("--counts", Merge.Counts, "The merged counts file to write")->type_name("FILE");
    MergeCommand->add_option("-o,--output", Merge.Output, "A picture of the merged counts")
        ->type_name("FILE");
    MergeCommand->add_flag("-q,--quiet", Merge.Quiet, "Print nothing but errors");
    AddToneOptions(*MergeCommand, Merge.Tone);

    TToneCommandOptions Tone;
    CLI::App* ToneCommand =
        App.add_subcommand("tone", "Make a picture from a counts file, without rendering");
    ToneCommand->add_option("counts", Tone.Input, "The counts file")->required()->type_name("FILE");
    ToneCommand->add_option("-o,--output", Tone.Output, "The picture to write")
        ->required()
        ->type_name("FILE");
    AddToneOptions(*ToneCommand, Tone.Tone);

    TRegionOptions Region;
    CLI::App* RegionCommand = App.add_subcommand(
        "region", "Print the --size and --region that frame a box of a picture's pixels, from the picture's "
                  "own text, to render that detail");
    RegionCommand->add_option("picture", Region.Picture, "A PNG, TIFF or EXR picture of solvane-render")
        ->required()
        ->type_name("FILE");
    RegionCommand
        ->add_option("box", Region.Box,
                     "The box by its corners, as image viewers give a selection: the top left pixel X0,Y0 "
                     "(column, row; the picture's top left pixel is 0,0) and the column and row just past "
                     "it, X1,Y1; the whole of a W x H picture is 0,0,W,H")
        ->required()
        ->type_name("X0,Y0,X1,Y1");
    RegionCommand
        ->add_option("--width", Region.Width,
                     "Pixels across the new picture (its height keeps the box's proportions); default: the "
                     "box's width, at the picture's own scale, which gives the picture's cells exactly")
        ->type_name("N");
    const TAnimateCommand Animate(App);

    try {
        App.parse(Argc, Argv);
    } catch (const CLI::Success& E) {
        std::ostringstream Out, Err;
        const int Status = App.exit(E, Out, Err);
        return Ended(Status, Out.str(), Err.str());
    } catch (const CLI::ParseError& E) {
        return Ended(ExitUsage, "", E.what());
    }

    try {
        TCommandLine Line;
        if (MergeCommand->parsed())
            Line.Plan = MergePlanOf(Merge);
        else if (ToneCommand->parsed())
            Line.Plan = TonePlanOf(Tone);
        else if (RegionCommand->parsed())
            Line.Plan = RegionPlanOf(Region);
        else if (Animate.Parsed())
            Line.Plan = Animate.Plan();
        else
            Line.Plan = RenderPlanOf(Render);
        return Line;
    } catch (const EUsage& E) {
        return Ended(ExitUsage, "", E.what());
    } catch (const EValueError& E) {
        return Ended(ExitUsage, "", E.what());
    }
}

} // namespace solvane
