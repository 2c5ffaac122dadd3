#pragma once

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
#include <utility>
#include <vector>

namespace solvane {

// The counts file: a run's 64-bit totals with everything needed to continue or merge it, as a FITS file (one
// file, so that an atomic rename replaces a checkpoint whole; a documented format that astropy and every
// astronomy tool opens; keywords for the settings; CHECKSUM and DATASUM to catch corruption). The layout and
// keywords are described in docs/counts-format.md.

// The newest format version this program reads and writes, and the oldest it reads: version 1 records one run
// (SEED, BATCHES), version 2 the list of every run whose batches the counts hold (RUNS, RUN1, RUN2, ...),
// version 3 adds importance sampling (SAMPLING and its keywords; weighted counts). A uniformly sampled run is
// written as version 2, byte for byte as before; only weighted counts are version 3.
inline constexpr int CountsFormatVersion = 3;
inline constexpr int UniformCountsFormatVersion = 2;
inline constexpr int OldestCountsFormatVersion = 1;

// The most batches a counts file records: BATCHES is a signed 64-bit FITS keyword. A run cannot go past it.
inline constexpr std::uint64_t MostBatches = 0x7FFFFFFFFFFFFFFF;

// The most runs a counts file lists: RUN1 .. RUN99999, FITS keywords of at most eight characters.
inline constexpr std::size_t MostRuns = 99999;

// Batches of one seed: the batch numbers First .. First + Count - 1, batch B drawn from BatchRandom(Seed, B).
// Two runs of one seed share samples exactly when their ranges share a batch number; runs of different seeds
// never do.
struct TRunRange {
    std::uint64_t Seed = 0;
    std::uint64_t First = 0;
    std::uint64_t Count = 0;

    friend bool operator==(const TRunRange&, const TRunRange&) = default;
};

// Whether A and B count a sample twice: the same seed and a batch number in both ranges.
bool Overlap(const TRunRange& A, const TRunRange& B) noexcept;

// "seed 7, batches 0 to 9" ("seed 7, no batches" for an empty range).
std::string RangeText(const TRunRange& Range);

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
    // SAMPLING, PILOTGRD, PILOTBAT, UNIFSHR, WTUNIT, PROPSUM (version 3); none of them for uniform sampling.
    // The fingerprint is written only for one run (0 in a merged file).
    TSampling Sampling;
    // CURVE, CLIP, BLACK, DEPTH: the picture's settings; none in a file written before they were kept.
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

// Writes Totals (map layout, as TCountTotals keeps them) with Header into a new FITS file at Path: the three
// planes R, G, B one after the other, each in picture orientation, a band of rows at a time (no second copy
// of the totals). Path must not exist or be an empty regular file, such as the temporary file of an atomic
// replace; cfitsio creates files only where none exists, so an empty file is removed and a new one created
// under the same name (a different inode: an atomic replace must rename by name). The file is flushed to
// disk before returning. Throws std::invalid_argument when the totals do not have the size the header's
// picture size and orientation give, or when the header has values no reader would accept, and ECountsFile
// when the file cannot be written.
void WriteCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals);

// Replaces the counts file at Path as a whole or not at all (see TAtomicFile), with the same content as
// WriteCountsFile. Errors are ECountsFile naming Path (never the temporary file) and the reason, e.g.
// cannot write the counts file "run.fits": No space left on device.
void SaveCountsFile(const std::string& Path, const TCountsHeader& Header, const TCountTotals& Totals);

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

// Reads and checks the header of the counts file at Path, and that the file is as long as the header says.
// The counts are not read and the checksums not verified (ReadCountsFile and AddCountsFile do both).
TCountsHeader ReadCountsHeader(const std::string& Path);

// Reads the counts file at Path after checking everything: the header, the length, and the checksums of
// header and data. The totals are allocated only after the header is found sound and their size fits in
// memory (EMemoryError otherwise).
TCountTotals ReadCountsFile(const std::string& Path, TCountsHeader& Header);

// Adds the counts of the file at Path to Totals, a band at a time (merging runs without a second copy of the
// totals), after the same checks as ReadCountsFile. The file must be mergeable with Expected (see
// MergeMismatch), which must fit Totals. Returns the file's header.
TCountsHeader AddCountsFile(const std::string& Path, const TCountsHeader& Expected, TCountTotals& Totals);

// Why two runs cannot be merged: "" when they can, otherwise what differs, e.g. "the iteration limits differ
// (5000 and 6000)", several differences joined by "; ". They must agree in picture size, orientation,
// region, iteration limit, precision, orbit filter, batch size and sampling (mode, and for importance
// sampling the proposal's settings, and so the weight unit of the counts); seeds, batches done and the
// proposals the pilots found may differ (each run's weighted counts estimate the same density in the same
// unit).
std::string MergeMismatch(const TCountsHeader& A, const TCountsHeader& B);

// "uniform sampling, counts of whole candidates", or for importance sampling its weight unit and proposal
// settings: "importance sampling, counts in units of 2^-16 candidate, grid 256, pilot 16 batches, uniform
// share 2^-2".
std::string SamplingText(const TSampling& Sampling);

// The first run of A (in order) that overlaps a run of B, with that run of B; none when no two overlap.
std::optional<std::pair<TRunRange, TRunRange>> OverlappingRuns(const std::vector<TRunRange>& A,
                                                               const std::vector<TRunRange>& B);

// The runs of A and B, which must not overlap, as one list: sorted by seed and first batch, the ranges of one
// seed that meet joined into one.
std::vector<TRunRange> JoinedRuns(const std::vector<TRunRange>& A, const std::vector<TRunRange>& B);

} // namespace solvane
