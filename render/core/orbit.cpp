#include "render/core/orbit.h"

#include <algorithm>

namespace solvane {

void TOrbitBuffer::Resize(std::int32_t Entries) {
    Entries = std::max(Entries, 0);
    // The orbit routine always writes at least one entry, so the block is never smaller than one point.
    auto Data = std::make_unique_for_overwrite<TComplex64[]>(std::max<std::size_t>(std::size_t(Entries), 1));
    FData = std::move(Data);
    FEntries = Entries;
}

} // namespace solvane
