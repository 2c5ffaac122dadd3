#pragma once

#include <cstdint>

namespace solvane {

// Where the sampling batch gets its random numbers. The batch takes one as a parameter so that tests can seed
// a generator or script the exact values drawn.
class TRandomSource {
public:
    virtual ~TRandomSource() = default;
    // Uniform in [0, 1).
    virtual long double NextFloat() = 0;
    // Uniform in [0, N); N must be at least 1.
    virtual std::uint32_t NextBelow(std::uint32_t N) = 0;
};

// A 32-bit permuted congruential generator (64-bit state, XSH-RR output). Floats are multiples of 2^-32;
// integers in [0, N) are unbiased (multiply-shift with rejection of the few short-changed words).
class TRandom32 final : public TRandomSource {
public:
    explicit TRandom32(std::uint64_t Seed, std::uint64_t Stream = 0x5851f42d4c957f2dULL) noexcept;

    // The congruential step: the next state is State * Multiplier + Increment (mod 2^64).
    static constexpr std::uint64_t Multiplier = 6364136223846793005ULL;

    // The word drawn from a state (the XSH-RR permutation of its bits).
    static constexpr std::uint32_t Output(std::uint64_t State) noexcept {
        const auto Shifted = static_cast<std::uint32_t>(((State >> 18u) ^ State) >> 27u);
        const auto Rotation = static_cast<std::uint32_t>(State >> 59u);
        return (Shifted >> Rotation) | (Shifted << ((-Rotation) & 31u));
    }

    std::uint32_t Next32() noexcept {
        const std::uint64_t Old = FState;
        FState = Old * Multiplier + FIncrement;
        return Output(Old);
    }

    // The state the next word is drawn from, and the increment of the step.
    std::uint64_t State() const noexcept { return FState; }
    std::uint64_t Increment() const noexcept { return FIncrement; }
    // Skips Steps words, as Steps calls of Next32 would, in at most 64 rounds of multiplications.
    void Advance(std::uint64_t Steps) noexcept;

    long double NextFloat() noexcept override { return static_cast<long double>(Next32()) * 0x1p-32L; }
    // Defined here so that callers holding a TRandom32 itself get it inlined.
    std::uint32_t NextBelow(std::uint32_t N) noexcept override {
        std::uint64_t Product = std::uint64_t{Next32()} * N;
        auto Low = static_cast<std::uint32_t>(Product);
        if (Low < N) [[unlikely]] {
            // 2^32 mod N words would favour some results; draw again for those.
            const std::uint32_t Threshold = (0u - N) % N;
            while (Low < Threshold) {
                Product = std::uint64_t{Next32()} * N;
                Low = static_cast<std::uint32_t>(Product);
            }
        }
        return static_cast<std::uint32_t>(Product >> 32u);
    }

private:
    std::uint64_t FState = 0;
    std::uint64_t FIncrement = 0;
};

// Steps steps of the congruential step with Increment taken at once: State * Multiplier + Plus (mod 2^64) is
// the state Steps words later. An affine map composed with itself stays affine, so squaring it log2(Steps)
// times gives any distance.
struct TStateJump {
    std::uint64_t Multiplier = 1;
    std::uint64_t Plus = 0;
    std::uint64_t Apply(std::uint64_t State) const noexcept { return State * Multiplier + Plus; }
};
TStateJump StateJump(std::uint64_t Increment, std::uint64_t Steps) noexcept;

// A random source as the window's session keeps it for its batches: the generator by its own type, so that a
// batch's draws from it are inlined into its loop (the overloads of the batches for TRandom32), or any other
// source through the interface. Converts from either implicitly; holds a reference, so the source must
// outlive it.
class TRandomRef {
public:
    TRandomRef(TRandom32& Generator) noexcept : FGenerator(&Generator), FSource(&Generator) {}
    TRandomRef(TRandomSource& Source) noexcept : FSource(&Source) {}

    // Calls Function with the source as a TRandom32& when it is the generator, as a TRandomSource& otherwise.
    template <class TFunction> decltype(auto) Visit(TFunction&& Function) const {
        if (FGenerator) return Function(*FGenerator);
        return Function(*FSource);
    }

private:
    TRandom32* FGenerator = nullptr;
    TRandomSource* FSource;
};

// The generator of batch number Batch of a run started from Seed: each batch draws from a sub-stream of its
// own (its own starting state and its own PCG increment, both derived from Seed and Batch), so that batches
// can run in any order, on any thread or machine, and a run can be split and resumed anywhere with the same
// result.
TRandom32 BatchRandom(std::uint64_t Seed, std::uint64_t Batch) noexcept;

// A seed taken from the high-resolution clock, different on every call.
std::uint64_t ClockSeed() noexcept;

// The one process-wide generator, seeded from the clock the first time it is asked for and never again.
// Only the render thread draws from it, one render thread at a time.
TRandom32& ProcessRandom() noexcept;

} // namespace solvane
