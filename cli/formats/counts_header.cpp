#include "cli/formats/counts_header.h"

#include <algorithm>
#include <cmath>

namespace solvane {
namespace {

std::string Quoted(const std::string& Path) {
    return "\"" + Path + "\"";
}

} // namespace

std::string SamplingText(const TSampling& Sampling) {
    if (!Sampling.Weighted()) return "uniform sampling, counts of whole candidates";
    const TImportanceSettings& I = Sampling.Importance;
    return "importance sampling, counts in units of 2^-" + std::to_string(I.UnitBits) + " candidate, grid " +
           std::to_string(1 << I.GridBits) + ", pilot " + std::to_string(I.PilotBatches) + " batches" +
           // A pilot of one round is said as it always was, so that its pictures' text stays the same.
           (I.PilotRounds > 1 ? " in " + std::to_string(I.PilotRounds) + " rounds" : std::string()) +
           (I.PilotHalo > 0 ? ", halo " + std::to_string(I.PilotHalo) : std::string()) +
           ", uniform share 2^-" + std::to_string(I.ShareBits);
}

std::uint64_t BatchesIn(const TCountsHeader& Header) noexcept {
    std::uint64_t Sum = 0;
    for (const TRunRange& Run : Header.Runs) {
        if (Run.Count > UINT64_MAX - Sum) return UINT64_MAX;
        Sum += Run.Count;
    }
    return Sum;
}

TCountsHeader CountsHeaderOf(const TRunModel& Run) {
    TCountsHeader Header;
    Header.PictureWidth = Run.PictureWidth;
    Header.PictureHeight = Run.PictureHeight;
    Header.Orientation = Run.Orientation;
    Header.Region = Run.Region;
    Header.MaxIterations = Run.MaxIterations;
    Header.Runs = {{Run.Seed, 0, Run.BatchesDone}};
    Header.BatchSize = Run.BatchSize;
    Header.Precision = Run.Precision;
    Header.Filter = Run.Filter;
    Header.Orbits = Run.Orbits;
    Header.Sampling = Run.Sampling;
    Header.Look = Run.Look;
    return Header;
}

TRunModel RunModelOf(const TCountsHeader& Header) noexcept {
    TRunModel Run;
    Run.PictureWidth = Header.PictureWidth;
    Run.PictureHeight = Header.PictureHeight;
    Run.Orientation = Header.Orientation;
    Run.Region = Header.Region;
    Run.MaxIterations = Header.MaxIterations;
    if (!Header.Runs.empty()) {
        Run.Seed = Header.Runs[0].Seed;
        Run.BatchesDone = Header.Runs[0].First + Header.Runs[0].Count;
    }
    Run.BatchSize = Header.BatchSize;
    Run.Precision = Header.Precision;
    Run.Filter = Header.Filter;
    Run.Orbits = Header.Orbits;
    Run.Sampling = Header.Sampling;
    Run.Look = Header.Look;
    return Run;
}

void RequireWritableHeader(const TCountsHeader& H) {
    if (H.PictureWidth < 1 || H.PictureHeight < 1)
        throw std::invalid_argument("counts file: the picture size must be at least 1 x 1");
    if (H.MaxIterations < 1)
        throw std::invalid_argument("counts file: the iteration limit must be at least 1");
    if (H.BatchSize < 1) throw std::invalid_argument("counts file: the batch size must be at least 1");
    if (H.Runs.empty()) throw std::invalid_argument("counts file: no run recorded");
    if (H.Runs.size() > MostRuns)
        throw std::invalid_argument("counts file: more runs than RUN1 .. RUN" + std::to_string(MostRuns));
    if (BatchesIn(H) > MostBatches)
        throw std::invalid_argument("counts file: more batches done than BATCHES can record");
    if (const std::string Problem = RunsProblem(H.Runs); !Problem.empty())
        throw std::invalid_argument("counts file: " + Problem);
    if (!std::isfinite(H.Region.CentreRe) || !std::isfinite(H.Region.CentreIm) ||
        !std::isfinite(H.Region.Width) || !(H.Region.Width > 0))
        throw std::invalid_argument("counts file: the region must be finite with a width above 0");
    if (H.Filter.MinEscape < 0)
        throw std::invalid_argument("counts file: the least escape must be at least 0");
    if (H.Orbits == TOrbitSet::Trapped && (H.Sampling.Weighted() || H.Filter.Filters()))
        throw std::invalid_argument("counts file: trapped orbits are sampled uniformly and counted without a "
                                    "filter");
    if (H.Sampling.Weighted())
        if (const char* Problem = ImportanceSettingsProblem(H.Sampling.Importance); *Problem != '\0')
            throw std::invalid_argument(std::string("counts file: ") + Problem);
    for (const std::optional<TEscapeRange>& Range : H.Filter.Ranges)
        if (Range && !(0 <= Range->Low && Range->Low <= Range->High))
            throw std::invalid_argument(
                "counts file: a channel's range of escape steps must be LO <= HI, from 0");
}

void RequireContinuable(const std::string& Path, const TCountsHeader& Header, std::int32_t BatchSize,
                        std::uint64_t MoreBatches) {
    if (Header.Runs.size() != 1)
        throw ECountsFile(
            Quoted(Path) + " holds " + std::to_string(Header.Runs.size()) +
            " merged runs, so there is no one run to continue; continue one of the files it was "
            "merged from and merge again");
    if (Header.Runs[0].First != 0)
        throw ECountsFile(Quoted(Path) + " holds the run of " + RangeText(Header.Runs[0]) +
                          ", which does not start at batch 0, so it cannot be continued");
    if (Header.BatchSize != BatchSize)
        throw ECountsFile(Quoted(Path) + " holds batches of " + std::to_string(Header.BatchSize) +
                          " candidates; this program renders batches of " + std::to_string(BatchSize) +
                          ", so it cannot continue that run (tone and merge still read it)");
    if (Header.Sampling.Weighted() && Header.Sampling.Fingerprint == 0)
        throw ECountsFile(Quoted(Path) +
                          " holds a run of importance sampling without the fingerprint of its proposal "
                          "(PROPSUM), so a resumed run could not check that it draws from the same proposal");
    const std::string Most = std::to_string(MostBatches);
    const std::uint64_t Done = Header.Runs[0].Count;
    if (Done >= MostBatches)
        throw ECountsFile(Quoted(Path) + " has done " + Most +
                          " batches, the most a counts file records, so its run cannot go on");
    if (MoreBatches != UINT64_MAX && MoreBatches > MostBatches - Done)
        throw ECountsFile(Quoted(Path) + " has done " + std::to_string(Done) + " batches; " +
                          std::to_string(MoreBatches) + " more would pass the most a counts file records (" +
                          Most + ")");
}

std::uint64_t CountsRoomInBatches(const std::string& Path, const TCountsHeader& Header,
                                  const TCountTotals& Totals, std::uint64_t MoreBatches) {
    std::uint64_t Largest = 0;
    const TRGBTotal* Bits = Totals.Bits();
    for (std::size_t I = 0; I < Totals.Cells(); ++I)
        Largest = std::max({Largest, Bits[I].R, Bits[I].G, Bits[I].B});
    // Under 2^62 points a batch (both factors below 2^31); a weighted point adds at most 2^32 units.
    const std::uint64_t PerBatch =
        std::uint64_t(std::max(Header.BatchSize, 1)) * std::uint64_t(std::max(Header.MaxIterations, 1));
    std::uint64_t Batches = (UINT64_MAX - Largest) / PerBatch;
    if (Header.Sampling.Weighted())
        Batches >>= Header.Sampling.Importance.ShareBits + Header.Sampling.Importance.UnitBits;
    if (Batches == 0)
        throw ECountsFile(Quoted(Path) + " holds a count of " + std::to_string(Largest) +
                          ", so near 2^64 - 1 that another batch could pass it");
    if (MoreBatches != UINT64_MAX && MoreBatches > Batches)
        throw ECountsFile(Quoted(Path) + " holds a count of " + std::to_string(Largest) + "; " +
                          std::to_string(MoreBatches) +
                          " more batches could take it past 2^64 - 1 (at most " + std::to_string(Batches) +
                          " can be done)");
    return Batches;
}

} // namespace solvane
