#include "cli/run/poster_renderer.h"

#include "cli/options/names.h"
#include "cli/options/units.h"
#include "render/core/picture_orientation.h"
#include "render/draws/random.h"
#include "render/system/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace solvane {

TCellMapping PosterCellMapping(const TRunModel& Run) noexcept {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    const long double Shorter = std::min(Run.PictureWidth, Run.PictureHeight);
    const long double CellsPerUnit = Shorter / Run.Region.Width;
    const long double W = Map.Width;
    const long double H = Map.Height;
    return {CellsPerUnit, -Run.Region.CentreRe, W * 0.5L, CellsPerUnit, -Run.Region.CentreIm, H * 0.5L};
}

void RequireResolvableRegion(const TRegion& Region, std::int32_t PictureWidth, std::int32_t PictureHeight,
                             TPrecision Precision) {
    const std::int32_t Shorter = std::min(PictureWidth, PictureHeight);
    const long double Narrowest = NarrowestFramedWidth(Region.CentreRe, Region.CentreIm, Shorter, Precision);
    if (Region.Width >= Narrowest) return;
    // Three digits, rounded up (the rounding to three digits is below 0.5%), so the width quoted is accepted.
    char Text[400];
    std::snprintf(Text, sizeof Text,
                  "the region centred on %.17Lg%+.17Lgi is too narrow at width %.3Lg for %d pixels across: "
                  "neighbouring pixels would lie closer together than orbit points there can be told apart; "
                  "the narrowest width there in %s precision is %.3Lg",
                  Region.CentreRe, Region.CentreIm, Region.Width, Shorter, PrecisionName(Precision),
                  Narrowest * 1.005L);
    throw EValueError(Text);
}

TRunMemory RunMemory(std::int32_t MapWidth, std::int32_t MapHeight, int Threads, bool SortsCounts) noexcept {
    TRunMemory Memory;
    const std::uint64_t Totals = CountTotalsBytes(MapWidth, MapHeight);
    // The totals are 24 bytes a cell; a channel's counts to sort, a third of that.
    if (SortsCounts &&
        __builtin_add_overflow(Memory.Picture, Totals == UINT64_MAX ? Totals : Totals / 3, &Memory.Picture))
        Memory.Picture = UINT64_MAX;
    Memory.Counts = Totals == UINT64_MAX ? Totals : Totals + Totals / 2;
    Memory.Program = ProgramMemoryBytes + std::uint64_t(std::max(Threads, 1) - 1) * FurtherThreadMemoryBytes;
    std::uint64_t Sum = 0;
    if (__builtin_add_overflow(Memory.Counts, Memory.Program, &Sum) ||
        __builtin_add_overflow(Sum, Memory.Picture, &Memory.Total))
        Memory.Total = UINT64_MAX;
    return Memory;
}

TRegion DefaultRegion() noexcept {
    return {-0.5L, 0.0L, 1.0L / 0.3L};
}

TPosterRenderer::TPosterRenderer(const TRunModel& Run, TCountTotals Totals, int Threads,
                                 std::uint64_t FoldBound, const TPilotProgress& Pilot) try
    : FRun(Run), FTotals(std::move(Totals)), FPool(Threads) {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    if (FTotals.Width() != Map.Width || FTotals.Height() != Map.Height)
        throw std::invalid_argument("the totals do not have the size of the run's map");
    const TBatchFraming Framing{Run.MaxIterations, Run.Precision, PosterCellMapping(Run), Run.Filter,
                                Run.Orbits};
    FRunner = MakeBatchRunner(Run.Sampling, Run.Seed, Framing, FPool, FTotals, FoldBound, Pilot);
    if (const TProposal* Proposal = FRunner->Proposal()) {
        const std::uint64_t Fingerprint = Proposal->Fingerprint();
        if (FRun.Sampling.Fingerprint != 0 && FRun.Sampling.Fingerprint != Fingerprint) {
            char Text[300];
            std::snprintf(
                Text, sizeof Text,
                "the pilot stage found another proposal (fingerprint %016llx) than the one the counts "
                "were made with (PROPSUM %016llx), so the run cannot go on exactly (was the counts "
                "file written by another version of this program?)",
                static_cast<unsigned long long>(Fingerprint),
                static_cast<unsigned long long>(FRun.Sampling.Fingerprint));
            throw EProposalMismatch(Text);
        }
        FRun.Sampling.Importance = Proposal->Settings();
        FRun.Sampling.Fingerprint = Fingerprint;
    }
} catch (const std::bad_alloc&) {
    // The map's 12 bytes a cell, or the workers' buffers: the totals were allocated before.
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    const std::uint64_t Bytes = std::uint64_t(Map.Width) * std::uint64_t(Map.Height) * 12;
    throw EMemoryError("not enough memory for the 32-bit counts of a " + std::to_string(Run.PictureWidth) +
                           "x" + std::to_string(Run.PictureHeight) + " picture (" + FormatBytes(Bytes) +
                           ") and the workers' buffers, besides its 64-bit totals",
                       Bytes);
} catch (const std::system_error& Error) {
    // The system would not start another thread (a limit on threads or on memory for their stacks).
    throw std::runtime_error("could not start " + std::to_string(Threads > 0 ? Threads : HardwareThreads()) +
                             " worker threads: " + Error.what() + "; fewer (--threads N) may start");
}

TBatchStats TPosterRenderer::RenderBatch(std::uint64_t Batch) {
    return RenderBatches(Batch, 1);
}

TBatchStats TPosterRenderer::RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) {
    try {
        return FRunner->RenderBatches(First, Count, Stride);
    } catch (const std::bad_alloc&) {
        // The orbit points of the batch grow with the batch: say what ran short.
        throw EMemoryError("not enough memory for the orbit points of batch " +
                               std::to_string(First + FRunner->BatchesCounted() * Stride) +
                               FRunner->WhatGrows(),
                           0);
    }
}

void TPosterRenderer::Fold() {
    FRunner->Fold();
}

} // namespace solvane
