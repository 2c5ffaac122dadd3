#include "poster_renderer.h"

#include "render/picture_orientation.h"
#include "render/random.h"
#include "render/worker_pool.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace solvane {

TCellMapping PosterCellMapping(const TCountsHeader& Header) noexcept {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    const long double Shorter = std::min(Header.PictureWidth, Header.PictureHeight);
    const long double CellsPerUnit = Shorter / Header.Region.Width;
    const long double W = Map.Width;
    const long double H = Map.Height;
    return {CellsPerUnit, -Header.Region.CentreRe, W * 0.5L, CellsPerUnit, -Header.Region.CentreIm, H * 0.5L};
}

TRegion DefaultRegion() noexcept {
    return {-0.5L, 0.0L, 1.0L / 0.3L};
}

TPosterRenderer::TPosterRenderer(const TCountsHeader& Header, TCountTotals Totals, int Threads) try
    : FHeader(Header), FTotals(std::move(Totals)), FMapping(PosterCellMapping(Header)), FPool(Threads) {
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    if (FTotals.Width() != Map.Width || FTotals.Height() != Map.Height)
        throw std::invalid_argument("the totals do not have the size of the run's map");
    FMap.SetSize(Map.Width, Map.Height);
    FMap.Clear(0);
} catch (const std::bad_alloc&) {
    // The map's 12 bytes a cell, or the workers' buffers: the totals were allocated before.
    const TPictureSize Map = MapSizeOf(Header.PictureWidth, Header.PictureHeight, Header.Orientation);
    const std::uint64_t Bytes = std::uint64_t(Map.Width) * std::uint64_t(Map.Height) * 12;
    throw EMemoryError("not enough memory for the 32-bit counts of a " + std::to_string(Header.PictureWidth) +
                           "x" + std::to_string(Header.PictureHeight) + " picture (" + FormatBytes(Bytes) +
                           ") and the workers' buffers, besides its 64-bit totals",
                       Bytes);
} catch (const std::system_error& Error) {
    // The system would not start another thread (a limit on threads or on memory for their stacks).
    throw std::runtime_error("could not start " + std::to_string(Threads > 0 ? Threads : HardwareThreads()) +
                             " worker threads: " + Error.what() + "; fewer (--threads N) may start");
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
