#include "render/counts/count_map.h"

#include "render/system/fill.h"

namespace solvane {

void TRGBCardinalMap::ChangeSize(std::int32_t& Width, std::int32_t& Height, std::int32_t NewWidth,
                                 std::int32_t NewHeight) {
    const std::size_t Cells = std::size_t(NewWidth) * std::size_t(NewHeight);
    // Allocate first, so that a failure leaves the map as it was.
    TLargeArray<TRGBCardinal> Bits = AllocateLarge<TRGBCardinal>(Cells);
    FBits = std::move(Bits);
    Width = NewWidth;
    Height = NewHeight;
}

void TRGBCardinalMap::Clear(std::uint32_t FillValue) {
    if (FBits) {
        const std::size_t Cells = std::size_t(Width()) * std::size_t(Height());
        FillLongword(&FBits[0].R, Cells * 3, FillValue);
    }
    Changed();
}

} // namespace solvane
