#pragma once

#include "cli/formats/run_ledger.h"
#include "cli/options/names.h"
#include "cli/run/region.h"
#include "cli/run/run_model.h"
#include "render/core/orbit_filter.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"
#include "render/counts/count_totals.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

// The header of a counts file (see counts_file.h and docs/counts-format.md): what it records of a run, and
// the checks on it.

// The newest format version this program reads and writes, and the oldest it reads: version 1 records one run
// (SEED, BATCHES), version 2 the list of every run whose batches the counts hold (RUNS, RUN1, RUN2, ...),
// version 3 adds importance sampling (SAMPLING and its keywords; weighted counts), version 4 the counts of
// trapped orbits (ORBITS). A uniformly sampled run of escaping orbits is written as version 2, which readers
// of version 2 read; only weighted counts are version 3 and only trapped ones version 4, so that a program
// that knows neither refuses them rather than take them for what it counts.
inline constexpr int CountsFormatVersion = 4;
inline constexpr int WeightedCountsFormatVersion = 3;
inline constexpr int UniformCountsFormatVersion = 2;
inline constexpr int OldestCountsFormatVersion = 1;

// The most batches a counts file records: BATCHES is a signed 64-bit FITS keyword. A run cannot go past it.
inline constexpr std::uint64_t MostBatches = 0x7FFFFFFFFFFFFFFF;

// What a counts file says about the run besides the counts: its keywords, as they are read and written. The
// program's own account of a run is TRunModel; the two are converted explicitly below.
struct TCountsHeader {
    std::int32_t PictureWidth = 0;
    std::int32_t PictureHeight = 0;
    TOrientation Orientation = TOrientation::Portrait;
    TRegion Region;
    std::int32_t MaxIterations = 0;
    // Every run whose batches the counts hold, at least one, no two overlapping: a rendered run is one range
    // from batch 0; a merged file lists the runs of all its inputs, sorted by seed and first batch, with
    // ranges of one seed that meet joined into one.
    std::vector<TRunRange> Runs;
    std::int32_t BatchSize = 0; // candidates per batch
    TPrecision Precision = TPrecision::Extended;
    TOrbitFilter Filter; // MINESC, CHRED, CHGREEN, CHBLUE; none of them for the default filter
    // ORBITS (version 4): the trapped orbits were counted, the anti picture; none for the escaping orbits.
    TOrbitSet Orbits = TOrbitSet::Escaping;
    // SAMPLING, PILOTGRD, PILOTBAT, UNIFSHR, WTUNIT, PROPSUM (version 3); none of them for uniform sampling.
    // The fingerprint is written only for one run (0 in a merged file).
    TSampling Sampling;
    // CURVE, CLIP, BLACK, DEPTH: the picture's settings; none when the file has none of the four.
    std::optional<TPictureLook> Look;

    friend bool operator==(const TCountsHeader&, const TCountsHeader&) = default;
};

// The batches the counts of Header hold: the sum of its runs' counts (the BATCHES keyword); UINT64_MAX when
// the sum would pass it.
std::uint64_t BatchesIn(const TCountsHeader& Header) noexcept;

// The header that records Run in a counts file: one range, batches 0 .. BatchesDone - 1 of its seed.
TCountsHeader CountsHeaderOf(const TRunModel& Run);
// The run a header of one range from batch 0 records, to continue it (RequireContinuable checks that it is
// one).
TRunModel RunModelOf(const TCountsHeader& Header) noexcept;

// A counts file cannot be written or read: missing, not a FITS file, a FITS file of another kind, an
// unsupported version, truncated, corrupted, or a header with values out of range. The message names the
// file and says what is wrong.
class ECountsFile : public std::runtime_error {
public:
    explicit ECountsFile(const std::string& Message) : std::runtime_error(Message) {}
};

// Refuses (std::invalid_argument, "counts file: ...") a header with values no reader would accept: a picture
// size, iteration limit or batch size below 1, no run or too many, overlapping runs, a region that is not
// finite, an orbit filter or importance settings out of range.
void RequireWritableHeader(const TCountsHeader& Header);

// Refuses (ECountsFile naming Path) to continue the run of Header, read from Path, with MoreBatches batches
// (UINT64_MAX: as many as a time allows) of BatchSize candidates: it holds several runs (a merged file: the
// runs it was merged from can each be continued and merged again) or a run that does not start at batch 0,
// its batches have another size, it has done MostBatches already, or MoreBatches would take it past
// MostBatches.
void RequireContinuable(const std::string& Path, const TCountsHeader& Header, std::int32_t BatchSize,
                        std::uint64_t MoreBatches);

// The most batches a run continued from Totals (read from Path, with Header) can do before a counter could
// pass 2^64 - 1, which would wrap it: a batch adds at most BatchSize x MaxIterations points to any one
// counter (each weighing at most 2^(UNIFSHR + WTUNIT) units when weighted). Refuses (ECountsFile naming
// Path) when not even one more batch fits, or MoreBatches (UINT64_MAX: as many as a time allows) do not.
std::uint64_t CountsRoomInBatches(const std::string& Path, const TCountsHeader& Header,
                                  const TCountTotals& Totals, std::uint64_t MoreBatches);

// "uniform sampling, counts of whole candidates", or for importance sampling its weight unit and proposal
// settings: "importance sampling, counts in units of 2^-16 candidate, grid 256, pilot 16 batches, uniform
// share 2^-2".
std::string SamplingText(const TSampling& Sampling);

} // namespace solvane
