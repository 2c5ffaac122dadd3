#include "allocation_failure.h"
#include "count_map_diff.h"
#include "render/batch/reference.h"
#include "render/tone/tone_map.h"
#include "render/window/render_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {
namespace {

bool AllCountersZero(const TRGBCardinalMap& Map) {
    const std::size_t Cells = std::size_t(Map.Width()) * std::size_t(Map.Height());
    for (std::size_t I = 0; I < Cells; ++I)
        if (Map.Bits()[I].R != 0 || Map.Bits()[I].G != 0 || Map.Bits()[I].B != 0) return false;
    return true;
}

TEST(RenderSession, StartsEmptyAtTheInitialLimit) {
    TRandom32 Random(1);
    TRenderSession Session(Random, 2);
    EXPECT_EQ(Session.MaxIterations(), 5000);
    EXPECT_EQ(Session.Sequence().Entries(), 5000);
    EXPECT_EQ(Session.Sequence().SizeInBytes(), 80000u);
    EXPECT_EQ(Session.CountMap().Width(), 0);
    EXPECT_EQ(Session.CountMap().Height(), 0);
    EXPECT_TRUE(Session.CountMap().Empty());
    EXPECT_EQ(Session.Workers(), 2);
}

// One restart from a session rendering a 300 x 200 picture at the limit 5000, with counts in its map.
struct RestartCase {
    std::string Name;
    std::function<void(TRenderSession&)> Restart;
    // Expected afterwards.
    std::int32_t MapWidth, MapHeight;
    std::int32_t Limit;
    bool Cleared;             // every counter 0 (otherwise the counts are kept as they were)
    bool Throws = false;      // the restart raises its error
    std::size_t FailFrom = 0; // allocations of at least this many bytes fail during the restart (0: none)
};

void PrintTo(const RestartCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class SessionRestarts : public ::testing::TestWithParam<RestartCase> {};

TEST_P(SessionRestarts, LeaveMapLimitAndBufferConsistent) {
    const RestartCase& Case = GetParam();
    TRandom32 Random(3);
    TRenderSession Session(Random, 2);
    Session.Resize(300, 200);
    Session.RunBatch();
    ASSERT_FALSE(AllCountersZero(Session.CountMap()));
    TRGBCardinalMap Before;
    Before.SetSize(Session.CountMap().Width(), Session.CountMap().Height());
    std::copy_n(Session.CountMap().Bits(), 200 * 300, Before.Bits());

    {
        test::TFailLargeAllocations Failing(Case.FailFrom == 0 ? SIZE_MAX : Case.FailFrom);
        if (Case.Throws)
            EXPECT_ANY_THROW(Case.Restart(Session));
        else
            EXPECT_NO_THROW(Case.Restart(Session));
    }
    EXPECT_EQ(Session.CountMap().Width(), Case.MapWidth);
    EXPECT_EQ(Session.CountMap().Height(), Case.MapHeight);
    EXPECT_EQ(Session.MaxIterations(), Case.Limit);
    EXPECT_EQ(Session.Sequence().Entries(), Case.Limit) << "orbit buffer and limit disagree";
    const bool SameSize =
        Session.CountMap().Width() == Before.Width() && Session.CountMap().Height() == Before.Height();
    if (Case.Cleared) {
        EXPECT_TRUE(AllCountersZero(Session.CountMap()));
    } else if (SameSize) {
        EXPECT_EQ(test::CountDifferences(Before, Session.CountMap()), 0) << "the counts were not kept";
    }

    // Whatever happened, the next batch runs and the next tone mapping fits the map.
    EXPECT_NO_THROW(Session.RunBatch());
    std::vector<TColor32> Pixels(std::size_t(Case.MapWidth) * std::size_t(Case.MapHeight));
    EXPECT_NO_THROW(Session.ToneMap(Pixels.data(), Case.MapHeight, Case.MapWidth));
}

// The map of a 300 x 200 picture is 200 wide and 300 high; the limit 999999 needs a buffer of 16 MB, a 4000 x
// 3000 picture a map of 144 MB.
const std::vector<RestartCase> RestartCases{
    {"ResizeToAnotherSize", [](TRenderSession& S) { S.Resize(4000, 3000); }, 3000, 4000, 5000, true},
    {"ResizeToTheSameSize", [](TRenderSession& S) { S.Resize(300, 200); }, 200, 300, 5000, true},
    {"ResizeToZeroWidth", [](TRenderSession& S) { S.Resize(0, 200); }, 200, 0, 5000, true},
    {"ResizeToNegativeHeight", [](TRenderSession& S) { S.Resize(50, -4); }, 0, 50, 5000, true},
    {"ResizeWithoutMemory", [](TRenderSession& S) { S.Resize(4000, 3000); }, 0, 0, 5000, true, true,
     100'000'000},
    {"AnotherLimit", [](TRenderSession& S) { S.SetMaxIterations(300); }, 200, 300, 300, true},
    {"TheSameLimit", [](TRenderSession& S) { S.SetMaxIterations(5000); }, 200, 300, 5000, true},
    {"TheTopLimit", [](TRenderSession& S) { S.SetMaxIterations(999999); }, 200, 300, 999999, true},
    {"LimitWithoutMemory", [](TRenderSession& S) { S.SetMaxIterations(999999); }, 200, 300, 5000, false, true,
     10'000'000},
    {"LimitZero", [](TRenderSession& S) { S.SetMaxIterations(0); }, 200, 300, 5000, false, true},
    {"Clear", [](TRenderSession& S) { S.Clear(); }, 200, 300, 5000, true},
};

INSTANTIATE_TEST_SUITE_P(Session, SessionRestarts, ::testing::ValuesIn(RestartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& Info) { return Info.param.Name; });

// The session's batches and tone mapping are the reference's on the transposed map, with one worker and with
// several.
TEST(RenderSession, RendersTheReferencePicture) {
    for (int Workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TRandom32 Random(11), ReferenceRandom(11);
        TRenderSession Session(Random, Workers);
        Session.SetMaxIterations(2000);
        Session.Resize(90, 70);
        TRGBCardinalMap Reference;
        Reference.SetSize(70, 90);
        Reference.Clear(0);
        TOrbitBuffer Sequence(2000);
        for (int Batch = 0; Batch < 3; ++Batch) {
            Session.RunBatch();
            ComputeBatchReference(Reference, Sequence, 2000, ReferenceRandom);
        }
        EXPECT_EQ(test::CountDifferences(Reference, Session.CountMap()), 0);

        std::vector<TColor32> Pixels(90 * 70), Expected(90 * 70);
        Session.ToneMap(Pixels.data(), 90, 70);
        ToneMapReference(Reference, Expected.data(), 90, 70);
        EXPECT_EQ(Pixels, Expected);
        EXPECT_THROW(Session.ToneMap(Pixels.data(), 70, 90), std::invalid_argument);
    }
}

// The generator seen only through the interface, counting its draws.
class TInterfaceOnlyRandom final : public TRandomSource {
public:
    explicit TInterfaceOnlyRandom(std::uint64_t Seed) : Inner(Seed) {}
    long double NextFloat() override {
        ++Draws;
        return Inner.NextFloat();
    }
    std::uint32_t NextBelow(std::uint32_t N) override {
        ++Draws;
        return Inner.NextBelow(N);
    }
    TRandom32 Inner;
    std::int64_t Draws = 0;
};

// A session given a source that is not the generator draws from it through the interface, with the
// reference's draws and counters.
TEST(RenderSession, DrawsFromAnyRandomSourceAsTheReference) {
    for (int Workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << Workers << " workers");
        TInterfaceOnlyRandom Random(23);
        TRandom32 ReferenceRandom(23);
        TRenderSession Session(Random, Workers);
        Session.SetMaxIterations(300);
        Session.Resize(60, 50);
        TRGBCardinalMap Reference;
        Reference.SetSize(50, 60);
        Reference.Clear(0);
        TOrbitBuffer Sequence(300);
        for (int Batch = 0; Batch < 2; ++Batch) {
            const TBatchStats Stats = Session.RunBatch();
            const TBatchStats Expected = ComputeBatchReference(Reference, Sequence, 300, ReferenceRandom);
            EXPECT_EQ(Stats.Survivors, Expected.Survivors);
            EXPECT_EQ(Stats.OrbitSteps, Expected.OrbitSteps);
            EXPECT_EQ(Stats.Escapes, Expected.Escapes);
        }
        EXPECT_GE(Random.Draws, 4 * BatchSize);
        EXPECT_EQ(Random.Inner.Next32(), ReferenceRandom.Next32()) << "the session drew differently";
        EXPECT_EQ(test::CountDifferences(Reference, Session.CountMap()), 0);
    }
}

} // namespace
} // namespace solvane
