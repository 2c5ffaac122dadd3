#pragma once

#include "render/counts/count_map.h"
#include "render/system/worker_pool.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace solvane {

// One cell's totals: the sum of everything ever counted into its three channels. 64 bits do not wrap in any
// run that can be made (at a billion counts a second, one cell takes 584 years to reach 2^64).
struct TRGBTotal {
    std::uint64_t R;
    std::uint64_t G;
    std::uint64_t B;

    friend bool operator==(const TRGBTotal&, const TRGBTotal&) = default;
};
static_assert(sizeof(TRGBTotal) == 24, "a cell's totals are three packed 64-bit counters");

// Some memory cannot be had: the bytes asked for exceed the machine's memory or the job's limit, or the
// allocation failed.
class EMemoryError : public std::runtime_error {
public:
    EMemoryError(const std::string& Message, std::uint64_t BytesNeeded)
        : std::runtime_error(Message), FBytesNeeded(BytesNeeded) {}
    std::uint64_t BytesNeeded() const noexcept { return FBytesNeeded; }

private:
    std::uint64_t FBytesNeeded;
};

// Bytes of the totals of a Width x Height map (24 a cell); UINT64_MAX when that does not fit in 64 bits.
// Negative sizes count as 0.
std::uint64_t CountTotalsBytes(std::int32_t Width, std::int32_t Height) noexcept;

// The machine's physical memory in bytes, 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes() noexcept;

// A byte count for people: "812.3 MiB", "23.4 GiB", "950 bytes".
std::string FormatBytes(std::uint64_t Bytes);

// Throws EMemoryError naming What and the figure needed when Bytes exceed the physical memory (when it is
// known) or the memory limit of the process's control group, a batch job's for one (ControlGroupMemoryLimit,
// read under SystemRoot). Called before an allocation that could otherwise succeed on paper and fail when the
// pages are touched.
void RequireMemory(std::uint64_t Bytes, const std::string& What,
                   const std::filesystem::path& SystemRoot = "/");

// The 64-bit totals of a whole run: Width x Height cells, same layout as the count map (cell (X, Y) is
// element X + Y * Width, X along the real axis, Y along the imaginary axis). Batches count into a 32-bit map,
// which is folded into the totals before any of its counters could wrap. Move-only: there is never a second
// copy.
class TCountTotals {
public:
    TCountTotals() = default;
    // Width x Height cells, all 0. Throws std::invalid_argument for a negative size and EMemoryError (before
    // allocating anything when it can tell) when the totals do not fit in memory.
    TCountTotals(std::int32_t Width, std::int32_t Height);

    TCountTotals(TCountTotals&&) noexcept = default;
    TCountTotals& operator=(TCountTotals&&) noexcept = default;
    TCountTotals(const TCountTotals&) = delete;
    TCountTotals& operator=(const TCountTotals&) = delete;

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    std::size_t Cells() const noexcept { return std::size_t(FWidth) * std::size_t(FHeight); }
    bool Empty() const noexcept { return Cells() == 0; }

    TRGBTotal* Bits() noexcept { return FBits.get(); }
    const TRGBTotal* Bits() const noexcept { return FBits.get(); }

    // Not range-checked: 0 <= X < Width, 0 <= Y < Height.
    const TRGBTotal& Cell(std::int32_t X, std::int32_t Y) const noexcept { return FBits[Index(X, Y)]; }
    TRGBTotal& Cell(std::int32_t X, std::int32_t Y) noexcept { return FBits[Index(X, Y)]; }

    // Adds every counter of Map into the totals and sets the map's counters to 0, in one pass, then raises
    // the map's change notification. Map must have the totals' size (std::invalid_argument otherwise, nothing
    // changed).
    void Fold(TRGBCardinalMap& Map);
    // The same, with the cells shared out among Pool's workers in stretches of their own. The same totals;
    // the adding is spread over every worker.
    void Fold(TRGBCardinalMap& Map, TWorkerPool& Pool);

    // Adds Other's totals cell by cell (merging two runs). Same size required (std::invalid_argument).
    void Add(const TCountTotals& Other);

    // Sets every total to 0.
    void Clear() noexcept;

private:
    std::size_t Index(std::int32_t X, std::int32_t Y) const noexcept {
        return std::size_t(X) + std::size_t(Y) * std::size_t(FWidth);
    }

    // The block is mapped from the system directly, its pages zeroed, and populated written at once (see
    // count_totals.cpp), in pages of the system's usual size: folds walk the totals in order, and toning a
    // picture across them costs a little more processor time so than in huge pages, where on a machine slow
    // to give huge pages their first touch costs far more (docs/measurements.md).
    struct TUnmap {
        std::size_t Bytes; // no default member initialiser: it would hide the default constructor here
        void operator()(TRGBTotal* Bits) const noexcept;
    };

    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::unique_ptr<TRGBTotal[], TUnmap> FBits;
};

} // namespace solvane
