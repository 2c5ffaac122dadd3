#include "render/draws/random.h"

#include <atomic>
#include <chrono>

namespace solvane {

TRandom32::TRandom32(std::uint64_t Seed, std::uint64_t Stream) noexcept : FIncrement((Stream << 1u) | 1u) {
    Next32();
    FState += Seed;
    Next32();
}

TStateJump StateJump(std::uint64_t Increment, std::uint64_t Steps) noexcept {
    TStateJump Total;
    // Power holds the map of 2^k steps while k runs over the bits of Steps.
    TStateJump Power{TRandom32::Multiplier, Increment};
    for (; Steps != 0; Steps >>= 1u) {
        if (Steps & 1u)
            Total = {Total.Multiplier * Power.Multiplier, Total.Plus * Power.Multiplier + Power.Plus};
        Power = {Power.Multiplier * Power.Multiplier, Power.Plus * Power.Multiplier + Power.Plus};
    }
    return Total;
}

void TRandom32::Advance(std::uint64_t Steps) noexcept {
    FState = StateJump(FIncrement, Steps).Apply(FState);
}

namespace {
// The splitmix64 finaliser: a bijection of 64-bit words that spreads every input bit over the output.
std::uint64_t Mix(std::uint64_t Z) noexcept {
    Z = (Z ^ (Z >> 30u)) * 0xbf58476d1ce4e5b9ULL;
    Z = (Z ^ (Z >> 27u)) * 0x94d049bb133111ebULL;
    return Z ^ (Z >> 31u);
}
} // namespace

TRandom32 BatchRandom(std::uint64_t Seed, std::uint64_t Batch) noexcept {
    const std::uint64_t Key = Mix(Seed) ^ Mix(Batch * 0x9e3779b97f4a7c15ULL + 0x6a09e667f3bcc909ULL);
    return TRandom32(Mix(Key), Mix(Key ^ 0xd1b54a32d192ed03ULL));
}

std::uint64_t ClockSeed() noexcept {
    static std::atomic<std::uint64_t> Calls{0};
    const auto Steady = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto Wall = std::chrono::system_clock::now().time_since_epoch().count();
    // Two clocks and a call counter, mixed so that close calls still differ widely.
    return Mix(std::uint64_t(Steady) ^ (std::uint64_t(Wall) << 1u) ^
               (Calls.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL));
}

TRandom32& ProcessRandom() noexcept {
    static TRandom32 Generator(ClockSeed());
    return Generator;
}

} // namespace solvane
