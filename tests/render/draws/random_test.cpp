#include "render/draws/random.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <vector>

#include <array>
#include <cmath>
#include <cstdint>

namespace solvane {
namespace {

TEST(Random, SameSeedSameStreamOtherSeedOtherStream) {
    TRandom32 A(42), B(42), C(43);
    int Differences = 0;
    for (int I = 0; I < 1000; ++I) {
        const std::uint32_t X = A.Next32();
        EXPECT_EQ(X, B.Next32());
        Differences += X != C.Next32();
    }
    EXPECT_GT(Differences, 990);
}

TEST(Random, FloatsAreMultiplesOfTwoToTheMinus32InUnitInterval) {
    TRandom32 Random(7);
    long double Sum = 0;
    constexpr int Draws = 200000;
    for (int I = 0; I < Draws; ++I) {
        const long double R = Random.NextFloat();
        ASSERT_GE(R, 0.0L);
        ASSERT_LT(R, 1.0L);
        const long double Scaled = R * 0x1p32L;
        ASSERT_EQ(Scaled, std::floor(Scaled));
        Sum += R;
    }
    // Mean of a uniform [0, 1) draw: 0.5 with standard error 1/sqrt(12 * Draws) ~ 0.00065.
    EXPECT_NEAR(Sum / Draws, 0.5L, 0.004L);
}

TEST(Random, IntegersCoverTheRangeUniformly) {
    TRandom32 Random(99);
    constexpr int Draws = 600000;
    std::array<int, 6> Histogram{};
    for (int I = 0; I < Draws; ++I) {
        const std::uint32_t V = Random.NextBelow(6);
        ASSERT_LT(V, 6u);
        ++Histogram[V];
    }
    // Chi-square with 5 degrees of freedom; 20.5 is the 0.999 quantile.
    double ChiSquare = 0;
    for (int Count : Histogram)
        ChiSquare += std::pow(Count - Draws / 6.0, 2) / (Draws / 6.0);
    EXPECT_LT(ChiSquare, 20.5);

    for (std::uint32_t N : {1u, 2u, 999999u, 0x80000001u, 0xFFFFFFFFu}) {
        for (int I = 0; I < 1000; ++I)
            ASSERT_LT(Random.NextBelow(N), N) << N;
    }
    // For N = 3 * 2^30 a plain multiply-shift maps two words to every result divisible by 3 and one word to
    // the others, so those would come up half the time instead of a third.
    const std::uint32_t Large = 0xC0000000u;
    int DivisibleByThree = 0;
    for (int I = 0; I < Draws; ++I)
        DivisibleByThree += Random.NextBelow(Large) % 3 == 0;
    EXPECT_NEAR(DivisibleByThree / double(Draws), 1.0 / 3, 0.005);
}

// A picture from a fixed seed is fixed only as long as the generator's stream is, so its first words are
// pinned. Seed 42 on stream 54 gives the first words the PCG32 reference implementation's demonstration
// prints; the words on the default stream were worked out apart from this code, by the same recurrence in
// arbitrary-precision integers.
TEST(Random, FirstWordsForAFixedSeedArePinned) {
    TRandom32 ReferenceStream(42, 54);
    for (std::uint32_t Expected :
         {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu})
        EXPECT_EQ(ReferenceStream.Next32(), Expected);
    TRandom32 DefaultStream(42);
    for (std::uint32_t Expected :
         {0x9df93847u, 0x019be64fu, 0xf075ac00u, 0x57951f10u, 0xf6ea8d94u, 0x6fec57d3u})
        EXPECT_EQ(DefaultStream.Next32(), Expected);

    // The batch draws through NextFloat and NextBelow: the same words, scaled and reduced.
    TRandom32 Draws(42);
    EXPECT_EQ(Draws.NextFloat(), 0x9df93847u * 0x1p-32L);
    EXPECT_EQ(Draws.NextBelow(1000), 6u); // 0x019be64f * 1000 / 2^32, kept (its low word is not below 1000)
}

TEST(Random, ProcessGeneratorIsOneObjectAndClockSeedsDiffer) {
    EXPECT_EQ(&ProcessRandom(), &ProcessRandom());
    EXPECT_NE(ClockSeed(), ClockSeed());
}

// Batch sub-streams: the same seed and batch give the same stream; neighbouring batches and seeds give
// streams that do not overlap and whose words agree no more often than chance.
TEST(Random, BatchStreamsAreRepeatableAndApart) {
    const auto Words = [](TRandom32 Random) {
        std::vector<std::uint32_t> W(4096);
        for (std::uint32_t& Word : W)
            Word = Random.Next32();
        return W;
    };
    EXPECT_EQ(Words(BatchRandom(42, 7)), Words(BatchRandom(42, 7)));
    const std::vector<std::uint32_t> Base = Words(BatchRandom(42, 7));
    for (auto [Seed, Batch] :
         {std::pair<std::uint64_t, std::uint64_t>{42, 8}, {42, 6}, {43, 7}, {41, 7}, {0, 0}}) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed << ", batch " << Batch);
        const std::vector<std::uint32_t> Other = Words(BatchRandom(Seed, Batch));
        std::set<std::uint32_t> Seen(Base.begin(), Base.end());
        int Shared = 0;
        for (std::uint32_t Word : Other)
            Shared += Seen.count(Word) > 0;
        // 4096 x 4096 pairs of random 32-bit words share about 0.004 values.
        EXPECT_LE(Shared, 2) << "the streams overlap";
        int SameBits = 0;
        for (std::size_t I = 0; I < Base.size(); ++I)
            SameBits += std::popcount(~(Base[I] ^ Other[I]));
        EXPECT_NEAR(SameBits / (32.0 * double(Base.size())), 0.5, 0.01);
    }
}

} // namespace
} // namespace solvane
