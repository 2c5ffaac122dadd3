#include "render_session.h"

#include "tone_map_fast.h"

#include <stdexcept>

namespace solvane {

TRenderSession::TRenderSession(TRandomSource& Random, int Workers) : FRandom(Random), FPool(Workers) {}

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
    FCountMap.Clear(0);
}

void TRenderSession::SetMaxIterations(std::int32_t MaxIterations) {
    if (MaxIterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    FSequence.Resize(MaxIterations);
    FMaxIterations = MaxIterations;
    FCountMap.Clear(0);
}

void TRenderSession::Clear() {
    FCountMap.Clear(0);
}

TBatchStats TRenderSession::RunBatch() {
    return ComputeBatchPooled(FPool, FCountMap, FSequence, FMaxIterations, FRandom);
}

void TRenderSession::ToneMap(PColor32 Pixels, std::int32_t PixelWidth, std::int32_t PixelHeight) const {
    solvane::ToneMap(FCountMap, Pixels, PixelWidth, PixelHeight);
}

} // namespace solvane
