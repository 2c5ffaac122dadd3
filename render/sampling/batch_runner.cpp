#include "render/sampling/batch_runner.h"

#include "render/batch/trapped_batch.h"
#include "render/draws/random.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace solvane {

namespace {

void AddStats(TBatchStats& Sum, const TBatchStats& Batch) noexcept {
    Sum.Survivors += Batch.Survivors;
    Sum.OrbitSteps += Batch.OrbitSteps;
    Sum.Escapes += Batch.Escapes;
}

// The streams of the batches First, First + Stride, ... (Count of them).
void BatchStreams(std::vector<TRandom32>& Randoms, std::uint64_t Seed, std::uint64_t First,
                  std::uint64_t Count, std::uint64_t Stride) {
    Randoms.clear();
    for (std::uint64_t I = 0; I < Count; ++I)
        Randoms.push_back(BatchRandom(Seed, First + I * Stride));
}

// Renders the Count batches First, First + Stride, ... in groups of up to Workers batches, each group by
// RenderGroup(its streams), which counts it whole or not at all: Counted says how many are counted, from
// First on, also when a group fails. The statistics of them all.
template <class TRenderGroup>
TBatchStats RenderInGroups(std::uint64_t Seed, std::uint64_t First, std::uint64_t Count, std::uint64_t Stride,
                           int Workers, std::uint64_t& Counted, TRenderGroup&& RenderGroup) {
    Counted = 0;
    TBatchStats Stats;
    std::vector<TRandom32> Randoms;
    Randoms.reserve(std::size_t(Workers));
    while (Counted < Count) {
        const std::uint64_t Batches = std::min(std::uint64_t(Workers), Count - Counted);
        BatchStreams(Randoms, Seed, First + Counted * Stride, Batches, Stride);
        AddStats(Stats, RenderGroup(Randoms));
        Counted += Batches;
    }
    return Stats;
}

// Uniform sampling: the pool's batches, counted into a 32-bit map folded into the totals.
class TUniformRunner final : public TBatchRunner {
public:
    TUniformRunner(std::uint64_t Seed, const TBatchFraming& Framing, TBatchPool& Pool, TCountTotals& Totals,
                   std::uint64_t FoldBound)
        : FSeed(Seed), FFraming(Framing), FPool(Pool), FTotals(Totals), FFoldBound(FoldBound) {
        if (FoldBound < 1 || FoldBound > MostMapPoints)
            throw std::invalid_argument("the fold bound must be from 1 to 2^32 - 1 points");
        FMap.SetSize(Totals.Width(), Totals.Height());
        FMap.Clear(0, Pool.Pool());
    }

    TBatchStats RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) override {
        FBatchesCounted = 0;
        TBatchStats Stats;
        const auto Workers = std::uint64_t(FPool.Workers());
        std::vector<TRandom32> Randoms;
        Randoms.reserve(std::size_t(Workers));
        while (FBatchesCounted < Count) {
            // A lone batch is decided by the whole pool; several, one to a worker.
            const std::uint64_t Batches = std::min(Workers, Count - FBatchesCounted);
            const std::uint64_t Next = First + FBatchesCounted * Stride;
            if (Batches == 1) {
                TRandom32 Random = BatchRandom(FSeed, Next);
                AddStats(Stats, FPool.Decide(Random, FFraming));
            } else {
                BatchStreams(Randoms, FSeed, Next, Batches, Stride);
                // Sorted into the band lists as they are decided; counted into the map below.
                AddStats(Stats, FPool.DecideEach(Randoms, FFraming, FMap));
            }
            // Counted together when the map can take all of them before its next fold and their points fit
            // in the pool's band lists (beyond them the pool would count with atomic adds, which cost more
            // than counting the batches one by one), else one by one.
            const std::uint64_t Points = FPool.PointsToPlot();
            const bool Together =
                Points <= FFoldBound && (Batches == 1 || Points <= FPool.BandedPointLimit());
            if (Together && FPointsSinceFold > 0 && FPointsSinceFold + Points > FFoldBound) Fold();
            if (Together) {
                FPool.Plot(FMap, FFraming);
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
                        "a batch has more orbit points than a 32-bit counter can take; lower "
                        "the iteration limit");
                FPool.Plot(FMap, FFraming, I, 1);
                FPointsSinceFold += BatchPoints;
                ++FBatchesCounted;
            }
        }
        return Stats;
    }

    void Fold() override {
        FTotals.Fold(FMap, FPool.Pool());
        FPointsSinceFold = 0;
    }
    const TRGBCardinalMap& Map() const noexcept override { return FMap; }
    const TProposal* Proposal() const noexcept override { return nullptr; }
    std::string WhatGrows() const override {
        return " (the workers' lists grow with the iteration limit and the threads)";
    }

private:
    std::uint64_t FSeed;
    TBatchFraming FFraming;
    TBatchPool& FPool;
    TCountTotals& FTotals;
    TRGBCardinalMap FMap;
    std::uint64_t FFoldBound;
    std::uint64_t FPointsSinceFold = 0; // an upper bound on any counter of the map
};

// Importance sampling: the pilot's proposal, and weighted batches counted straight into the totals.
class TImportanceRunner final : public TBatchRunner {
public:
    TImportanceRunner(std::uint64_t Seed, const TImportanceSettings& Settings, bool Grow,
                      const TBatchFraming& Framing, TBatchPool& Pool, TCountTotals& Totals,
                      const TPilotProgress& Pilot)
        : FSeed(Seed), FFraming(Framing), FWorkers(Pool.Workers()), FTotals(Totals),
          FPilot(RunPilotStage(Pool.Pool(), Seed, Settings, Totals.Width(), Totals.Height(), Framing, Grow,
                               Pilot)),
          FWeighted(Pool.Pool()) {}

    TBatchStats RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) override {
        // A lone batch spread over the workers, several one to a worker.
        return RenderInGroups(
            FSeed, First, Count, Stride, FWorkers, FBatchesCounted, [&](std::vector<TRandom32>& Randoms) {
                return Randoms.size() == 1
                           ? FWeighted.Render(FTotals, Randoms[0], FPilot.Proposal, FFraming)
                           : FWeighted.RenderEach(FTotals, Randoms, FPilot.Proposal, FFraming);
            });
    }

    void Fold() override {} // counted into the totals already
    const TRGBCardinalMap& Map() const noexcept override { return FNoMap; }
    const TProposal* Proposal() const noexcept override { return &FPilot.Proposal; }
    bool PilotFound() const noexcept override { return FPilot.Found; }
    std::string WhatGrows() const override { return ""; }

private:
    std::uint64_t FSeed;
    TBatchFraming FFraming;
    int FWorkers;
    TCountTotals& FTotals;
    TPilotOutcome FPilot;
    TWeightedBatchPool FWeighted;
    TRGBCardinalMap FNoMap;
};

// The anti picture: batches of trapped orbits, counted straight into the totals (their cycles' points add
// whole multiples at once, which would fill a 32-bit map quickly).
class TTrappedRunner final : public TBatchRunner {
public:
    TTrappedRunner(std::uint64_t Seed, const TBatchFraming& Framing, TBatchPool& Pool, TCountTotals& Totals)
        : FSeed(Seed), FFraming(Framing), FPool(Pool), FTotals(Totals) {
        if (Framing.Filter.Filters())
            throw std::invalid_argument("trapped orbits are counted without an orbit filter");
    }

    TBatchStats RenderBatches(std::uint64_t First, std::uint64_t Count, std::uint64_t Stride) override {
        // Up to one batch per worker at once; a lone batch is spread over every worker all the same.
        return RenderInGroups(FSeed, First, Count, Stride, FPool.Workers(), FBatchesCounted,
                              [&](std::vector<TRandom32>& Randoms) {
                                  return RenderTrappedBatches(FPool.Pool(), Randoms, FFraming, FTotals);
                              });
    }

    void Fold() override {} // counted into the totals already
    const TRGBCardinalMap& Map() const noexcept override { return FNoMap; }
    const TProposal* Proposal() const noexcept override { return nullptr; }
    std::string WhatGrows() const override { return ""; }

private:
    std::uint64_t FSeed;
    TBatchFraming FFraming;
    TBatchPool& FPool;
    TCountTotals& FTotals;
    TRGBCardinalMap FNoMap;
};

} // namespace

std::unique_ptr<TBatchRunner> MakeBatchRunner(const TSampling& Sampling, std::uint64_t Seed,
                                              const TBatchFraming& Framing, TBatchPool& Pool,
                                              TCountTotals& Totals, std::uint64_t FoldBound,
                                              const TPilotProgress& Pilot) {
    switch (Sampling.Mode) {
    case TSamplingMode::Uniform:
        if (Framing.Orbits == TOrbitSet::Trapped)
            return std::make_unique<TTrappedRunner>(Seed, Framing, Pool, Totals);
        return std::make_unique<TUniformRunner>(Seed, Framing, Pool, Totals, FoldBound);
    case TSamplingMode::Importance:
        // The proposal is scored by where escaping orbits reach the picture.
        if (Framing.Orbits == TOrbitSet::Trapped)
            throw std::invalid_argument("importance sampling is for escaping orbits");
        if (FoldBound < 1 || FoldBound > MostMapPoints)
            throw std::invalid_argument("the fold bound must be from 1 to 2^32 - 1 points");
        return std::make_unique<TImportanceRunner>(Seed, Sampling.Importance, Sampling.Fingerprint == 0,
                                                   Framing, Pool, Totals, Pilot);
    }
    throw std::invalid_argument("unknown sampling mode");
}

} // namespace solvane
