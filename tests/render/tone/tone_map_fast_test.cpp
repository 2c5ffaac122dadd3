#include "render/draws/random.h"
#include "render/tone/tone_map.h"
#include "render/tone/tone_map_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace solvane {
namespace {

constexpr TColor32 Untouched = 0x12345678u;

// Every path the processor supports.
std::vector<TToneMapPath> AvailablePaths() {
    std::vector<TToneMapPath> Paths;
    for (TToneMapPath Path : {TToneMapPath::Portable, TToneMapPath::Avx2})
        if (ToneMapPathAvailable(Path)) Paths.push_back(Path);
    return Paths;
}

const char* PathName(TToneMapPath Path) {
    return Path == TToneMapPath::Avx2 ? "Avx2" : "Portable";
}

// How a test map's counters are chosen: from the cell's position and a random word.
using TFill = std::function<TRGBCardinal(std::uint32_t X, std::uint32_t Y, TRandom32& Random)>;

struct FillCase {
    const char* Name;
    TFill Fill;
};

const FillCase FillCases[] = {
    // Spread like a real picture: blue up to a few thousand, green and red smaller.
    {"Picture",
     [](std::uint32_t, std::uint32_t, TRandom32& Random) {
         const std::uint32_t B = Random.NextBelow(5000);
         return TRGBCardinal{B / 64, B / 8, B};
     }},
    // Every channel constant: ranges of 0 (all zero) and of one value repeated.
    {"AllEqual",
     [](std::uint32_t, std::uint32_t, TRandom32&) {
         return TRGBCardinal{0, 7, 0xFFFFFFFFu};
     }},
    // Ranges of exactly 1 (scale 255) in every channel.
    {"RangeOne",
     [](std::uint32_t X, std::uint32_t Y, TRandom32&) {
         return TRGBCardinal{(X + Y) % 2, 1000 + X % 2, 0xFFFFFFFEu + Y % 2};
     }},
    // Counts near 2^32, spread over the whole range: the extended-precision route.
    {"NearTwoToThe32",
     [](std::uint32_t, std::uint32_t, TRandom32& Random) {
         return TRGBCardinal{Random.Next32(), 0xFFFFFFFFu - Random.NextBelow(3),
                             0x80000000u + Random.NextBelow(7)};
     }},
    // Ranges just below and at 2^29, where the double route stops being exact for every difference.
    {"RangeJustBelowTwoToThe29",
     [](std::uint32_t X, std::uint32_t Y, TRandom32& Random) {
         return TRGBCardinal{(X + Y) == 0 ? 0u : (1u << 29) - 1 - Random.NextBelow(1000),
                             0x10000000u + Random.NextBelow((1u << 29) - 1), Random.NextBelow(300)};
     }},
    {"RangeTwoToThe29",
     [](std::uint32_t X, std::uint32_t Y, TRandom32& Random) {
         return TRGBCardinal{(X + Y) == 0 ? 0u : (1u << 29) - Random.NextBelow(1000), Random.NextBelow(7),
                             Random.NextBelow(300)};
     }},
    // Differences whose scaled values fall on halves: range 6 (scale 42.5) and range 2 (scale 127.5).
    {"TiesToEven",
     [](std::uint32_t X, std::uint32_t Y, TRandom32&) {
         return TRGBCardinal{100 + (X + 3 * Y) % 7, 5 + (X * Y) % 3, (X ^ Y) % 7};
     }},
};

struct SizeCase {
    std::int32_t W, H;
};

// Map sizes around the eight-cell blocks and tiles of the vector path, and screen-like ones.
// The last two have several 64-cell tiles across the map, so that the pooled tone mapping cuts them into
// bands.
const SizeCase SizeCases[] = {{1, 1},   {1, 9},   {9, 1},     {7, 7},     {8, 8},    {16, 24},
                              {17, 23}, {33, 50}, {199, 201}, {200, 200}, {70, 600}, {31, 1000}};

// Each path, alone and on pools of 1, 2, 3 and 8 workers, against the reference, pixel for pixel, for every
// fill and size. The picture starts out filled with a marker, so a pixel that no path writes shows up as
// well.
TEST(FastToneMap, EveryPathGivesTheReferencePixels) {
    TWorkerPool Pools[] = {TWorkerPool(1), TWorkerPool(2), TWorkerPool(3), TWorkerPool(8)};
    for (const FillCase& Fill : FillCases)
        for (const SizeCase& Size : SizeCases) {
            SCOPED_TRACE(testing::Message() << Fill.Name << " " << Size.W << " x " << Size.H);
            TRGBCardinalMap Map;
            Map.SetSize(Size.W, Size.H);
            TRandom32 Random(std::uint64_t(Size.W) * 1000 + std::uint64_t(Size.H));
            for (std::int32_t Y = 0; Y < Size.H; ++Y)
                for (std::int32_t X = 0; X < Size.W; ++X)
                    Map.SetValue(std::uint32_t(X), std::uint32_t(Y),
                                 Fill.Fill(std::uint32_t(X), std::uint32_t(Y), Random));

            const std::size_t Count = std::size_t(Size.W) * std::size_t(Size.H);
            std::vector<TColor32> Reference(Count, Untouched);
            ToneMapReference(Map, Reference.data(), Size.H, Size.W);
            for (TToneMapPath Path : AvailablePaths())
                for (int Workers = 0; Workers <= 8; Workers = Workers == 3 ? 8 : Workers + 1) {
                    SCOPED_TRACE(testing::Message() << PathName(Path) << ", "
                                                    << (Workers == 0 ? "no pool" : "workers ") << Workers);
                    std::vector<TColor32> Fast(Count, Untouched);
                    if (Workers == 0)
                        ToneMapWith(Path, Map, Fast.data(), Size.H, Size.W);
                    else
                        ToneMapWith(Path, Pools[Workers == 8 ? 3 : Workers - 1], Map, Fast.data(), Size.H,
                                    Size.W);
                    int Differences = 0;
                    for (std::size_t I = 0; I < Count && Differences < 3; ++I)
                        if (Fast[I] != Reference[I]) {
                            ++Differences;
                            ADD_FAILURE() << "pixel " << I << " is " << std::hex << Fast[I]
                                          << ", the reference " << Reference[I];
                        }
                }
        }
}

// Every difference below 2^29 meets every scale that a range can produce: the double route must round each
// product like the extended-precision one. Checked on a sweep of ranges and, for each, on differences spread
// over the range plus the ones at its ends and around the points where the scaled value crosses a half.
TEST(FastToneMap, DoubleRouteRoundsLikeTheReference) {
    TRandom32 Random(5);
    for (int K = 0; K < 2000; ++K) {
        const std::uint32_t Range = K < 600 ? std::uint32_t(K) : 1 + Random.NextBelow((1u << 29) - 1);
        const TChannelStretch Stretch = MakeChannelStretch(1000, 1000 + Range);
        std::vector<std::uint32_t> Differences{0, Range, Range / 2, Range / 3};
        for (int J = 0; J < 50; ++J)
            Differences.push_back(Random.NextBelow(Range + 1));
        // Differences whose exact product lies next to a half: d = (v + 0.5) / Scale for a few v.
        for (std::uint32_t V = 0; V < 255; V += 17) {
            const auto Near = static_cast<std::int64_t>((V + 0.5) / double(Stretch.Scale));
            for (std::int64_t D = Near - 1; D <= Near + 1; ++D)
                if (D >= 0 && D <= std::int64_t(Range)) Differences.push_back(std::uint32_t(D));
        }
        // Build a one-row map holding exactly these counts, plus the range's ends.
        TRGBCardinalMap Map;
        Map.SetSize(std::int32_t(Differences.size()) + 2, 1);
        Map.SetValue(0, 0, {1000, 1000, 1000});
        Map.SetValue(1, 0, {1000 + Range, 1000 + Range, 1000 + Range});
        for (std::size_t I = 0; I < Differences.size(); ++I)
            Map.SetValue(std::uint32_t(I + 2), 0,
                         {1000 + Differences[I], 1000 + Differences[I], 1000 + Differences[I]});
        std::vector<TColor32> Reference(std::size_t(Map.Width())), Fast(std::size_t(Map.Width()));
        ToneMapReference(Map, Reference.data(), 1, Map.Width());
        for (TToneMapPath Path : AvailablePaths()) {
            ToneMapWith(Path, Map, Fast.data(), 1, Map.Width());
            ASSERT_EQ(Fast, Reference) << PathName(Path) << ", range " << Range;
        }
    }
}

// Every way of tone mapping the window's map, the reference among them, by name.
struct TToneEntry {
    std::string Name;
    std::function<void(const TRGBCardinalMap&, TColor32*, std::int32_t, std::int32_t)> Run;
};

std::vector<TToneEntry> ToneEntries() {
    std::vector<TToneEntry> Entries{
        {"Reference", [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t W,
                         std::int32_t H) { ToneMapReference(Map, Pixels, W, H); }},
        {"Fast", [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t W,
                    std::int32_t H) { ToneMap(Map, Pixels, W, H); }},
        {"FastOnTwoWorkers",
         [](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t W, std::int32_t H) {
             TWorkerPool Pool(2);
             ToneMap(Pool, Map, Pixels, W, H);
         }}};
    for (TToneMapPath Path : AvailablePaths())
        Entries.push_back(
            {PathName(Path), [Path](const TRGBCardinalMap& Map, TColor32* Pixels, std::int32_t W,
                                    std::int32_t H) { ToneMapWith(Path, Map, Pixels, W, H); }});
    return Entries;
}

// An empty map writes no pixel, and a picture that is not the map's transpose is refused with nothing
// written; the transpose itself is written (all black for a map of equal counts).
TEST(EveryToneMap, EmptyMapWritesNothingAndWrongPictureIsRefused) {
    for (const TToneEntry& Entry : ToneEntries()) {
        SCOPED_TRACE(Entry.Name);
        for (auto [W, H] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
            TRGBCardinalMap Map;
            Map.SetSize(W, H);
            std::vector<TColor32> Guard(4, Untouched);
            Entry.Run(Map, Guard.data(), H, W);
            EXPECT_EQ(Guard, std::vector<TColor32>(4, Untouched));
        }
        TRGBCardinalMap Map;
        Map.SetSize(3, 2);
        Map.Clear(1);
        std::vector<TColor32> Pixels(6, Untouched);
        EXPECT_THROW(Entry.Run(Map, Pixels.data(), 3, 2), std::invalid_argument);
        EXPECT_EQ(Pixels, std::vector<TColor32>(6, Untouched));
        Entry.Run(Map, Pixels.data(), 2, 3);
        EXPECT_EQ(Pixels, std::vector<TColor32>(6, 0xFF000000u));
    }
}

} // namespace
} // namespace solvane
