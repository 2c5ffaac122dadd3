#pragma once

#include "cli/formats/picture_framing.h"
#include "cli/formats/picture_output.h"
#include "cli/options/animation_plan.h"
#include "cli/run/region.h"
#include "cli/run/run_model.h"
#include "render/core/batch_rules.h"
#include "render/core/orbit_filter.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"
#include "render/tone/tone_curve.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace solvane {

// solvane-render's exit statuses besides 0.
inline constexpr int ExitFailed = 1;        // the command could not be done (a file, memory, a thread)
inline constexpr int ExitUsage = 2;         // a wrong command line
inline constexpr int ExitInterrupted = 130; // stopped by Ctrl-C or SIGTERM

// A wrong command line: reported with a hint to --help, exit status 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Candidates of a run when neither --samples nor --time is given: a thousand batches.
inline constexpr std::uint64_t DefaultSamples = 1000 * std::uint64_t(BatchSize);

// Which of the picture's settings the command line gave (--curve, --clip, --black, --depth). The others come
// from the counts file a command continues, merges or tones, when it keeps them (see LookFor).
struct TToneGiven {
    bool Curve = false;
    bool Clip = false;
    bool Black = false;
    bool Depth = false;
};

// A render: a new run, or more batches of the run in a counts file.
struct TRenderPlan {
    std::string Picture; // to write (-o); "" for none
    TPictureFormat Format = TPictureFormat::Png;
    std::string Counts;      // to write: --counts, else the file resumed; "" for none
    std::string Resume;      // the counts file whose run goes on (--resume); "" for a new run
    bool WritesBack = false; // the counts go back into the file resumed (no --counts)

    // A new run's framing and arithmetic; not used when resuming.
    TPictureSize Size{0, 0};
    TOrientation Orientation = TOrientation::Portrait;
    TRegion Region;
    std::int32_t Limit = 0;
    std::optional<std::uint64_t> Seed; // none: chosen from the clock
    TPrecision Precision = TPrecision::Extended;
    TOrbitFilter Filter;
    TOrbitSet Orbits = TOrbitSet::Escaping;
    TSampling Sampling; // uniform, or importance with its proposal's settings

    std::uint64_t Batches = 0;    // more batches to render; UINT64_MAX for as many as Seconds allow
    double Seconds = 0;           // --time; 0 for none
    double CheckpointSeconds = 0; // --checkpoint; 0 for none
    int Threads = 0;              // 0: the process group's default
    bool Quiet = false;
    TToneSettings Tone; // its orientation is the run's, known once the run is
    TToneGiven ToneGiven;

    std::int32_t Dpi = DefaultDpi; // the picture's print resolution (--dpi)
};

// Counts files summed into one.
struct TMergePlan {
    std::vector<std::string> Inputs; // at least two
    std::string Counts;              // the sum to write; "" for none
    std::string Picture;             // a picture of the sum; "" for none
    TPictureFormat Format = TPictureFormat::Png;
    std::int32_t Dpi = DefaultDpi; // the picture's print resolution (--dpi)
    TToneSettings Tone;
    TToneGiven ToneGiven;
    bool Quiet = false;
};

// A picture from a counts file.
struct TTonePlan {
    std::string Input;
    std::string Picture;
    TPictureFormat Format = TPictureFormat::Png;
    std::int32_t Dpi = DefaultDpi; // the picture's print resolution (--dpi)
    TToneSettings Tone;
    TToneGiven ToneGiven;
    bool Quiet = false;
};

// The framing of a box of a picture's pixels, for a new run of that detail.
struct TRegionPlan {
    std::string Picture; // a PNG, TIFF or EXR picture of solvane-render, whose text records its framing
    TPixelBox Box;
    std::int32_t Width = 0; // pixels across the new picture; 0: the box's own, at the picture's scale
};

using TPlan = std::variant<TRenderPlan, TMergePlan, TTonePlan, TRegionPlan, TAnimatePlan>;

// The picture's settings for counts whose file keeps Stored (none: a new run, or a file that keeps none):
// each setting the command line gave (Given) from Tone, the others from Stored, or else from Tone, which
// holds the poster's look for them (a BMP is written with 8 bits whatever the depth). Throws EUsage when the
// black point is then not below the clip.
TPictureLook LookFor(const TToneSettings& Tone, const TToneGiven& Given,
                     const std::optional<TPictureLook>& Stored);

// The settings LookFor took from Stored, in words ("curve sqrt, black 25, 16 bits"); "" for none.
std::string LookTakenText(const TPictureLook& Look, const TToneGiven& Given,
                          const std::optional<TPictureLook>& Stored);

// Tone with Look's curve, clip, black point and depth.
TToneSettings WithLook(TToneSettings Tone, const TPictureLook& Look) noexcept;

// What a command line comes to: a plan to carry out, or the end of the program, with what to print.
struct TCommandLine {
    std::optional<TPlan> Plan;
    int Status = 0;    // without a plan: the exit status
    std::string Out;   // without a plan: for standard output (the help)
    std::string Error; // without a plan: what is wrong with the command line, for standard error
};

// Reads the command line and checks everything about it that needs neither rendering nor reading a counts
// file: unknown, malformed and conflicting options, values out of range, outputs that are the same file as
// each other or as an input, picture formats. Argv[0] is the program.
TCommandLine ReadCommandLine(int Argc, const char* const* Argv);

} // namespace solvane
