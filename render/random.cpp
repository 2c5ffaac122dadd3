#include "random.h"

#include <atomic>
#include <chrono>

namespace solvane {

TRandom32::TRandom32(std::uint64_t Seed, std::uint64_t Stream) noexcept : FIncrement((Stream << 1u) | 1u) {
    Next32();
    FState += Seed;
    Next32();
}

std::uint64_t ClockSeed() noexcept {
    static std::atomic<std::uint64_t> Calls{0};
    const auto Steady = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto Wall = std::chrono::system_clock::now().time_since_epoch().count();
    // splitmix64 finaliser over the two clocks and a call counter, so close calls still differ widely.
    std::uint64_t Z = std::uint64_t(Steady) ^ (std::uint64_t(Wall) << 1u) ^
                      (Calls.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL);
    Z = (Z ^ (Z >> 30u)) * 0xbf58476d1ce4e5b9ULL;
    Z = (Z ^ (Z >> 27u)) * 0x94d049bb133111ebULL;
    return Z ^ (Z >> 31u);
}

TRandom32& ProcessRandom() noexcept {
    static TRandom32 Generator(ClockSeed());
    return Generator;
}

} // namespace solvane
