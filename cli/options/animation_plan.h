#pragma once

// The animate command's plan: a keyframe file rendered as a sequence of numbered frames, each an ordinary
// run of solvane-render with its own seed, toned with levels smoothed over its neighbours. Also what the
// command keeps on disk between sessions (the sequence's record) and each frame's own command line.

#include "cli/formats/picture_output.h"
#include "cli/options/animation_keys.h"
#include "cli/run/animation_tone.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace solvane {

// The frames' tone is smoothed over this many frames on each side unless told otherwise: half a second at 24
// frames a second.
inline constexpr int DefaultToneWindow = 12;

struct TAnimatePlan {
    std::string Sequence; // the keyframe file
    std::string Pictures; // the frames' names: one printf field for the frame number, e.g. zoom-%04d.png
    TPictureFormat Format = TPictureFormat::Png;
    std::string Counts; // the frames' counts files to keep, numbered the same way; "" to keep none
    double FramesPerSecond = 24;
    // The options every frame's run shares, as a render takes them ("" or 0: not given, the render's
    // default).
    std::string Size;
    bool Landscape = false;
    std::string Samples;               // per frame; "" with Time, or for the render's default
    std::string Time;                  // per frame
    std::optional<std::uint64_t> Seed; // none: the record's, else chosen from the clock
    std::string Precision;
    std::string Sampling;
    std::string Pilot;
    std::string Curve, Clip, Black; // a key may change them
    int Depth = 0;
    int ToneWindow = DefaultToneWindow;
    int Threads = 0;
    bool Quiet = false;
    std::optional<std::int64_t> PrintFrame; // print that frame's command line instead of rendering
};

// The animate subcommand of App, its options, and the plan they make.
class TAnimateCommand {
public:
    explicit TAnimateCommand(CLI::App& App);
    ~TAnimateCommand();
    TAnimateCommand(const TAnimateCommand&) = delete;
    TAnimateCommand& operator=(const TAnimateCommand&) = delete;

    bool Parsed() const;
    // Throws EUsage (run_plan.h) for a command line that cannot be an animation.
    TAnimatePlan Plan() const;

private:
    struct TOptions;
    std::unique_ptr<TOptions> FOptions;
    CLI::App* FCommand = nullptr;
};

// Pattern with the frame number put into its printf field ("zoom-%04d.png", 7: "zoom-0007.png").
std::string NumberedName(const std::string& Pattern, std::int64_t Frame);

// The sequence's record next to its frames: Pattern with its field replaced by "sequence" and its extension
// by ".txt" ("frames/zoom-%04d.png": "frames/zoom-sequence.txt").
std::string RecordName(const std::string& Pattern);

// One frame as it stands in the record: its batches once rendered, what its own tone would be, and the
// digest of its picture once written.
struct TRecordedFrame {
    std::uint64_t Batches = 0;
    TFrameMeasure Measure;
    std::optional<std::uint64_t> Picture;
};

// What an animation keeps between sessions: the digest of everything that decides its frames, and each
// frame rendered so far.
struct TRecord {
    std::uint64_t Sequence = 0;
    std::uint64_t Seed = 0;
    std::vector<std::optional<TRecordedFrame>> Frames;
};

std::string RecordText(const TRecord& Record);
// Throws std::runtime_error for a text that is not a record of Frames frames.
TRecord ParseRecord(const std::string& Text, std::size_t Frames);

// The arguments of the ordinary render that makes frame Frame of Plan's sequence with Seed (the sequence's)
// and Keys, without the files: its framing, arithmetic, seed (FrameSeed), work and look. Batches, when
// known, is the frame's work (--samples, whole batches); otherwise the plan's --samples or --time. Levels,
// when given, fix its tone (--black-level, --top-level).
std::vector<std::string> FrameArguments(const TAnimatePlan& Plan, const std::vector<TKeyframe>& Keys,
                                        std::uint64_t Seed, std::int64_t Frame,
                                        std::optional<std::uint64_t> Batches = std::nullopt,
                                        const std::optional<TToneLevels>& Levels = std::nullopt);

// A digest (64-bit FNV-1a) of Bytes.
std::uint64_t Digest(const std::string& Bytes) noexcept;

// Arguments as a shell command line, each quoted where it needs to be.
std::string CommandLineText(const std::vector<std::string>& Arguments);

} // namespace solvane
