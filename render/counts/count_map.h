#pragma once

#include "render/counts/custom_map.h"
#include "render/system/large_block.h"
#include "render/system/worker_pool.h"

#include <cstdint>
#include <memory>

namespace solvane {

// One histogram cell: three independent counters, one per colour channel they will drive.
struct TRGBCardinal {
    std::uint32_t R;
    std::uint32_t G;
    std::uint32_t B;
};
static_assert(sizeof(TRGBCardinal) == 12, "a cell is three packed 32-bit counters");

// The count map: Width x Height cells in one block, row after row (cell (X, Y) is element X + Y * Width).
// It is stored transposed to the picture: map width = picture height, map cell (X, Y) = picture row X, column
// Y. Counters wrap modulo 2^32. Accessors do not check coordinates; callers keep 0 <= X < Width, 0 <= Y <
// Height.
class TRGBCardinalMap final : public TCustomMap {
public:
    TRGBCardinalMap() = default;
    ~TRGBCardinalMap() override = default;

    // Sets every counter of every cell to FillValue, then raises the change notification.
    void Clear(std::uint32_t FillValue);
    // The same, every worker of Pool filling a share of the cells: the first fill of a fresh map is mostly
    // the system giving it memory, page by page, which several threads do side by side.
    void Clear(std::uint32_t FillValue, TWorkerPool& Pool);

    // True exactly when there is no storage.
    bool Empty() const noexcept override { return FBits == nullptr; }

    TRGBCardinal* Bits() noexcept { return FBits.get(); }
    const TRGBCardinal* Bits() const noexcept { return FBits.get(); }

    TRGBCardinal* GetValPtr(std::uint32_t X, std::uint32_t Y) noexcept { return &FBits[Index(X, Y)]; }
    const TRGBCardinal* GetValPtr(std::uint32_t X, std::uint32_t Y) const noexcept {
        return &FBits[Index(X, Y)];
    }

    TRGBCardinal GetValue(std::uint32_t X, std::uint32_t Y) const noexcept { return FBits[Index(X, Y)]; }
    void SetValue(std::uint32_t X, std::uint32_t Y, TRGBCardinal Value) noexcept {
        FBits[Index(X, Y)] = Value;
    }

    std::uint32_t GetRed(std::uint32_t X, std::uint32_t Y) const noexcept { return FBits[Index(X, Y)].R; }
    std::uint32_t GetGreen(std::uint32_t X, std::uint32_t Y) const noexcept { return FBits[Index(X, Y)].G; }
    std::uint32_t GetBlue(std::uint32_t X, std::uint32_t Y) const noexcept { return FBits[Index(X, Y)].B; }
    void SetRed(std::uint32_t X, std::uint32_t Y, std::uint32_t Value) noexcept {
        FBits[Index(X, Y)].R = Value;
    }
    void SetGreen(std::uint32_t X, std::uint32_t Y, std::uint32_t Value) noexcept {
        FBits[Index(X, Y)].G = Value;
    }
    void SetBlue(std::uint32_t X, std::uint32_t Y, std::uint32_t Value) noexcept {
        FBits[Index(X, Y)].B = Value;
    }

protected:
    // Replaces the storage by a block for NewWidth x NewHeight cells (none when either is 0). The new
    // counters are unspecified until the next Clear. Throws std::bad_alloc and keeps the old map on failure.
    void ChangeSize(std::int32_t& Width, std::int32_t& Height, std::int32_t NewWidth,
                    std::int32_t NewHeight) override;

private:
    std::size_t Index(std::uint32_t X, std::uint32_t Y) const noexcept {
        return X + std::size_t{Y} * static_cast<std::uint32_t>(TCustomMap::Width());
    }

    TLargeArray<TRGBCardinal> FBits;
};

} // namespace solvane
