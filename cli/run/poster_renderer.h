#pragma once

#include "cli/run/run_model.h"
#include "render/arithmetic/arithmetic.h"
#include "render/batch/batch_pooled.h"
#include "render/core/batch_rules.h"
#include "render/core/cell_mapping.h"
#include "render/counts/count_map.h"
#include "render/counts/count_totals.h"
#include "render/sampling/batch_runner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace solvane {

// The framing of a poster: the region's width maps onto the picture's shorter side, with square cells, and
// its centre onto map coordinates (W/2, H/2), half a cell past the middle of the map along each side: the
// centre of cell (W/2, H/2) when both sides are even, an edge between cells when one is odd. That is the
// window's convention, kept so that a square poster of the default region is the window's batch; a 1 x 1
// picture so shows one quadrant of the region. Map X runs along the real axis, map Y along the imaginary
// axis.
TCellMapping PosterCellMapping(const TRunModel& Run) noexcept;

// Refuses, with an EValueError that says why and gives the narrowest width, a region narrower than a picture
// of that size can resolve at its centre in that precision (NarrowestFramedWidth).
void RequireResolvableRegion(const TRegion& Region, std::int32_t PictureWidth, std::int32_t PictureHeight,
                             TPrecision Precision);

// The region that shows the whole figure as the window frames it (centre -0.5, width 1 / 0.3 across the
// shorter side).
TRegion DefaultRegion() noexcept;

// What one process of a run holds in memory at most besides the map-sized arrays, as measured at poster sizes
// (README, "Memory"): the program and its first thread, the lists of each further thread (the batch it
// decides and its share of the points being counted), and at the end, while the picture is made, its rows
// (two bands of about 4 MiB for the PNG encoder) and the tone tables.
inline constexpr std::uint64_t ProgramMemoryBytes = std::uint64_t{20} << 20;
inline constexpr std::uint64_t FurtherThreadMemoryBytes = std::uint64_t{13} << 20;
inline constexpr std::uint64_t PictureMemoryBytes = std::uint64_t{12} << 20;

// What one process of a run of a MapWidth x MapHeight map needs on Threads workers (at least one): the
// totals and the 32-bit map (36 bytes a cell) and the figures above. Parts, for a message that shows them;
// Total is UINT64_MAX when the sum passes 64 bits.
struct TRunMemory {
    std::uint64_t Counts = 0;  // the totals and the 32-bit map
    std::uint64_t Program = 0; // the program and every thread's lists
    std::uint64_t Picture = PictureMemoryBytes;
    std::uint64_t Total = 0;
};
// With SortsCounts (the eq curve, which ranks a channel's counts at a time), the picture takes 8 bytes a
// cell more.
TRunMemory RunMemory(std::int32_t MapWidth, std::int32_t MapHeight, int Threads,
                     bool SortsCounts = false) noexcept;

// Renders the batches of one run into its 64-bit totals, in the run's precision and sampling mode (the
// runner MakeBatchRunner makes for it). Batch number B draws from
// BatchRandom(Seed, B), so the counts depend only on the seed and the batches done, never on the number of
// threads or on how the run was split. Each batch is counted into a 32-bit map, which is folded into the
// totals before the points plotted since the last fold could pass a bound, MostMapPoints unless a test sets
// it lower (a batch adds at most PointsToPlot to any one counter, so no counter can pass the bound either).
//
// Memory: the totals (24 bytes a cell) and the 32-bit map (12 bytes a cell), nothing else of the map's size.
//
// A run of importance sampling (Run.Sampling) first runs its pilot stage (RunPilotStage, from the run's seed,
// so the same on every process and on resume) and then draws batch B from BatchRandom(Seed, B) through the
// proposal, counting the weights straight into the totals with 64-bit adds (no 32-bit map: weights would
// fill it after a few batches). Its counts are in units of 2^-UnitBits of a uniformly drawn candidate.
//
// A run of trapped orbits (Run.Orbits, the anti picture) renders the trapped-orbit batches
// (RenderTrappedBatches), which count straight into the totals too: a cycle's repeats add whole multiples at
// once.
class TPosterRenderer {
public:
    // Continues Run (BatchesDone batches in Totals) on Threads workers (below 1: one per hardware thread),
    // folding the map whenever it could take more than FoldBound points (1 .. MostMapPoints, else
    // std::invalid_argument). An importance-sampled run runs its pilot here; when Run records the
    // fingerprint of a proposal (a resumed run) and the pilot finds another, std::runtime_error says so.
    // Totals must have the run's map size. Throws EMemoryError when the map or the workers' buffers cannot be
    // allocated, and std::runtime_error saying how many threads would not start when the system refuses a
    // thread.
    // Pilot (when set) follows the pilot stage and can stop it (RunPilotStage; EPilotStopped). A new run's
    // pilot that finds nothing is grown (a resumed one runs the batches its file records).
    TPosterRenderer(const TRunModel& Run, TCountTotals Totals, int Threads,
                    std::uint64_t FoldBound = MostMapPoints, const TPilotProgress& Pilot = {});

    // Renders batch number Batch, drawn from BatchRandom(Seed, Batch), into the map; the map is folded into
    // the totals first when the batch could take it past the fold bound. The batch is not counted in
    // BatchesDone: a run shared by several processes renders batch numbers in steps of the number of
    // processes, and counts a stretch of them as done once every process has rendered its own
    // (SetBatchesDone).
    TBatchStats RenderBatch(std::uint64_t Batch);

    // Renders the Count batches First, First + Stride, ... First + (Count - 1) * Stride (Stride >= 1), as
    // RenderBatch would one after another, with the same counts: up to one batch per worker at once, each
    // worker drawing and deciding a whole batch on its own stream, then all of them counting together. None
    // is counted in BatchesDone. When a batch fails, the error comes out and BatchesCounted() says how many
    // of the batches, from First on, are in the map: every batch before the failed one may or may not be,
    // but those counted always come first.
    TBatchStats RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride = 1);
    // The batches of the last RenderBatches (or RenderBatch) counted into the map, from its first on.
    std::uint64_t BatchesCounted() const noexcept { return FRunner->BatchesCounted(); }

    // Records that every batch below Batches is done, here or in another process of the run.
    void SetBatchesDone(std::uint64_t Batches) noexcept { FRun.BatchesDone = Batches; }

    // Folds what the map holds into the totals; afterwards Totals() holds every batch rendered here.
    void Fold();

    // The run as it stands: BatchesDone counts every batch run so far.
    const TRunModel& Run() const noexcept { return FRun; }
    // The totals; complete only right after Fold. Writable for summing the totals of several processes.
    const TCountTotals& Totals() const noexcept { return FTotals; }
    TCountTotals& Totals() noexcept { return FTotals; }
    // The 32-bit counts of the batches rendered since the last fold (empty for importance sampling).
    const TRGBCardinalMap& Map() const noexcept { return FRunner->Map(); }
    int Threads() const noexcept { return FPool.Workers(); }
    // Importance sampling: whether the pilot stage found candidates that reach the region (else the run
    // draws from the uniform proposal, its counts still weighted).
    bool PilotFound() const noexcept { return FRunner->PilotFound(); }

private:
    TRunModel FRun;
    TCountTotals FTotals;
    TBatchPool FPool;
    std::unique_ptr<TBatchRunner> FRunner;
};

// The refusal of a resumed run whose pilot stage found another proposal than the one its counts were made
// with; the program names the file.
class EProposalMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace solvane
