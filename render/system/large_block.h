#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace solvane {

// Memory for the large arrays of the renderer and the picture (count maps, totals, bitmaps). A block of 2 MiB
// or more is aligned to 2 MiB and offered to the kernel for transparent huge pages: the first touch of a
// window-sized map then costs a few hundred page faults instead of a hundred thousand, which on some machines
// (virtual ones above all) is the difference between a twentieth of a second and nearly two seconds.
inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// Allocates Bytes bytes (uninitialised) as described above; throws std::bad_alloc on failure.
void* AllocateLargeBlock(std::size_t Bytes);
void FreeLargeBlock(void* Block, std::size_t Bytes) noexcept;

// Frees what AllocateLarge allocated.
struct TLargeBlockDeleter {
    std::size_t Bytes = 0;
    void operator()(void* Block) const noexcept { FreeLargeBlock(Block, Bytes); }
};

template <class T> using TLargeArray = std::unique_ptr<T[], TLargeBlockDeleter>;

// Count elements of a trivial type, uninitialised; none (a null array) for a Count of 0. Throws
// std::bad_alloc when the memory cannot be had or the size overflows.
template <class T> TLargeArray<T> AllocateLarge(std::size_t Count) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    if (Count == 0) return {};
    if (Count > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t Bytes = Count * sizeof(T);
    return TLargeArray<T>(static_cast<T*>(AllocateLargeBlock(Bytes)), TLargeBlockDeleter{Bytes});
}

} // namespace solvane
