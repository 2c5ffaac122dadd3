#include "poster_renderer.h"

#include "cli/units.h"
#include "render/picture_orientation.h"
#include "render/random.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace solvane {

TCellMapping PosterCellMapping(const TCountsHeader& Header) noexcept {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    const long double Shorter = std::min(Header.PictureWidth, Header.PictureHeight);
    const long double CellsPerUnit = Shorter / Header.Region.Width;
    const long double W = Map.Width;
    const long double H = Map.Height;
    return {CellsPerUnit, -Header.Region.CentreRe, W * 0.5L, CellsPerUnit, -Header.Region.CentreIm, H * 0.5L};
}

void RequireResolvableRegion(const TCountsHeader& Header) {
    const std::int32_t Shorter = std::min(Header.PictureWidth, Header.PictureHeight);
    const TRegion& Region = Header.Region;
    const long double Narrowest =
        NarrowestFramedWidth(Region.CentreRe, Region.CentreIm, Shorter, Header.Precision);
    if (Region.Width >= Narrowest) return;
    // Three digits, rounded up (the rounding to three digits is below 0.5%), so the width quoted is accepted.
    char Text[400];
    std::snprintf(Text, sizeof Text,
                  "the region centred on %.17Lg%+.17Lgi is too narrow at width %.3Lg for %d pixels across: "
                  "neighbouring pixels would lie closer together than orbit points there can be told apart; "
                  "the narrowest width there in %s precision is %.3Lg",
                  Region.CentreRe, Region.CentreIm, Region.Width, Shorter, PrecisionName(Header.Precision),
                  Narrowest * 1.005L);
    throw EValueError(Text);
}

TRegion DefaultRegion() noexcept {
    return {-0.5L, 0.0L, 1.0L / 0.3L};
}

TPosterRenderer::TPosterRenderer(const TCountsHeader& Header, TCountTotals Totals, int Threads)
    : FHeader(Header), FTotals(std::move(Totals)), FMapping(PosterCellMapping(Header)), FPool(Threads) {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    if (FTotals.Width() != Map.Width || FTotals.Height() != Map.Height)
        throw std::invalid_argument("the totals do not have the size of the run's map");
    FMap.SetSize(Map.Width, Map.Height);
    FMap.Clear(0);
}

TBatchStats TPosterRenderer::RenderBatch(std::uint64_t Batch) {
    constexpr std::uint64_t Wrap = std::numeric_limits<std::uint32_t>::max();
    TRandom32 Random = BatchRandom(FHeader.Seed, Batch);
    const TBatchStats Stats = FPool.Decide(FHeader.MaxIterations, Random, FHeader.Precision);
    const std::uint64_t Points = FPool.PointsToPlot();
    // No counter may pass 2^32 - 1: fold first when this batch could take one there.
    if (FPointsSinceFold + Points > Wrap) Fold();
    if (Points > Wrap)
        throw std::runtime_error("a batch has more orbit points than a 32-bit counter can take; lower the "
                                 "iteration limit");
    FPool.Plot(FMap, FMapping);
    FPointsSinceFold += Points;
    return Stats;
}

void TPosterRenderer::Fold() {
    FTotals.Fold(FMap);
    FPointsSinceFold = 0;
}

} // namespace solvane
