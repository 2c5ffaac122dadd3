#include "render/counts/count_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvane {
namespace {

// Records the map's notifications in order.
struct NotificationLog {
    std::vector<std::string> Events;
    void Attach(TRGBCardinalMap& Map) {
        Map.OnChange = [this](TCustomMap&) { Events.push_back("change"); };
        Map.OnResize = [this](TCustomMap&) { Events.push_back("resize"); };
    }
};

TEST(CountMap, StartsEmptyAndClearOnlyNotifies) {
    TRGBCardinalMap Map;
    NotificationLog Log;
    Log.Attach(Map);
    EXPECT_TRUE(Map.Empty());
    EXPECT_EQ(Map.Width(), 0);
    EXPECT_EQ(Map.Height(), 0);
    EXPECT_EQ(Map.Bits(), nullptr);
    Map.Clear(7);
    EXPECT_EQ(Log.Events, std::vector<std::string>{"change"});
}

TEST(CountMap, NegativeSizesClampToZeroWithoutStorage) {
    TRGBCardinalMap Map;
    NotificationLog Log;
    Log.Attach(Map);
    EXPECT_TRUE(Map.SetSize(-5, 10));
    EXPECT_EQ(Map.Width(), 0);
    EXPECT_EQ(Map.Height(), 10);
    EXPECT_TRUE(Map.Empty());
    EXPECT_EQ(Map.Bits(), nullptr);
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"change", "resize"}));

    // Clamped to the size it already has: no change at all.
    EXPECT_FALSE(Map.SetSize(-1, 10));
    EXPECT_EQ(Log.Events.size(), 2u);
}

TEST(CountMap, SetSizeToCurrentSizeKeepsStorageAndCounters) {
    TRGBCardinalMap Map;
    Map.SetSize(4, 3);
    Map.Clear(9);
    Map.SetBlue(3, 2, 1234);
    const TRGBCardinal* Before = Map.Bits();

    NotificationLog Log;
    Log.Attach(Map);
    EXPECT_FALSE(Map.SetSize(4, 3));
    EXPECT_TRUE(Log.Events.empty());
    EXPECT_EQ(Map.Bits(), Before);
    EXPECT_EQ(Map.GetBlue(3, 2), 1234u);
    EXPECT_EQ(Map.GetRed(0, 0), 9u);

    Map.Clear(0);
    EXPECT_EQ(Map.GetBlue(3, 2), 0u);
}

TEST(CountMap, ThreeByTwoClearAndAddressing) {
    TRGBCardinalMap Map;
    ASSERT_TRUE(Map.SetSize(3, 2));
    EXPECT_FALSE(Map.Empty());
    Map.Clear(7);
    const TRGBCardinal* Bits = Map.Bits();
    for (int I = 0; I < 6; ++I) {
        EXPECT_EQ(Bits[I].R, 7u) << I;
        EXPECT_EQ(Bits[I].G, 7u) << I;
        EXPECT_EQ(Bits[I].B, 7u) << I;
    }
    EXPECT_EQ(Map.GetValPtr(2, 1), Map.Bits() + 5);

    // Each channel accessor touches its own counter of its own cell only.
    Map.SetRed(2, 1, 1);
    Map.SetGreen(2, 1, 2);
    Map.SetBlue(2, 1, 3);
    Map.SetValue(0, 1, {4, 5, 6});
    EXPECT_EQ(Bits[5].R, 1u);
    EXPECT_EQ(Bits[5].G, 2u);
    EXPECT_EQ(Bits[5].B, 3u);
    EXPECT_EQ(Map.GetValue(0, 1).G, 5u);
    EXPECT_EQ(Bits[3].B, 6u);
    for (int I : {0, 1, 2, 4})
        EXPECT_EQ(Bits[I].R + Bits[I].G + Bits[I].B, 21u) << I;
}

TEST(CountMap, ResizeToZeroReleasesStorage) {
    TRGBCardinalMap Map;
    Map.SetSize(5, 5);
    ASSERT_NE(Map.Bits(), nullptr);
    Map.SetSize(5, 0);
    EXPECT_TRUE(Map.Empty());
    EXPECT_EQ(Map.Bits(), nullptr);
}

TEST(CountMap, CountersWrapAtTwoToThe32) {
    TRGBCardinalMap Map;
    Map.SetSize(1, 1);
    Map.Clear(4294967295u);
    Map.SetGreen(0, 0, Map.GetGreen(0, 0) + 1);
    EXPECT_EQ(Map.GetGreen(0, 0), 0u);
    EXPECT_EQ(Map.GetRed(0, 0), 4294967295u);
}

// The fill shared among workers reaches every counter once, whether the map spans several of the workers'
// 2 MiB shares and a part of one (700 x 800 cells: 6.4 MiB), or less than one share, and with more workers
// than shares; it notifies once, as Clear does.
TEST(CountMap, ClearOnWorkersFillsEveryCounter) {
    struct TCase {
        std::int32_t Width, Height;
        int Workers;
    };
    for (const TCase Case : {TCase{700, 800, 1}, TCase{700, 800, 3}, TCase{700, 800, 8}, TCase{3, 2, 4}}) {
        TWorkerPool Pool(Case.Workers);
        TRGBCardinalMap Map;
        Map.SetSize(Case.Width, Case.Height);
        Map.Clear(0xDEADBEEFu);
        NotificationLog Log;
        Log.Attach(Map);
        Map.Clear(5, Pool);
        EXPECT_EQ(Log.Events, std::vector<std::string>{"change"});
        const std::uint32_t* Words = &Map.Bits()[0].R;
        const std::size_t Count = std::size_t(Case.Width) * std::size_t(Case.Height) * 3;
        std::size_t Wrong = 0;
        for (std::size_t I = 0; I < Count; ++I)
            Wrong += Words[I] != 5;
        EXPECT_EQ(Wrong, 0u) << Case.Width << " x " << Case.Height << " on " << Case.Workers << " workers";
    }
}

} // namespace
} // namespace solvane
