#include "cli/formats/run_picture.h"

#include "cli/formats/picture_framing.h"
#include "cli/options/names.h"
#include "cli/options/run_plan.h"
#include "cli/options/units.h"

namespace solvane {

TToneSettings ToneFor(TToneSettings Tone, const TCountsHeader& Header) {
    if (Header.Look) Tone = WithLook(Tone, *Header.Look);
    Tone.Orientation = Header.Orientation;
    Tone.CountUnit = double(Header.Sampling.CountUnit());
    Tone.Candidates = double(BatchesIn(Header)) * double(Header.BatchSize);
    return Tone;
}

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

} // namespace solvane
