#include "cli/options/animation_plan.h"

#include "cli/options/names.h"
#include "cli/options/run_plan.h"
#include "cli/options/units.h"
#include "render/core/batch_rules.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace solvane {
namespace {

// Where Pattern's printf field for the frame number is: "%d" or "%0Nd" (N from 1 to 9), the only "%" in it.
struct TField {
    std::size_t At = 0;
    std::size_t Length = 0;
};

std::optional<TField> FieldOf(const std::string& Pattern) {
    const std::size_t At = Pattern.find('%');
    if (At == std::string::npos || Pattern.find('%', At + 1) != std::string::npos) return std::nullopt;
    std::size_t End = At + 1;
    if (End < Pattern.size() && Pattern[End] == '0') {
        ++End;
        if (End == Pattern.size() || Pattern[End] < '1' || Pattern[End] > '9') return std::nullopt;
        ++End;
    }
    if (End == Pattern.size() || Pattern[End] != 'd') return std::nullopt;
    return TField{At, End + 1 - At};
}

TField RequireField(const std::string& Pattern, const char* Option) {
    const std::optional<TField> Field = FieldOf(Pattern);
    if (!Field)
        throw EUsage(std::string(Option) +
                     " names the frames with one field for the frame number, %d or %0Nd " +
                     "(e.g. frames/zoom-%04d.png), and no other %: \"" + Pattern + "\"");
    return *Field;
}

std::string Hex(std::uint64_t Value) {
    char Text[17];
    std::snprintf(Text, sizeof Text, "%016" PRIx64, Value);
    return Text;
}

const char* const ChannelNames[3] = {"red", "green", "blue"};

} // namespace

struct TAnimateCommand::TOptions {
    TAnimatePlan Plan;
    std::string FramesPerSecond = "24";
    std::string Seed;
    std::string PrintFrame;
};

TAnimateCommand::TAnimateCommand(CLI::App& App) : FOptions(std::make_unique<TOptions>()) {
    TAnimatePlan& Plan = FOptions->Plan;
    FCommand =
        App.add_subcommand("animate", "Render the frames of a keyframed sequence as numbered pictures");
    FCommand->footer(
        "The keyframe file's format is in docs/animation-format.md. Each "
        "frame is an ordinary render with its own seed (from the sequence's seed and the frame's number): "
        "--print-frame N prints the command that makes frame N alone, byte for byte. The frames' tone does "
        "not flicker: each channel's black and top level of a frame (what its clip and black percentiles "
        "give, per candidate) is the weighted geometric mean of those of the frames within --tone-window of "
        "it, weights falling linearly with the distance, and the frame is toned with those levels "
        "(--black-level, --top-level). Stopped (Ctrl-C), the same command goes on where it stopped: the "
        "frames written are checked against the sequence's record and kept. Under mpirun every frame is "
        "shared among the processes, with the same bytes as alone.");
    FCommand->add_option("sequence", Plan.Sequence, "The keyframe file")->required()->type_name("FILE");
    FCommand
        ->add_option(
            "-o,--output", Plan.Pictures,
            "The frames' pictures, with a field for the frame number: frames/zoom-%04d.png (or .bmp)")
        ->required()
        ->type_name("PATTERN");
    FCommand
        ->add_option(
            "--counts", Plan.Counts,
            "Keep each frame's counts, numbered the same way (frames/zoom-%04d.fits), so that a frame "
            "can be given more samples later with --resume; otherwise they are removed once the "
            "frame is written")
        ->type_name("PATTERN");
    FCommand
        ->add_option("--fps", FOptions->FramesPerSecond,
                     "Frames a second: turns the keys' times in seconds into frames")
        ->capture_default_str()
        ->type_name("N");
    FCommand->add_option("--size", Plan.Size, "Frame size in pixels, WIDTHxHEIGHT (default 1920x1080)")
        ->type_name("WxH");
    FCommand->add_flag("--landscape", Plan.Landscape,
                       "Put the real axis across the frames, as a render does");
    FCommand->add_option("--samples", Plan.Samples, "Candidates per frame (default 100M)")->type_name("N");
    FCommand
        ->add_option(
            "--time", Plan.Time,
            "Render each frame for this long instead; the batches it made are recorded, so the frame "
            "can still be made again exactly")
        ->type_name("DURATION");
    FCommand
        ->add_option("--seed", FOptions->Seed,
                     "Seed of the sequence (default: the record's when going on, else chosen and printed)")
        ->type_name("N");
    FCommand->add_option("--precision", Plan.Precision, "extended or double, as for a render")
        ->check(CLI::IsMember({"extended", "double"}))
        ->type_name("PRECISION");
    FCommand->add_option("--sampling", Plan.Sampling, "uniform or importance, as for a render")
        ->check(CLI::IsMember({"uniform", "importance"}))
        ->type_name("MODE");
    FCommand->add_option("--pilot", Plan.Pilot, "The pilot's batches of importance sampling, as for a render")
        ->type_name("N");
    FCommand
        ->add_option("--curve", Plan.Curve, "Tone curve of the frames, as for a render (a key may change it)")
        ->type_name("CURVE");
    FCommand
        ->add_option("--clip", Plan.Clip,
                     "Clip percentile each frame's measured top level comes from (a key may change it)")
        ->type_name("P");
    FCommand
        ->add_option("--black", Plan.Black,
                     "Black point percentile each frame's measured black level comes from (a key may change "
                     "it)")
        ->type_name("P");
    FCommand->add_option("--depth", Plan.Depth, "Bits per channel of PNG frames: 8 or 16")
        ->check(CLI::IsMember({8, 16}));
    FCommand
        ->add_option("--tone-window", Plan.ToneWindow,
                     "Frames on each side whose levels a frame's tone is smoothed over (0: each frame's "
                     "own); a frame is written once the frames this far after it are rendered")
        ->capture_default_str()
        ->type_name("K");
    FCommand->add_option("--threads", Plan.Threads, "Threads to render on, as for a render")->type_name("N");
    FCommand
        ->add_option("--print-frame", FOptions->PrintFrame,
                     "Print the command that renders frame N alone, with its tone once the sequence has "
                     "rendered the frames it depends on, and render nothing")
        ->type_name("N");
    FCommand->add_flag("-q,--quiet", Plan.Quiet, "Print nothing but errors");
}

TAnimateCommand::~TAnimateCommand() = default;

bool TAnimateCommand::Parsed() const {
    return FCommand->parsed();
}

TAnimatePlan TAnimateCommand::Plan() const {
    TAnimatePlan Plan = FOptions->Plan;
    RequireField(Plan.Pictures, "-o");
    try {
        Plan.Format = PictureFormatOf(Plan.Pictures);
    } catch (const std::invalid_argument& E) {
        throw EUsage(E.what());
    }
    if (!Plan.Counts.empty()) {
        RequireField(Plan.Counts, "--counts");
        if (Plan.Counts == Plan.Pictures) throw EUsage("--counts and -o name the same files");
    }
    if (Plan.Format == TPictureFormat::Bmp && Plan.Depth == 16)
        throw EUsage("a BMP picture has 8 bits per channel; use a .png name for --depth 16");
    const std::string& Fps = FOptions->FramesPerSecond;
    const auto Parsed = std::from_chars(Fps.data(), Fps.data() + Fps.size(), Plan.FramesPerSecond);
    if (Parsed.ec != std::errc() || Parsed.ptr != Fps.data() + Fps.size() ||
        !(Plan.FramesPerSecond > 0 && Plan.FramesPerSecond <= 1000))
        throw EUsage("--fps must be a number above 0 and at most 1000");
    if (!Plan.Samples.empty() && !Plan.Time.empty()) throw EUsage("give --samples or --time, not both");
    if (Plan.ToneWindow < 0 || Plan.ToneWindow > 10000)
        throw EUsage("--tone-window must be a whole number from 0 to 10000");
    if (Plan.Threads < 0) throw EUsage("--threads must be 0 (one per hardware thread) or more");
    if (!FOptions->Seed.empty()) Plan.Seed = ParseSeed(FOptions->Seed);
    if (!FOptions->PrintFrame.empty()) {
        std::int64_t Frame = -1;
        const std::string& Text = FOptions->PrintFrame;
        const auto Read = std::from_chars(Text.data(), Text.data() + Text.size(), Frame);
        if (Read.ec != std::errc() || Read.ptr != Text.data() + Text.size() || Frame < 0)
            throw EUsage("--print-frame takes a frame number, 0 or more");
        Plan.PrintFrame = Frame;
    }
    // The values every frame shares, in the form a render reads back the same.
    if (!Plan.Size.empty()) ParsePictureSize(Plan.Size);
    if (!Plan.Samples.empty()) ParseSampleCount(Plan.Samples);
    if (!Plan.Time.empty()) Plan.Time = std::to_string(ParseDuration(Plan.Time).count());
    if (!Plan.Curve.empty()) Plan.Curve = ToneCurveName(ParseToneCurve(Plan.Curve));
    if (!Plan.Clip.empty()) Plan.Clip = PercentileText(ParseClipPercentile(Plan.Clip));
    if (!Plan.Black.empty()) Plan.Black = PercentileText(ParseBlackPercentile(Plan.Black));
    return Plan;
}

std::string NumberedName(const std::string& Pattern, std::int64_t Frame) {
    const std::optional<TField> Field = FieldOf(Pattern);
    if (!Field) return Pattern;
    const std::string Conversion = Pattern.substr(Field->At, Field->Length - 1) + PRId64;
    char Number[32];
    std::snprintf(Number, sizeof Number, Conversion.c_str(), Frame);
    return Pattern.substr(0, Field->At) + Number + Pattern.substr(Field->At + Field->Length);
}

std::string RecordName(const std::string& Pattern) {
    const std::optional<TField> Field = FieldOf(Pattern);
    std::string Name =
        Field ? Pattern.substr(0, Field->At) + "sequence" + Pattern.substr(Field->At + Field->Length)
              : Pattern + "-sequence";
    const std::size_t Slash = Name.find_last_of('/');
    const std::size_t Dot = Name.find_last_of('.');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) Name.erase(Dot);
    return Name + ".txt";
}

std::string RecordText(const TRecord& Record) {
    std::ostringstream Out;
    Out << "solvane-render animation record 1\n"
        << "sequence " << Hex(Record.Sequence) << "\nseed " << Record.Seed << "\nframes "
        << Record.Frames.size() << "\n";
    for (std::size_t F = 0; F < Record.Frames.size(); ++F) {
        if (!Record.Frames[F]) continue;
        const TRecordedFrame& Frame = *Record.Frames[F];
        const TFrameMeasure& M = Frame.Measure;
        Out << "frame " << F << " batches " << Frame.Batches << " unit " << std::uint64_t(M.Unit) << " black "
            << M.Black[0] << " " << M.Black[1] << " " << M.Black[2] << " top " << M.Top[0] << " " << M.Top[1]
            << " " << M.Top[2] << " picture " << (Frame.Picture ? Hex(*Frame.Picture) : "-") << "\n";
    }
    return Out.str();
}

TRecord ParseRecord(const std::string& Text, std::size_t Frames) {
    const auto Bad = [] { return std::runtime_error("it is not an animation record of this program"); };
    std::istringstream In(Text);
    std::string Line, Word;
    if (!std::getline(In, Line) || Line != "solvane-render animation record 1") throw Bad();
    TRecord Record;
    std::size_t Count = 0;
    std::string SequenceHex;
    if (!(In >> Word >> SequenceHex) || Word != "sequence") throw Bad();
    Record.Sequence = std::strtoull(SequenceHex.c_str(), nullptr, 16);
    if (!(In >> Word >> Record.Seed) || Word != "seed" || !(In >> Word >> Count) || Word != "frames")
        throw Bad();
    if (Count != Frames) throw std::runtime_error("it records " + std::to_string(Count) + " frames");
    Record.Frames.resize(Frames);
    std::size_t F = 0;
    while (In >> Word) {
        TRecordedFrame Frame;
        std::string W[6], Picture;
        std::uint64_t Unit = 1;
        if (Word != "frame" ||
            !(In >> F >> W[0] >> Frame.Batches >> W[1] >> Unit >> W[2] >> Frame.Measure.Black[0] >>
              Frame.Measure.Black[1] >> Frame.Measure.Black[2] >> W[3] >> Frame.Measure.Top[0] >>
              Frame.Measure.Top[1] >> Frame.Measure.Top[2] >> W[4] >> Picture) ||
            W[0] != "batches" || W[1] != "unit" || W[2] != "black" || W[3] != "top" || W[4] != "picture" ||
            F >= Frames || Unit == 0 || Frame.Batches == 0)
            throw Bad();
        Frame.Measure.Unit = double(Unit);
        Frame.Measure.Candidates = double(Frame.Batches) * double(BatchSize);
        if (Picture != "-") Frame.Picture = std::strtoull(Picture.c_str(), nullptr, 16);
        Record.Frames[F] = Frame;
    }
    return Record;
}

std::vector<std::string> FrameArguments(const TAnimatePlan& Plan, const std::vector<TKeyframe>& Keys,
                                        std::uint64_t Seed, std::int64_t Frame,
                                        std::optional<std::uint64_t> Batches,
                                        const std::optional<TToneLevels>& Levels) {
    const TFrameView View = FrameBetween(Keys, Frame);
    const TToneSettings Poster = PosterToneSettings();
    std::vector<std::string> Args{"--size", Plan.Size.empty() ? "1920x1080" : Plan.Size};
    if (Plan.Landscape) Args.push_back("--landscape");
    Args.insert(Args.end(), {"--region=" + FormatRegion(View.Region), "--limit", std::to_string(View.Limit),
                             "--seed", std::to_string(FrameSeed(Seed, Frame))});
    if (Batches)
        Args.insert(Args.end(), {"--samples", std::to_string(*Batches * std::uint64_t(BatchSize))});
    else if (!Plan.Time.empty())
        Args.insert(Args.end(), {"--time", Plan.Time});
    else
        Args.insert(Args.end(), {"--samples", Plan.Samples.empty() ? "100M" : Plan.Samples});
    Args.insert(Args.end(), {"--precision", Plan.Precision.empty() ? "extended" : Plan.Precision});
    if (!Plan.Sampling.empty() && Plan.Sampling != "uniform")
        Args.insert(Args.end(), {"--sampling", Plan.Sampling});
    if (!Plan.Pilot.empty()) Args.insert(Args.end(), {"--pilot", Plan.Pilot});
    if (View.Filter.MinEscape > 0)
        Args.insert(Args.end(), {"--min-escape", std::to_string(View.Filter.MinEscape)});
    for (int C = 0; C < 3; ++C)
        if (View.Filter.Ranges[C])
            Args.insert(Args.end(), {"--channel", std::string(ChannelNames[C]) + "=" +
                                                      EscapeRangeText(*View.Filter.Ranges[C])});
    Args.insert(Args.end(), {"--curve",
                             View.Curve            ? ToneCurveName(*View.Curve)
                             : !Plan.Curve.empty() ? Plan.Curve
                                                   : ToneCurveName(Poster.Curve),
                             "--clip",
                             View.Clip            ? PercentileText(*View.Clip)
                             : !Plan.Clip.empty() ? Plan.Clip
                                                  : PercentileText(Poster.ClipPercentile),
                             "--black",
                             View.Black            ? PercentileText(*View.Black)
                             : !Plan.Black.empty() ? Plan.Black
                                                   : PercentileText(Poster.BlackPercentile),
                             "--depth", std::to_string(Plan.Depth != 0 ? Plan.Depth : Poster.Depth)});
    if (Levels && Levels->Given)
        Args.insert(Args.end(),
                    {"--black-level", LevelsText(Levels->Black), "--top-level", LevelsText(Levels->Top)});
    return Args;
}

std::uint64_t Digest(const std::string& Bytes) noexcept {
    std::uint64_t Hash = 0xCBF29CE484222325ull;
    for (const char C : Bytes) {
        Hash ^= static_cast<unsigned char>(C);
        Hash *= 0x100000001B3ull;
    }
    return Hash;
}

std::string CommandLineText(const std::vector<std::string>& Arguments) {
    std::string Text;
    for (const std::string& Argument : Arguments) {
        if (!Text.empty()) Text += ' ';
        const bool Plain = !Argument.empty() &&
                           Argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs"
                                                      "tuvwxyz0123456789_./=,:%+-") == std::string::npos;
        if (Plain) {
            Text += Argument;
            continue;
        }
        Text += '\'';
        for (const char C : Argument)
            Text += C == '\'' ? std::string("'\\''") : std::string(1, C);
        Text += '\'';
    }
    return Text;
}

} // namespace solvane
