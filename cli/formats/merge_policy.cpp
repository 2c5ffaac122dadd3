#include "cli/formats/merge_policy.h"

#include "cli/formats/counts_numbers.h"
#include "cli/options/units.h"

namespace solvane {

std::string MergeMismatch(const TCountsHeader& A, const TCountsHeader& B) {
    std::string Differences;
    const auto Differ = [&](const std::string& What, const std::string& First, const std::string& Second) {
        if (!Differences.empty()) Differences += "; ";
        Differences += "the " + What + " differ (" + First + " and " + Second + ")";
    };
    if (A.PictureWidth != B.PictureWidth || A.PictureHeight != B.PictureHeight)
        Differ("picture sizes", std::to_string(A.PictureWidth) + "x" + std::to_string(A.PictureHeight),
               std::to_string(B.PictureWidth) + "x" + std::to_string(B.PictureHeight));
    if (A.Orientation != B.Orientation)
        Differ("orientations", OrientationName(A.Orientation), OrientationName(B.Orientation));
    if (!(A.Region == B.Region)) {
        const auto Region = [](const TRegion& R) {
            return "centre " + Shortest(R.CentreRe) + "," + Shortest(R.CentreIm) + " width " +
                   Shortest(R.Width);
        };
        Differ("regions", Region(A.Region), Region(B.Region));
    }
    if (A.MaxIterations != B.MaxIterations)
        Differ("iteration limits", std::to_string(A.MaxIterations), std::to_string(B.MaxIterations));
    if (A.Precision != B.Precision)
        Differ("precisions", PrecisionName(A.Precision), PrecisionName(B.Precision));
    if (!(A.Filter == B.Filter)) {
        const auto Filter = [](const TOrbitFilter& F) {
            return F.Filters() ? OrbitFilterText(F) : std::string("none");
        };
        Differ("orbit filters", Filter(A.Filter), Filter(B.Filter));
    }
    if (A.Orbits != B.Orbits) Differ("orbits counted", OrbitSetName(A.Orbits), OrbitSetName(B.Orbits));
    if (A.BatchSize != B.BatchSize)
        Differ("batch sizes", std::to_string(A.BatchSize), std::to_string(B.BatchSize));
    if (A.Sampling.Mode != B.Sampling.Mode || A.Sampling.Importance != B.Sampling.Importance) {
        if (A.Sampling.CountUnit() != B.Sampling.CountUnit()) {
            if (!Differences.empty()) Differences += "; ";
            Differences += "their counts are not in the same unit (" + SamplingText(A.Sampling) + " and " +
                           SamplingText(B.Sampling) + ")";
        } else {
            Differ("samplings", SamplingText(A.Sampling), SamplingText(B.Sampling));
        }
    }
    return Differences;
}

} // namespace solvane
