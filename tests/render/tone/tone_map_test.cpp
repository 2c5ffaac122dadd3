#include "render/tone/tone_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace solvane {
namespace {

constexpr TColor32 Untouched = 0x12345678u;

// A count map of W x H cells and a picture of its transposed size, pre-filled with a marker.
struct ToneFixture {
    TRGBCardinalMap Map;
    std::vector<TColor32> Pixels;

    ToneFixture(std::int32_t W, std::int32_t H) : Pixels(std::size_t(W) * std::size_t(H), Untouched) {
        Map.SetSize(W, H);
        Map.Clear(0);
    }
    void Run() { ToneMapReference(Map, Pixels.data(), Map.Height(), Map.Width()); }
    TColor32 Pixel(std::int32_t Row, std::int32_t Column) const {
        return Pixels[std::size_t(Row) * std::size_t(Map.Height()) + std::size_t(Column)];
    }
};

TEST(ToneMap, AllZeroGivesOpaqueBlack) {
    ToneFixture F(4, 3);
    F.Run();
    for (TColor32 P : F.Pixels)
        EXPECT_EQ(P, 0xFF000000u);
}

// Seven cells (a 7 x 1 map): blue runs 0..6 (range 6, scale 42.5: 1 -> 42.5 rounds to even 42, 5 -> 212.5 to
// 212), green holds only 5 and 6 (range 1, scale 255), red is all equal (everything 0).
TEST(ToneMap, StretchesEachChannelWithTiesToEven) {
    ToneFixture F(7, 1);
    for (std::uint32_t X = 0; X < 7; ++X)
        F.Map.SetValue(X, 0, {9, X % 2 == 0 ? 5u : 6u, X});
    F.Run();
    const std::uint32_t ExpectedBlue[7] = {0, 42, 85, 128, 170, 212, 255};
    for (std::int32_t X = 0; X < 7; ++X) {
        const TColor32 P = F.Pixel(X, 0);
        EXPECT_EQ(AlphaComponent(P), 255u) << X;
        EXPECT_EQ(RedComponent(P), 0u) << X;
        EXPECT_EQ(GreenComponent(P), X % 2 == 0 ? 0u : 255u) << X;
        EXPECT_EQ(BlueComponent(P), ExpectedBlue[X]) << X;
    }
}

TEST(ToneMap, ScaleIsRoundedToSingleFloat) {
    // 255 / 6 as a float and as an extended value differ; the stretch keeps the float.
    EXPECT_EQ(MakeChannelStretch(0, 6).Scale, 42.5f);
    EXPECT_EQ(MakeChannelStretch(10, 10).Scale, 255.0f);
    EXPECT_EQ(MakeChannelStretch(10, 11).Scale, 255.0f);
    EXPECT_EQ(MakeChannelStretch(0, 7).Scale, static_cast<float>(255.0L / 7));
    EXPECT_EQ(StretchCount(3, MakeChannelStretch(0, 7)), 109u); // 3 * 36.428... = 109.28...
}

TEST(ToneMap, ThreeByTwoMapIsWrittenTransposed) {
    ToneFixture F(3, 2);
    // Blue = 1 + X + 3Y, distinct per cell; the other channels follow it.
    for (std::uint32_t Y = 0; Y < 2; ++Y)
        for (std::uint32_t X = 0; X < 3; ++X)
            F.Map.SetValue(X, Y, {0, 0, 1 + X + 3 * Y});
    F.Run();
    ASSERT_EQ(F.Pixels.size(), 6u);
    // Range 5, scale 51: cell (X, Y) -> row X, column Y, index X * 2 + Y.
    for (std::uint32_t Y = 0; Y < 2; ++Y)
        for (std::uint32_t X = 0; X < 3; ++X)
            EXPECT_EQ(F.Pixels[X * 2 + Y], Color32(0, 0, 51 * (X + 3 * Y))) << X << "," << Y;
    EXPECT_EQ(F.Pixels[5], Color32(0, 0, 255)); // map cell (2, 1)
}

// Range 2^32 - 1: the float scale is exactly 255 / 2^32 (below 255 / (2^32 - 1)), so 2^31 gives the tie
// 127.5, which goes to 128, and 2^32 - 1 gives 255 - 2^-24 * 255 / 256, which rounds to 255.
TEST(ToneMap, CountsNearTwoToThe32) {
    ToneFixture F(2, 2);
    F.Map.SetValue(0, 0, {0xFFFFFFFFu, 0xFFFFFFF0u, 0});
    F.Map.SetValue(1, 0, {0, 0xFFFFFFFFu, 0x80000000u});
    F.Map.SetValue(0, 1, {0x80000000u, 0xFFFFFFF5u, 0xFFFFFFFFu});
    F.Map.SetValue(1, 1, {1, 0xFFFFFFFFu, 1});
    F.Run();
    EXPECT_EQ(F.Pixel(0, 0), Color32(255, 0, 0));
    EXPECT_EQ(F.Pixel(1, 0), Color32(0, 255, 128));
    EXPECT_EQ(F.Pixel(0, 1), Color32(128, 85, 255));
    EXPECT_EQ(F.Pixel(1, 1), Color32(0, 255, 0));
}

// An empty map and a picture of the wrong size: EveryToneMap (tone_map_fast_test.cpp), for the reference and
// every fast path alike.

} // namespace
} // namespace solvane
