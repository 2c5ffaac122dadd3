#pragma once

#include "cli/counts_file.h"
#include "render/batch.h"
#include "render/batch_pooled.h"
#include "render/cell_mapping.h"
#include "render/count_map.h"
#include "render/count_totals.h"

#include <cstdint>

namespace solvane {

// The framing of a poster: the region's width maps onto the picture's shorter side, with square cells, and
// its centre onto the middle of the picture. Map X runs along the real axis, map Y along the imaginary axis.
TCellMapping PosterCellMapping(const TCountsHeader& Header) noexcept;

// Refuses, with an EValueError that says why and gives the narrowest width, a region narrower than the run's
// picture can resolve at its centre in its precision (NarrowestFramedWidth).
void RequireResolvableRegion(const TCountsHeader& Header);

// The region that shows the whole figure as the window frames it (centre -0.5, width 1 / 0.3 across the
// shorter side).
TRegion DefaultRegion() noexcept;

// Renders the batches of one run into its 64-bit totals, in the run's precision. Batch number B draws from
// BatchRandom(Seed, B), so
// the counts depend only on the seed and the batches done, never on the number of threads or on how the run
// was split. Each batch is counted into a 32-bit map, which is folded into the totals before a batch could
// make any counter wrap (a batch adds at most PointsToPlot to any one counter).
//
// Memory: the totals (24 bytes a cell) and the 32-bit map (12 bytes a cell), nothing else of the map's size.
class TPosterRenderer {
public:
    // Continues the run that Header describes (BatchesDone batches in Totals) on Threads workers (below 1:
    // one per hardware thread). Totals must have the header's map size.
    TPosterRenderer(const TCountsHeader& Header, TCountTotals Totals, int Threads);

    // Renders batch number Batch, drawn from BatchRandom(Seed, Batch), into the map; the map is folded into
    // the totals first when the batch could make a counter wrap. The batch is not counted in BatchesDone: a
    // run shared by several processes renders batch numbers in steps of the number of processes, and counts a
    // stretch of them as done once every process has rendered its own (SetBatchesDone).
    TBatchStats RenderBatch(std::uint64_t Batch);

    // Records that every batch below Batches is done, here or in another process of the run.
    void SetBatchesDone(std::uint64_t Batches) noexcept { FHeader.BatchesDone = Batches; }

    // Folds what the map holds into the totals; afterwards Totals() holds every batch rendered here.
    void Fold();

    // The run as it stands: BatchesDone counts every batch run so far.
    const TCountsHeader& Header() const noexcept { return FHeader; }
    // The totals; complete only right after Fold. Writable for summing the totals of several processes.
    const TCountTotals& Totals() const noexcept { return FTotals; }
    TCountTotals& Totals() noexcept { return FTotals; }
    int Threads() const noexcept { return FPool.Workers(); }

private:
    TCountsHeader FHeader;
    TCountTotals FTotals;
    TCellMapping FMapping;
    TBatchPool FPool;
    TRGBCardinalMap FMap;
    std::uint64_t FPointsSinceFold = 0; // an upper bound on any counter of the map
};

} // namespace solvane
