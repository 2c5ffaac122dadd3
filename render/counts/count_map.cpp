#include "render/counts/count_map.h"

#include "render/system/fill.h"

#include <algorithm>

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

void TRGBCardinalMap::Clear(std::uint32_t FillValue, TWorkerPool& Pool) {
    if (FBits) {
        // Shares of whole 2 MiB stretches (the huge pages the block is offered), so that no two workers
        // fault in the same page.
        const std::size_t Words = std::size_t(Width()) * std::size_t(Height()) * 3;
        constexpr std::size_t Stretch = HugePageSize / sizeof(std::uint32_t);
        const std::size_t Stretches = (Words + Stretch - 1) / Stretch;
        const auto Workers = std::size_t(Pool.Workers());
        std::uint32_t* Words32 = &FBits[0].R;
        Pool.Run([&](int Worker) {
            const std::size_t Begin = std::min(Words, Stretches * std::size_t(Worker) / Workers * Stretch);
            const std::size_t End = std::min(Words, Stretches * std::size_t(Worker + 1) / Workers * Stretch);
            if (End > Begin) FillLongword(Words32 + Begin, End - Begin, FillValue);
        });
    }
    Changed();
}

} // namespace solvane
