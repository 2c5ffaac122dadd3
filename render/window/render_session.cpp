#include "render/window/render_session.h"

#include "render/system/fill.h"
#include "render/tone/tone_map_fast.h"

#include <stdexcept>

namespace solvane {

TRenderSession::TRenderSession(TRandomRef Random, int Workers) : FRandom(Random), FPool(Workers) {}

void TRenderSession::ClearMap() {
    // A window-sized map is hundreds of megabytes on a large screen: every worker clears a part of it.
    const std::size_t Words = std::size_t(FCountMap.Width()) * std::size_t(FCountMap.Height()) * 3;
    if (Words > 0) {
        std::uint32_t* First = &FCountMap.Bits()[0].R;
        const std::size_t Workers = std::size_t(FPool.Workers());
        FPool.Pool().Run([&](int Worker) {
            const std::size_t Begin = Words * std::size_t(Worker) / Workers;
            const std::size_t End = Words * (std::size_t(Worker) + 1) / Workers;
            FillLongword(First + Begin, End - Begin, 0);
        });
    }
    FCountMap.Changed();
}

TRenderSession::~TRenderSession() = default;

void TRenderSession::Resize(std::int32_t PictureWidth, std::int32_t PictureHeight) {
    try {
        FCountMap.SetSize(PictureHeight, PictureWidth);
    } catch (...) {
        // An empty map matches no picture but an empty one; the caller empties its picture too. The old
        // storage is not kept: a map at the old size would silently disagree with a picture at the new one.
        FCountMap.SetSize(0, 0);
        throw;
    }
    ClearMap();
}

void TRenderSession::SetMaxIterations(std::int32_t MaxIterations) {
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    FSequence.Resize(MaxIterations);
    FMaxIterations = MaxIterations;
    ClearMap();
}

void TRenderSession::Clear() {
    ClearMap();
}

TBatchStats TRenderSession::RunBatch() {
    const TCellMapping Mapping = WindowCellMapping(FCountMap.Width(), FCountMap.Height());
    return FRandom.Visit(
        [&](auto& Random) { return FPool.DecideAndPlot(FMaxIterations, Random, FCountMap, Mapping); });
}

void TRenderSession::ToneMap(TColor32* Pixels, std::int32_t PixelWidth, std::int32_t PixelHeight) {
    solvane::ToneMap(FPool.Pool(), FCountMap, Pixels, PixelWidth, PixelHeight);
}

} // namespace solvane
