#pragma once

#include "render/batch/batch_pooled.h"
#include "render/core/batch_rules.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"
#include "render/tone/color32.h"
#include "render/window/iteration_limits.h"

#include <cstdint>
#include <memory>

namespace solvane {

// The renderer's working state and the rules for restarting it, with no UI: the count map, the orbit buffer
// (sized to the limit, so that a limit the memory cannot hold is refused; the batches do not use it), the
// iteration limit, the random source the batches draw from and the pool of workers the batches run on.
// The window drives one session from two threads under one rule: the configuring calls (Resize,
// SetMaxIterations, Clear) are made only while no batch runs, and ToneMap only while the render thread waits
// between batches.
class TRenderSession {
public:
    // The limit a session starts with, one of the offered limits.
    static constexpr std::int32_t InitialMaxIterations = 5000;
    static_assert(IsOfferedLimit(InitialMaxIterations));

    // Starts with an empty map, the initial limit and an orbit buffer for it. Workers < 1 means one worker
    // per hardware thread; 1 runs every batch on the calling thread alone. The batches draw from Random by
    // its own type when it is the generator (see TRandomRef).
    explicit TRenderSession(TRandomRef Random, int Workers = 0);
    ~TRenderSession();
    TRenderSession(const TRenderSession&) = delete;
    TRenderSession& operator=(const TRenderSession&) = delete;

    // Sizes the count map for a picture of PictureWidth x PictureHeight pixels (the map is the picture's
    // transpose: map width = picture height) and clears every counter. Negative sizes count as 0. If the new
    // map cannot be allocated, the map is left empty (0 x 0, its old storage freed) and the error is raised.
    void Resize(std::int32_t PictureWidth, std::int32_t PictureHeight);

    // Sets the iteration limit and clears every counter: the orbit buffer is resized first, and only when
    // that succeeds do the limit and the counters change; on failure the old limit, buffer and counters stay
    // and the error is raised. Limits below 1 are refused with std::invalid_argument.
    void SetMaxIterations(std::int32_t MaxIterations);

    // Sets every counter to 0.
    void Clear();

    // Runs one sampling batch into the map in the window's framing (on the pool's workers): the counters of
    // ComputeBatchReference.
    TBatchStats RunBatch();

    // Tone-maps the count map into a picture of PixelWidth x PixelHeight pixels, which must be the map's
    // transpose (std::invalid_argument otherwise, nothing written), on the pool's workers.
    void ToneMap(TColor32* Pixels, std::int32_t PixelWidth, std::int32_t PixelHeight);

    std::int32_t MaxIterations() const noexcept { return FMaxIterations; }
    const TRGBCardinalMap& CountMap() const noexcept { return FCountMap; }
    const TOrbitBuffer& Sequence() const noexcept { return FSequence; }
    int Workers() const noexcept { return FPool.Workers(); }

private:
    // Sets every counter to 0 on all workers, then raises the map's change notification (as its Clear does).
    void ClearMap();

    TRandomRef FRandom;
    TBatchPool FPool;
    TRGBCardinalMap FCountMap;
    std::int32_t FMaxIterations = InitialMaxIterations;
    TOrbitBuffer FSequence{InitialMaxIterations};
};

} // namespace solvane
