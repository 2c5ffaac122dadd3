#include "poster_renderer.h"

#include "cli/names.h"
#include "cli/units.h"
#include "render/picture_orientation.h"
#include "render/random.h"
#include "render/worker_pool.h"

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

TRegion DefaultRegion() noexcept {
    return {-0.5L, 0.0L, 1.0L / 0.3L};
}

TPosterRenderer::TPosterRenderer(const TRunModel& Run, TCountTotals Totals, int Threads,
                                 std::uint64_t FoldBound, const TPilotProgress& Pilot) try
    : FRun(Run), FTotals(std::move(Totals)), FMapping(PosterCellMapping(Run)), FPool(Threads),
      FFoldBound(FoldBound) {
    const TPictureSize Map = MapSizeOf(Run.PictureWidth, Run.PictureHeight, Run.Orientation);
    if (FTotals.Width() != Map.Width || FTotals.Height() != Map.Height)
        throw std::invalid_argument("the totals do not have the size of the run's map");
    if (FoldBound < 1 || FoldBound > MostMapPoints)
        throw std::invalid_argument("the fold bound must be from 1 to 2^32 - 1 points");
    if (Run.Sampling.Weighted()) {
        StartImportanceSampling(Pilot);
        return;
    }
    FMap.SetSize(Map.Width, Map.Height);
    FMap.Clear(0);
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

void TPosterRenderer::StartImportanceSampling(const TPilotProgress& Pilot) {
    FFraming = {FRun.MaxIterations, FRun.Precision, FMapping, FRun.Filter};
    // A resumed run (its proposal's fingerprint recorded) runs exactly the pilot batches recorded.
    const bool Grow = FRun.Sampling.Fingerprint == 0;
    TPilotOutcome Outcome = RunPilotStage(FPool.Pool(), FRun.Seed, FRun.Sampling.Importance, FTotals.Width(),
                                          FTotals.Height(), FFraming, Grow, Pilot);
    FPilotFound = Outcome.Found;
    FProposal.emplace(std::move(Outcome.Proposal));
    const std::uint64_t Fingerprint = FProposal->Fingerprint();
    if (FRun.Sampling.Fingerprint != 0 && FRun.Sampling.Fingerprint != Fingerprint) {
        char Text[300];
        std::snprintf(Text, sizeof Text,
                      "the pilot stage found another proposal (fingerprint %016llx) than the one the counts "
                      "were made with (PROPSUM %016llx), so the run cannot go on exactly (was the counts "
                      "file written by another version of this program?)",
                      static_cast<unsigned long long>(Fingerprint),
                      static_cast<unsigned long long>(FRun.Sampling.Fingerprint));
        throw EProposalMismatch(Text);
    }
    FRun.Sampling.Importance = FProposal->Settings();
    FRun.Sampling.Fingerprint = Fingerprint;
    FWeighted = std::make_unique<TWeightedBatchPool>(FPool.Pool());
}

TBatchStats TPosterRenderer::RenderBatch(std::uint64_t Batch) {
    return RenderBatches(Batch, 1);
}

TBatchStats TPosterRenderer::RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) {
    FBatchesCounted = 0;
    TBatchStats Stats;
    const auto Workers = std::uint64_t(FPool.Workers());
    std::vector<TRandom32> Randoms;
    Randoms.reserve(std::size_t(Workers));
    if (FWeighted) {
        // Importance sampling, counted straight into the totals: a lone batch spread over the workers,
        // several one to a worker; a failed group counts none of its batches.
        while (FBatchesCounted < Count) {
            const std::uint64_t Batches = std::min(Workers, Count - FBatchesCounted);
            const std::uint64_t Next = First + FBatchesCounted * Stride;
            try {
                Randoms.clear();
                for (std::uint64_t I = 0; I < Batches; ++I)
                    Randoms.push_back(BatchRandom(FRun.Seed, Next + I * Stride));
                const TBatchStats Decided =
                    Batches == 1 ? FWeighted->Render(FTotals, Randoms[0], *FProposal, FFraming)
                                 : FWeighted->RenderEach(FTotals, Randoms, *FProposal, FFraming);
                Stats.Survivors += Decided.Survivors;
                Stats.OrbitSteps += Decided.OrbitSteps;
                Stats.Escapes += Decided.Escapes;
                FBatchesCounted += Batches;
            } catch (const std::bad_alloc&) {
                throw EMemoryError("not enough memory for the orbit points of batch " + std::to_string(Next),
                                   0);
            }
        }
        return Stats;
    }
    while (FBatchesCounted < Count) {
        // A lone batch is decided by the whole pool; several, one to a worker.
        const std::uint64_t Batches = std::min(Workers, Count - FBatchesCounted);
        const std::uint64_t Next = First + FBatchesCounted * Stride;
        try {
            TBatchStats Decided;
            if (Batches == 1) {
                TRandom32 Random = BatchRandom(FRun.Seed, Next);
                Decided = FPool.Decide(FRun.MaxIterations, Random, FRun.Precision);
            } else {
                Randoms.clear();
                for (std::uint64_t I = 0; I < Batches; ++I)
                    Randoms.push_back(BatchRandom(FRun.Seed, Next + I * Stride));
                Decided = FPool.DecideEach(FRun.MaxIterations, Randoms, FRun.Precision);
            }
            Stats.Survivors += Decided.Survivors;
            Stats.OrbitSteps += Decided.OrbitSteps;
            Stats.Escapes += Decided.Escapes;
            // Counted together when the map can take all of them before its next fold and their points fit
            // in the pool's band lists (beyond them the pool would count with atomic adds, which cost more
            // than counting the batches one by one), else one by one.
            const std::uint64_t Points = FPool.PointsToPlot();
            const bool Together =
                Points <= FFoldBound && (Batches == 1 || Points <= FPool.BandedPointLimit());
            if (Together && FPointsSinceFold > 0 && FPointsSinceFold + Points > FFoldBound) Fold();
            if (Together) {
                FPool.Plot(FMap, FMapping, FRun.Filter);
                FPointsSinceFold += Points;
                FBatchesCounted += Batches;
                continue;
            }
            for (std::size_t I = 0; I < Batches; ++I) {
                const std::uint64_t BatchPoints = FPool.PointsToPlot(I);
                // No counter may pass the bound: fold first when this batch could take one there.
                if (FPointsSinceFold > 0 && FPointsSinceFold + BatchPoints > FFoldBound) Fold();
                if (BatchPoints > MostMapPoints)
                    throw std::runtime_error(
                        "a batch has more orbit points than a 32-bit counter can take; lower the "
                        "iteration limit");
                FPool.Plot(FMap, FMapping, FRun.Filter, I, 1);
                FPointsSinceFold += BatchPoints;
                ++FBatchesCounted;
            }
        } catch (const std::bad_alloc&) {
            // The workers' lists of the batch's orbit points grow with the batch: say what ran short.
            throw EMemoryError("not enough memory for the orbit points of batch " +
                                   std::to_string(First + FBatchesCounted * Stride) +
                                   " (the workers' lists grow with the iteration limit and the threads)",
                               0);
        }
    }
    return Stats;
}

void TPosterRenderer::Fold() {
    if (FWeighted) return; // counted into the totals already
    FTotals.Fold(FMap, FPool.Pool());
    FPointsSinceFold = 0;
}

} // namespace solvane
